// DSP chain entries: copying, and the form of a plug-in's stored parameter
// lines.
#include "core/settings/shared/dsp_items.h"

#include <gtest/gtest.h>

using namespace kelvoro;

namespace {

// State is set to something other than psOff so that the copy test can tell a state left alone
// from one that was copied.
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
    // The reference points into the list, so the checks after SetItem read the stored entry. It
    // had its own parameters and preset beforehand, which must survive the assignment.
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
    // With one entry, index 1 is already out of range: SetItem replaces entries and does not grow
    // the list.
    EXPECT_THROW(list.SetItem(1, src), std::out_of_range);
}

TEST(DspItems, ParameterLinesUseAPointAndFifteenDigits)
{
    // The f suffix matters: 0.3f widened to double is about 0.30000001192092896, which fifteen
    // significant digits turn into "0.300000011920929". Exponents are written with a capital E,
    // without a plus sign or leading zeros.
    const struct {
        double value;
        const char* line;
    } written[] = {
        {0.5f, "0.5"}, {1.0f, "1"}, {0.0f, "0"}, {1e-5f, "9.99999974737875E-6"}, {0.3f, "0.300000011920929"},
        {-1.0, "-1"},  {1e21, "1E21"},
    };
    for (const auto& c : written)
        EXPECT_EQ(FormatDSPParam(c.value), QString::fromLatin1(c.line)) << c.line;

    // Blanks around a number are accepted. Text that is no number reads as 0.0 without an error,
    // and so do "inf" and "nan", which keeps non-finite values out of the parameters.
    const struct {
        const char* line;
        double value;
    } read[] = {
        {"0.25", 0.25}, {" 1 ", 1.0}, {"9.99999974737875E-6", 9.99999974737875e-6},
        {"0,5", 0.0},  // only "." separates decimals
        {"junk", 0.0},  {"", 0.0},    {"inf", 0.0}, {"nan", 0.0},
    };
    for (const auto& c : read)
        EXPECT_DOUBLE_EQ(ParseDSPParam(QString::fromLatin1(c.line)), c.value) << c.line;
}
