// The DSP manager on a real channel of the audio layer: the built-in gain,
// equaliser and compressor take their stored lines and change tones as
// their formulas say; LV2 plug-ins from Debian (swh-lv2) run from a chain
// entry and their parameters survive a stop, the settings file and a new
// start; entries are never doubled, orphaned or removed twice.
#include "playout/dsp/dsp_manager.h"

#include "core/persist/object_text.h"
#include "platform/audio/audio.h"
#include "platform/plugins/plugin_host.h"
#include "playout/dsp/integrated_dsp.h"
#include "playout/dsp/plugins.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/playout/qt_print.h"
#include "tests/support/message_box_recorder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::audio;

namespace {

constexpr const char* kAmp = "http://plugin.org.uk/swh-plugins/amp";  // one control: gain -70 .. +70 dB

// The amp's parameter for a gain in dB.
float AmpParam(double db) { return float((db + 70.0) / 140.0); }

class DspManagerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        test::EnsureNoSoundDevice();
        UnloadVSTLibrary();
        SetPluginGlobals(&settings);
        channel = MakeChannel(48000);
        manager.SetDSPList(&list);
        manager.SetWorkChannel(channel);
        manager.OnChange = [this](TDSPManager* m) {
            EXPECT_EQ(m, &manager);
            ++changes;
        };
    }
    void TearDown() override
    {
        list.Clear();
        for (Handle h : channels_)
            StreamFree(h);
        SetPluginGlobals(nullptr);
        UnloadVSTLibrary();
    }
    Handle MakeChannel(int rate)
    {
        const Handle h = StreamCreate(rate, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr);
        EXPECT_NE(h, 0u) << LastError();
        channels_.push_back(h);
        return h;
    }
    TDSPItemC& AddBuiltIn(TIntDSPKind kind, QStringList params, TPluginState state = psActive)
    {
        TDSPItemC& e = list.Add();
        e.T = dspIntegrated;
        e.IntDSPKind = kind;
        e.Params = std::move(params);
        e.State = state;
        return e;
    }
    TDSPItemC& AddPlugin(const QString& path, QStringList params, TPluginState state = psActive)
    {
        TDSPItemC& e = list.Add();
        e.T = dspPlugin;
        e.PluginType = ptVST;
        e.PluginPath = path;
        e.Params = std::move(params);
        e.State = state;
        return e;
    }
    // The gain in dB that the channel gives a sine of `freq` Hz (peak 0.1),
    // measured once the filters have settled.
    static double GainDb(Handle ch, double freq)
    {
        ChannelInfo info;
        EXPECT_TRUE(ChannelGetInfo(ch, &info));
        const int rate = info.freq;
        std::vector<float> tone = test::Sine(rate, 2, rate / 2, freq, 0.1f);
        const std::vector<float> in = tone;
        EXPECT_EQ(ChannelGetData(ch, tone.data(), uint32_t(tone.size() * 4)), int64_t(tone.size() * 4));
        const size_t from = tone.size() / 2;
        const double out = test::Rms(tone.data() + from, (tone.size() - from) / 2, 2);
        const double ref = test::Rms(in.data() + from, (in.size() - from) / 2, 2);
        return 20.0 * std::log10(out / ref);
    }

    TSystemIniBase settings;
    TDSPItemsC list;
    TDSPManager manager{QStringLiteral("Main")};
    Handle channel = 0;
    int changes = 0;

private:
    std::vector<Handle> channels_;
};

TEST_F(DspManagerTest, GainLinesGiveTheirFactor)
{
    struct Case {
        QStringList lines;
        double factor;
    };
    const Case cases[] = {
        {{"-80"}, 0.001},            // limited to -60 dB
        {{"0"}, 1.0},                // left exactly as it was
        {{"6"}, 1.9952623149688795}, // 10^(6/20)
        {{"70"}, 316.22776601683796}, // limited to +50 dB
        {{"6,5"}, 1.0},              // "," is no decimal separator: 0 dB
        {{"6", "6"}, 1.0},           // not one line: no stored gain
    };
    for (const Case& c : cases) {
        list.Clear();
        AddBuiltIn(dspGain, c.lines);
        manager.StartAllDSPs();
        std::vector<float> block = test::Sine(48000, 2, 480, 440.0, 0.001f);
        const std::vector<float> in = block;
        ASSERT_EQ(ChannelGetData(channel, block.data(), uint32_t(block.size() * 4)), int64_t(block.size() * 4));
        for (size_t i = 0; i < block.size(); ++i)
            ASSERT_EQ(block[i], float(double(in[i]) * c.factor)) << c.lines.join(QLatin1Char('|')).toStdString() << " sample " << i;
        manager.StopDSP(0);
    }
}

TEST_F(DspManagerTest, EqualiserLinesSetTheBandGains)
{
    // Ten bands of 2.5 octaves at 31 Hz .. 16 kHz; each line a band's gain.
    QStringList lines(10, QStringLiteral("0"));
    lines[3] = QStringLiteral("6");    // 250 Hz
    lines[8] = QStringLiteral("-12");  // 8 kHz
    lines[5] = QStringLiteral("2.5");  // not a whole number: 0 dB
    AddBuiltIn(dspEqualizer, lines);
    manager.StartAllDSPs();
    EXPECT_NEAR(GainDb(channel, 250.0), 6.0, 0.5);
    EXPECT_NEAR(GainDb(channel, 8000.0), -12.0, 0.5);
    EXPECT_NEAR(GainDb(channel, 1000.0), 0.0, 1.5) << "between the two bands, far from both";

    // Nine lines for ten bands: no stored gains, the equaliser is flat.
    lines.removeLast();
    list[0].Params = lines;
    manager.StartAllDSPs();
    for (double f : {250.0, 1000.0, 8000.0})
        EXPECT_NEAR(GainDb(channel, f), 0.0, 0.01) << f;
}

TEST_F(DspManagerTest, CompressorLinesSetThresholdRatioAttackAndGain)
{
    // A step from silence to a steady 0.5 (-6.02 dBFS): the reduction rises
    // towards (level - threshold)(1 - 1/ratio) with the attack time constant.
    const auto stepResponse = [&](const QStringList& lines) {
        list.Clear();
        AddBuiltIn(dspCompressor, lines);
        manager.StartAllDSPs();
        std::vector<float> block(48000 * 2, 0.5f);
        std::fill(block.begin(), block.begin() + 4800 * 2, 0.0f);
        EXPECT_EQ(ChannelGetData(channel, block.data(), uint32_t(block.size() * 4)), int64_t(block.size() * 4));
        return block;
    };
    const double level = 20.0 * std::log10(0.5);
    const auto expectAt = [&](const std::vector<float>& out, size_t frame, double db, const char* what) {
        EXPECT_NEAR(20.0 * std::log10(out[frame * 2] / 0.5), db, 0.05) << what;
        EXPECT_EQ(out[frame * 2], out[frame * 2 + 1]) << what;
    };

    const double wanted = (level + 20.0) * (1.0 - 1.0 / 4.0);
    const auto out = stepResponse({"3", "-20", "4", "10", "200"});
    expectAt(out, 4800 + 480, 3.0 - wanted * (1.0 - std::exp(-1.0)), "one attack time after the step");
    expectAt(out, 47999, 3.0 - wanted, "settled");

    // Four lines: the compressor's own settings (threshold -15, ratio 3).
    expectAt(stepResponse({"3", "-20", "4", "10"}), 47999, -(level + 15.0) * (2.0 / 3.0), "defaults");
}

// Faults of running entries, each a row: what the row does to the chain,
// and the gain a 250 Hz tone must then get.
TEST_F(DspManagerTest, EntriesAreNeverDoubledOrphanedOrRemovedTwice)
{
    struct Row {
        const char* name;
        std::function<void(DspManagerTest&)> act;
        double expectedDb;
    };
    const Row rows[] = {
        {"an entry started twice runs once",
         [](DspManagerTest& t) {
             t.settings.AllowVstPlugins = true;
             t.AddPlugin(kAmp, {QString::number(AmpParam(3.0), 'g', 9)});
             t.AddBuiltIn(dspGain, {"3"});
             t.manager.StartAllDSPs();
             t.manager.StartDSP(0);
             t.manager.StartDSP(1);
         },
         6.0},
        {"more bands than centre frequencies, and bands above half the rate",
         [](DspManagerTest& t) {
             t.settings.BandsNum = 14;  // twelve centre frequencies
             t.channel = t.MakeChannel(32000);
             t.manager.SetWorkChannel(t.channel);
             // 250 Hz up; the bands at 16 kHz and above, and the two
             // without a frequency, would be up too.
             QStringList lines(14, QStringLiteral("0"));
             for (int i : {3, 9, 10, 11, 12, 13})
                 lines[i] = QStringLiteral("12");
             t.AddBuiltIn(dspEqualizer, lines);
             t.manager.StartAllDSPs();
             ASSERT_NE(t.list[0].IntDsp, nullptr);
             EXPECT_NE(static_cast<TIntegratedDSP*>(t.list[0].IntDsp.get())->HFX, 0u);
         },
         12.0},
        {"a destroyed entry takes its effect off the channel",
         [](DspManagerTest& t) {
             t.AddBuiltIn(dspGain, {"6"});
             t.AddBuiltIn(dspCompressor, {"0", "-60", "100", "1", "100"});
             t.manager.StartAllDSPs();
             t.list.Delete(1);
             t.list.Delete(0);
         },
         0.0},
        {"a copied plug-in entry stopped after the original",
         [](DspManagerTest& t) {
             t.settings.AllowVstPlugins = true;
             t.AddPlugin(kAmp, {QString::number(AmpParam(6.0), 'g', 9)});
             t.AddPlugin(QString(), {QStringLiteral("0.25")}, psOff);
             t.manager.StartAllDSPs();
             t.list.SetItem(1, t.list[0]);  // copies the running handle
             ASSERT_EQ(t.list[1].H, t.list[0].H);
             t.list[1].State = psActive;
             t.manager.StopDSP(0);
             t.manager.StopDSP(1);
             EXPECT_EQ(t.list[1].H, 0u);
             EXPECT_EQ(t.list[1].Params, QStringList{QStringLiteral("0.25")}) << "the copy keeps its lines";
             EXPECT_NEAR(t.list[0].Params.value(0).toDouble(), AmpParam(6.0), 1e-6);
         },
         0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        list.Clear();
        settings.BandsNum = 10;
        channel = MakeChannel(48000);
        manager.SetWorkChannel(channel);
        row.act(*this);
        EXPECT_NEAR(GainDb(channel, 250.0), row.expectedDb, 0.5);
    }
}

TEST_F(DspManagerTest, RestartingAChainStopsEverythingAndStartsTheActiveEntriesInOrder)
{
    AddBuiltIn(dspGain, {"6"});
    AddBuiltIn(dspGain, {"-20"}, psOff);
    AddBuiltIn(dspEqualizer, {}, psOff);
    manager.StartAllDSPs();
    EXPECT_EQ(changes, 3 + 1);
    EXPECT_NEAR(GainDb(channel, 440.0), 6.0, 0.01);
    EXPECT_EQ(list[1].IntDsp, nullptr);

    for (int i = 0; i < list.Count(); ++i)
        list[i].State = psOff;
    changes = 0;
    manager.StartAllDSPs();
    EXPECT_EQ(changes, 3) << "one change for each entry's stop";
    EXPECT_EQ(list[0].IntDsp, nullptr);
    EXPECT_NEAR(GainDb(channel, 440.0), 0.0, 0.01);

    ASSERT_EQ(TDSPManager::Managers().size(), 1u);
    {
        TDSPManager mic(QStringLiteral("Mic"));
        EXPECT_EQ(TDSPManager::Managers().back(), &mic);
    }
    EXPECT_EQ(TDSPManager::Managers().size(), 1u);
}

TEST_F(DspManagerTest, PluginParametersGoThroughTheStoredChainAndBack)
{
    settings.AllowVstPlugins = true;
    AddPlugin(kAmp, {QString::number(AmpParam(6.0), 'g', 15)});
    manager.StartAllDSPs();
    ASSERT_NE(list[0].H, 0u) << "swh-lv2 installed?";
    EXPECT_NEAR(GainDb(channel, 440.0), 6.0, 0.05);

    // The user turns the plug-in to +14 dB; stopping saves it into Params.
    ASSERT_TRUE(plugins::VstSetParam(Handle(list[0].H), 0, 0.6f));
    manager.StopVST();
    EXPECT_EQ(list[0].H, 0u);
    EXPECT_EQ(list[0].Params, QStringList{QStringLiteral("0.600000023841858")});

    // Through the settings file and into a new chain on a new channel.
    class Holder : public TPersistentObject {
    public:
        const TPropertyTable& PropertyTable() const override
        {
            static const TPropertyTable t =
                TPropertyTableBuilder<Holder>(QStringLiteral("THolder")).Collection(QStringLiteral("DSPList"), &Holder::dsp).Build();
            return t;
        }
        TDSPItemsC dsp;
    };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("chain.ini"));
    Holder saved;
    list[0].AssignTo(saved.dsp.Add());
    saved.dsp[0].Params = list[0].Params;
    saved.dsp[0].State = psActive;
    SaveComponentToTextFile(saved, file);
    Holder loaded;
    LoadComponentFromTextFile(loaded, file);
    ASSERT_EQ(loaded.dsp.Count(), 1);
    EXPECT_EQ(loaded.dsp[0].Params, list[0].Params);

    TDSPManager other(QStringLiteral("Other"));
    const Handle second = MakeChannel(48000);
    other.SetDSPList(&loaded.dsp);
    other.SetWorkChannel(second);
    other.StartAllDSPs();
    EXPECT_NEAR(GainDb(second, 440.0), 14.0, 0.05);
    EXPECT_NEAR(plugins::VstGetParam(Handle(loaded.dsp[0].H), 0), 0.6f, 1e-6f);
    other.StopVST();
}

TEST_F(DspManagerTest, PluginParametersMoveOnlyForARunningPluginWithTheSameCount)
{
    LoadVSTLibrary();
    const Handle amp = plugins::VstChannelSetDSP(channel, kAmp, 0, 0);
    ASSERT_NE(amp, 0u) << "swh-lv2 installed?";
    TDSPItemC e;
    e.T = dspPlugin;
    e.PluginType = ptVST;
    e.State = psActive;
    e.H = amp;

    // Restoring: the amp has one parameter, so only one line is taken.
    const struct {
        QStringList lines;
        float expected;
    } loads[] = {
        {{"0.25"}, 0.25f},
        {{"0.75", "0.1"}, 0.25f},  // two lines: the plug-in keeps what it has
        {{}, 0.25f},
        {{" 0.6 "}, 0.6f},
        {{"0,5"}, 0.0f},  // only "." separates decimals
        {{"0.75"}, 0.75f},
        {{"junk"}, 0.0f},
    };
    for (const auto& c : loads) {
        e.Params = c.lines;
        LoadVSTParams(e);
        EXPECT_NEAR(plugins::VstGetParam(amp, 0), c.expected, 1e-6f) << c.lines.join(QLatin1Char('|')).toStdString();
    }

    // Saving: the running plug-in's value in the stored form.
    ASSERT_TRUE(plugins::VstSetParam(amp, 0, 0.3f));
    SaveVSTParams(e);
    EXPECT_EQ(e.Params, QStringList{QStringLiteral("0.300000011920929")});

    // An entry that does not run moves nothing either way.
    ASSERT_TRUE(plugins::VstSetParam(amp, 0, 0.5f));
    for (auto change : {+[](TDSPItemC& x) { x.State = psOff; }, +[](TDSPItemC& x) { x.H = 0; },
                        +[](TDSPItemC& x) { x.PluginType = ptDSP; }}) {
        TDSPItemC idle;
        idle.T = dspPlugin;
        idle.PluginType = ptVST;
        idle.State = psActive;
        idle.H = amp;
        change(idle);
        idle.Params = QStringList{QStringLiteral("0.9")};
        LoadVSTParams(idle);
        SaveVSTParams(idle);
        EXPECT_EQ(idle.Params, QStringList{QStringLiteral("0.9")});
        EXPECT_NEAR(plugins::VstGetParam(amp, 0), 0.5f, 1e-6f);
    }
    // With the host switched off nothing is saved.
    UnloadVSTLibrary();
    SaveVSTParams(e);
    EXPECT_EQ(e.Params, QStringList{QStringLiteral("0.300000011920929")});

    // A plug-in that is gone keeps the stored lines.
    LoadVSTLibrary();
    ASSERT_TRUE(plugins::VstChannelRemoveDSP(channel, amp));
    SaveVSTParams(e);
    EXPECT_EQ(e.Params, QStringList{QStringLiteral("0.300000011920929")});
    EXPECT_FALSE(plugins::VstSetParam(amp, 0, 0.5f));  // the handle is really gone
}

TEST_F(DspManagerTest, APluginOnTheSkipListStartsWithItsDefaultsYetSavesItsParameters)
{
    settings.AllowVstPlugins = true;
    settings.VSTSkipSettings = QStringLiteral("other.so;AMP");
    AddPlugin(kAmp, {QString::number(AmpParam(6.0), 'g', 15)});
    manager.StartAllDSPs();
    ASSERT_NE(list[0].H, 0u);
    EXPECT_NEAR(GainDb(channel, 440.0), 0.0, 0.05);
    manager.StopDSP(0);
    EXPECT_EQ(list[0].Params, QStringList{QStringLiteral("0.5")});
}

TEST_F(DspManagerTest, PluginsThatCannotStartAreReportedAndSkipped)
{
    test::MessageBoxRecorder boxes;
    settings.AllowVstPlugins = true;
    QTemporaryDir dir;
    const QString notABundle = dir.filePath(QStringLiteral("broken.lv2"));
    const QString paths[] = {QStringLiteral("swh-plugins/amp"),  // relative: never searched for
                             notABundle, QStringLiteral("http://example.invalid/no-such-plugin")};
    for (const QString& path : paths) {
        list.Clear();
        boxes.Clear();
        AddPlugin(path, {}, psOff);
        AddBuiltIn(dspGain, {"6"});
        manager.StartAllDSPs();
        manager.StartDSP(0);
        EXPECT_EQ(list[0].H, 0u) << path.toStdString();
        EXPECT_EQ(list[0].State, psOff) << path.toStdString();
        ASSERT_EQ(boxes.Shown().size(), 1) << path.toStdString();
        EXPECT_TRUE(boxes.Shown()[0].text.startsWith(QStringLiteral("Unable to start VST plugin (%1): ").arg(path)))
            << boxes.Shown()[0].text.toStdString();
        EXPECT_EQ(boxes.Shown()[0].flags, MB_ICONERROR);
        EXPECT_NEAR(GainDb(channel, 440.0), 6.0, 0.01) << "the rest of the chain runs";
    }

    // Plug-ins not allowed: the entry is skipped without a word.
    list.Clear();
    boxes.Clear();
    UnloadVSTLibrary();
    settings.AllowVstPlugins = false;
    AddPlugin(kAmp, {});
    manager.StartAllDSPs();
    EXPECT_EQ(list[0].H, 0u);
    EXPECT_TRUE(boxes.Shown().isEmpty());
}

} // namespace
