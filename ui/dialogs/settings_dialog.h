#pragma once
// TfrmSettings and ShowSettingsDialog: the recorder's settings dialog
// (recording format, output folder and file names, splitting, automatic
// deletion, playback device, silence alerts, general options). It opens the
// source wizard and the e-mail settings dialog; its OK writes every control
// into Settings, updates the autostart entry, saves the settings and sets
// the recorder up again where a change needs it. Main thread.
#include <QColor>
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace kelvoro {

class TVXButtonAcc;
class TVXComboBox;
class TVXEdit;
class TVXNumberBox;
class TVXStaticText;

// The entries of the recording format, sample rate and bit rate lists.
QStringList SettingsFormatNames();
QStringList SettingsSampleRates();  // "8000 Hz" … "48000 Hz"
QStringList SettingsBitrates();     // "10" … "320"
// The file extension of each recording format ("mp3" … "opus").
QString FormatExtension(int FormatIdx);

// Appends the name of every output device, from device 0 (no sound) upwards.
void FillPlaybackDevices(QStringList& list);

// Attaches a tool tip with an icon (3 = error), a bold title and the text to
// edit, shown at once and whenever the pointer rests over the edit.
void ShowBalloonTip(QLineEdit* edit, int icon, const QString& title, const QString& text,
                    const QColor& backColor, const QColor& textColor);

class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget* parent = nullptr);

    // Set by OK of the source wizard: the recorder is set up again on OK.
    bool NeedRestart = false;
    // Set by a click on the watchdog box: OK shows the restart notice.
    bool NeedRestart2 = false;
    // Set by a change of format, sample rate, bit rate or channels.
    bool CodecChanged = false;

    // Stores every control into Settings (the OK button), then closes with OK.
    void Button1Click();

    // Recording source
    TVXStaticText* Label1 = nullptr;
    TVXButtonAcc* Button4 = nullptr;
    // Recording format
    TVXComboBox* cbFormat = nullptr;
    TVXComboBox* cbRate = nullptr;
    TVXComboBox* cbBitrate = nullptr;
    QLabel* lbKbps = nullptr;
    TVXComboBox* cbChannels = nullptr;
    // Shown when the installed encoder refuses the chosen format, rate, bit
    // rate and channels.
    QLabel* lbCodecNotice = nullptr;
    // Output
    TVXEdit* edFolder = nullptr;
    TVXButtonAcc* Button3 = nullptr;
    TVXEdit* edFile = nullptr;
    TVXButtonAcc* btInfo = nullptr;
    TVXEdit* Edit3 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLabel* lbFilename = nullptr;
    QCheckBox* chSplitRecs = nullptr;
    TVXNumberBox* nbSplitMin = nullptr;
    // Auto delete
    QCheckBox* Label10 = nullptr;
    TVXNumberBox* nbRecLt = nullptr;
    // Playback device
    TVXComboBox* cbMainDev = nullptr;
    // Alerts
    QCheckBox* chNotifications = nullptr;
    QCheckBox* chSilenceRecordingOnly = nullptr;
    TVXNumberBox* nbSilenceSec = nullptr;
    TVXNumberBox* nbThreshold = nullptr;
    TVXEdit* edEmailTo = nullptr;
    TVXButtonAcc* btEmailSettings = nullptr;
    // General
    QCheckBox* cbAutostart = nullptr;
    QCheckBox* chAskOnClose = nullptr;
    QCheckBox* chShowTaksbar = nullptr;
    QCheckBox* chWatchdog = nullptr;
    QCheckBox* chPreventSleep = nullptr;
    TVXEdit* edInstanceName = nullptr;
    // Bottom
    TVXButtonAcc* Button6 = nullptr;
    TVXButtonAcc* Button1 = nullptr;
    TVXButtonAcc* Button2 = nullptr;
    // The template help (hidden; its caption is what "?" shows).
    QLabel* MacroHint = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void Button3Click();
    void Button4Click();
    void Button6Click();
    void btInfoClick();
    void btEmailSettingsClick();
    void edFolderChange();
    // lbFilename shows the sample name shortened to its width.
    void ShowSampleFileName();
    void cbFormatChange();
    void UpdateCodecNotice();
    // The encoder line and the rate the controls choose now (a missing bit
    // rate counts as 64, a missing rate as 44100).
    QString ChosenEncoderLine() const;
    int ChosenSampleRate() const;
    // Selects the entry text in list, adding it (in numeric order) when the
    // list lacks it, so a stored value outside the list is shown and kept.
    static void SelectOrAddNumber(TVXComboBox* list, int value, const QString& suffix);

    bool FShown = false;
    bool FFilling = false;
    QString FSampleFileName;
};

// Creates the dialog owned by parent, translates it (section "Settings"),
// shows it modally and, on OK, applies the changes: a changed encoder or
// source sets the recorder up again (recording goes on in a new file when it
// was recording), the silence check follows UseNotifications, the
// keep-awake thread follows PreventSleep. Main thread.
void ShowSettingsDialog(QWidget* parent);

} // namespace kelvoro
