/*
 * Builds the modal settings window, fills it from Settings and writes it back on OK. The
 * constructor only creates, lays out and connects the widgets; the first showEvent calls FormShow,
 * which loads the values. While the user edits, the handlers keep the sample file name and the
 * codec notice current and note in flags what has changed. Button1Click checks the folder, copies
 * the fields to Settings, saves them and hands them to the recorder. ShowSettingsDialog then
 * passes CodecChanged on, so that flag has to outlive exec.
 */
#include "ui/dialogs/settings_dialog.h"

#include "core/base/entry_tests.h"
#include "core/base/message_box.h"
#include "core/gui/select_folder.h"
#include "core/gui/translation.h"
#include "core/gui/window_utils.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/settings/shared/application_tag.h"
#include "platform/audio/output.h"
#include "recorder/encoding/encoder_command.h"
#include "recorder/encoding/file_names.h"
#include "ui/controls/accessible_controls.h"
#include "ui/controls/screen_reader.h"
#include "ui/controls/static_text.h"
#include "ui/dialogs/autostart.h"
#include "ui/dialogs/email_settings_dialog.h"
#include "ui/dialogs/encoder_builder.h"
#include "ui/dialogs/settings_recorder.h"
#include "ui/dialogs/source_wizard.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace kelvoro {

namespace {

// Either the stored setting or the bit in the application tag is enough. Settings may still be
// null here, in which case the tag alone decides.
bool ScreenReaderModeOn()
{
    return (Settings && Settings->ScreenReaderMode) || (ApplicationTag.load() & kScreenReaderTagBit);
}

// The number at the start of an entry ("44100 Hz" → 44100); def when none.
int LeadingNumber(const QString& text, int def)
{
    bool ok = false;
    // An empty text, as from a combo box with nothing selected, fails to convert and so gives def.
    const int v = text.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? v : def;
}

QLabel* MakeLabel(const QString& text, QWidget* parent, const char* name = nullptr)
{
    auto* label = new QLabel(text, parent);
    if (name)
        label->setObjectName(QLatin1String(name));
    return label;
}

// Returns the pointer with its own type, so that a widget can be created, named and assigned in
// one expression.
template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The tabs stand for line breaks: btInfoClick turns each into a newline, and the double tab before
// the last sentence becomes an empty line.
const char kMacroHint[] =
    "Filename template placeholders:\t%y - year (four digits)\t%m - month (01-12)\t%d - day of the month (01-31)"
    "\t%hh - hour (00-23)\t%mm - minute (00-59)\t%ss - second (00-59)\t%wd - short name of the weekday"
    "\t%sn - serial number\t\tUse / in the template to record into subfolders, for example "
    "%y-%m/%d/%hh%mm%ss.";

} // namespace

// The order is a contract: the combo index is passed to BuildEncoderCommandLine and
// FormatExtension, is set from the parsed FormatIdx, and cbFormatChange tests for 3 (FLAC).
// Reordering or inserting a name means changing all of them.
QStringList SettingsFormatNames()
{
    return {QStringLiteral("MP3"), QStringLiteral("OGG"), QStringLiteral("AAC+"), QStringLiteral("FLAC"),
            QStringLiteral("OPUS")};
}

// Keep the rates ascending, since SelectOrAddNumber looks for the insertion point by size.
// FormShow also picks index 3 (16000 Hz) by position when no rate is stored.
QStringList SettingsSampleRates()
{
    QStringList rates;
    for (int r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
        rates << QStringLiteral("%1 Hz").arg(r);
    return rates;
}

// Ascending for the same reason as the sample rates, but without a unit, which the label beside
// the box shows.
QStringList SettingsBitrates()
{
    QStringList rates;
    for (int r : {10, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320})
        rates << QString::number(r);
    return rates;
}

QString FormatExtension(int FormatIdx)
{
    static const char* const kExtensions[] = {"mp3", "ogg", "aac", "flac", "opus"};
    // An index outside the table, including the -1 of an empty selection, gives an empty
    // extension. The bound 5 has to grow with the table.
    return FormatIdx >= 0 && FormatIdx < 5 ? QLatin1String(kExtensions[FormatIdx]) : QString();
}

void FillPlaybackDevices(QStringList& list)
{
    audio::DeviceInfo info;
    // Devices are asked for by number until the call fails. With a list that starts empty, entry i
    // is device i, which is why Settings->PlayDev can be used directly as a combo index.
    for (int i = 0; audio::GetDeviceInfo(i, &info); ++i)
        list.append(QString::fromStdString(info.name));
}

void ShowBalloonTip(QLineEdit* edit, int icon, const QString& title, const QString& text, const QColor& backColor,
                    const QColor& textColor)
{
    if (!edit)
        return;
    QString iconHtml;
    // Only icon 3 has a picture, a red warning sign; other values show the text without one.
    if (icon == 3)
        iconHtml = QStringLiteral("<b style=\"color:#c00000\">&#9888;</b> ");
    // Dark text on a light ground: the blue ground the tip was first given
    // made its navy text unreadable, so only the text keeps its colour.
    Q_UNUSED(backColor);
    // Title and text are escaped because the tip is HTML, so a "<" in them shows as typed. Passing
    // all four values to one arg call replaces the markers in a single pass, so a "%1" inside the
    // text is left alone.
    const QString html = QStringLiteral("<div style=\"color:%1\">%2<b>%3</b><br>%4</div>")
                             .arg(textColor.name(), iconHtml, title.toHtmlEscaped(), text.toHtmlEscaped());
    // Stored as the field's tool tip too, so it comes up again when the pointer rests on the field
    // later. The immediate tip opens at the middle of the field's lower edge.
    edit->setToolTip(html);
    QToolTip::showText(edit->mapToGlobal(QPoint(edit->width() / 2, edit->height())), html, edit);
}

// ---- TfrmSettings ------------------------------------------------------------

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    // Replaces the whole set of window flags, so only the title, system menu and close button
    // listed here are asked for.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // Recording source
    auto* gbSource = Named(new QGroupBox(QStringLiteral("Recording Source"), this), "gbSource");
    Label1 = Named(new TVXStaticText(gbSource), "Label1");
    // A placeholder: FormShow puts the real source caption here before the window is seen.
    Label1->SetCaption(QStringLiteral("(SourceType) SourceName"));
    Label1->SetAccessibleDescription(QStringLiteral("Recording source"));
    Label1->setMinimumWidth(132);
    Label1->setMaximumWidth(288);
    Button4 = Named(new TVXButtonAcc(QStringLiteral("Change..."), gbSource), "Button4");
    auto* sourceRow = new QHBoxLayout(gbSource);
    sourceRow->addWidget(Label1, 1);
    sourceRow->addWidget(Button4);

    // Recording format
    auto* gbFormat = Named(new QGroupBox(QStringLiteral("Recording format"), this), "gbFormat");
    cbFormat = Named(new TVXComboBox(gbFormat), "cbFormat");
    cbFormat->addItems(SettingsFormatNames());
    cbFormat->setAccessibleName(QStringLiteral("Format"));
    cbRate = Named(new TVXComboBox(gbFormat), "cbRate");
    cbRate->addItems(SettingsSampleRates());
    cbRate->setAccessibleName(QStringLiteral("Sample rate"));
    cbBitrate = Named(new TVXComboBox(gbFormat), "cbBitrate");
    cbBitrate->addItems(SettingsBitrates());
    cbBitrate->setAccessibleName(QStringLiteral("Bitrate"));
    lbKbps = MakeLabel(QStringLiteral("kbps"), gbFormat, "lbKbps");
    cbChannels = Named(new TVXComboBox(gbFormat), "cbChannels");
    cbChannels->addItems({QStringLiteral("mono"), QStringLiteral("stereo")});
    cbChannels->setAccessibleName(QStringLiteral("Channels"));
    lbCodecNotice = MakeLabel(QString(), gbFormat, "lbCodecNotice");
    lbCodecNotice->setWordWrap(true);
    // Stays hidden until UpdateCodecNotice receives a trial that did not succeed.
    lbCodecNotice->setVisible(false);
    auto* formatGrid = new QGridLayout(gbFormat);
    formatGrid->addWidget(cbFormat, 0, 0);
    formatGrid->addWidget(cbRate, 0, 1);
    formatGrid->addWidget(cbBitrate, 0, 2);
    formatGrid->addWidget(lbKbps, 0, 3);
    formatGrid->addWidget(cbChannels, 0, 4);
    formatGrid->addWidget(lbCodecNotice, 1, 0, 1, 5);
    // Column 5 holds no widget and takes the spare width, so the combo boxes stay together on the
    // left.
    formatGrid->setColumnStretch(5, 1);

    // Output
    auto* gbOutput = Named(new QGroupBox(QStringLiteral("Output"), this), "gbOutput");
    auto* lbFolder = MakeLabel(QStringLiteral("Folder"), gbOutput, "lbFolder");
    edFolder = Named(new TVXEdit(gbOutput), "edFolder");
    edFolder->SetAssociateLabel(lbFolder);
    Button3 = Named(new TVXButtonAcc(QStringLiteral("..."), gbOutput), "Button3");
    Button3->setAccessibleName(QStringLiteral("Select folder"));
    auto* lbTemplate = MakeLabel(QStringLiteral("Filename template"), gbOutput, "lbTemplate");
    edFile = Named(new TVXEdit(gbOutput), "edFile");
    edFile->SetAssociateLabel(lbTemplate);
    btInfo = Named(new TVXButtonAcc(QStringLiteral("?"), gbOutput), "btInfo");
    btInfo->setAccessibleName(QStringLiteral("Filename template help"));
    auto* lbSerial = MakeLabel(QStringLiteral("Serial number (%sn), value:"), gbOutput, "lbSerNum");
    Edit3 = Named(new TVXEdit(gbOutput), "Edit3");
    Edit3->SetAssociateLabel(lbSerial);
    CheckBox1 = Named(new QCheckBox(QStringLiteral("Auto-increment for each file"), gbOutput), "CheckBox1");
    CheckBox1->setVisible(false);
    auto* lbTest = MakeLabel(QStringLiteral("Filename test:"), gbOutput, "lbFilenameTest");
    lbFilename = MakeLabel(QString(), gbOutput, "lbFilename");
    // A path is shown literally; with automatic format detection, text that looks like markup
    // could be rendered as rich text.
    lbFilename->setTextFormat(Qt::PlainText);
    lbFilename->setMinimumWidth(80);
    // The label must not ask for width according to its text. Otherwise a long path would widen
    // the window, and shortening the text on each resize would in turn change the layout.
    lbFilename->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    chSplitRecs = Named(new QCheckBox(QStringLiteral("Split records into"), gbOutput), "chSplitRecs");
    nbSplitMin = Named(new TVXNumberBox(gbOutput), "nbSplitMin");
    nbSplitMin->setRange(1, 60);
    nbSplitMin->setAccessibleName(QStringLiteral("Split records (minutes)"));
    auto* lbSegments = MakeLabel(QStringLiteral("minute segments"), gbOutput, "lbSegments");
    edFolder->setMinimumWidth(260);
    edFile->setMinimumWidth(260);
    // Both buttons get the width of three dots plus 24 pixels, so they line up in their column
    // although their captions differ.
    for (QWidget* button : {static_cast<QWidget*>(Button3), static_cast<QWidget*>(btInfo)})
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    auto* outputGrid = new QGridLayout(gbOutput);
    outputGrid->addWidget(lbFolder, 0, 0);
    outputGrid->addWidget(edFolder, 0, 1, 1, 2);
    outputGrid->addWidget(Button3, 0, 3);
    outputGrid->addWidget(lbTemplate, 1, 0);
    outputGrid->addWidget(edFile, 1, 1, 1, 2);
    outputGrid->addWidget(btInfo, 1, 3);
    outputGrid->addWidget(lbSerial, 2, 0);
    outputGrid->addWidget(Edit3, 2, 1);
    outputGrid->addWidget(CheckBox1, 2, 2);
    outputGrid->addWidget(lbTest, 3, 0);
    outputGrid->addWidget(lbFilename, 3, 1, 1, 3);
    auto* splitRow = new QHBoxLayout;
    splitRow->addWidget(chSplitRecs);
    splitRow->addWidget(nbSplitMin);
    splitRow->addWidget(lbSegments);
    splitRow->addStretch(1);
    outputGrid->addLayout(splitRow, 4, 0, 1, 4);
    outputGrid->setColumnStretch(2, 1);

    // Auto delete
    auto* gbDelete = Named(new QGroupBox(QStringLiteral("Auto delete"), this), "gbAutoDelete");
    Label10 = Named(new QCheckBox(QStringLiteral("Delete records older"), gbDelete), "Label10");
    nbRecLt = Named(new TVXNumberBox(gbDelete), "nbRecLt");
    nbRecLt->setRange(1, 36500);
    nbRecLt->setAccessibleName(QStringLiteral("Delete records after (days)"));
    auto* deleteRow = new QHBoxLayout(gbDelete);
    deleteRow->addWidget(Label10);
    deleteRow->addWidget(nbRecLt);
    deleteRow->addWidget(MakeLabel(QStringLiteral("day(s)"), gbDelete, "lbDays"));
    deleteRow->addStretch(1);

    // Playback device
    auto* gbPlayback = Named(new QGroupBox(QStringLiteral("Playback device"), this), "gbPlayback");
    cbMainDev = Named(new TVXComboBox(gbPlayback), "cbMainDev");
    cbMainDev->setAccessibleName(QStringLiteral("Playback device"));
    // The width follows the minimum of 24 characters set below, not the longest device name, so a
    // long name cannot stretch the right column.
    cbMainDev->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbMainDev->setMinimumContentsLength(24);
    auto* playbackRow = new QHBoxLayout(gbPlayback);
    playbackRow->addWidget(cbMainDev, 1);

    // Alerts
    auto* gbAlerts = Named(new QGroupBox(QStringLiteral("Alerts"), this), "gbAlerts");
    chNotifications = Named(new QCheckBox(QStringLiteral("Send silence notifications"), gbAlerts), "chNotifications");
    chSilenceRecordingOnly =
        Named(new QCheckBox(QStringLiteral("Send only when recording"), gbAlerts), "chSilenceRecordingOnly");
    auto* lbSilence = MakeLabel(QStringLiteral("Silence duration"), gbAlerts, "lbSilenceSec");
    nbSilenceSec = Named(new TVXNumberBox(gbAlerts), "nbSilenceSec");
    nbSilenceSec->setRange(0, 600);
    nbSilenceSec->SetAssociateLabel(lbSilence);
    auto* lbThreshold = MakeLabel(QStringLiteral("Threshold"), gbAlerts, "lbThreshold");
    nbThreshold = Named(new TVXNumberBox(gbAlerts), "nbThreshold");
    nbThreshold->setRange(-90, 100);
    nbThreshold->setDecimals(1);
    nbThreshold->SetAssociateLabel(lbThreshold);
    auto* lbEmail = MakeLabel(QStringLiteral("Email address"), gbAlerts, "lbEmailTo");
    edEmailTo = Named(new TVXEdit(gbAlerts), "edEmailTo");
    edEmailTo->SetAssociateLabel(lbEmail);
    btEmailSettings = Named(new TVXButtonAcc(QStringLiteral("Email Settings"), gbAlerts), "btEmailSettings");
    auto* alertsGrid = new QGridLayout(gbAlerts);
    alertsGrid->addWidget(chNotifications, 0, 0, 1, 3);
    alertsGrid->addWidget(chSilenceRecordingOnly, 1, 0, 1, 3);
    alertsGrid->addWidget(lbSilence, 2, 0);
    alertsGrid->addWidget(nbSilenceSec, 2, 1);
    alertsGrid->addWidget(MakeLabel(QStringLiteral("sec"), gbAlerts, "lbSec"), 2, 2);
    alertsGrid->addWidget(lbThreshold, 3, 0);
    alertsGrid->addWidget(nbThreshold, 3, 1);
    alertsGrid->addWidget(MakeLabel(QStringLiteral("dB"), gbAlerts, "lbDb"), 3, 2);
    alertsGrid->addWidget(lbEmail, 4, 0);
    alertsGrid->addWidget(edEmailTo, 4, 1, 1, 3);
    alertsGrid->addWidget(btEmailSettings, 5, 1, 1, 3, Qt::AlignLeft);
    alertsGrid->setColumnStretch(3, 1);

    // General
    auto* gbGeneral = Named(new QGroupBox(QStringLiteral("General"), this), "gbGeneral");
    cbAutostart = Named(new QCheckBox(QStringLiteral("Start at login"), gbGeneral), "cbAutostart");
    chAskOnClose = Named(new QCheckBox(QStringLiteral("Ask on close"), gbGeneral), "chAskOnClose");
    chShowTaksbar = Named(new QCheckBox(QStringLiteral("Show button on taskbar"), gbGeneral), "chShowTaksbar");
    chWatchdog =
        Named(new QCheckBox(QStringLiteral("Restart the program if it crashes or hangs"), gbGeneral), "chWatchdog");
    chPreventSleep = Named(
        new QCheckBox(QStringLiteral("Prevent the computer from entering sleep mode"), gbGeneral), "chPreventSleep");
    auto* lbInstance = MakeLabel(QStringLiteral("Instance name"), gbGeneral, "lbInstanceName");
    edInstanceName = Named(new TVXEdit(gbGeneral), "edInstanceName");
    edInstanceName->SetAssociateLabel(lbInstance);
    auto* generalGrid = new QGridLayout(gbGeneral);
    int row = 0;
    // The counter runs through rows 0 to 4 and is left at 5, the row the instance name then takes.
    // A box added to this list moves that row down by itself.
    for (QCheckBox* box : {cbAutostart, chAskOnClose, chShowTaksbar, chWatchdog, chPreventSleep})
        generalGrid->addWidget(box, row++, 0, 1, 2);
    generalGrid->addWidget(lbInstance, row, 0);
    generalGrid->addWidget(edInstanceName, row, 1);
    generalGrid->setColumnStretch(1, 1);

    // Bottom
    Button6 = Named(new TVXButtonAcc(QStringLiteral("?"), this), "Button6");
    Button6->setAccessibleName(QStringLiteral("Help"));
    Button6->setFixedWidth(Button6->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    Button1 = Named(new TVXButtonAcc(QStringLiteral("OK"), this), "Button1");
    // Enter presses OK. Cancel gives up its auto-default below, so that it does not take over that
    // role when it gets the focus.
    Button1->setDefault(true);
    Button2 = Named(new TVXButtonAcc(QStringLiteral("Cancel"), this), "Button2");
    Button2->setAutoDefault(false);
    // A hidden label that only stores the help text. btInfoClick reads it from here, so it shows
    // whatever text the label holds at that moment.
    MacroHint = MakeLabel(QLatin1String(kMacroHint), this, "MacroHint");
    MacroHint->setVisible(false);

    auto* left = new QVBoxLayout;
    left->addWidget(gbSource);
    left->addWidget(gbFormat);
    left->addWidget(gbOutput);
    left->addWidget(gbDelete);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(gbPlayback);
    right->addWidget(gbAlerts);
    right->addWidget(gbGeneral);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button6);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TfrmSettings::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button3, &QPushButton::clicked, this, &TfrmSettings::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TfrmSettings::Button4Click);
    connect(Button6, &QPushButton::clicked, this, &TfrmSettings::Button6Click);
    connect(btInfo, &QPushButton::clicked, this, &TfrmSettings::btInfoClick);
    connect(btEmailSettings, &QPushButton::clicked, this, &TfrmSettings::btEmailSettingsClick);
    // Folder and template share one handler because the sample name is built from both.
    connect(edFolder, &QLineEdit::textChanged, this, &TfrmSettings::edFolderChange);
    connect(edFile, &QLineEdit::textChanged, this, &TfrmSettings::edFolderChange);
    connect(cbFormat, &QComboBox::currentIndexChanged, this, &TfrmSettings::cbFormatChange);
    // Rate, bitrate and channels need the same reaction. currentIndexChanged also fires when code
    // sets the index, so FormShow has to clear CodecChanged after filling the boxes.
    auto codecChanged = [this] {
        CodecChanged = true;
        UpdateCodecNotice();
    };
    connect(cbRate, &QComboBox::currentIndexChanged, this, codecChanged);
    connect(cbBitrate, &QComboBox::currentIndexChanged, this, codecChanged);
    connect(cbChannels, &QComboBox::currentIndexChanged, this, codecChanged);
    // Uses clicked, which setChecked does not emit, so only the user's action asks for a restart.
    // Ticking the box and clearing it again still counts.
    connect(chWatchdog, &QCheckBox::clicked, this, [this] { NeedRestart2 = true; });
    // The two fields are filtered for key presses, the label for its resize events.
    edFile->installEventFilter(this);
    Edit3->installEventFilter(this);
    lbFilename->installEventFilter(this);
}

void TfrmSettings::showEvent(QShowEvent* event)
{
    // Values are loaded on the first show only. Hiding and showing the window again would
    // otherwise overwrite what the user has entered.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event)
{
    // The shortened name depends on the label's width, so it is cut anew after each resize. The
    // event itself then goes on to the base class below.
    if (watched == lbFilename && event->type() == QEvent::Resize)
        ShowSampleFileName();
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // True swallows the key press and false lets the field handle it, so every other key reaches
    // the template unchanged.
    if (watched == edFile)
        return text == QLatin1String(":");  // a colon is dropped silently
    if (watched == Edit3) {
        // Only digits and backspace; keys that type nothing (moving the
        // cursor, Delete) do not count as characters.
        if (text.isEmpty() || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
            return false;
        // The comparison accepts 0 to 9 only; QChar::isDigit would also let through the digits of
        // other scripts.
        if (text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9'))
            return false;
        ShowBalloonTip(Edit3, 3, QStringLiteral("Only numbers allowed!"),
                       QStringLiteral("You can use leading zeroes to make fixed-width number."), QColor(0, 0, 255),
                       QColor(0, 0, 128));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Selects the entry for a number and inserts it first if the list lacks it, so that a stored value
// outside the presets is shown and kept. The suffix must match the list's own entries, or findText
// misses an entry that is there.
void TfrmSettings::SelectOrAddNumber(TVXComboBox* list, int value, const QString& suffix)
{
    const QString text = QString::number(value) + suffix;
    int index = list->findText(text);
    if (index < 0) {
        index = 0;
        // Stops at the first entry not smaller than the value. A bitrate of 72 passes 64 and stops
        // at 80, so it goes in at index 11; a rate of 96000 passes all presets and is appended.
        while (index < list->count() && LeadingNumber(list->itemText(index), 0) < value)
            ++index;
        list->insertItem(index, text);
    }
    list->setCurrentIndex(index);
}

void TfrmSettings::FormShow()
{
    // The setters below fire the same change signals as the user does. With this flag up
    // UpdateCodecNotice returns at once, so no encoder trial starts for half-filled fields.
    FFilling = true;
    SetDefaultFormFont(this);

    const QString source = GetSourceCaption(false);
    Label1->SetCaption(source);
    Label1->setToolTip(source);

    QStringList devices;
    FillPlaybackDevices(devices);
    cbMainDev->clear();
    cbMainDev->addItems(devices);
    // The stored device may no longer exist. A number outside the list leaves the box without a
    // selection, and OK then stores -1.
    cbMainDev->setCurrentIndex(Settings->PlayDev >= 0 && Settings->PlayDev < devices.size() ? Settings->PlayDev : -1);

    // The codec is kept as an encoder command line, not as separate settings, so format, bitrate
    // and channels are parsed back out of it.
    const TCodecParams codec = ParseEncoderCommand(Settings->curencprs);
    cbFormat->setCurrentIndex(codec.FormatIdx);
    // Called by hand because setCurrentIndex emits nothing when the index stays the same. The box
    // already stands on entry 0 after being filled, so an MP3 setting would cause no signal.
    cbFormatChange();
    // A line without a bitrate leaves the box blank; ChosenEncoderLine then falls back to 64.
    if (codec.Bitrate > 0)
        SelectOrAddNumber(cbBitrate, codec.Bitrate, QString());
    else
        cbBitrate->setCurrentIndex(-1);
    // The list starts with mono, so one channel is index 0 and two channels are index 1.
    cbChannels->setCurrentIndex(codec.Channels - 1);
    if (Settings->SampleRate > 0)
        SelectOrAddNumber(cbRate, Settings->SampleRate, QStringLiteral(" Hz"));
    else
        cbRate->setCurrentIndex(3);

    edFolder->setText(Settings->SaveFolder);
    edFile->setText(Settings->SaveFilename);
    nbRecLt->setValue(Settings->RecLifetime);
    Label10->setChecked(Settings->RecDeleteOld);
    nbSplitMin->setValue(Settings->iSplitMin);
    Edit3->setText(Settings->SerNumValue);
    CheckBox1->setChecked(Settings->SerNumAutoIncrement);
    chAskOnClose->setChecked(Settings->AskOnClose);
    chShowTaksbar->setChecked(Settings->ShowButtonOnTaskbar);
    chWatchdog->setChecked(Settings->IsWatchdog);
    chPreventSleep->setChecked(Settings->PreventSleep);
    edInstanceName->setText(Settings->InstanceName);
    chNotifications->setChecked(Settings->UseNotifications);
    chSilenceRecordingOnly->setChecked(Settings->NotificationsRecordingOnly);
    edEmailTo->setText(Settings->EmailTo);
    nbSilenceSec->setValue(Settings->SilenceSec);
    nbThreshold->setValue(Settings->SilenceThreshold);
    chSplitRecs->setChecked(Settings->SplitRecords);
    // Unlike its neighbours this box is filled from IsAutostartEnabled and not from a field of
    // Settings.
    cbAutostart->setChecked(IsAutostartEnabled());
    // Builds the sample name once more from the final texts, which also covers texts that were
    // empty before and after and so sent no signal.
    edFolderChange();

    // These have to be cleared after the filling, which has set CodecChanged itself. Only then is
    // FFilling dropped, and the call after it starts a single trial for the loaded values.
    NeedRestart = false;
    NeedRestart2 = false;
    CodecChanged = false;
    FFilling = false;
    UpdateCodecNotice();

    if (ScreenReaderModeOn())
        TAcc::Enable(this);
}

// The format decides the file extension, hence the new sample name, and whether a bitrate applies
// at all.
void TfrmSettings::cbFormatChange()
{
    edFolderChange();
    CodecChanged = true;
    // Index 3 is FLAC, which is lossless and has no bitrate to choose.
    const bool bitrate = cbFormat->currentIndex() != 3;
    cbBitrate->setEnabled(bitrate);
    lbKbps->setEnabled(bitrate);
    UpdateCodecNotice();
}

// Turns the current choice into the command line that is both tried out and saved, so the notice
// speaks about exactly what OK will store. A blank or zero bitrate becomes 64, and the channel
// index plus one is the channel count.
QString TfrmSettings::ChosenEncoderLine() const
{
    const int bitrate = LeadingNumber(cbBitrate->currentText(), 64);
    return BuildEncoderCommandLine(cbFormat->currentIndex(), bitrate > 0 ? bitrate : 64,
                                   cbChannels->currentIndex() + 1);
}

int TfrmSettings::ChosenSampleRate() const
{
    // "48000 Hz" gives 48000; an empty box or a zero gives 44100.
    const int rate = LeadingNumber(cbRate->currentText(), 44100);
    return rate > 0 ? rate : 44100;
}

void TfrmSettings::UpdateCodecNotice()
{
    if (FFilling)
        return;
    const QString line = ChosenEncoderLine();
    const int rate = ChosenSampleRate();
    // The answer may arrive after the dialog is gone, since the dialog lives on the stack of
    // ShowSettingsDialog. The guarded pointer turns null then, and the callback does nothing.
    QPointer<TfrmSettings> self(this);
    QueryEncoderTrial(line, rate, [self, line, rate](const TEncoderTrial& trial) {
        // Each change starts a trial of its own and answers may come late. If the user goes from
        // 64 to 128 before the first answer, the line now reads differently, so the answer for 64
        // is dropped and only the one for 128 is shown.
        if (!self || self->ChosenEncoderLine() != line || self->ChosenSampleRate() != rate)
            return;  // the choice changed meanwhile
        self->lbCodecNotice->setText(EncoderTrialNotice(line, trial));
        self->lbCodecNotice->setVisible(!trial.ok);
    });
}

void TfrmSettings::edFolderChange()
{
    // The full name is kept apart from the label, which shows only what fits. ShowSampleFileName
    // can therefore shorten it afresh for any width, and the tool tip still gives it whole.
    FSampleFileName =
        PreviewFileName(edFolder->text(), edFile->text(), FormatExtension(cbFormat->currentIndex()));
    lbFilename->setToolTip(FSampleFileName);
    ShowSampleFileName();
}

void TfrmSettings::ShowSampleFileName()
{
    // Cutting in the middle keeps both the start of the path and the file name's end with its
    // extension visible.
    lbFilename->setText(lbFilename->fontMetrics().elidedText(FSampleFileName, Qt::ElideMiddle, lbFilename->width()));
}

void TfrmSettings::Button3Click()
{
    QString folder = edFolder->text();
    // The variable goes in as the starting folder and comes back as the chosen one. Setting the
    // text triggers edFolderChange, so the sample name needs no extra call; if nothing was chosen
    // the field stays as it is.
    if (SelectFolder(folder))
        edFolder->setText(folder);
}

void TfrmSettings::Button4Click()
{
    if (ShowSourceWizard(this) != QDialog::Accepted)
        return;
    // Acted on only in Button1Click, after the settings have been saved and handed over. The
    // caption is read again at once, so the window shows the new source before OK.
    NeedRestart = true;
    const QString source = GetSourceCaption(false);
    Label1->SetCaption(source);
    Label1->setToolTip(source);
    // The wizard may have stored a sample rate; show it, so this dialog's OK
    // keeps it.
    SelectOrAddNumber(cbRate, Settings->SampleRate, QStringLiteral(" Hz"));
}

void TfrmSettings::Button6Click()
{
    // The parts are joined without a separator, so ProgramFolder has to end in a slash.
    ShowHelpFile(ProgramFolder + QStringLiteral("Lang/") + Settings->LangDir +
                 QStringLiteral("/help/settings-window.html"));
}

void TfrmSettings::btInfoClick()
{
    QString text = MacroHint->text();
    text.replace(QLatin1Char('\t'), QLatin1Char('\n'));
    MyMessageBox(text, QString(), MB_ICONINFORMATION);
}

void TfrmSettings::btEmailSettingsClick()
{
    // Passes the address as it stands in the field, which may not be stored in Settings yet.
    EditEmailSettings(this, edEmailTo->text());
}

void TfrmSettings::Button1Click()
{
    // A folder nothing can be recorded into is said now, not at the next
    // recording.
    const QString folder = RemoveInvalidFileNameChars(edFolder->text());
    const QString problem = SaveFolderProblem(folder);
    // The question is asked only if there is a problem. Any answer but Yes returns to the open
    // dialog before a single field of Settings has been changed.
    if (!problem.isEmpty()
        && MyMessageBox(QStringLiteral("Recordings cannot be saved in the folder \"%1\" (%2): nothing would be "
                                       "recorded.\n\nKeep this folder anyway?")
                            .arg(folder, problem),
                        QStringLiteral("Kelvoro"), MB_YESNO | MB_ICONWARNING)
               != IDYES) {
        edFolder->setFocus();
        return;
    }
    Settings->SampleRate = ChosenSampleRate();
    Settings->SaveFolder = folder;
    Settings->SaveFilename = edFile->text();
    Settings->curencprs = ChosenEncoderLine();
    // The extension is taken from the finished command line, so the two cannot disagree. A line
    // that yields none leaves the previous extension in place.
    if (const QString ext = ParseEncoderCommand(Settings->curencprs).Extension; !ext.isEmpty())
        Settings->curencext = ext;
    Settings->PlayDev = cbMainDev->currentIndex();
    Settings->RecLifetime = nbRecLt->IntValue();
    Settings->iSplitMin = nbSplitMin->IntValue();
    Settings->SplitRecords = chSplitRecs->isChecked();
    Settings->SerNumValue = Edit3->text();
    // Stored as true whatever the hidden CheckBox1 holds.
    Settings->SerNumAutoIncrement = true;
    Settings->AskOnClose = chAskOnClose->isChecked();
    Settings->ShowButtonOnTaskbar = chShowTaksbar->isChecked();
    Settings->IsWatchdog = chWatchdog->isChecked();
    Settings->RecDeleteOld = Label10->isChecked();
    Settings->PreventSleep = chPreventSleep->isChecked();
    Settings->InstanceName = edInstanceName->text();
    Settings->UseNotifications = chNotifications->isChecked();
    Settings->NotificationsRecordingOnly = chSilenceRecordingOnly->isChecked();
    Settings->EmailTo = edEmailTo->text();
    Settings->SilenceSec = nbSilenceSec->IntValue();
    // The box allows one decimal but the setting is a whole number. lround rounds halves away from
    // zero, so -45.5 is stored as -46, where a plain cast would give -45.
    Settings->SilenceThreshold = int(std::lround(nbThreshold->value()));

    // A failure to change the autostart entry is reported and no more: the other settings are
    // still saved and the dialog still closes.
    try {
        UpdateAutostart(cbAutostart->isChecked(), QCoreApplication::applicationFilePath());
    } catch (const EAutostartError& e) {
        MyMessageBox(e.Message(), QStringLiteral("Error"), MB_ICONERROR);
    }
    // Comes after all assignments, so that both the saved settings and those handed to the
    // recorder are complete. The source restart follows the hand-over for the same reason.
    Settings->Save(false);
    HandSettingsToRecorder();

    if (NeedRestart)
        RestartRecorderSource();
    if (NeedRestart2)
        MyMessageBox(QStringLiteral("Please restart Kelvoro for settings to take effect."), QStringLiteral("Kelvoro"),
                     MB_ICONINFORMATION);
    // Makes exec return Accepted, which lets ShowSettingsDialog apply the changes.
    accept();
}

// ---- Opening -----------------------------------------------------------------

void ShowSettingsDialog(QWidget* parent)
{
    TfrmSettings form(parent);
    // Has to run before exec, whose first show fills in the stored values; translating afterwards
    // could overwrite texts such as the source caption.
    TranslateComponent(&form, LangFileName, QStringLiteral("Settings"));
    if (form.exec() != QDialog::Accepted)
        return;
    // Reached only after OK. The form is a local object and still exists here, so its flag can be
    // read although the window is closed.
    ApplySettingsToRecorder(form.CodecChanged);
}

} // namespace kelvoro
