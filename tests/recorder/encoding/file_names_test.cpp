// Names of recording files: template tokens, serial numbers and collisions.
#include "core/settings/logger_ini.h"
#include "recorder/encoding/file_names.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

class FileNamesTest : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        // Month, day, hour, minute and second are all different single digits, so a swapped token
        // or a lost leading zero shows up in the expected names.
        clock->SetNow(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))); // a Tuesday
    }
};

} // namespace

TEST_F(FileNamesTest, TokensAreReplacedInOrderWhateverTheirCase)
{
    Settings->SerNumValue = "42";
    // Qt counts weekdays from Monday as 1, so 2 is Tuesday. The name is taken from the system
    // locale because it differs between machines.
    const QString tue = QLocale::system().dayName(2, QLocale::ShortFormat);
    // Backslashes in folder and template come out as slashes, a trailing slash is not doubled, and
    // an empty extension adds no dot. Were %m replaced before %mm, the third row would give
    // "03m03" instead of "0803".
    const struct {
        const char* folder;
        const char* tmpl;
        const char* ext;
        QString expected;
    } cases[] = {
        {"D:\\Rec", "%y-%m-%d %hh-%mm-%ss", "mp3", "D:/Rec/2024-03-05 07-08-09.mp3"},
        {"/rec/", "%Y%M%D-%HH%MM%SS", "", "/rec/20240305-070809"},
        {"/rec", "%mm%m", "ogg", "/rec/0803.ogg"}, // the minute is taken before the month
        {"/rec", "%wd %WD %sn-%SN", "flac", "/rec/" + tue + " " + tue + " 42-42.flac"},
        {"/rec", "%y\\%m\\%d\\x", "aac", "/rec/2024/03/05/x.aac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandFileNameTemplate(c.folder, c.tmpl, c.ext, true, *clock), c.expected) << c.tmpl;
}

TEST_F(FileNamesTest, SerialNumberAdvancesKeepingItsWidthAndIsSaved)
{
    Settings->SerNumAutoIncrement = true;
    // The name gets the number as it was, and the setting then moves on by one. Width is a
    // minimum: "0099" becomes "0100", but "9" grows to "10". Text that is no number restarts at 1
    // in its own width, so "abc" gives "001", and "-5" gives "-04" with the sign outside the
    // padding.
    const struct {
        const char* before;
        const char* inName;
        const char* after;
    } cases[] = {{"0099", "0099", "0100"}, {"9", "9", "10"}, {"abc", "abc", "001"}, {"-5", "-5", "-04"},
        // Numbers past what an int or a 64-bit integer holds count on.
        {"2147483647", "2147483647", "2147483648"}, {"99999999999999999999", "99999999999999999999",
        "100000000000000000000"}, {"", "", "1"}};
    for (const auto& c : cases) {
        Settings->SerNumValue = c.before;
        EXPECT_EQ(ExpandFileNameTemplate("/r", "n%sn", "", false, *clock), QString("/r/n") + c.inName);
        EXPECT_EQ(Settings->SerNumValue, c.after);
    }
    // The saved value is the one left by the last row, where an empty number became "1". A row
    // added after it changes what has to be expected here and below.
    EXPECT_TRUE(ReadFileBytes(TLoggerIni::FileName()).contains("SerNumValue = '1'"));
    // A preview neither advances nor saves.
    Settings->SerNumValue = "5";
    EXPECT_EQ(ExpandFileNameTemplate("/r", "n%sn", "", true, *clock), "/r/n5");
    EXPECT_EQ(Settings->SerNumValue, "5");
    EXPECT_TRUE(ReadFileBytes(TLoggerIni::FileName()).contains("SerNumValue = '1'"));
}

TEST_F(FileNamesTest, ExistingFilesGetNumberedNamesAndFoldersAreCreated)
{
    // The values are given by position: folder, template, extension, serial number,
    // auto-increment.
    TFileNaming naming {saveFolder, "%y\\%m\\take %sn", "mp3", "01", true};
    const QString first = MakeSegmentFileName(naming, *clock);
    EXPECT_EQ(first, saveFolder + "/2024/03/take 01.mp3");
    EXPECT_TRUE(QFileInfo(saveFolder + "/2024/03").isDir());

    naming.SerialAutoIncrement = false;
    naming.Template = "%y\\%m\\fixed";
    // These files go into the folder that the first call created.
    ASSERT_TRUE(WriteFileBytes(saveFolder + "/2024/03/fixed.mp3", "x"));
    ASSERT_TRUE(WriteFileBytes(saveFolder + "/2024/03/fixed (1).mp3", "x"));
    EXPECT_EQ(MakeSegmentFileName(naming, *clock), saveFolder + "/2024/03/fixed (2).mp3");
    // The first call moved "01" on to "02"; the second ran with auto-increment off and left it
    // alone.
    EXPECT_EQ(naming.Serial, "02");

    // With auto-increment every try takes the next serial number.
    naming.SerialAutoIncrement = true;
    // The template has no serial token, yet numbers are used up: "same.mp3" is taken and moves 7
    // to 8, then "same (1).mp3" is free and moves 8 to 9.
    naming.Serial = "7";
    naming.Template = "same";
    ASSERT_TRUE(WriteFileBytes(saveFolder + "/same.mp3", "x"));
    EXPECT_EQ(MakeSegmentFileName(naming, *clock), saveFolder + "/same (1).mp3");
    EXPECT_EQ(naming.Serial, "9");
}

// Whether recordings can be written into a folder, said in the system's
// words (as root, the one refusal a test can make is a path through a file).
TEST_F(FileNamesTest, SaveFolderProblemSaysWhyAFolderCannotTakeRecordings)
{
    const QString file = root.filePath("a-file");
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    ASSERT_TRUE(QDir().mkpath(root.filePath("there")));
    const struct {
        QString folder;
        const char* problem;
    } cases[] = {
        {root.filePath("there"), ""},
        {root.filePath("there") + "/", ""},
        {root.filePath("missing/and/deeper"), ""}, // recording creates it
        {root.filePath("there\\sub"), ""},
        {file, "Not a directory"},
        {file + "/rec", "Not a directory"},
        {"", "no folder is set"},
        {"  ", "no folder is set"},
    };
    // An empty text means that recordings can go there. A folder of nothing but spaces counts as
    // not set.
    for (const auto& c : cases)
        EXPECT_EQ(SaveFolderProblem(c.folder).toStdString(), c.problem) << c.folder.toStdString();
}
