// DSP chain entries: copying, and a plug-in's parameters saved to and
// restored from their stored lines.
#include "core/settings/shared/dsp_items.h"

#include <gtest/gtest.h>

#include <map>

using namespace kelvoro;

namespace {

// A plug-in host with one plug-in (handle 7) whose parameters are held here.
class FakeHost {
public:
    FakeHost()
    {
        VSTParamAccess a;
        a.libraryLoaded = [this] { return loaded; };
        a.paramCount = [this](std::uint64_t h) { return h == 7 ? int(values.size()) : 0; };
        a.getParam = [this](std::uint64_t, int i) { return values.at(std::size_t(i)); };
        a.setParam = [this](std::uint64_t, int i, float v) {
            sets[i] = v;
            return true;
        };
        SetVSTParamAccess(std::move(a));
    }
    ~FakeHost() { SetVSTParamAccess({}); }

    bool loaded = true;
    std::vector<float> values;
    std::map<int, float> sets;
};

void MakeRunningVst(TDSPItemC& e)
{
    e.T = dspPlugin;
    e.PluginType = ptVST;
    e.State = psActive;
    e.H = 7;
}

} // namespace

TEST(DspItems, AssignKeepsTheTargetsParametersStateAndPreset)
{
    TDSPItemC src;
    MakeRunningVst(src);
    src.DispName = QStringLiteral("Reverb");
    src.PluginPath = QStringLiteral("/usr/lib/lv2/reverb.lv2");
    src.Params = QStringList{"0.5"};
    src.PresetName = QStringLiteral("Hall");
    src.IntDSPKind = dspGain;
    TDSPItemsC list;
    TDSPItemC& dest = list.Add();
    dest.Params = QStringList{"1", "2"};
    dest.PresetName = QStringLiteral("Mine");
    list.SetItem(0, src);
    EXPECT_EQ(dest.T, dspPlugin);
    EXPECT_EQ(dest.DispName, QStringLiteral("Reverb"));
    EXPECT_EQ(dest.PluginPath, QStringLiteral("/usr/lib/lv2/reverb.lv2"));
    EXPECT_EQ(dest.PluginType, ptVST);
    EXPECT_EQ(dest.IntDSPKind, dspGain);
    EXPECT_EQ(dest.H, 7u);
    EXPECT_EQ(dest.Params, (QStringList{"1", "2"}));
    EXPECT_EQ(dest.State, psOff);
    EXPECT_EQ(dest.PresetName, QStringLiteral("Mine"));
    EXPECT_THROW(list.SetItem(1, src), std::out_of_range);
}

TEST(DspItems, SavedParametersUseAPointAndFifteenDigits)
{
    FakeHost host;
    host.values = {0.5f, 1.0f, 0.0f, 1e-5f, 0.3f};
    TDSPItemC e;
    MakeRunningVst(e);
    e.SaveVSTParams();
    EXPECT_EQ(e.Params, (QStringList{"0.5", "1", "0", "9.99999974737875E-6", "0.300000011920929"}));

    host.values.clear();
    e.SaveVSTParams();
    EXPECT_TRUE(e.Params.isEmpty());

    // Nothing is saved without the host, or for an entry that does not run.
    host.values = {0.25f};
    e.Params = QStringList{"keep"};
    host.loaded = false;
    e.SaveVSTParams();
    EXPECT_EQ(e.Params, QStringList{"keep"});
    host.loaded = true;
    for (auto change : {+[](TDSPItemC& x) { x.State = psOff; }, +[](TDSPItemC& x) { x.H = 0; },
                        +[](TDSPItemC& x) { x.PluginType = ptDSP; }}) {
        TDSPItemC idle;
        MakeRunningVst(idle);
        idle.Params = QStringList{"keep"};
        change(idle);
        idle.SaveVSTParams();
        EXPECT_EQ(idle.Params, QStringList{"keep"});
    }
}

TEST(DspItems, StoredParametersAreRestoredOnlyWhenTheCountMatches)
{
    FakeHost host;
    host.values = {0, 0, 0, 0};
    TDSPItemC e;
    MakeRunningVst(e);
    e.Params = QStringList{"0.1", "0.2", "0.3"};
    e.LoadVSTParams();
    EXPECT_TRUE(host.sets.empty());

    e.Params = QStringList{"0.25", "0,5", " 1 ", "junk"};
    e.LoadVSTParams();
    ASSERT_EQ(host.sets.size(), 4u);
    EXPECT_FLOAT_EQ(host.sets[0], 0.25f);
    EXPECT_FLOAT_EQ(host.sets[1], 0.0f);  // only "." separates decimals
    EXPECT_FLOAT_EQ(host.sets[2], 1.0f);
    EXPECT_FLOAT_EQ(host.sets[3], 0.0f);

    host.sets.clear();
    e.State = psOff;
    e.LoadVSTParams();
    EXPECT_TRUE(host.sets.empty());
}
