// The input monitor on the offscreen platform, with a decode channel in the
// place of the recording mixer that the test pulls as a capture thread
// would: the tap copies without changing the audio, playback waits for more
// than its prebuffer, the queue stays capped, failures say what failed and close the
// window, and closing removes the tap.
#include "core/gui/window_utils.h"
#include "ui/dialogs/prelisten_window.h"

#include "core/base/message_box.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/data_module.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "tests/support/test_support.h"
#include "tests/ui/dialogs/support/dialog_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <vector>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

constexpr int kRate = 44100;

// Closed windows free themselves once the deferred deletions run.
bool WaitGone(const QPointer<TPrelistenFrm>& w)
{
    return WaitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return w.isNull();
    });
}
constexpr int kFrameBytes = 8; // stereo float

class Prelisten : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        mixer = audio::StreamCreatePush(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        ASSERT_NE(mixer, 0u);
        // The monitor hears the data module's recorder.
        dm = std::make_unique<TdmMain>(SystemClock(), TdmMain::TTimerDrive::Manual);
        dm->GetRecorder().UseChannelsForTesting(mixer, 0, 2, kRate);
    }
    void TearDown() override
    {
        if (TPrelistenFrm* w = TPrelistenFrm::Instance()) {
            QPointer<TPrelistenFrm> guard(w);
            w->close();
            WaitGone(guard);
        }
        dm->GetRecorder().UseChannelsForTesting(0, 0, 2, kRate);
        dm.reset();
        audio::StreamFree(mixer);
        DialogFixture::TearDown();
    }
    // Opens the window and waits until the monitor runs (or the window went).
    TPrelistenFrm* Open()
    {
        ShowPrelistenWindow(nullptr);
        TPrelistenFrm* w = TPrelistenFrm::Instance();
        EXPECT_NE(w, nullptr);
        WaitUntil([&] { return !TPrelistenFrm::Instance() || w->Tapped() || !Boxes().isEmpty(); });
        return TPrelistenFrm::Instance();
    }
    // Passes `bytes` of a known signal through the recorder's pull, as a
    // capture thread would.
    void Pass(int bytes)
    {
        std::vector<float> in(size_t(bytes) / 4);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = float((next + i) % 1000) / 1000.0f;
        next += in.size();
        audio::StreamPutData(mixer, in.data(), uint32_t(bytes));
        int64_t got = 0;
        while (got < bytes) {
            const int64_t n = dm->GetRecorder().Pull(uint32_t(bytes - got));
            if (n <= 0)
                break;
            got += n;
        }
        EXPECT_EQ(got, bytes);
    }

    audio::Handle mixer = 0;
    size_t next = 0;
    std::unique_ptr<TdmMain> dm;
};

TEST_F(Prelisten, PlaysOnceMoreThanHalfASecondIsQueued)
{
    TPrelistenFrm* w = Open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->Tapped());
    EXPECT_EQ(w->lbStatus->text(), QStringLiteral("Initializing..."));
    EXPECT_TRUE(w->tmrPrebuf->isActive());
    w->tmrPrebuf->stop(); // the test runs the checks itself

    // 0.5 s of 44100 Hz stereo float is 176400 bytes: that is not yet enough.
    Pass(100000);
    Pass(176400 - 100000);
    EXPECT_EQ(audio::StreamPutData(w->Chan(), nullptr, 0), 176400);
    w->tmrPrebufTimer();
    EXPECT_EQ(w->lbStatus->text(), QStringLiteral("Initializing..."));
    EXPECT_NE(audio::ChannelIsActive(w->Chan()), audio::ACTIVE_PLAYING);
    Pass(kFrameBytes);
    w->tmrPrebufTimer();
    EXPECT_EQ(w->lbStatus->text(), QStringLiteral("Playing input stream..."));
    EXPECT_EQ(audio::ChannelIsActive(w->Chan()), audio::ACTIVE_PLAYING);
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(Prelisten, TheQueueStaysCappedWhenTheOutputFallsBehind)
{
    TPrelistenFrm* w = Open();
    ASSERT_NE(w, nullptr);
    w->tmrPrebuf->stop();
    const int64_t cap = int64_t(TPrelistenFrm::kQueueCapSeconds * kRate) * kFrameBytes;
    for (int i = 0; i < 30; ++i)
        Pass(kRate * kFrameBytes / 10); // 3 s in blocks of 0.1 s, nothing played
    const int64_t queued = audio::StreamPutData(w->Chan(), nullptr, 0);
    EXPECT_LE(queued, cap);
    EXPECT_GT(queued, cap - kRate * kFrameBytes / 10 - 1);
    EXPECT_EQ(int64_t(w->DroppedBytes()), int64_t(3) * kRate * kFrameBytes - queued);
}

TEST_F(Prelisten, OneWindowAtATimeAndClosingRemovesTheTap)
{
    TPrelistenFrm* w = Open();
    ASSERT_NE(w, nullptr);
    ShowPrelistenWindow(nullptr);
    EXPECT_EQ(TPrelistenFrm::Instance(), w);
    int shown = 0;
    for (QWidget* t : QApplication::topLevelWidgets())
        shown += qobject_cast<TPrelistenFrm*>(t) && t->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1);
    // Wide enough for the title bar to show its whole caption.
    EXPECT_GE(w->frameGeometry().width(), TitleBarWidth(w));

    for (const int key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key);
        w = TPrelistenFrm::Instance() ? TPrelistenFrm::Instance() : Open();
        ASSERT_NE(w, nullptr);
        Pass(kRate * kFrameBytes * 6 / 10); // more than the prebuffer
        w->tmrPrebufTimer();
        const audio::Handle chan = w->Chan();
        EXPECT_EQ(audio::ChannelIsActive(chan), audio::ACTIVE_PLAYING);
        QPointer<TPrelistenFrm> guard(w);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w->btStop, &press);
        EXPECT_EQ(TPrelistenFrm::Instance(), nullptr);
        EXPECT_EQ(audio::ChannelIsActive(chan), audio::ACTIVE_STOPPED); // freed at once
        EXPECT_TRUE(WaitGone(guard));
        // The mixer runs on without the tap (a tap left behind would write
        // into freed memory).
        Pass(kRate * kFrameBytes / 10);
    }
}

TEST_F(Prelisten, FailuresSayWhatFailedAndCloseTheWindow)
{
    const struct {
        const char* text;
        bool noMixer;
        int playDev;
    } cases[] = {
        {"Unable to play: Mixer Error", true, 0},
        {"Unable to play: Channel Error", false, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ClearBoxes();
        dm->GetRecorder().UseChannelsForTesting(c.noMixer ? 0 : mixer, 0, 2, kRate);
        Settings->PlayDev = c.playDev;
        ShowPrelistenWindow(nullptr);
        QPointer<TPrelistenFrm> w(TPrelistenFrm::Instance());
        ASSERT_FALSE(w.isNull());
        ASSERT_TRUE(WaitGone(w));
        ASSERT_EQ(Boxes().size(), 1);
        EXPECT_EQ(Boxes()[0].text, QLatin1String(c.text));
        EXPECT_EQ(Boxes()[0].caption, QStringLiteral("Prelisten"));
        EXPECT_EQ(Boxes()[0].flags, MB_ICONERROR);
        EXPECT_EQ(TPrelistenFrm::Instance(), nullptr);
    }
}

} // namespace
