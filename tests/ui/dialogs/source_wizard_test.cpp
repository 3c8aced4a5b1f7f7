/*
 * Checks how the source wizard moves between the stored source and its three cards: 0 for
 * capturing an output, 1 for an input device, 2 for a network stream. SetUp gives the test back
 * end a fixed set of devices before a form opens. A test stores a source in Settings and opens the
 * form to see which card and device it shows, or makes a choice and calls Button1Click, which
 * returns whether the choice was accepted and stored.
 */
#include "ui/dialogs/source_wizard.h"

#include "tests/ui/dialogs/settings_fixture.h"
#include "ui/controls/accessible_controls.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QRadioButton>
#include <QStackedWidget>

using namespace kelvoro;
namespace tb = kelvoro::audio::testbackend;

namespace {

class SourceWizard : public test::SettingsFixture {
protected:
    // The base comes first because it creates Settings and sets the temporary folders. Devices are
    // added in the order the capture list is later expected to show them.
    void SetUp() override
    {
        SettingsFixture::SetUp();
        const uint32_t on = audio::backend::DEVFLAG_ENABLED;
        const uint32_t in = audio::backend::DEVFLAG_INPUT;
        const uint32_t loop = audio::backend::DEVFLAG_LOOPBACK;
        tb::AddDevice(test::FakeDevice(tb::Family::Wasapi, "studio", "Studio out", on));
        // Each output has a monitor beside it; the loopback flag is what sets the monitor apart
        // from a real input such as the microphone, so two devices belong on the capture card.
        tb::AddDevice(test::FakeDevice(tb::Family::Wasapi, "studio.monitor", "Monitor of Studio out", on | in | loop));
        tb::AddDevice(test::FakeDevice(tb::Family::Wasapi, "desk", "Desk out", on));
        tb::AddDevice(test::FakeDevice(tb::Family::Wasapi, "desk.monitor", "Monitor of Desk out", on | in | loop));
        tb::AddDevice(test::FakeDevice(tb::Family::Wasapi, "mic", "Microphone", on | in));
        tb::AddDevice(test::FakeDevice(tb::Family::Wasapi, "line", "Line in", on | in));
        tb::AddDevice(test::FakeDevice(tb::Family::Record, "hw:1", "USB card"));
        tb::TestDevice jack = test::FakeDevice(tb::Family::Asio, "jack", "JACK server");
        jack.asioChannels = {"system:capture_1", "system:capture_2", "system:capture_3"};
        tb::AddDevice(jack);
    }

    std::unique_ptr<TSourceWizardFrm> Open()
    {
        auto form = std::make_unique<TSourceWizardFrm>();
        form->show();
        return form;
    }
};

TEST_F(SourceWizard, OpensOnTheKindOfTheStoredSourceWithItSelected)
{
    // The first two rows have the same device type; the loopback device opens card 0 and the plain
    // input card 1. In the last row the source type 1 wins over the stored device. A driver of -1
    // and a null text stand where the card has nothing to compare, and are not read.
    const struct {
        int sourceType;
        int devType;
        const char* id;
        const char* name;
        int card;
        int driver;
        const char* shown;
    } cases[] = {
        {0, 1, "desk.monitor", "Monitor of Desk out", 0, -1, "Monitor of Desk out"},
        {0, 1, "line", "Line in", 1, 1, "Line in"},
        {0, 0, "hw:1", "USB card", 1, 0, "USB card"},
        {0, -1, "", "", 1, 1, ""},          // no device type yet: PulseAudio inputs
        {0, 1, "gone", "Gone", 1, 1, ""},   // an unreadable device opens the input card
        {1, 1, "line", "Line in", 2, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Settings->SourceType = c.sourceType;
        Settings->DevType = c.devType;
        Settings->DevID = QString::fromUtf8(c.id);
        Settings->DevName = QString::fromUtf8(c.name);
        auto form = Open();
        EXPECT_EQ(form->cpDev->currentIndex(), c.card);
        QRadioButton* radios[] = {form->rbCapture, form->rbInput, form->rbNetwork};
        EXPECT_TRUE(radios[c.card]->isChecked());
        if (c.card == 0) {
            EXPECT_EQ(form->cbCaptureDevice->currentText(), QString::fromUtf8(c.shown));
        }
        if (c.card == 1) {
            EXPECT_EQ(form->cbDriver->currentIndex(), c.driver);
            EXPECT_EQ(form->cbDevice->currentText(), QString::fromUtf8(c.shown));
        }
    }
}

TEST_F(SourceWizard, SwitchingKindsShowsTheStoredSelectionAgain)
{
    Settings->DevType = 1;
    Settings->DevID = QStringLiteral("mic");
    Settings->DevName = QStringLiteral("Microphone");
    auto form = Open();
    ASSERT_EQ(form->cbDevice->currentText(), QStringLiteral("Microphone"));
    // Chosen but not confirmed: after a visit to another card the stored Microphone is shown
    // again, not this.
    form->cbDevice->setCurrentIndex(form->cbDevice->findText(QStringLiteral("Line in")));
    form->rbNetwork->click();
    EXPECT_EQ(form->cpDev->currentIndex(), 2);
    form->rbInput->click();
    EXPECT_EQ(form->cpDev->currentIndex(), 1);
    EXPECT_EQ(form->cbDevice->currentText(), QStringLiteral("Microphone"));
    // The capture card lists only the monitors.
    form->rbCapture->click();
    EXPECT_EQ(form->cbCaptureDevice->count(), 2);
    // In the order the devices were added; by name, Desk would come before Studio.
    EXPECT_EQ(form->cbCaptureDevice->itemText(0), QStringLiteral("Monitor of Studio out"));
}

TEST_F(SourceWizard, AJackDeviceSelectsAStereoPairAndStoresTheChannels)
{
    auto form = Open();
    form->rbInput->click();
    form->cbDriver->setCurrentIndex(2);
    // Qt sends activated only for a choice by the user, not for setCurrentIndex, so the test has
    // to send it itself.
    emit form->cbDriver->activated(2);
    EXPECT_EQ(form->cpDevOpt->currentIndex(), 0);
    ASSERT_EQ(form->cbDevice->count(), 1);
    // A new driver lists its device without choosing it; picking it below preselects channels 0
    // and 1.
    EXPECT_EQ(form->cbDevice->currentIndex(), -1);
    form->cbDevice->setCurrentIndex(0);
    emit form->cbDevice->activated(0);
    EXPECT_EQ(form->cbAsioChan0->count(), 3);
    EXPECT_EQ(form->cbAsioChan0->currentIndex(), 0);
    EXPECT_EQ(form->cbAsioChan1->currentIndex(), 1);
    // Moved off the preselected 1, so that the stored pair 0 and 2 can only come from this choice.
    form->cbAsioChan1->setCurrentIndex(2);
    ASSERT_TRUE(form->Button1Click());
    EXPECT_EQ(Settings->SourceType, 0);
    EXPECT_EQ(Settings->DevType, 2);
    EXPECT_EQ(Settings->DevID, QStringLiteral("jack"));
    EXPECT_EQ(Settings->DevName, QStringLiteral("JACK server"));
    EXPECT_EQ(Settings->AsioChan0, 0);
    EXPECT_EQ(Settings->AsioChan1, 2);

    // Opened again, the stored pair is shown.
    auto again = Open();
    EXPECT_EQ(again->cbDriver->currentIndex(), 2);
    EXPECT_EQ(again->cbDevice->currentText(), QStringLiteral("JACK server"));
    EXPECT_EQ(again->cbAsioChan1->currentIndex(), 2);
}

TEST_F(SourceWizard, ANetworkStreamClearsOnlyTheDeviceAndSaves)
{
    // A complete JACK source to start from: the stream must empty the ID and name but leave the
    // type, channels and flag as they are, which default values might not show.
    Settings->DevType = 2;
    Settings->DevID = QStringLiteral("jack");
    Settings->DevName = QStringLiteral("JACK server");
    Settings->AsioChan0 = 1;
    Settings->AsioChan1 = 2;
    Settings->EventDriven = true;
    auto form = Open();
    form->rbNetwork->click();
    form->edNetworkUrl->setText(QStringLiteral("http://radio.example.org:8000/live"));
    form->cbMixerFreq->setCurrentText(QStringLiteral("48000"));
    ASSERT_TRUE(form->Button1Click());
    EXPECT_EQ(Settings->SourceType, 1);
    EXPECT_TRUE(Settings->DevID.isEmpty());
    EXPECT_TRUE(Settings->DevName.isEmpty());
    EXPECT_EQ(Settings->DevType, 2);
    EXPECT_EQ(Settings->AsioChan0, 1);
    EXPECT_EQ(Settings->AsioChan1, 2);
    EXPECT_TRUE(Settings->EventDriven);
    EXPECT_EQ(Settings->SourceURL, QStringLiteral("http://radio.example.org:8000/live"));
    EXPECT_EQ(Settings->SampleRate, 48000);
    // The size of a missing file is 0, so this proves that Button1Click itself wrote the settings.
    EXPECT_GT(QFileInfo(SettingsFile()).size(), 0);
}

TEST_F(SourceWizard, ACaptureWithoutADeviceStoresEmptyKeys)
{
    auto form = Open();
    form->rbCapture->click();
    // With nothing selected the wizard still accepts and stores type 1, with an empty ID and name.
    form->cbCaptureDevice->setCurrentIndex(-1);
    ASSERT_TRUE(form->Button1Click());
    EXPECT_EQ(Settings->DevType, 1);
    EXPECT_TRUE(Settings->DevID.isEmpty());
    EXPECT_TRUE(Settings->DevName.isEmpty());
}

// PulseAudio hands captured audio over as it arrives, whatever the stored
// flag says: the dialog offers no event-driven choice and keeps the flag.
TEST_F(SourceWizard, OffersNoEventDrivenChoiceAndKeepsTheStoredFlag)
{
    // Both values, because a wizard that wrote a fixed one would pass in one of the rounds.
    for (const bool stored : {true, false}) {
        Settings->EventDriven = stored;
        auto form = Open();
        EXPECT_TRUE(form->findChildren<QCheckBox*>().isEmpty());
        for (QRadioButton* choice : {form->rbCapture, form->rbInput}) {
            choice->click();
            ASSERT_TRUE(form->Button1Click());
            EXPECT_EQ(Settings->EventDriven, stored);
        }
    }
}

TEST_F(SourceWizard, TakesAnyTypedRateInRangeStoresTextOfLettersAs44100AndRefusesOtherNumbers)
{
    Settings->SourceURL = QStringLiteral("http://kept.example.org/");
    // 8000 and 384000 are both allowed, one step outside is refused. Zero and negative values are
    // numbers and so refused too, while 48k is not a number and gives 44100, not 48000. Blanks
    // around a number are ignored.
    const struct {
        const char* text;
        int stored;  // 0: refused
    } cases[] = {
        {"50000", 50000}, {"8000", 8000},   {"384000", 384000}, {" 96000 ", 96000}, {"abc", 44100},
        {"", 44100},      {"48k", 44100},   {"0", 0},           {"-44100", 0},      {"7999", 0},
        {"384001", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 22050 is in no row, so finding it afterwards means that the rate was not written.
        Settings->SampleRate = 22050;
        Settings->SourceType = 0;
        ClearBoxes();
        auto form = Open();
        form->rbNetwork->click();
        form->edNetworkUrl->setText(QStringLiteral("http://typed.example.org/"));
        form->cbMixerFreq->setCurrentText(QString::fromUtf8(c.text));
        EXPECT_EQ(form->Button1Click(), c.stored != 0);
        if (c.stored) {
            EXPECT_EQ(Settings->SampleRate, c.stored);
            EXPECT_TRUE(ShownBoxes().isEmpty());
            // The accepted round stored the typed address; the next round needs the old one back
            // to compare with.
            Settings->SourceURL = QStringLiteral("http://kept.example.org/");
        } else {
            EXPECT_EQ(Settings->SampleRate, 22050);
            EXPECT_EQ(Settings->SourceType, 0);
            EXPECT_EQ(Settings->SourceURL, QStringLiteral("http://kept.example.org/"));
            ASSERT_EQ(ShownBoxes().size(), 1);
            EXPECT_TRUE(ShownBoxes().at(0).text.contains(QStringLiteral("8000 to 384000")));
        }
    }
}

} // namespace
