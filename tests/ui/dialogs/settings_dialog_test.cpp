/*
 * Drives the settings dialog through its own widgets and checks what reaches the global Settings.
 * A test puts its values into Settings first, then opens the form, changes controls and clicks
 * Button1 (OK) or Button2 (cancel). Afterwards it compares Settings, the form's result and restart
 * flags, the recorded message boxes or the settings file. The order matters, because the form
 * takes its values from Settings when it is first shown. SettingsFixture makes Settings anew for
 * each test, so the values one test sets do not reach the next.
 */
#include "ui/dialogs/settings_dialog.h"

#include "recorder/encoding/encoder_command.h"
#include "tests/ui/dialogs/settings_fixture.h"
#include "ui/controls/accessible_controls.h"
#include "ui/controls/static_text.h"
#include "ui/dialogs/autostart.h"
#include "ui/dialogs/email_settings_dialog.h"
#include "ui/dialogs/encoder_builder.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

using namespace kelvoro;

namespace {

class SettingsDialog : public test::SettingsFixture {
protected:
    // A dialog as the user sees it (the first showing fills it).
    std::unique_ptr<TfrmSettings> Open()
    {
        auto form = std::make_unique<TfrmSettings>();
        form->show();
        return form;
    }
};

// Sends one key press per character with key code 0, so a handler can tell the characters apart
// only by the event's text. sendEvent delivers at once, which lets a test read the field right
// after the call.
void Type(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

// For keys that need their real code or a modifier. The caller also gives the text a keyboard
// would produce, such as \b for Backspace, because a filter may look at the text alone.
void PressKey(QWidget* w, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(w, &press);
}

TEST_F(SettingsDialog, OkWithoutChangesKeepsEverySettingAndSetsNoFlag)
{
    // A rate and a bit rate the lists do not offer, a mono Opus line, a
    // threshold and numbers off their defaults.
    Settings->SampleRate = 96000;
    // Format 4, 40 kbps, one channel. The builder counts channels from 1 while the index of
    // cbChannels counts from 0, so 1 here is shown as mono at index 0.
    Settings->curencprs = BuildEncoderCommandLine(4, 40, 1);
    Settings->SaveFolder = QStringLiteral("/srv/rec");
    Settings->SaveFilename = QStringLiteral("%y/%m/%d-%hh");
    Settings->SerNumValue = QStringLiteral("007");
    Settings->iSplitMin = 15;
    Settings->RecLifetime = 1000;
    Settings->SilenceSec = 42;
    Settings->SilenceThreshold = -55;
    Settings->PlayDev = 0;
    Settings->IsWatchdog = true;
    Settings->EmailTo = QStringLiteral("a@example.org");
    Settings->InstanceName = QStringLiteral("Studio A");
    const QString before = Settings->curencprs;

    auto form = Open();
    EXPECT_EQ(form->cbRate->currentText(), QStringLiteral("96000 Hz"));
    EXPECT_EQ(form->cbFormat->currentText(), QStringLiteral("OPUS"));
    EXPECT_EQ(form->cbBitrate->currentText(), QStringLiteral("40"));
    EXPECT_EQ(form->cbChannels->currentText(), QStringLiteral("mono"));
    EXPECT_EQ(form->cbMainDev->currentIndex(), 0);
    EXPECT_EQ(form->Label1->Caption(), GetSourceCaption(false));
    EXPECT_TRUE(form->chWatchdog->isChecked());
    form->Button1->click();

    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_FALSE(form->NeedRestart);
    EXPECT_FALSE(form->NeedRestart2);
    EXPECT_FALSE(form->CodecChanged);
    EXPECT_TRUE(ShownBoxes().isEmpty());
    EXPECT_EQ(Settings->curencprs, before);
    EXPECT_EQ(Settings->curencext, QStringLiteral("opus"));
    EXPECT_EQ(Settings->SampleRate, 96000);
    EXPECT_EQ(Settings->SaveFolder, QStringLiteral("/srv/rec"));
    EXPECT_EQ(Settings->SaveFilename, QStringLiteral("%y/%m/%d-%hh"));
    EXPECT_EQ(Settings->SerNumValue, QStringLiteral("007"));
    EXPECT_EQ(Settings->iSplitMin, 15);
    EXPECT_EQ(Settings->RecLifetime, 1000);
    EXPECT_EQ(Settings->SilenceSec, 42);
    EXPECT_EQ(Settings->SilenceThreshold, -55);
    EXPECT_EQ(Settings->PlayDev, 0);
    EXPECT_EQ(Settings->InstanceName, QStringLiteral("Studio A"));
    // Saved, and the autostart entry follows its box.
    EXPECT_TRUE(QFileInfo(SettingsFile()).size() > 0);
    EXPECT_FALSE(IsAutostartEnabled());
}

TEST_F(SettingsDialog, OkStoresTheControls)
{
    auto form = Open();
    form->cbFormat->setCurrentIndex(0);
    form->cbBitrate->setCurrentText(QStringLiteral("128"));
    form->cbChannels->setCurrentIndex(1);
    form->cbRate->setCurrentText(QStringLiteral("48000 Hz"));
    // Already set while the form is open: the changes to the codec controls raise it, not OK.
    EXPECT_TRUE(form->CodecChanged);
    // Characters no file name may hold leave the folder; the template stays.
    form->edFolder->setText(QStringLiteral("/srv/re*c?<>|\"s"));
    form->edFile->setText(QStringLiteral("%y-%m"));
    // Stored as the nearest whole number, -60; cutting off the decimals would give -59.
    form->nbThreshold->setValue(-59.6);
    form->nbSilenceSec->setValue(5);
    form->chNotifications->setChecked(true);
    form->cbAutostart->setChecked(true);
    form->edEmailTo->setText(QStringLiteral("x@example.org, y@example.org"));
    form->Button1->click();

    // Written out instead of built, so the builder is checked too. The rate is not part of the
    // line: %SR stays in it and 48000 goes to SampleRate.
    EXPECT_EQ(Settings->curencprs, QStringLiteral("lame -r -s %SR -b 128 -a -m s - ::s"));
    EXPECT_EQ(Settings->curencext, QStringLiteral("mp3"));
    EXPECT_EQ(Settings->SampleRate, 48000);
    // The last part loses six characters and becomes recs, while the slashes between the folders
    // stay.
    EXPECT_EQ(Settings->SaveFolder, QStringLiteral("/srv/recs"));
    EXPECT_EQ(Settings->SaveFilename, QStringLiteral("%y-%m"));
    EXPECT_EQ(Settings->SilenceThreshold, -60);
    EXPECT_EQ(Settings->SilenceSec, 5);
    EXPECT_TRUE(Settings->UseNotifications);
    EXPECT_EQ(Settings->EmailTo, QStringLiteral("x@example.org, y@example.org"));
    EXPECT_TRUE(IsAutostartEnabled());

    // Unchecked again: the entry goes.
    auto again = Open();
    EXPECT_TRUE(again->cbAutostart->isChecked());
    again->cbAutostart->setChecked(false);
    again->Button1->click();
    EXPECT_FALSE(IsAutostartEnabled());
}

TEST_F(SettingsDialog, FlacDisablesTheBitRateAndStoresOnlyTheChannels)
{
    auto form = Open();
    form->cbFormat->setCurrentIndex(3);
    EXPECT_FALSE(form->cbBitrate->isEnabled());
    EXPECT_TRUE(form->lbFilename->toolTip().endsWith(QStringLiteral(".flac")));
    form->cbChannels->setCurrentIndex(0);
    form->Button1->click();
    EXPECT_EQ(Settings->curencprs, BuildEncoderCommandLine(3, 64, 1));
    // OK has closed the form, but the unique_ptr keeps it alive, so its controls still react.
    // Leaving FLAC has to give the bit rate back.
    form->cbFormat->setCurrentIndex(1);
    EXPECT_TRUE(form->cbBitrate->isEnabled());
}

TEST_F(SettingsDialog, AStoredBitRateOutsideTheListIsShownAndKept)
{
    // 33 kbps and 7000 Hz are not among the offered values; the form has to add them, or OK would
    // replace them with others.
    Settings->curencprs = QStringLiteral("lame -r -s %SR -b 33 -a -m s - ::s");
    Settings->SampleRate = 7000;
    auto form = Open();
    EXPECT_EQ(form->cbBitrate->currentText(), QStringLiteral("33"));
    EXPECT_EQ(form->cbRate->currentText(), QStringLiteral("7000 Hz"));
    // Kept in numeric order among the offered ones.
    EXPECT_EQ(form->cbBitrate->itemText(form->cbBitrate->currentIndex() + 1), QStringLiteral("40"));
    // 7000 comes before the lowest offered rate. Sorted as text, "7000 Hz" would land behind
    // "48000 Hz".
    EXPECT_EQ(form->cbRate->currentIndex(), 0);
    form->Button1->click();
    EXPECT_EQ(Settings->curencprs, QStringLiteral("lame -r -s %SR -b 33 -a -m s - ::s"));
    EXPECT_EQ(Settings->SampleRate, 7000);
}

TEST_F(SettingsDialog, TheSerialNumberTakesOnlyDigitsAndTheTemplateNoColon)
{
    auto form = Open();
    form->Edit3->clear();
    form->Edit3->setFocus();
    Type(form->Edit3, QStringLiteral("00"));
    EXPECT_TRUE(form->Edit3->toolTip().isEmpty());
    Type(form->Edit3, QStringLiteral("a"));
    EXPECT_EQ(form->Edit3->text(), QStringLiteral("00"));
    EXPECT_TRUE(form->Edit3->toolTip().contains(QStringLiteral("Only numbers allowed!")));
    EXPECT_TRUE(form->Edit3->toolTip().contains(QStringLiteral("leading zeroes")));
    // Ctrl+V types a control character: dropped as well.
    PressKey(form->Edit3, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    Type(form->Edit3, QStringLiteral("7"));
    // Backspace carries a control character as its text just like Ctrl+V, yet it must pass the
    // filter. The field goes 00, 007, 00, 009: the 7 is typed, deleted and replaced by the 9.
    PressKey(form->Edit3, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    Type(form->Edit3, QStringLiteral("9"));
    EXPECT_EQ(form->Edit3->text(), QStringLiteral("009"));

    form->edFile->clear();
    Type(form->edFile, QStringLiteral("%hh:%mm"));
    EXPECT_EQ(form->edFile->text(), QStringLiteral("%hh%mm"));
    form->Button1->click();
    EXPECT_EQ(Settings->SerNumValue, QStringLiteral("009"));
    EXPECT_TRUE(Settings->SerNumAutoIncrement);
}

TEST_F(SettingsDialog, AWatchdogClickAsksForARestartOnOk)
{
    auto form = Open();
    // A click, as by the user. Filling the box from Settings must not raise the flag, which the
    // first test checks with IsWatchdog on.
    form->chWatchdog->click();
    EXPECT_TRUE(form->NeedRestart2);
    EXPECT_FALSE(form->CodecChanged);
    form->Button1->click();
    ASSERT_EQ(ShownBoxes().size(), 1);
    EXPECT_EQ(ShownBoxes().at(0).text, QStringLiteral("Please restart Kelvoro for settings to take effect."));
    EXPECT_EQ(ShownBoxes().at(0).caption, QStringLiteral("Kelvoro"));
    EXPECT_EQ(ShownBoxes().at(0).flags, int(MB_ICONINFORMATION));
}

TEST_F(SettingsDialog, TheTemplateHelpShowsOneLinePerPlaceholder)
{
    auto form = Open();
    form->btInfo->click();
    ASSERT_EQ(ShownBoxes().size(), 1);
    // The line breaks on both sides prove that the placeholder has a line to itself.
    EXPECT_TRUE(ShownBoxes().at(0).text.contains(QStringLiteral("\n%sn - serial number\n")));
    EXPECT_FALSE(ShownBoxes().at(0).text.contains(QLatin1Char('\t')));
}

TEST_F(SettingsDialog, EmailSettingsConfirmedThereStayInMemoryAfterCancelHere)
{
    Settings->EmailService = esNRV;
    auto form = Open();
    form->edEmailTo->setText(QStringLiteral("alerts@example.org"));
    QString offered;
    // Queued before the click below, because the click returns only once the mail dialog is
    // closed. The timer fires inside that dialog's own event loop, waits until it is the active
    // modal window, fills it and confirms it. Capturing by reference works since this test body is
    // still on the stack meanwhile.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(test::WaitUntil([] { return qobject_cast<TEmailSettingsFrm*>(QApplication::activeModalWidget()); }));
        auto* mail = qobject_cast<TEmailSettingsFrm*>(QApplication::activeModalWidget());
        offered = mail->TestParams(QStringLiteral("x")).recipients;
        mail->rbEmailSmtp->click();
        mail->edServer->setText(QStringLiteral("smtp.example.org"));
        mail->edPassword->setText(QStringLiteral("secret"));
        mail->nbPort->setValue(587);
        mail->Button1->click();
    });
    form->btEmailSettings->click();
    EXPECT_EQ(Settings->EmailService, esSMTP);
    EXPECT_EQ(Settings->SMTPServer, QStringLiteral("smtp.example.org"));
    EXPECT_EQ(Settings->SMTPPassword, QStringLiteral("secret"));
    EXPECT_EQ(Settings->SMTPPort, 587);
    form->Button2->click();
    EXPECT_EQ(Settings->SMTPServer, QStringLiteral("smtp.example.org"));
    // Confirming the mail dialog changes Settings in memory only; the file is not written by it,
    // nor by the cancel.
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
    EXPECT_EQ(Settings->EmailTo, QString());
}

// A choice the installed encoder refuses is said at once (AAC+ below 128
// kbps without libfdk_aac, Vorbis at 10 kbps in stereo at 48 kHz).
TEST_F(SettingsDialog, AChoiceTheEncoderRefusesIsSaidInTheDialog)
{
    auto form = Open();
    const struct {
        int format;
        const char* bitrate;
        int channels;
        const char* rate;
    } cases[] = {{2, "48", 2, "44100 Hz"}, {1, "10", 2, "48000 Hz"}, {0, "128", 2, "44100 Hz"}, {2, "128", 1, "48000 Hz"}};
    // One form serves all cases, so the plain MP3 choice after the refused ones also shows that
    // the notice goes away again.
    for (const auto& c : cases) {
        form->cbFormat->setCurrentIndex(c.format);
        form->cbBitrate->setCurrentText(QString::fromUtf8(c.bitrate));
        form->cbChannels->setCurrentIndex(c.channels - 1);
        form->cbRate->setCurrentText(QString::fromUtf8(c.rate));
        const QString line = BuildEncoderCommandLine(c.format, QString::fromUtf8(c.bitrate).toInt(), c.channels);
        SCOPED_TRACE(line.toStdString());
        // The expected answer comes from trying the same line directly, so it fits whatever
        // encoder is installed. section cuts "44100 Hz" at the space and leaves 44100.
        const bool refused = !TryEncoderCommand(line, QString::fromUtf8(c.rate).section(' ', 0, 0).toInt(), QString()).ok;
        // The answer comes from a worker: wait for the one expected.
        EXPECT_TRUE(test::WaitUntil([&] { return form->lbCodecNotice->isVisibleTo(form.get()) == refused; }));
        // The condition is never true, so this is a plain pause of 100 ms. The controls were
        // changed one after another, and a late answer for a combination in between could still
        // flip the notice.
        test::WaitUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(form->lbCodecNotice->isVisibleTo(form.get()), refused);
        if (c.format == 2 && QString::fromUtf8(c.bitrate).toInt() < 128 && refused) {
            EXPECT_TRUE(form->lbCodecNotice->text().contains(QStringLiteral("libfdk_aac")));
        }
    }
    // Debian's encoders: the two first choices are refused, the others not.
    EXPECT_FALSE(TryEncoderCommand(BuildEncoderCommandLine(1, 10, 2), 48000, QString()).ok);
    EXPECT_TRUE(TryEncoderCommand(BuildEncoderCommandLine(0, 128, 2), 44100, QString()).ok);
}

// A save folder nothing could be recorded into is said on OK, and kept only
// when the user insists.
TEST_F(SettingsDialog, OkWithAFolderThatCannotBeWrittenAsksFirst)
{
    Settings->SaveFolder = dir_.path() + "/rec";
    // A plain file used as the parent folder: making a folder below it fails for every user, root
    // included, which missing write permission would not ensure.
    const QString file = dir_.path() + "/a-file";
    ASSERT_TRUE(test::WriteFileBytes(file, "x"));
    auto form = Open();
    form->edFolder->setText(file + "/rec");
    // No answer is queued, so the box returns IDOK. That is not IDYES, and OK therefore stores
    // nothing.
    form->Button1->click();
    ASSERT_EQ(ShownBoxes().size(), 1);
    EXPECT_EQ(ShownBoxes()[0].text.toStdString(),
              QStringLiteral("Recordings cannot be saved in the folder \"%1/rec\" (Not a directory): nothing would be "
                             "recorded.\n\nKeep this folder anyway?")
                  .arg(file)
                  .toStdString());
    EXPECT_EQ(ShownBoxes()[0].flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_NE(form->result(), QDialog::Accepted);
    EXPECT_EQ(Settings->SaveFolder, dir_.path() + "/rec");
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));

    // Has to be queued before the click, as the box is answered while the click runs. It counts
    // for one box.
    QueueAnswer(IDYES);
    form->Button1->click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(Settings->SaveFolder, file + "/rec");

    // A folder that can be made asks nothing.
    ClearBoxes();
    auto again = Open();
    again->edFolder->setText(dir_.path() + "/new/folder");
    again->Button1->click();
    EXPECT_TRUE(ShownBoxes().isEmpty());
    EXPECT_EQ(again->result(), QDialog::Accepted);
}

TEST_F(SettingsDialog, CancelStoresNothing)
{
    auto form = Open();
    form->cbFormat->setCurrentIndex(1);
    form->edFolder->setText(QStringLiteral("/elsewhere"));
    const QString before = Settings->curencprs;
    form->Button2->click();
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_EQ(Settings->curencprs, before);
    EXPECT_NE(Settings->SaveFolder, QStringLiteral("/elsewhere"));
    // The temporary folder starts without this file, so its absence shows that cancel saved
    // nothing.
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
}

} // namespace
