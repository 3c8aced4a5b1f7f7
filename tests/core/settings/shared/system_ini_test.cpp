// system.ini: every key with its default in file order, the accessors, the
// padding of the device lists, the language folder and the screen-reader bit.
#include "core/settings/shared/system_ini.h"

#include "core/settings/shared/application_tag.h"

#include "tests/core/settings/shared/shared_settings_fixture.h"

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

// Works on TSystemIni alone, without the start-up: each test points the shared data folder at a
// fresh folder and creates its own objects, which find system.ini through that global.
class SystemIniTest : public SharedSettingsTest {
protected:
    void SetUp() override
    {
        SharedSettingsTest::SetUp();
        shared = Folder(QStringLiteral("shared"));
        // TSystemIni takes its file's place from this global, so it must be set before a test
        // reads or saves.
        SharedDataFolder = shared;
        // The tag is shared by the whole process and reading the settings can set a bit in it, so
        // it is cleared before and after each test.
        ApplicationTag = 0;
    }
    void TearDown() override
    {
        ApplicationTag = 0;
        SharedSettingsTest::TearDown();
    }
    QString File() const { return shared + QStringLiteral("system.ini"); }
    // Takes text with LF line ends and stores it with CR LF, the form that Save() writes.
    void WriteFile(const QByteArray& lfText) { ASSERT_TRUE(WriteFileBytes(File(), Crlf(lfText))); }

    QString shared;
};

} // namespace

TEST_F(SystemIniTest, DefaultObjectWritesEveryKeyInOrder)
{
    TSystemIni s;
    EXPECT_TRUE(s.VSTFolder.isEmpty());  // no program-files folder of plug-ins here
    // Saved without a read before it, so the file shows the constructor's defaults alone. An empty
    // list of message boxes means the save reported no error.
    s.Save();
    EXPECT_TRUE(boxes.isEmpty());
    const QByteArray expected = SharedFixture("system_default.ini");
    EXPECT_EQ(ReadFileBytes(File()), expected);
    // A save leaves the backup equal to the new file, even when there was no earlier file to keep.
    EXPECT_EQ(ReadFileBytes(File() + QStringLiteral(".bak")), expected);
}

TEST_F(SystemIniTest, PriorityIsCappedWhenRead)
{
    // Only the upper end is capped: 5 becomes 2, while 2, 0 and the negative -1 pass unchanged.
    for (const auto& [stored, read] : {std::pair{5, 2}, std::pair{-1, -1}, std::pair{2, 2}, std::pair{0, 0}}) {
        WriteFile(QStringLiteral("object TSystemIni\n  Priority = %1\nend\n").arg(stored).toUtf8());
        TSystemIni s;
        s.Read();
        EXPECT_EQ(s.GetPriority(), read) << stored;
    }
    TSystemIni s;
    // The cap also holds on the way out: 7 set in code reaches the file as 2.
    s.SetPriority(7);
    s.Save();
    EXPECT_TRUE(ReadFileBytes(File()).contains("  Priority = 2\r\n"));
}

TEST_F(SystemIniTest, ReadingPadsTheDeviceListsAndSetsTheScreenReaderBit)
{
    // Three output devices and one input are fewer than the program works with, so reading has to
    // fill both lists up. The stored items differ from one another so that a shifted or
    // overwritten entry would show.
    WriteFile("object TSystemIni\n"
              "  OutputDevice = <\n"
              "    item\n"
              "      Method = 0\n"
              "      DeviceID = 'hw:1'\n"
              "    end\n"
              "    item\n"
              "      Method = 2\n"
              "      Chan1 = 3\n"
              "    end\n"
              "    item\n"
              "      Method = 1\n"
              "      EventDriven = True\n"
              "    end>\n"
              "  Inputs = <\n"
              "    item\n"
              "      Method = 0\n"
              "      DeviceID = 'mic'\n"
              "      Stereo = True\n"
              "    end>\n"
              "  ScreenReaderMode = True\n"
              "end\n");
    TSystemIni s;
    s.Read();
    ASSERT_EQ(s.OutputDevice.Count(), 7);
    EXPECT_EQ(s.OutputDevice[0].DeviceID, QStringLiteral("hw:1"));
    EXPECT_EQ(s.OutputDevice[1].Chan1, 3);
    EXPECT_TRUE(s.OutputDevice[2].EventDriven);
    // Entries 3 to 6 are the padding behind the three stored devices, each with the same
    // regular-device defaults.
    for (int i = 3; i < 7; ++i) {
        const TOutputDevice& d = s.OutputDevice[i];
        EXPECT_EQ(d.Method, 1);
        EXPECT_EQ(d.DeviceID, QStringLiteral(":decode"));
        EXPECT_EQ(d.BufSize, 75);
        EXPECT_EQ(d.DevType, odRegular);
        EXPECT_EQ(d.SampleFreq, 48000);
    }
    ASSERT_EQ(s.Inputs.Count(), 4);
    EXPECT_EQ(s.Inputs[0].DeviceID, QStringLiteral("mic"));
    // Padded inputs get Method -1, unlike the -2 of a default input, and do not take over the
    // Stereo setting of the stored one.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(s.Inputs[i].Method, -1);
        EXPECT_FALSE(s.Inputs[i].Stereo);
    }
    // Masked, so the check concerns only this bit and not the rest of the tag.
    EXPECT_EQ(ApplicationTag.load() & kScreenReaderTagBit, kScreenReaderTagBit);
}

TEST_F(SystemIniTest, EmptyFileIsRestoredFromItsBackupOrKeepsTheDefaults)
{
    // There is no backup yet, so the read cannot restore anything and must keep the constructor's
    // values.
    ASSERT_TRUE(WriteFileBytes(File(), QByteArray()));
    {
        TSystemIni s;
        s.Read();
        EXPECT_EQ(s.MixerFreq, 48000);
        // The padding runs even when the file could not be read. The five defaults end at index 4
        // with an unused device, and the two added ones, from index 5, are regular.
        EXPECT_EQ(s.OutputDevice.Count(), 7);  // five defaults, padded
        EXPECT_EQ(s.OutputDevice[4].DevType, odNotUsed);
        EXPECT_EQ(s.OutputDevice[5].DevType, odRegular);
        EXPECT_EQ(s.Inputs.Count(), 4);
        EXPECT_EQ(s.Inputs[0].Method, -2);
        EXPECT_EQ(ApplicationTag.load(), 0);
        EXPECT_TRUE(LogHas(QStringLiteral("system.ini could not be read")));
    }
    // The main file is still empty, so 44100 can only come from this backup.
    ASSERT_TRUE(WriteFileBytes(File() + QStringLiteral(".bak"), Crlf("object TSystemIni\n  MixerFreq = 44100\nend\n")));
    TSystemIni s;
    s.Read();
    EXPECT_EQ(s.MixerFreq, 44100);
}

TEST_F(SystemIniTest, LanguageFolderIsChosenOnFirstUseAndOnlyPlainNamesAreTaken)
{
    ASSERT_TRUE(WriteFileBytes(program + QStringLiteral("setup.ini"), "[Setup]\r\nLanguage=Fr\r\n"));
    struct Case {
        const char* stored;
        bool frenchFolder;
        const char* expected;
    };
    // "/" stands for a language not chosen yet: setup.ini then decides, but its "Fr" counts only
    // if Lang/Fr exists, otherwise "En" is used. Stored names that are not plain folder names are
    // treated the same way. The plain "De" is kept although it has no folder.
    const Case cases[] = {
        {"/", false, "En"}, {"/", true, "Fr"},    {"De", true, "De"},
        {"../../etc", true, "Fr"}, {"a\\b", false, "En"}, {"..", false, "En"},
    };
    for (const Case& c : cases) {
        // Removes the previous case's folder, so that each case alone decides whether Lang/Fr
        // exists.
        QDir(program + QStringLiteral("Lang")).removeRecursively();
        if (c.frenchFolder) {
            ASSERT_TRUE(QDir().mkpath(program + QStringLiteral("Lang/Fr")));
        }
        TSystemIni s;
        s.SetLangDir(QString::fromUtf8(c.stored));
        EXPECT_EQ(s.GetLangDir(), QString::fromUtf8(c.expected)) << c.stored;
        EXPECT_EQ(s.GetLangDir(), QString::fromUtf8(c.expected)) << c.stored;  // stored now
    }
    // A setup.ini language that is not a plain folder name is not taken.
    ASSERT_TRUE(WriteFileBytes(program + QStringLiteral("setup.ini"), "[Setup]\r\nLanguage=../Fr\r\n"));
    TSystemIni s;
    EXPECT_EQ(s.GetLangDir(), QStringLiteral("En"));
}

TEST_F(SystemIniTest, DatabasePasswordIsStoredProtected)
{
    TSystemIni s;
    s.MySqlPass = QStringLiteral("db-secret");
    // An ordinary text saved beside the password, to show that it survives the same round trip.
    s.StreamUserAgent = QStringLiteral("Agent/2");
    s.Save();
    const QByteArray text = ReadFileBytes(File());
    EXPECT_FALSE(text.contains("db-secret"));
    // The prefix marks the value as protected.
    EXPECT_TRUE(text.contains("  MySqlPass = '{KVPROT1}"));
    // A second object has to recover the password from the file, with the key file that the
    // fixture set up, and cannot answer from memory.
    TSystemIni back;
    back.Read();
    EXPECT_EQ(back.MySqlPass, QStringLiteral("db-secret"));
    EXPECT_EQ(back.StreamUserAgent, QStringLiteral("Agent/2"));
}
