// dialog_screenshots: writes PNG files of the settings dialog, the source
// wizard and the e-mail settings dialog in their main states, in every
// shipped style, with the audio layer's test back end for the device lists.
//
//   dialog_screenshots <folder>
//
// Run it on an X server (scripts/ui-screenshots uses Xvfb).
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/testing/test_backend.h"
#include "tests/support/build_paths.h"
#include "tests/support/screenshots.h"
#include "ui/controls/accessible_controls.h"
#include "ui/dialogs/email_settings_dialog.h"
#include "ui/dialogs/encoder_builder.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/source_wizard.h"
#include "ui/main_window/menu_contents.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QTemporaryDir>

#include <cstdio>

using namespace kelvoro;
namespace tb = kelvoro::audio::testbackend;

namespace {

using kelvoro::test::SavePicture;

// Room below a window for the tool tips that hang below it.
constexpr int kToolTipRoom = 60;

// What the X server shows of the window, tool tips included.
QPixmap Grab(QWidget* w, int settleMs)
{
    // Takes the window as it stands, without showing it again. Use this one when a tool tip is
    // already up.
    return kelvoro::test::GrabShown(w, settleMs, kToolTipRoom);
}

// Shows the window first, then waits settleMs for it to be drawn. States that take longer to
// appear need a larger value.
QPixmap Shot(QWidget* w, int settleMs = 400)
{
    return kelvoro::test::ShowAndGrab(w, settleMs, kToolTipRoom);
}

// The default flags describe an enabled output; inputs and loopback devices pass theirs
// explicitly.
tb::TestDevice FakeDevice(tb::Family family, const char* id, const char* name,
                          uint32_t flags = audio::backend::DEVFLAG_ENABLED)
{
    tb::TestDevice device;
    device.family = family;
    device.id = id;
    device.name = name;
    device.flags = flags;
    return device;
}

// Gives each kind of source something to list: an output with its loopback monitor, two inputs,
// one Record device and one Asio device with two named channels.
void AddDevices()
{
    const uint32_t on = audio::backend::DEVFLAG_ENABLED;
    const uint32_t in = audio::backend::DEVFLAG_INPUT;
    const uint32_t loop = audio::backend::DEVFLAG_LOOPBACK;
    tb::AddDevice(FakeDevice(tb::Family::Wasapi, "studio", "Studio monitors", on));
    tb::AddDevice(FakeDevice(tb::Family::Wasapi, "studio.monitor", "Monitor of Studio monitors", on | in | loop));
    tb::AddDevice(FakeDevice(tb::Family::Wasapi, "mic", "USB microphone", on | in));
    tb::AddDevice(FakeDevice(tb::Family::Wasapi, "line", "Line in (rear)", on | in));
    tb::AddDevice(FakeDevice(tb::Family::Record, "hw:1", "USB Audio CODEC"));
    tb::TestDevice jack = FakeDevice(tb::Family::Asio, "jack", "JACK server");
    // The channels are set on the device before it is handed over to AddDevice.
    jack.asioChannels = {"system:capture_1", "system:capture_2"};
    tb::AddDevice(jack);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: dialog_screenshots <folder>\n");
        // The exit code is 2 for wrong usage, 1 if a picture could not be saved and 0 if all were.
        return 2;
    }
    const QString folder = args[1];
    QDir().mkpath(folder);
    QTemporaryDir data;
    QTemporaryDir config;
    // Settings and configuration go to temporary folders, so a run neither reads nor changes those
    // of the user and the pictures do not depend on them.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    DataFolder = data.path() + QLatin1Char('/');
    ProgramFolder = kelvoro::test::SourceDir() + QStringLiteral("/dist/");
    LangFileName = MakeLangFileName(QStringLiteral("en"));
    Settings = new TLoggerIni();
    Settings->SaveFolder = QStringLiteral("/srv/recordings/studio-a/archive/broadcast-logger");
    Settings->SaveFilename = QStringLiteral("%y-%m-%d/%hh%mm%ss-%sn");
    Settings->EmailTo = QStringLiteral("engineer@station.example.org");
    // DevID and DevName match the "line" device that AddDevices registers, so the saved source is
    // one that exists in the lists.
    Settings->DevType = 1;
    Settings->DevID = QStringLiteral("line");
    Settings->DevName = QStringLiteral("Line in (rear)");
    // The test back end has to be in place before the first dialog is built, so that the device
    // lists show these made-up devices and not the hardware of the machine.
    tb::Install();
    AddDevices();

    bool ok = true;
    const QList<TStyleMenuItem> styles = StyleMenuItems(kelvoro::test::SourceDir() + QStringLiteral("/dist/Style"), QString());
    for (const TStyleMenuItem& style : styles) {
        // The style's caption in lower case ends each file name, which keeps the pictures of
        // different styles apart in one folder.
        const QString suffix = style.caption.toLower();
        // An empty path stands for the look without a style sheet. A style file that cannot be
        // read gives the same look and does not stop the run.
        qApp->setStyleSheet(style.path.isEmpty() ? QString() : ReadStyleFile(style.path).value_or(QString()));
        {
            // Each dialog has a block of its own, so it is gone before the next one opens and
            // before the style changes.
            TfrmSettings form;
            // SavePicture stands to the left of && ok, so it still runs after an earlier failure.
            // The other way round, the first failure would skip the remaining pictures.
            ok = SavePicture(Shot(&form), folder, QStringLiteral("settings_%1.png").arg(suffix)) && ok;
            form.cbFormat->setCurrentIndex(3);
            ok = SavePicture(Shot(&form), folder, QStringLiteral("settings_flac_%1.png").arg(suffix)) && ok;
            form.cbFormat->setCurrentIndex(2);
            form.cbBitrate->setCurrentText(QStringLiteral("48"));
            // This state gets 1500 ms instead of the usual 400 to settle.
            ok = SavePicture(Shot(&form, 1500), folder, QStringLiteral("settings_aac_refused_%1.png").arg(suffix))
                && ok;
            // A letter typed into this field brings up a balloon. The picture is taken with Grab
            // because the form is already visible, and the extra room below the window takes in
            // what hangs under it.
            form.Edit3->setFocus();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QApplication::sendEvent(form.Edit3, &key);
            ok = SavePicture(Grab(&form, 600), folder, QStringLiteral("settings_balloon_%1.png").arg(suffix)) && ok;
        }
        {
            TEmailSettingsFrm form;
            Settings->EmailService = esSMTP;
            Settings->SMTPServer = QStringLiteral("smtp.station.example.org");
            Settings->SMTPPassword = QStringLiteral("secret");
            form.show();
            // The box is changed after show(), so nothing the form does while opening can undo it.
            form.chUseTLS->setChecked(false);
            ok = SavePicture(Shot(&form), folder, QStringLiteral("email_smtp_no_tls_%1.png").arg(suffix)) && ok;
            form.rbEmailNrv->click();
            ok = SavePicture(Shot(&form), folder, QStringLiteral("email_service_%1.png").arg(suffix)) && ok;
        }
        {
            TSourceWizardFrm form;
            form.show();
            ok = SavePicture(Shot(&form), folder, QStringLiteral("source_input_%1.png").arg(suffix)) && ok;
            // click() acts as a user's click does, so the form switches its page through its own
            // handlers.
            form.rbCapture->click();
            ok = SavePicture(Shot(&form), folder, QStringLiteral("source_capture_%1.png").arg(suffix)) && ok;
            form.rbInput->click();
            form.cbDriver->setCurrentIndex(2);
            // Setting the index in code does not emit activated, which Qt sends for a user's
            // choice, so it is emitted by hand. The driver comes before the device, so that index
            // 0 is picked from the list of that driver.
            emit form.cbDriver->activated(2);
            form.cbDevice->setCurrentIndex(0);
            emit form.cbDevice->activated(0);
            ok = SavePicture(Shot(&form), folder, QStringLiteral("source_jack_%1.png").arg(suffix)) && ok;
            form.rbNetwork->click();
            form.edNetworkUrl->setText(QStringLiteral("https://stream.station.example.org/live.mp3"));
            ok = SavePicture(Shot(&form), folder, QStringLiteral("source_network_%1.png").arg(suffix)) && ok;
        }
    }
    // The last dialog is gone by now, so nothing still uses the devices or the settings that are
    // released here.
    tb::Uninstall();
    delete Settings;
    Settings = nullptr;
    return ok ? 0 : 1;
}
