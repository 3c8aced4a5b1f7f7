#pragma once
// TSourceWizardFrm and ShowSourceWizard: the choice of the recording source —
// the playback of an output captured through its monitor ("Capture
// playback"), a sound-card input through ALSA, PulseAudio or JACK ("Sound card
// input"), or an internet stream — and the recording mixer's sample rate.
// Its OK writes the choice into Settings and saves them. Main thread.
#include <QDialog>
#include <QStringList>

class QLabel;
class QRadioButton;
class QStackedWidget;

namespace kelvoro {

class TVXButtonAcc;
class TVXComboBox;
class TVXEdit;
class TVXStaticText;

// The sample rates the source accepts, in Hz.
inline constexpr int kMinSourceRate = 8000;
inline constexpr int kMaxSourceRate = 384000;

class TSourceWizardFrm : public QDialog {
    Q_OBJECT
public:
    explicit TSourceWizardFrm(QWidget* parent = nullptr);

    // Stores the choice and saves the settings (the OK button); a sample rate
    // text that is no number counts as 44100, a number outside 8000..384000
    // is refused with a message and nothing is stored. True when stored.
    bool Button1Click();

    TVXStaticText* Label1 = nullptr;
    QRadioButton* rbCapture = nullptr;
    QRadioButton* rbInput = nullptr;
    QRadioButton* rbNetwork = nullptr;
    QLabel* Label7 = nullptr;
    TVXComboBox* cbMixerFreq = nullptr;
    QStackedWidget* cpDev = nullptr;
    TVXComboBox* cbCaptureDevice = nullptr;
    TVXComboBox* cbDriver = nullptr;
    TVXComboBox* cbDevice = nullptr;
    QStackedWidget* cpDevOpt = nullptr;
    TVXComboBox* cbAsioChan0 = nullptr;
    TVXComboBox* cbAsioChan1 = nullptr;
    TVXEdit* edNetworkUrl = nullptr;
    TVXButtonAcc* Button1 = nullptr;
    TVXButtonAcc* Button2 = nullptr;

    // The identifier of each entry of the device list shown last (DevID).
    QStringList SourceDeviceIds;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void rbCaptureClick(int tag);
    void LoadSourceSelection();
    void cbDriverChange();
    void cbDeviceChange();

    bool FShown = false;
};

// Creates the wizard owned by parent, shows it modally and returns
// QDialog::Accepted or QDialog::Rejected. Main thread.
int ShowSourceWizard(QWidget* parent);

} // namespace kelvoro
