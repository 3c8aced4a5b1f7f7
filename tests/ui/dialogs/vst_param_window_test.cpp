// The parameter window of a running LV2 plug-in (mda Overdrive, from
// Debian): a row for each parameter, and a moved track bar sets its
// parameter and shows the plug-in's own text for the value.
#include "ui/dialogs/vst_param_window.h"

#include "platform/audio/audio.h"
#include "platform/plugins/plugin_host.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "ui/controls/accessible_controls.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <typeinfo>

using namespace kelvoro;
using namespace kelvoro::audio;

namespace {

TEST(VstParamWindow, ATrackBarSetsItsParameterAndShowsThePluginsText)
{
    test::EnsureNoSoundDevice();
    const Handle ch = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr);
    ASSERT_NE(ch, 0u);
    const Handle h = plugins::VstChannelSetDSP(ch, "http://drobilla.net/plugins/mda/Overdrive", 0, 49);
    ASSERT_NE(h, 0u) << "mda-lv2 installed? error " << LastError();
    ASSERT_GE(plugins::VstGetParamCount(h), 3);

    TFrmVSTParam window(h);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("VST"));
    ASSERT_EQ(int(window.UI.size()), plugins::VstGetParamCount(h));
    TVSTUI& row = window.UI[2];
    EXPECT_EQ(row.Track->property("Tag").toInt(), 2);
    EXPECT_EQ(row.Track->value(), int(std::lround(plugins::VstGetParam(h, 2) * 1000)));

    if (row.Track->value() == 250)
        row.Track->setValue(750);  // so that the next move is a change
    row.Track->setValue(250);
    EXPECT_FLOAT_EQ(plugins::VstGetParam(h, 2), 0.25f);
    plugins::VstParamInfo info;
    ASSERT_TRUE(plugins::VstGetParamInfo(h, 2, &info));
    EXPECT_EQ(row.Val->text(), QString::fromUtf8(info.display));
    EXPECT_FALSE(row.Val->text().isEmpty());
    EXPECT_NE(plugins::VstGetParam(h, 0), 0.25f) << "the other parameters stay";

    // Only a row's track bar may call the handler.
    QLabel stranger;
    EXPECT_THROW(window.OnTextUITrackChange(&stranger), std::bad_cast);
    StreamFree(ch);
}

} // namespace
