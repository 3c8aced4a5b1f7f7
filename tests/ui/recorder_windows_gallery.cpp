// The recorder's own windows for ui_gallery's screenshots: the archive
// browser with a file playing and one being recorded, the scheduler with a
// pattern for both first days of the week and in screen-reader mode, and
// the input monitor while it fills its queue and while it plays.
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "ui/dialogs/archive_browser.h"
#include "ui/dialogs/position_bar.h"
#include "ui/dialogs/prelisten_window.h"
#include "ui/dialogs/scheduler_dialog.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <vector>

namespace kelvoro {

using TShot = std::function<QPixmap(QWidget*)>;
using TSave = std::function<bool(const QPixmap&, const QString& folder, const QString& name)>;

// Replaces the global settings and data folder for its own run and leaves Settings null, so a
// caller must not count on earlier settings afterwards. The result is false if any picture could
// not be saved or the input monitor did not open.
bool RecorderWindowShots(const QString& folder, const QString& suffix, const TShot& shot, const TSave& save)
{
    // Declared first so that the folder outlives the windows, the data module and the settings
    // made below.
    QTemporaryDir data;
    DataFolder = data.path() + QLatin1Char('/');
    Settings = new TLoggerIni();
    Settings->PlayDev = 0;
    audio::Init(0, 48000);
    bool ok = true;

    // Archive: yesterday's hours, one of them playing, and today's file growing.
    ArchiveList.clear();
    const QDateTime start(QDate(2026, 12, 13), QTime(0, 0));
    for (int h = 0; h < 14; ++h) {
        TArchiveItem item;
        item.DT = DateTimeToDays(start.addSecs(h * 3600));
        // The last hour runs to 3725 seconds, 1:02:05, so one row differs in length from the rest.
        item.Length = h == 13 ? 3725 : 3600;
        item.Filename = QStringLiteral("/srv/recordings/2026-12-13/%1-00-00.mp3").arg(h, 2, 10, QLatin1Char('0'));
        // The same row 9 is selected below, so the playing file and the selection coincide.
        item.Playing = h == 9;
        ArchiveList.append(item);
    }
    TArchiveItem pending;
    pending.DT = DateTimeToDays(QDateTime(QDate(2026, 12, 14), QTime(21, 0)));
    pending.Filename = QStringLiteral("/srv/recordings/2026-12-14/21-00-00.mp3");
    pending.Pending = true;
    ArchiveList.append(pending);
    {
        TArchiveFrm archive;
        archive.Init();
        archive.resize(720, 420);
        archive.lvHistory->selectionModel()->setCurrentIndex(
            archive.Model->index(9, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Nothing really plays, so position and time are set by hand: 24 minutes are two fifths of
        // the hour-long file.
        archive.TBar1->setValue(400);
        archive.lbTime->setText(QStringLiteral("24:00/1:00:00"));
        // No tick of this timer may run between setting the values and taking the picture.
        archive.PlayerTimer->stop();
        // The save stands left of the && so that it still runs after an earlier picture failed.
        ok = save(shot(&archive), folder, QStringLiteral("archive_%1.png").arg(suffix)) && ok;
        Settings->ScreenReaderMode = true;
        archive.hide();
        ok = save(shot(&archive), folder, QStringLiteral("archive_screen_reader_%1.png").arg(suffix)) && ok;
        // Put back before the scheduler pictures, which are meant to show the ordinary mode first.
        Settings->ScreenReaderMode = false;
    }
    // The form is already destroyed at the end of its block; the list is emptied after that, not
    // under a living view.
    SetArchiveListView(nullptr);
    ArchiveList.clear();

    // Scheduler: weekdays 06:00-20:00 and the whole weekend recorded.
    for (int day = 1; day <= 7; ++day)
        for (int hour = 0; hour < 24; ++hour)
            Settings->FSchedule[GetScheduleIndex(day, hour + 1, false) - 1]
                = (day == 1 || day == 7 || (hour >= 6 && hour < 20)) ? QLatin1Char('1') : QLatin1Char('0');
    // The pattern above was filled once, with days 1 and 7 as the weekend, and stays the same for
    // both pictures; just this global changes.
    const bool mondayFirst = MondayFirst;
    for (const bool first : {true, false}) {
        MondayFirst = first;
        // Built anew in each pass, so the dialog is constructed with the first day already set.
        TSchedulerFrm scheduler;
        ok = save(shot(&scheduler), folder,
                 QStringLiteral("scheduler_%1_%2.png").arg(first ? "monday" : "sunday", suffix))
            && ok;
    }
    MondayFirst = mondayFirst;
    {
        Settings->ScreenReaderMode = true;
        TSchedulerFrm scheduler;
        ok = save(shot(&scheduler), folder, QStringLiteral("scheduler_screen_reader_%1.png").arg(suffix)) && ok;
        Settings->ScreenReaderMode = false;
    }

    // Input monitor: a decode channel stands in for the recording mixer.
    const audio::Handle mixer = audio::StreamCreatePush(48000, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    // With manual timers nothing in the module ticks by itself between the steps below.
    auto dm = std::make_unique<TdmMain>(SystemClock(), TdmMain::TTimerDrive::Manual);
    Recorder& recorder = dm->GetRecorder();
    recorder.UseChannelsForTesting(mixer, 0, 2, 48000);
    ShowPrelistenWindow(nullptr);
    if (TPrelistenFrm* monitor = TPrelistenFrm::Instance()) {
        // Taken before any audio has arrived, which is the state of a queue still filling.
        ok = save(shot(monitor), folder, QStringLiteral("prelisten_starting_%1.png").arg(suffix)) && ok;
        // Half a second of stereo silence: 24000 frames of two floats, 48000 values or 192000
        // bytes.
        std::vector<float> block(48000 / 2 * 2, 0.0f);
        audio::StreamPutData(mixer, block.data(), uint32_t(block.size() * 4));
        // Pulls exactly the bytes just pushed, so the recorder takes in the whole block.
        recorder.Pull(uint32_t(block.size() * 4));
        // Called directly instead of waiting for the timer, so the second picture does not depend
        // on timing.
        monitor->tmrPrebufTimer();
        ok = save(shot(monitor), folder, QStringLiteral("prelisten_playing_%1.png").arg(suffix)) && ok;
        monitor->close();
        // Carries out pending deferred deletions now, since this function does not return to the
        // event loop before the recorder and mixer go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } else {
        ok = false;
    }
    // Takes the mixer away from the recorder before the module is destroyed; the stream itself is
    // freed last, when nobody holds its handle.
    recorder.UseChannelsForTesting(0, 0, 2, 48000);
    dm.reset();
    audio::StreamFree(mixer);
    // Deleted after the windows and the data module, which are all gone by now.
    delete Settings;
    Settings = nullptr;
    return ok;
}

} // namespace kelvoro
