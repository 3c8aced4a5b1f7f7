// The LV2 plug-in host with real plug-ins from Debian (swh-lv2, mda-lv2):
// a plug-in changes a tone as its documentation says, parameters map onto
// the ports' ranges, and missing, broken or unfit plug-ins give errors.
#include "platform/plugins/plugin_host.h"

#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/platform/audio/support/stream_owner_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

using namespace kelvoro::audio;
using namespace kelvoro::plugins;

namespace {

constexpr const char* kAmp = "http://plugin.org.uk/swh-plugins/amp";             // mono gain, -70 .. +70 dB
constexpr const char* kOverdrive = "http://drobilla.net/plugins/mda/Overdrive";  // stereo soft distortion

// Plays tones through a decoding channel, which needs no sound device and moves on only when
// ChannelGetData asks for data. The handles go through Own to the base fixture, which keeps them
// in owned_.
class PluginHost : public kelvoro::test::StreamOwnerTest {
protected:
    Handle Dummy(int chans)
    {
        return Own(StreamCreate(48000, chans, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr));
    }
    // A 1 kHz tone of `peak` through the channel; the processed samples.
    static std::vector<float> Through(Handle ch, int chans, float peak)
    {
        std::vector<float> tone = kelvoro::test::Sine(48000, chans, 9600, 1000, peak);
        // The buffer is input and output at once: the tone goes in and the plug-ins' result
        // replaces it. Lengths are in bytes, four for each float.
        EXPECT_EQ(ChannelGetData(ch, tone.data(), uint32_t(tone.size() * 4)), int64_t(tone.size() * 4));
        return tone;
    }
    // Skips the start, where a plug-in may still be settling after a change. The start is an index
    // into interleaved samples: 4800 means 2400 frames in stereo, which is why the split channels
    // below use 2400.
    static float Peak(const std::vector<float>& s, size_t from = 4800)
    {
        float p = 0;
        for (size_t i = from; i < s.size(); ++i)
            p = std::max(p, std::fabs(s[i]));
        return p;
    }
};

TEST_F(PluginHost, AmpRaisesAToneByItsGainOnEveryChannel)
{
    const Handle ch = Dummy(2);
    const Handle amp = VstChannelSetDSP(ch, kAmp, AUDIO_UNICODE, 49);
    ASSERT_NE(amp, 0u) << "swh-lv2 installed? last error " << LastError();
    VstInfo info;
    ASSERT_TRUE(VstGetInfo(amp, &info));
    EXPECT_EQ(info.instances, 2) << "a mono plug-in runs once per channel";
    ASSERT_EQ(VstGetParamCount(amp), 1);
    VstParamInfo p;
    ASSERT_TRUE(VstGetParamInfo(amp, 0, &p));
    EXPECT_STREQ(p.name, "Amps gain (dB)");
    EXPECT_NEAR(p.defaultValue, 0.5f, 1e-6f) << "0 dB in -70 .. +70";
    EXPECT_NEAR(VstGetParam(amp, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(Peak(Through(ch, 2, 0.25f)), 0.25f, 1e-3f);

    // Parameters run from 0 to 1 over the range of the port: 6 dB gives (6 + 70) / 140, about
    // 0.543.
    ASSERT_TRUE(VstSetParam(amp, 0, (6.0f + 70.0f) / 140.0f));
    const std::vector<float> out = Through(ch, 2, 0.25f);
    // 6 dB is a factor of about 1.995, so the peak should be near 0.499, well below full scale.
    const float expected = 0.25f * std::pow(10.0f, 6.0f / 20.0f);
    // The channels are split because a common peak would hide one that the plug-in left untouched.
    std::vector<float> left, right;
    for (size_t i = 0; i < out.size(); i += 2) {
        left.push_back(out[i]);
        right.push_back(out[i + 1]);
    }
    EXPECT_NEAR(Peak(left, 2400), expected, 2e-3f);
    EXPECT_NEAR(Peak(right, 2400), expected, 2e-3f);
    // The info is a copy taken at the time of the call, so it has to be fetched again to show the
    // new value.
    ASSERT_TRUE(VstGetParamInfo(amp, 0, &p));
    EXPECT_STREQ(p.display, "6.00");

    EXPECT_FALSE(VstSetParam(amp, 0, 1.5f));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
    // NAN fails every comparison, so a check for below 0 or above 1 alone would let it through.
    EXPECT_FALSE(VstSetParam(amp, 0, NAN));
    // The plug-in has one parameter, so index 3 does not exist. -1 lies outside 0 to 1 and cannot
    // be mistaken for a value.
    EXPECT_EQ(VstGetParam(amp, 3), -1.0f);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
    EXPECT_FALSE(VstEmbedEditor(amp, nullptr));
    EXPECT_EQ(LastError(), AUDIO_ERROR_NOTAVAIL);

    ASSERT_TRUE(VstChannelRemoveDSP(ch, amp));
    // Removing the plug-in ends its handle: the count is -1 with a handle error, not 0 as for a
    // plug-in without parameters.
    EXPECT_EQ(VstGetParamCount(amp), -1);
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
    EXPECT_NEAR(Peak(Through(ch, 2, 0.25f)), 0.25f, 1e-3f) << "off the channel";
}

TEST_F(PluginHost, StereoPluginRunsOnceAndChangesTheTone)
{
    const Handle ch = Dummy(2);
    const Handle od = VstChannelSetDSP(ch, kOverdrive, 0, 49);
    ASSERT_NE(od, 0u) << "mda-lv2 installed? last error " << LastError();
    VstInfo info;
    ASSERT_TRUE(VstGetInfo(od, &info));
    EXPECT_EQ(info.instances, 1);
    EXPECT_EQ(info.params, 3);
    ASSERT_TRUE(VstSetParam(od, 0, 1.0f)); // full drive
    const std::vector<float> out = Through(ch, 2, 0.5f);
    // Distortion squares the sine off: its peak comes closer to its RMS.
    double sum = 0;
    // Sums the left channel only, from frame 4800 on. The index counts both channels, hence the
    // factor 2 and the step of 2, and the divisor below counts the same frames.
    for (size_t i = 4800 * 2; i < out.size(); i += 2)
        sum += double(out[i]) * out[i];
    const double rms = std::sqrt(sum / double(out.size() / 2 - 4800));
    // A square wave would give 1, so the limit of 1.35 asks for a clear flattening without
    // demanding an exact shape.
    EXPECT_LT(Peak(out) / rms, 1.35) << "a clean sine has sqrt(2)";
    // Freed with its channel.
    ASSERT_TRUE(StreamFree(ch));
    // The channel is already freed, so the base fixture must not keep its handle for the clean-up.
    owned_.clear();
    EXPECT_FALSE(VstGetInfo(od, &info));
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
}

TEST_F(PluginHost, MissingBrokenOrUnfitPluginsGiveErrors)
{
    const Handle mono = Dummy(1);
    QTemporaryDir dir;
    // A bundle whose binary is not a library.
    const QString bundle = dir.filePath("broken.lv2");
    ASSERT_TRUE(QDir().mkpath(bundle));
    QFile manifest(bundle + "/manifest.ttl");
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    // The description itself is complete, with one input and one output that fit the mono channel,
    // so the plug-in is found and only loading its binary can fail.
    manifest.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                   "<urn:kelvoro:test:broken> a lv2:Plugin ; lv2:binary <broken.so> ;\n"
                   "  lv2:port [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
                   "           [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n");
    manifest.close();
    QFile binary(bundle + "/broken.so");
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    binary.write("not a shared object");
    binary.close();

    struct Case {
        std::string plugin;
        Handle channel;
        int error;
    };
    // The codes keep the causes apart: FILEOPEN when nothing is found, FILEFORM when the binary
    // does not load, FORMAT when the ports do not fit the channel.
    const Case cases[] = {
        {"http://example.invalid/no-such-plugin", mono, AUDIO_ERROR_FILEOPEN},
        {"amp-swh.lv2", mono, AUDIO_ERROR_ILLPARAM},                  // relative: never searched for
        {dir.filePath("missing.lv2").toStdString(), mono, AUDIO_ERROR_FILEOPEN},
        {bundle.toStdString(), mono, AUDIO_ERROR_FILEFORM},
        {kOverdrive, mono, AUDIO_ERROR_FORMAT},                        // two inputs on one channel
        {kAmp, 0, AUDIO_ERROR_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        EXPECT_EQ(VstChannelSetDSP(c.channel, c.plugin, 0, 49), 0u);
        // Read right after the failed call, since it tells of the last error only.
        EXPECT_EQ(LastError(), c.error);
    }
    EXPECT_EQ(VstGetParamCount(0), -1);
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
    EXPECT_EQ(VstGetParam(12345, 0), -1.0f);
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
}

TEST(PluginText, FieldsAreCutOnACharacterBoundary)
{
    // Room for 15 bytes of text and the terminating NUL, so the 15 bytes of the second text just
    // fit.
    char field[16];
    CopyParamText(field, "Gain");
    EXPECT_STREQ(field, "Gain");
    CopyParamText(field, "Exactly15Bytes!");
    EXPECT_STREQ(field, "Exactly15Bytes!");
    CopyParamText(field, "Longer than fifteen");
    EXPECT_STREQ(field, "Longer than fif");
    // Two-byte characters inside the first 15 bytes stay whole.
    CopyParamText(field, "Lautst\xC3\xA4rke \xC3\x9C" "ber");
    // The two umlauts take two bytes each, so the text up to the b fills exactly 15 bytes. The
    // literal is split because b is a hex digit and would otherwise join the escape before it.
    EXPECT_STREQ(field, "Lautst\xC3\xA4rke \xC3\x9C" "b");
    // 14 letters leave one byte, too little for the two-byte character. The cut falls before it,
    // and the x behind it must not move up into the gap.
    CopyParamText(field, "Abcdefghijklmn\xC3\xA4x");
    EXPECT_STREQ(field, "Abcdefghijklmn") << "the two-byte character does not fit whole";
}

} // namespace
