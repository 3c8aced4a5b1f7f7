/*
 * Lets the user pick a recording source and a sample rate and writes the choice into Settings on
 * OK. The first show picks a radio button from the stored settings and loads its card; later
 * clicks on the radio buttons and choices in the driver list refill the device lists. Both device
 * lists share SourceDeviceIds, which holds the identifiers of the list filled last, and OK uses it
 * to turn a list row into a stored identifier. Cancel leaves Settings as they were.
 */
#include "ui/dialogs/source_wizard.h"

#include "core/base/message_box.h"
#include "core/gui/translation.h"
#include "core/gui/window_utils.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/wasapi.h"
#include "recorder/device_lists.h"
#include "ui/controls/accessible_controls.h"
#include "ui/controls/static_text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kelvoro {

namespace {

template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Keeps the device index as item data, because an entry's row need not equal it; SelectDeviceIndex
// searches by that data.
void FillDeviceList(TVXComboBox* list, const TDeviceNames& names)
{
    list->clear();
    for (const TDeviceEntry& entry : names)
        list->addItem(entry.Name, entry.Index);
}

// Selects the entry whose device index is index (none when absent).
void SelectDeviceIndex(TVXComboBox* list, int index)
{
    // findData gives -1 for an absent index, which clears the selection. A negative index is
    // caught first, so it cannot match an entry that carries the same negative number.
    list->setCurrentIndex(index < 0 ? -1 : list->findData(index));
}

} // namespace

TSourceWizardFrm::TSourceWizardFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SourceWizardFrm"));
    setWindowTitle(QStringLiteral("Source"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    Label1 = Named(new TVXStaticText(this), "Label1");
    Label1->SetCaption(QStringLiteral("Sound source"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    rbCapture = Named(new QRadioButton(QStringLiteral("Capture playback"), this), "rbCapture");
    rbInput = Named(new QRadioButton(QStringLiteral("Sound card input"), this), "rbInput");
    rbNetwork = Named(new QRadioButton(QStringLiteral("Network stream"), this), "rbNetwork");
    Label7 = Named(new QLabel(QStringLiteral("Sample rate"), this), "Label7");
    cbMixerFreq = Named(new TVXComboBox(this), "cbMixerFreq");
    // Editable, so a rate outside the list can be typed; Button1Click checks its range.
    cbMixerFreq->setEditable(true);
    cbMixerFreq->addItems({QStringLiteral("22050"), QStringLiteral("44100"), QStringLiteral("48000"),
                           QStringLiteral("88200"), QStringLiteral("96000"), QStringLiteral("192000")});
    cbMixerFreq->SetAssociateLabel(Label7);

    cpDev = Named(new QStackedWidget(this), "cpDev");

    // Card 0: the monitor of an output.
    auto* card0 = Named(new QWidget(cpDev), "cCapture");
    auto* lbCaptureDevice = Named(new QLabel(QStringLiteral("Device"), card0), "lbCaptureDevice");
    cbCaptureDevice = Named(new TVXComboBox(card0), "cbCaptureDevice");
    cbCaptureDevice->SetAssociateLabel(lbCaptureDevice);
    // PulseAudio always hands captured audio over as it arrives: there is no
    // event-driven mode to choose (the stored EventDriven is kept as it is).
    auto* grid0 = new QGridLayout(card0);
    grid0->setContentsMargins(0, 0, 0, 0);
    grid0->addWidget(lbCaptureDevice, 0, 0);
    grid0->addWidget(cbCaptureDevice, 0, 1);
    grid0->setColumnStretch(1, 1);
    // The empty stretching row takes the spare height and keeps the controls at the top of the
    // card.
    grid0->setRowStretch(1, 1);

    // Card 1: a sound-card input.
    auto* card1 = Named(new QWidget(cpDev), "cInput");
    auto* lbDriver = Named(new QLabel(QStringLiteral("Driver"), card1), "lbDriver");
    cbDriver = Named(new TVXComboBox(card1), "cbDriver");
    // The order is part of the stored settings: the row number is saved as DevType and is also
    // what cbDriverChange switches on, so 0 is ALSA, 1 PulseAudio and 2 JACK.
    cbDriver->addItems({QStringLiteral("ALSA"), QStringLiteral("PulseAudio"), QStringLiteral("JACK")});
    cbDriver->SetAssociateLabel(lbDriver);
    auto* lbDevice = Named(new QLabel(QStringLiteral("Device"), card1), "lbDevice");
    cbDevice = Named(new TVXComboBox(card1), "cbDevice");
    cbDevice->SetAssociateLabel(lbDevice);
    cpDevOpt = Named(new QStackedWidget(card1), "cpDevOpt");
    auto* opt0 = Named(new QWidget(cpDevOpt), "cAsio");
    auto* lbAsio = Named(new QLabel(QStringLiteral("JACK channels:"), opt0), "lbAsioChannels");
    cbAsioChan0 = Named(new TVXComboBox(opt0), "cbAsioChan0");
    cbAsioChan0->setAccessibleName(QStringLiteral("First channel"));
    cbAsioChan1 = Named(new TVXComboBox(opt0), "cbAsioChan1");
    cbAsioChan1->setAccessibleName(QStringLiteral("Second channel"));
    auto* asioRow = new QHBoxLayout(opt0);
    asioRow->setContentsMargins(0, 0, 0, 0);
    asioRow->addWidget(lbAsio);
    asioRow->addWidget(cbAsioChan0, 1);
    asioRow->addWidget(cbAsioChan1, 1);
    auto* opt1 = Named(new QWidget(cpDevOpt), "cWasapi");
    auto* opt2 = Named(new QWidget(cpDevOpt), "cAlsa");
    // These pages run opposite to the driver rows: JACK is row 2 but page 0, ALSA is row 0 but
    // page 2. cbDriverChange does the mapping, so a change of order here must be made there too.
    cpDevOpt->addWidget(opt0);
    cpDevOpt->addWidget(opt1);
    cpDevOpt->addWidget(opt2);
    auto* grid1 = new QGridLayout(card1);
    grid1->setContentsMargins(0, 0, 0, 0);
    grid1->addWidget(lbDriver, 0, 0);
    grid1->addWidget(cbDriver, 0, 1);
    grid1->addWidget(lbDevice, 1, 0);
    grid1->addWidget(cbDevice, 1, 1);
    grid1->addWidget(cpDevOpt, 2, 0, 1, 2);
    grid1->setColumnStretch(1, 1);
    grid1->setRowStretch(3, 1);

    // Card 2: an internet stream.
    auto* card2 = Named(new QWidget(cpDev), "cNetwork");
    auto* lbUrl = Named(new QLabel(QStringLiteral("URL"), card2), "lbUrl");
    edNetworkUrl = Named(new TVXEdit(card2), "edNetworkUrl");
    edNetworkUrl->SetAssociateLabel(lbUrl);
    auto* grid2 = new QGridLayout(card2);
    grid2->setContentsMargins(0, 0, 0, 0);
    grid2->addWidget(lbUrl, 0, 0);
    grid2->addWidget(edNetworkUrl, 0, 1);
    grid2->setColumnStretch(1, 1);
    grid2->setRowStretch(1, 1);

    // The order fixes the page numbers: rbCaptureClick hands its tag 0, 1 or 2 straight to
    // setCurrentIndex.
    cpDev->addWidget(card0);
    cpDev->addWidget(card1);
    cpDev->addWidget(card2);

    Button1 = Named(new TVXButtonAcc(QStringLiteral("OK"), this), "Button1");
    Button1->setDefault(true);
    Button2 = Named(new TVXButtonAcc(QStringLiteral("Cancel"), this), "Button2");
    // An auto-default button becomes the default one while it has the focus; without this, Enter
    // on Cancel would no longer go to OK.
    Button2->setAutoDefault(false);

    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(Label7);
    rateRow->addWidget(cbMixerFreq);
    rateRow->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(rbCapture);
    layout->addWidget(rbInput);
    layout->addWidget(rbNetwork);
    layout->addLayout(rateRow);
    layout->addSpacing(6);
    layout->addWidget(cpDev, 1);
    layout->addLayout(buttons);
    // The channel names arrive only when a JACK device is chosen, so both lists must adapt their
    // width to later contents.
    for (TVXComboBox* list : {cbAsioChan0, cbAsioChan1})
        list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    resize(520, 330);

    connect(rbCapture, &QRadioButton::clicked, this, [this] { rbCaptureClick(0); });
    connect(rbInput, &QRadioButton::clicked, this, [this] { rbCaptureClick(1); });
    connect(rbNetwork, &QRadioButton::clicked, this, [this] { rbCaptureClick(2); });
    // activated fires only for a choice by the user, not for setCurrentIndex, so
    // LoadSourceSelection has to call both handlers itself.
    connect(cbDriver, &QComboBox::activated, this, &TSourceWizardFrm::cbDriverChange);
    connect(cbDevice, &QComboBox::activated, this, &TSourceWizardFrm::cbDeviceChange);
    // A refused sample rate returns false and keeps the dialog open for correction.
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (Button1Click())
            accept();
    });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TSourceWizardFrm::showEvent(QShowEvent* event)
{
    // Only the first show loads the stored settings; loading again on a later show would discard
    // choices not yet confirmed.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TSourceWizardFrm::FormShow()
{
    TranslateComponent(this, LangFileName, QStringLiteral("Source"));
    // The tag is both the index into radios and the card number. SourceType 1 gives 2; DevType 0
    // or 2 stays at 1 without a device query; another DevType becomes 0 only for a loopback
    // device.
    int tag = 1;
    if (Settings->SourceType == 1) {
        tag = 2;
    } else if (Settings->DevType != 0 && Settings->DevType != 2) {
        // Only a device whose information says it is a loopback opens the
        // capture card; an unreadable one opens the input card.
        audio::WasapiDeviceInfo info;
        const int index = Settings->DevIdx();
        if (index >= 0 && audio::WasapiGetDeviceInfo(index, &info) && (info.flags & audio::WASAPI_DEVICE_LOOPBACK))
            tag = 0;
    }
    QRadioButton* radios[] = {rbCapture, rbInput, rbNetwork};
    radios[tag]->setChecked(true);
    // setChecked does not emit clicked, so the card is switched and loaded by a direct call.
    rbCaptureClick(tag);
    // The list is editable, so a stored rate it lacks, such as 32000, is still shown.
    cbMixerFreq->setCurrentText(QString::number(Settings->SampleRate));
    SetDefaultFormFont(this);
}

// Each click reloads from Settings, so a device picked or a URL typed before it, but not yet
// confirmed with OK, falls back to the stored value.
void TSourceWizardFrm::rbCaptureClick(int tag)
{
    cpDev->setCurrentIndex(tag);
    LoadSourceSelection();
}

void TSourceWizardFrm::LoadSourceSelection()
{
    if (rbCapture->isChecked()) {
        TDeviceNames names;
        GetWasapiLoopbackDeviceList(names, SourceDeviceIds);
        FillDeviceList(cbCaptureDevice, names);
        SelectDeviceIndex(cbCaptureDevice, Settings->DevIdx());
    } else if (rbInput->isChecked()) {
        // A stored DevType outside 0..2 selects row 1, PulseAudio.
        const int driver = Settings->DevType >= 0 && Settings->DevType <= 2 ? Settings->DevType : 1;
        cbDriver->setCurrentIndex(driver);
        // The order matters: cbDriverChange fills the device list and clears its selection, the
        // stored device is then selected, and cbDeviceChange fills the channel lists for it. Only
        // after that can the stored channels be selected.
        cbDriverChange();
        SelectDeviceIndex(cbDevice, Settings->DevIdx());
        cbDeviceChange();
        if (Settings->DevType == 2) {
            // A stored channel beyond the list selects nothing: with two channels, 1 is selected
            // but 3 becomes -1.
            cbAsioChan0->setCurrentIndex(Settings->AsioChan0 < cbAsioChan0->count() ? Settings->AsioChan0 : -1);
            cbAsioChan1->setCurrentIndex(Settings->AsioChan1 < cbAsioChan1->count() ? Settings->AsioChan1 : -1);
        }
    }
    // Done for every source, because OK stores this text whichever card is open; an unfilled edit
    // would erase the stored URL.
    edNetworkUrl->setText(Settings->SourceURL);
}

void TSourceWizardFrm::cbDriverChange()
{
    TDeviceNames names;
    switch (cbDriver->currentIndex()) {
    case 0:
        GetRecordDeviceList(names, SourceDeviceIds);
        cpDevOpt->setCurrentIndex(2);
        break;
    case 1:
        GetWasapiInputDeviceList(names, SourceDeviceIds);
        cpDevOpt->setCurrentIndex(1);
        break;
    case 2:
        GetAsioDeviceList(names, SourceDeviceIds);
        cpDevOpt->setCurrentIndex(0);
        break;
    default:
        // With no driver row selected, names stays empty, so the identifiers are emptied to match
        // the list.
        SourceDeviceIds.clear();
        break;
    }
    FillDeviceList(cbDevice, names);
    // Adding entries to an empty combo box selects the first one. This undoes it, so no device
    // counts as chosen until the user or LoadSourceSelection selects one.
    cbDevice->setCurrentIndex(-1);
}

void TSourceWizardFrm::cbDeviceChange()
{
    // Only JACK has channel lists; the other drivers leave them untouched.
    if (cbDriver->currentIndex() != 2)
        return;
    cbAsioChan0->clear();
    cbAsioChan1->clear();
    if (cbDevice->currentIndex() < 0)
        return;
    QStringList channels;
    GetAsioChannelList(cbDevice->currentIndex(), channels, nullptr);
    cbAsioChan0->addItems(channels);
    cbAsioChan1->addItems(channels);
    // Preselects the first two channels: one channel gives 0 and -1, an empty list gives -1 for
    // both.
    cbAsioChan0->setCurrentIndex(channels.isEmpty() ? -1 : 0);
    cbAsioChan1->setCurrentIndex(channels.size() > 1 ? 1 : -1);
}

bool TSourceWizardFrm::Button1Click()
{
    // A text that is no number stores 44100; a number the recorder cannot
    // open is refused.
    bool ok = false;
    // toInt also fails on an empty text and on a number too large for int, so these give 44100
    // too. "7000" does parse and is refused by the range check, which runs before Settings is
    // touched.
    int rate = cbMixerFreq->currentText().trimmed().toInt(&ok);
    if (!ok)
        rate = 44100;
    if (rate < kMinSourceRate || rate > kMaxSourceRate) {
        MyMessageBox(QStringLiteral("The sample rate must be a whole number from %1 to %2 Hz.")
                         .arg(kMinSourceRate)
                         .arg(kMaxSourceRate),
                     QStringLiteral("Error"), MB_ICONERROR);
        cbMixerFreq->setFocus();
        return false;
    }

    // Cleared first, so that a network stream, or a list with nothing selected, leaves no earlier
    // device behind.
    Settings->DevID.clear();
    Settings->DevName.clear();
    auto storeDevice = [this](TVXComboBox* list) {
        const int i = list->currentIndex();
        // The row indexes SourceDeviceIds, which was replaced when this list was filled. A row
        // without an identifier leaves DevID empty while its name is still stored.
        if (i >= 0 && i < SourceDeviceIds.size())
            Settings->DevID = SourceDeviceIds.at(i);
        Settings->DevName = i >= 0 ? list->currentText() : QString();
    };
    if (rbCapture->isChecked()) {
        Settings->DevType = 1;
        Settings->SourceType = 0;
        storeDevice(cbCaptureDevice);
    } else if (rbInput->isChecked()) {
        Settings->SourceType = 0;
        Settings->DevType = cbDriver->currentIndex();
        storeDevice(cbDevice);
        // Channels are written only for JACK, so the stored pair survives while another driver is
        // in use; -1 means none was selected.
        if (Settings->DevType == 2) {
            Settings->AsioChan0 = cbAsioChan0->currentIndex();
            Settings->AsioChan1 = cbAsioChan1->currentIndex();
        }
    } else {
        // DevType keeps its value here, so a later switch back to the sound card input starts from
        // the driver stored before.
        Settings->SourceType = 1;
    }
    Settings->SourceURL = edNetworkUrl->text();
    Settings->SampleRate = rate;
    Settings->Save(false);
    return true;
}

int ShowSourceWizard(QWidget* parent)
{
    // A new form for each call, so FShown starts false and the stored settings are loaded afresh.
    TSourceWizardFrm form(parent);
    return form.exec();
}

} // namespace kelvoro
