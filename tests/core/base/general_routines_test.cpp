/*
 * Checks the helpers of the base layer: pure conversions against tables, and file and process
 * routines against a real temporary folder and real child processes. FileRoutines gives each file
 * test its own folder, and ProcessRoutines builds on it, so the programs started can leave their
 * traces there. Two settings outlive a single test, the cached version and the elevation program.
 * The tests that change them put them back, which keeps the outcome independent of the order in
 * which tests run. Several process tests must wait for the child before they look at the files it
 * makes.
 */
#include "core/base/general_routines.h"
#include "platform/os/process.h"
#include "tests/support/build_paths.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>

using namespace kelvoro;
using kelvoro::test::ReadFileBytes;
using kelvoro::test::WaitUntil;
using kelvoro::test::WriteFileBytes;

namespace {

// ---- Tables of pure routines ----------------------------------------------

TEST(GeneralRoutines, BassErrorTextTable)
{
    // Codes 1 and -1 have no text of their own and share the fallback. With withCode set, the
    // number follows in brackets for known and unknown codes alike.
    struct Case {
        int code;
        bool withCode;
        const char* expected;
    } cases[] = {
        {46, true, "the device is busy (46)"},
        {1, false, "No description"},
        {1, true, "No description (1)"},
        {2, false, "unable to open the file/invalid server address"},
        {20, false, "illegal parameter, please check settings"},
        {49, true, "access is denied (49)"},
        {902, false, "too few upcoming tracks"},
        {1002, false, "invalid user name/password"},
        {2101, false, "missing or invalid SSL certificate"},
        {4004, false, "unable to initialize video player"},
        {-1, true, "No description (-1)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BassErrorText(c.code, c.withCode), QString::fromUtf8(c.expected)) << c.code;
}

// A cue time is minutes:seconds:frames with 75 frames to the second, so 20 ms is 20 * 75 / 1000 =
// 1.5 frames. Minutes never turn into hours: 62 and even 100 stay as they are. In the row 3599999
// the last 999 ms make 74.9 frames, which round to 75 and carry through 59 seconds and 59 minutes
// to 60:00:00.
TEST(GeneralRoutines, MsToCueTimeRoundsFramesHalfToEvenAndCarries)
{
    struct Case {
        uint64_t ms;
        const char* expected;
    } cases[] = {
        {(62 * 60 + 3) * 1000ull, "62:03:00"},
        {1020, "00:01:02"},   // 1.5 frames → 2
        {1060, "00:01:04"},   // 4.5 frames → 4
        {59996, "01:00:00"},  // 74.7 frames → 75 → carried into seconds and minutes
        {0, "00:00:00"},
        {13, "00:00:01"},
        {3599999, "60:00:00"},
        {100 * 60000ull, "100:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MsToCueTime(c.ms), QString::fromLatin1(c.expected)) << c.ms;
}

TEST(GeneralRoutines, XmlEscapeTable)
{
    const QChar high(0xD83C), low(0xDFB5);  // U+1F3B5 as a pair
    // XML 1.0 has no way to write U+0001, U+FFFE, U+FFFF or half a surrogate pair, so these are
    // dropped. Line breaks and tabs are legal but become numeric references, because a reader
    // would otherwise normalise them.
    struct Case {
        QString in;
        QString expected;
    } cases[] = {
        {QStringLiteral("a<b & \"c\""), QStringLiteral("a&lt;b &amp; &quot;c&quot;")},
        {QStringLiteral("it's>\r\n\t"), QStringLiteral("it&#39;s&gt;&#13;&#10;&#09;")},
        {QString(QChar(1)) + QStringLiteral("x"), QStringLiteral("x")},
        {QStringLiteral("a") + high + low + QStringLiteral("b"), QStringLiteral("a") + high + low + QStringLiteral("b")},
        {QStringLiteral("a") + QChar(0xD801) + QStringLiteral("b"), QStringLiteral("ab")},  // lone high
        {QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b"), QStringLiteral("ab")},  // lone low
        {QStringLiteral("end") + high, QStringLiteral("end")},
        {QStringLiteral("x") + QChar(0xFFFE) + QChar(0xFFFF) + QChar(0xFFFD), QStringLiteral("x") + QChar(0xFFFD)},
        {QStringLiteral("\u00e9\u4e2d"), QStringLiteral("\u00e9\u4e2d")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmlEscape(c.in), c.expected) << c.in.toStdString();
}

// The same text goes in once as an attribute and once as element text, since a reader treats the
// two differently: raw tabs and line breaks in an attribute turn into spaces, and a raw CR LF in
// text turns into LF. Both come back unchanged only if they were escaped.
TEST(GeneralRoutines, XmlEscapedTextReadsBackThroughAnXmlReader)
{
    QString nasty = QStringLiteral("Rock & Roll <live> \"quoted\" it's\ttab\r\nline ");
    nasty += QChar(0xD801);  // lone surrogate: must not make the document unreadable
    nasty += QChar(2);
    nasty += QChar(0xD83C);
    nasty += QChar(0xDFB5);
    const QString doc = QStringLiteral("<a v=\"") + XmlEscape(nasty) + QStringLiteral("\">") + XmlEscape(nasty) +
                        QStringLiteral("</a>");
    QXmlStreamReader reader(doc);
    // The attribute and text calls below need the reader to stand on a start element, so the test
    // ends here if there is none.
    ASSERT_TRUE(reader.readNextStartElement()) << reader.errorString().toStdString();
    const QString attr = reader.attributes().value(QStringLiteral("v")).toString();
    const QString text = reader.readElementText();
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // Only the lone surrogate and the control character may be lost. The pair D83C DFB5 stays, as
    // remove() takes out just the code unit D801.
    QString expected = nasty;
    expected.remove(QChar(0xD801));
    expected.remove(QChar(2));
    EXPECT_EQ(attr, expected);
    EXPECT_EQ(text, expected);
}

TEST(GeneralRoutines, IsPathInFolderMatchesAtSeparatorsOnly)
{
    // Both sides are normalised before they are compared: backslashes count as separators, and "."
    // , ".." and doubled slashes are resolved. So /data/../etc/passwd is judged as /etc/passwd and
    // lies outside /data, while /data/./sub//x lies inside /data/sub. An empty string on either
    // side gives false.
    struct Case {
        const char* path;
        const char* folder;
        bool expected;
    } cases[] = {
        {"/data/x.mp3", "/data/", true},
        {"/data/x.mp3", "/data", true},
        {"/music2/a.mp3", "/music", false},  // sibling whose name starts with the folder's
        {"/music", "/music", true},          // the folder itself
        {"/music/", "/music", true},
        {"/Music/a.mp3", "/music", false},   // names are case-sensitive
        {"\\data\\sub\\x.mp3", "/data", true},
        {"/data/x.mp3", "\\data\\", true},
        {"/data/../etc/passwd", "/data", false},
        {"/data/./sub//x", "/data/sub", true},
        {"/anything", "/", true},
        {"", "/data", false},
        {"/data/x", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPathInFolder(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.expected)
            << c.path << " in " << c.folder;
    // Relative paths are taken from the current folder.
    EXPECT_TRUE(IsPathInFolder(QStringLiteral("sub/x.mp3"), QDir::currentPath()));
}

TEST(GeneralRoutines, LevelConversions)
{
    // Zero and negative levels have no logarithm and give the fixed floor of -101. Other levels
    // give 20 * log10(level / full scale), so half of any scale is about -6.02 dB: 0.5 of 1 as
    // well as 16384 of 32768.
    EXPECT_EQ(LevelToDB(0, 1), -101);
    EXPECT_EQ(LevelToDB(-0.5, 1), -101);
    EXPECT_DOUBLE_EQ(LevelToDB(0.25, 0.25), 0);
    EXPECT_NEAR(LevelToDB(0.5, 1), -6.0206, 1e-4);
    EXPECT_NEAR(LevelToDB(16384, 32768), -6.0206, 1e-4);
    EXPECT_DOUBLE_EQ(DBToGain(0), 1);
    // The way back is 10^(dB / 20), here 10^-1. The next check runs both conversions in a row and
    // must end at the level it began with.
    EXPECT_NEAR(DBToGain(-20), 0.1, 1e-12);
    EXPECT_NEAR(DBToGain(LevelToDB(0.3, 1)), 0.3, 1e-12);
}

TEST(GeneralRoutines, TryParseDateTimeISOTable)
{
    // Blanks around the text and single digits are accepted, the time may be missing and then
    // means midnight, and seconds are optional. Refused are impossible values such as 29 February
    // 2023, month 13 or 24:00, an hour without minutes, and a T in place of the blank.
    struct Case {
        const char* text;
        bool ok;
        QDateTime expected;
    } cases[] = {
        {"2024-02-29 13:05", true, QDateTime(QDate(2024, 2, 29), QTime(13, 5, 0))},
        {"2024-02-29 13:05:07", true, QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7))},
        {"2024-02-29", true, QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0))},
        {" 2024-3-9 7:05 ", true, QDateTime(QDate(2024, 3, 9), QTime(7, 5, 0))},
        {"29.02.2024", false, {}},
        {"", false, {}},
        {"2023-02-29", false, {}},
        {"2024-02-29 24:00", false, {}},
        {"2024-02-29 13", false, {}},
        {"2024-02-29T13:05", false, {}},
        {"2024-13-01", false, {}},
    };
    for (const Case& c : cases) {
        // A failed parse must leave the caller's variable untouched, so callers can preset a
        // default. A value that no row expects makes any write visible.
        const QDateTime sentinel(QDate(2000, 1, 1), QTime(1, 2, 3));
        QDateTime value = sentinel;
        EXPECT_EQ(TryParseDateTimeISO(QString::fromUtf8(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.expected : sentinel) << c.text;
    }
}

TEST(GeneralRoutines, CompareVersionsAsFourNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.0.0.1", "1.0.0.1", 0},
        {"1.0.0.10", "1.0.0.9", 1},  // as text "10" < "9"
        {"3.2.1.0", "3.10.0.0", -1},
        {"1.2", "1.2.0.0", 0},
        {"2", "10", -1},
        {"1.0.1", "1.0.0.1", 1},
        {"", "0.0.0.0", 0},
        {"1.x.3", "1.0.3", 0},
        {"1.2.3.4.9", "1.2.3.4", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected) << c.a << " vs " << c.b;
        // Swapping the two sides must only flip the sign, so a rule that holds for just one
        // operand shows up here.
        EXPECT_EQ(CompareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(GeneralRoutines, SplitCommandLineTable)
{
    struct Case {
        const char* line;
        QStringList expected;
    } cases[] = {
        {"a b", {"a", "b"}},
        {"  a\t b  ", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"\"b", {"ab"}},
        {"\"\"", {""}},
        {"x=\"1 2\"", {"x=1 2"}},
        {"\"/data/\" --restart_reinstall 42", {"/data/", "--restart_reinstall", "42"}},
        {"C:\\dir\\ $HOME *", {"C:\\dir\\", "$HOME", "*"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(QString::fromUtf8(c.line)), c.expected) << c.line;
}

TEST(GeneralRoutines, VersionIsTheBuildsAndIsCachedAfterTheFirstHit)
{
    // The cache belongs to the whole process, so an earlier test may have filled it. Without this
    // call the first lookup of another file could already return a version.
    ClearVersionCache();
    const QString other = kelvoro::test::TestDataDir();
    EXPECT_EQ(GetFileVersionStr(other), QString());  // no version for other files, nothing cached
    const QString self = QCoreApplication::applicationFilePath();
    // Asking for the running program itself is what fills the cache. From then on the path no
    // longer matters, and even an empty one gives the same version.
    const QString v = GetFileVersionStr(self);
    EXPECT_EQ(v, QStringLiteral(KELVORO_VERSION_STRING));
    EXPECT_EQ(v.split(QLatin1Char('.')).size(), 4);
    EXPECT_EQ(GetFileVersionStr(other), v);
    EXPECT_EQ(GetFileVersionStr(QString()), v);
    // Emptying the cache brings back the first state, for the check below and for the tests that
    // follow.
    ClearVersionCache();
    EXPECT_EQ(GetFileVersionStr(other), QString());
}

TEST(GeneralRoutines, TickCountFollowsTheBootClock)
{
    QFile uptime(QStringLiteral("/proc/uptime"));
    ASSERT_TRUE(uptime.open(QIODevice::ReadOnly));
    // The first number in this file is the seconds since boot with a fraction, so 12345.67 should
    // match a tick count near 12345670.
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    const uint64_t t1 = GetTickMs();
    const uint64_t t2 = GetTickMs();
    EXPECT_LE(t1, t2);
    // The two clocks are read one after the other, so the test allows two seconds between them on
    // a slow machine.
    EXPECT_NEAR(double(t1), up * 1000.0, 2000.0);
}

TEST(GeneralRoutines, SpecialFolders)
{
    // Known folders come back with a slash at the end, so a file name can be appended directly. A
    // number without a folder gives an empty string.
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/'));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), QStringLiteral("/var/lib/"));
    EXPECT_EQ(GetSpecialFolderPath(5), QString());
}

// ---- Files and folders ---------------------------------------------------------

class FileRoutines : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an unusable
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString P(const QString& rel) const { return dir.path() + QLatin1Char('/') + rel; }
    // Creates the parent folders first, so tests can name files at any depth. The assertion leaves
    // only this helper: after a failed write the calling test is marked as failed but goes on.
    void Write(const QString& rel, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(P(rel)).path());
        ASSERT_TRUE(WriteFileBytes(P(rel), data)) << rel.toStdString();
    }
    // Lists files in the given folder whose names contain ".copy-", which a finished or failed
    // copy must not leave behind. Hidden names have to be asked for, as QDir skips them by
    // default, and subfolders are not searched.
    QStringList TempLeftovers(const QString& folder) const
    {
        return QDir(folder).entryList({QStringLiteral("*.copy-*")}, QDir::Files | QDir::Hidden);
    }
    // The fixture is built anew for each test, and the folder is deleted with its contents when
    // the fixture goes.
    QTemporaryDir dir;
};

TEST_F(FileRoutines, CopyToMemoryStreamCopiesFromTheBeginningAndEndsAtTheEnd)
{
    EXPECT_EQ(CopyToMemoryStream(nullptr), nullptr);
    // A little over two MiB and no round multiple, so a copy made in blocks also has to get a
    // short last one right.
    QByteArray data(2 * 1048576 + 12345, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    QBuffer source(&data);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // Moves the source off its start, so the comparison below holds only if the copy begins at
    // byte 0 and not at the current position.
    source.seek(1000);
    auto copy = CopyToMemoryStream(&source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->data(), data);
    // The copy is left at its end, so a caller who wants to read it must seek back first.
    EXPECT_EQ(copy->pos(), data.size());
}

TEST_F(FileRoutines, WriteTimeAndSize)
{
    Write(QStringLiteral("a.bin"), QByteArray(1234, 'x'));
    // A fixed time in whole seconds allows an exact comparison, whatever fraction the file system
    // would have stored for the write itself.
    const struct utimbuf times{1700000000, 1700000000};
    ASSERT_EQ(::utime(QFile::encodeName(P(QStringLiteral("a.bin"))).constData(), &times), 0);
    EXPECT_EQ(GetFileWriteTime(P(QStringLiteral("a.bin"))), QDateTime::fromSecsSinceEpoch(1700000000));
    EXPECT_EQ(GetFileSizeSafe(P(QStringLiteral("a.bin"))), 1234);

    // Five ways of not being there: an empty path, a missing file, a missing folder, a path that
    // leads through a file, and a name longer than the system allows. None may raise; each gives
    // an invalid time and size 0.
    for (const QString& missing : {QString(), P(QStringLiteral("nope.bin")), P(QStringLiteral("nope/a.bin")),
                                   P(QStringLiteral("a.bin/x")), P(QString(5000, QLatin1Char('n')))}) {
        EXPECT_FALSE(GetFileWriteTime(missing).isValid()) << missing.toStdString();
        EXPECT_EQ(GetFileSizeSafe(missing), 0);
    }
    EXPECT_EQ(GetFileSizeSafe(dir.path()), 0);  // a folder is not a file
}

TEST_F(FileRoutines, ListFilesWalksInNameOrderWithFilterAndWithoutFollowingFolderLinks)
{
    // Written in a different order from the one expected, so the result cannot come from the order
    // of creation.
    Write(QStringLiteral("b.mp3"), "b");
    Write(QStringLiteral("a.txt"), "a");
    Write(QStringLiteral("sub/c.mp3"), "c");
    Write(QStringLiteral("sub/deeper/d.mp3"), "d");
    // This link leads from sub back to the top folder. A walk that followed it would list the same
    // files again under sub/loop, and go round and round.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path()).constData(), QFile::encodeName(P(QStringLiteral("sub/loop"))).constData()), 0);

    EXPECT_EQ(ListFiles(dir.path(), false), QStringList({P(QStringLiteral("a.txt")), P(QStringLiteral("b.mp3"))}));
    // A slash at the end of the folder must not double up in the paths returned.
    EXPECT_EQ(ListFiles(dir.path() + QLatin1Char('/'), true),
              QStringList({P(QStringLiteral("a.txt")), P(QStringLiteral("b.mp3")), P(QStringLiteral("sub/c.mp3")),
                           P(QStringLiteral("sub/deeper/d.mp3"))}));

    QStringList foldersSeen;
    // The filter gets the folder of the entry, ending in a slash, and decides about files only:
    // sub has no mp3 suffix, yet the files below it are still listed.
    const auto onlyMp3 = [&](const QString& folder, const QFileInfo& e) {
        foldersSeen << folder;
        return e.suffix() == QLatin1String("mp3");
    };
    EXPECT_EQ(ListFiles(dir.path(), true, onlyMp3),
              QStringList({P(QStringLiteral("b.mp3")), P(QStringLiteral("sub/c.mp3")), P(QStringLiteral("sub/deeper/d.mp3"))}));
    EXPECT_TRUE(foldersSeen.contains(P(QStringLiteral("sub/"))));

    EXPECT_TRUE(ListFiles(P(QStringLiteral("missing")), true).isEmpty());
    EXPECT_TRUE(ListFiles(QString(), true).isEmpty());
    // A file given in place of a folder counts like a missing folder and gives an empty list.
    EXPECT_TRUE(ListFiles(P(QStringLiteral("a.txt")), true).isEmpty());
}

TEST_F(FileRoutines, CopyFolderWithAMissingSourceCreatesNothing)
{
    // The third argument allows existing files to be replaced and the fourth turns failures into
    // exceptions. A missing source is no failure: the call returns true and does not even create
    // the target.
    EXPECT_TRUE(CopyFolder(P(QStringLiteral("missing")), P(QStringLiteral("target")), true, true));
    EXPECT_FALSE(QFileInfo::exists(P(QStringLiteral("target"))));
}

TEST_F(FileRoutines, CopyFolderCopiesTheTreeAndKeepsOrReplacesExistingFiles)
{
    Write(QStringLiteral("src/a.txt"), "new a");
    Write(QStringLiteral("src/sub/b.txt"), "new b");
    Write(QStringLiteral("src/sub/deeper/c.txt"), "new c");
    // Sets the source file well into the past, so the time check at the end can tell a time
    // carried over from the moment of copying.
    const struct utimbuf times{1600000000, 1600000000};
    ::utime(QFile::encodeName(P(QStringLiteral("src/a.txt"))).constData(), &times);
    // The link points to the top of the tree being copied, so following it would copy the tree
    // into itself without end.
    ASSERT_EQ(::symlink(QFile::encodeName(P(QStringLiteral("src"))).constData(),
                        QFile::encodeName(P(QStringLiteral("src/sub/loop"))).constData()), 0);
    Write(QStringLiteral("dst/a.txt"), "old a");

    // Keep existing files.
    EXPECT_TRUE(CopyFolder(P(QStringLiteral("src")), P(QStringLiteral("dst")), false, true));
    EXPECT_EQ(ReadFileBytes(P(QStringLiteral("dst/a.txt"))), QByteArray("old a"));
    EXPECT_EQ(ReadFileBytes(P(QStringLiteral("dst/sub/b.txt"))), QByteArray("new b"));
    EXPECT_EQ(ReadFileBytes(P(QStringLiteral("dst/sub/deeper/c.txt"))), QByteArray("new c"));
    EXPECT_FALSE(QFileInfo::exists(P(QStringLiteral("dst/sub/loop"))));  // folder links are not followed

    // Replace them, also a read-only one.
    ASSERT_EQ(::chmod(QFile::encodeName(P(QStringLiteral("dst/a.txt"))).constData(), 0444), 0);
    // An ordinary user cannot open the 0444 file for writing, so replacing it takes more than
    // writing into it. The slashes at the end of both paths must not change where the files go.
    EXPECT_TRUE(CopyFolder(P(QStringLiteral("src/")), P(QStringLiteral("dst/")), true, true));
    EXPECT_EQ(ReadFileBytes(P(QStringLiteral("dst/a.txt"))), QByteArray("new a"));
    EXPECT_EQ(QFileInfo(P(QStringLiteral("dst/a.txt"))).lastModified(), QDateTime::fromSecsSinceEpoch(1600000000));
    EXPECT_TRUE(TempLeftovers(P(QStringLiteral("dst"))).isEmpty());
}

TEST_F(FileRoutines, CopyFolderFailureRaisesWithTheSystemCodeOrShowsInTheResult)
{
    // The names matter: a.txt comes before z.txt in name order, so the failure strikes first and
    // z.txt shows whether the copy went on.
    Write(QStringLiteral("src/a.txt"), "a");
    Write(QStringLiteral("src/z.txt"), "z");
    // Where the file a.txt should go there is a folder: no one, root
    // included, can replace it by a file.
    Write(QStringLiteral("dst/a.txt/keep"), "keep");

    const QString from = P(QStringLiteral("src/a.txt"));
    const QString to = P(QStringLiteral("dst/a.txt"));
    try {
        CopyFolder(P(QStringLiteral("src")), P(QStringLiteral("dst")), true, true);
        FAIL() << "no exception";
    } catch (const EDirCopyException& e) {
        // The message carries the errno value and both full paths. asprintf reads %s as UTF-8,
        // hence toUtf8().
        EXPECT_EQ(e.Message(), QString::asprintf("Code %d. Cannot copy \"%s\" to \"%s\"", EISDIR,
                                                 from.toUtf8().constData(), to.toUtf8().constData()));
    }
    // The copy stopped at the failure.
    EXPECT_FALSE(QFileInfo::exists(P(QStringLiteral("dst/z.txt"))));
    // The folder in the way must survive the failed attempt with its contents.
    EXPECT_EQ(ReadFileBytes(P(QStringLiteral("dst/a.txt/keep"))), QByteArray("keep"));
    EXPECT_TRUE(TempLeftovers(P(QStringLiteral("dst"))).isEmpty());

    // Without raising, the copy goes on and the result is the last entry's.
    EXPECT_TRUE(CopyFolder(P(QStringLiteral("src")), P(QStringLiteral("dst")), true, false));
    EXPECT_EQ(ReadFileBytes(P(QStringLiteral("dst/z.txt"))), QByteArray("z"));
    // With z.txt gone, the failing a.txt is the last entry and the result turns false. The true
    // above came from z.txt alone, so without exceptions true does not mean that every file was
    // copied.
    ASSERT_TRUE(QFile::remove(P(QStringLiteral("src/z.txt"))));
    EXPECT_FALSE(CopyFolder(P(QStringLiteral("src")), P(QStringLiteral("dst")), true, false));
}

// ---- Processes -------------------------------------------------------------

class ProcessRoutines : public FileRoutines {
protected:
    void TearDown() override { SetElevationProgramForTesting(QStringLiteral("pkexec")); }
    // Waits for the child and gives its exit code, or -1 if waiting fails or a signal ended it, so
    // that neither can pass for the 0 of success.
    static int WaitExit(os::ChildProcess& child)
    {
        int status = 0;
        if (child.Wait(-1, &status) != 0)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(ProcessRoutines, BlankCommandLineStartsNothing)
{
    for (const char* line : {"   ", "", "\t\r\n"}) {
        os::ChildProcess child;
        // An empty string means no error, also when there was nothing to start. Only Valid() tells
        // the caller whether a child exists.
        EXPECT_EQ(RunProcess(QString::fromLatin1(line), &child), QString());
        EXPECT_FALSE(child.Valid());
    }
}

TEST_F(ProcessRoutines, MissingProgramGivesTheSystemErrorTextForCodeTwo)
{
    // ENOENT is 2 on Linux, and its text depends on the system, so it is looked up and not written
    // out.
    const QString expected = QStringLiteral("System Error.  Code: 2.\n") + QString::fromLocal8Bit(std::strerror(ENOENT));
    os::ChildProcess child;
    EXPECT_EQ(RunProcess(QStringLiteral("/nonexistent/kelvoro-prog --x"), &child), expected);
    EXPECT_FALSE(child.Valid());
    // A bare name is searched for in PATH and must fail with the same text as a full path. The
    // child object may be left out.
    EXPECT_EQ(RunProcess(QStringLiteral("kelvoro-no-such-program-anywhere")), expected);
}

TEST_F(ProcessRoutines, ArgumentsArriveAsSplitWithoutAShell)
{
    os::ChildProcess child;
    // The quotes keep "a b.txt" together, and a shell would expand or cut up the third name.
    // Passing all three values to one arg() call fills them in a single pass, so a percent sign in
    // a path is not taken for a placeholder.
    const QString line = QStringLiteral("touch \"%1\" %2 \"%3\"")
                             .arg(P(QStringLiteral("a b.txt")), P(QStringLiteral("c.txt")), P(QStringLiteral("$HOME*;x")));
    ASSERT_EQ(RunProcess(line, &child), QString());
    ASSERT_GT(child.Pid(), 0);
    // touch runs alongside the test, so its files can be relied on only after it has ended.
    EXPECT_EQ(WaitExit(child), 0);
    EXPECT_TRUE(QFileInfo::exists(P(QStringLiteral("a b.txt"))));
    EXPECT_TRUE(QFileInfo::exists(P(QStringLiteral("c.txt"))));
    EXPECT_TRUE(QFileInfo::exists(P(QStringLiteral("$HOME*;x"))));  // taken literally
    // This file would appear if the quoted name were split at its blank.
    EXPECT_FALSE(QFileInfo::exists(P(QStringLiteral("a"))));

    // Without a child object the child is started (and reaped) all the same.
    ASSERT_EQ(RunProcess(QStringLiteral("/usr/bin/touch \"%1\"").arg(P(QStringLiteral("bg.txt")))), QString());
    // There is no child to wait for here, so the test polls for the file.
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(P(QStringLiteral("bg.txt"))); }));
}

TEST_F(ProcessRoutines, ChildGetsNoInheritedDescriptors)
{
    // A descriptor that is not close-on-exec, numbered well above the ones
    // the child opens for itself.
    const int extra = ::dup2(1, 100);
    ASSERT_EQ(extra, 100);
    os::ChildProcess child;
    const QString out = P(QStringLiteral("fds.txt"));
    // No shell: find writes the names of the child's open descriptors into a file.
    ASSERT_EQ(RunProcess(QStringLiteral("find /proc/self/fd/ -mindepth 1 -maxdepth 1 -fprint \"%1\"").arg(out), &child), QString());
    EXPECT_EQ(WaitExit(child), 0);
    ::close(extra);
    const QString listed = QString::fromLocal8Bit(ReadFileBytes(out));
    // The line break in the pattern makes the whole number count, so a descriptor such as 1001
    // would not match 100.
    EXPECT_FALSE(listed.contains(QStringLiteral("/fd/%1\n").arg(extra))) << listed.toStdString();
    // Shows that find did write its list. An empty file would pass the check above as well.
    EXPECT_TRUE(listed.contains(QStringLiteral("/fd/0\n")));
}

TEST_F(ProcessRoutines, RunElevatedReportsStartAndRefusal)
{
    // env stands in for the elevation program: it runs the program it is
    // given, or ends with 127 when it cannot, as a refusal does.
    SetElevationProgramForTesting(QStringLiteral("/usr/bin/env"));
    os::ChildProcess child;
    // The argument text is split like a command line, so the quoted name with a blank arrives as
    // one argument.
    EXPECT_TRUE(RunElevated(nullptr, QStringLiteral("/usr/bin/touch"),
                            QStringLiteral("\"%1\"").arg(P(QStringLiteral("elevated file"))), &child));
    ASSERT_GT(child.Pid(), 0);
    EXPECT_EQ(WaitExit(child), 0);
    EXPECT_TRUE(QFileInfo::exists(P(QStringLiteral("elevated file"))));

    // The child object still holds the process from above. A refused start must clear it, or the
    // caller would take the old process for the new one.
    EXPECT_FALSE(RunElevated(nullptr, QStringLiteral("/nonexistent/setup"), QString(), &child));
    EXPECT_FALSE(child.Valid());

    SetElevationProgramForTesting(P(QStringLiteral("no-elevation-program")));
    // /usr/bin/true exists, so the only thing that can fail here is the elevation program, and
    // that counts as a refusal too.
    EXPECT_FALSE(RunElevated(nullptr, QStringLiteral("/usr/bin/true"), QString(), &child));
    EXPECT_FALSE(child.Valid());
}

} // namespace
