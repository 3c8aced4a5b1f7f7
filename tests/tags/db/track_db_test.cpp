// The track database on SQLite: the cases every engine shares, and what only
// the file holds (its text functions, damage, a full disk, check, backup and
// restore).
#include "tags/db/icu_text.h"
#include "tags/db/sqlite_connection.h"
#include "tests/support/test_support.h"
#include "tests/tags/db/track_db_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <thread>

#include "tests/tags/db/schema_upgrade_cases.inc"
#include "tests/tags/db/track_db_cases.inc"

namespace kelvoro::test {
namespace {

// The suites from the two .inc files run here with the SQLite parameter; EngineName turns that
// parameter into the readable end of the test name.
INSTANTIATE_TEST_SUITE_P(SQLite, TrackDbTest, ::testing::Values(TDbEngine::SQLite), EngineName);
INSTANTIATE_TEST_SUITE_P(SQLite, SchemaUpgradeTest, ::testing::Values(TDbEngine::SQLite), EngineName);

// A name is listed once for each place it stands, because each ? needs a value of its own: ":a,
// :b, :a" gives three entries. Colons inside the three kinds of quotes do not count, a doubled ''
// does not end a string, and neither the cast x::text nor a:1, where a digit follows, is a
// parameter.
TEST(StatementParameterNamesTest, FindsNamesOutsideQuotesInOrder)
{
    struct Case {
        const char* sql;
        QStringList names;
        const char* positional;
    };
    const Case cases[] = {
        {"SELECT :a, :b, :a", {"a", "b", "a"}, "SELECT ?, ?, ?"},
        {"SELECT ':no', \":no\", `:no` FROM t WHERE x=:yes", {"yes"}, "SELECT ':no', \":no\", `:no` FROM t WHERE x=?"},
        {"SELECT 'it''s :no' || :p1 || x::text", {"p1"}, "SELECT 'it''s :no' || ? || x::text"},
        {"SELECT a:1", {}, "SELECT a:1"},
    };
    for (const Case& c : cases) {
        QString positional;
        EXPECT_EQ(StatementParameterNames(QString::fromUtf8(c.sql), &positional), c.names) << c.sql;
        EXPECT_EQ(positional, QString::fromUtf8(c.positional)) << c.sql;
    }
}

// The escape character is |, put before %, _ and | itself, and the text is lower-cased as well.
// For the times, 3:30 is 3 * 60 + 30 = 210; a part that is no number counts as 0, so a:10 gives 10
// and 2:3:4 gives only its two minutes, 120.
TEST(LibraryQueryTextTest, SearchTextsAreEscapedAndTimesParsed)
{
    EXPECT_EQ(EscapeLikeValue(QStringLiteral("50%_|ÄB")), QStringLiteral("50|%|_||äb"));
    EXPECT_EQ(EscapeLikeValue(QStringLiteral("x|")), QStringLiteral("x||"));
    for (const auto& [text, seconds] : std::initializer_list<std::pair<const char*, int>>{
             {"3:30", 210}, {"95", 95}, {"a:10", 10}, {"1:", 60}, {"x", 0}, {"", 0}, {"2:3:4", 120}})
        EXPECT_EQ(ParseMinSec(QString::fromUtf8(text)), seconds) << text;
    EXPECT_TRUE(IsPlainIdentifier(QStringLiteral("library_12")));
    EXPECT_FALSE(IsPlainIdentifier(QStringLiteral("1abc")));
    EXPECT_FALSE(IsPlainIdentifier(QStringLiteral("a-b")));
}

class SQLiteFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        conn = std::make_unique<TSQLiteConnection>(dir.filePath(QStringLiteral("f.db")));
        conn->EnableAccentInsensitiveLike();
        conn->Open();
    }
    // True only if the first column of the first row is 1. The SQL must give at least one row,
    // since Rows[0] is read unchecked; a value that is no number falls back to -1 and so counts as
    // false.
    bool Ask(const QString& sql, const TDbParams& params = {})
    {
        return conn->Query(sql, params).Rows[0][0].AsInt64Def(-1) == 1;
    }
    QTemporaryDir dir;
    std::unique_ptr<TSQLiteConnection> conn;
};

// Only a % at the start or end of the pattern is a wildcard. In 50%% the first % must stand in the
// value and the second matches the rest, so "50% off" fits, while "50% o%" does not fit "50x off".
// An underscore stands for itself too: a_c does not match abc.
TEST_F(SQLiteFunctionsTest, LikeIgnoresCaseAndAccentsAndTakesInnerWildcardsLiterally)
{
    struct Case {
        const char* value;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"Éric Clapton", "eric%", true},   {"Éric Clapton", "%CLAPTON", true}, {"Éric Clapton", "%ic cl%", true},
        {"Éric Clapton", "éric clapton", true}, {"Éric Clapton", "eric", false}, {"Éric Clapton", "clapton%", false},
        {"Éric Clapton", "%eric", false},  {"50% off", "50%%", true},         {"50x off", "50% o%", false},
        {"a_c", "a_c", true},              {"abc", "a_c", false},             {"anything", "%", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ask(QStringLiteral("SELECT :v LIKE :p"),
                      {{QStringLiteral("v"), QString::fromUtf8(c.value)}, {QStringLiteral("p"), QString::fromUtf8(c.pattern)}}),
                  c.match)
            << c.value << " LIKE " << c.pattern;
    // With an escape character SQLite's own like runs.
    EXPECT_TRUE(Ask(QStringLiteral("SELECT 'a%c' LIKE 'a|%c' ESCAPE '|'")));
}

TEST_F(SQLiteFunctionsTest, CollationAndLowerCase)
{
    // Digits compare as numbers here: 2 comes before 10, where a comparison by character would put
    // a10 first.
    EXPECT_TRUE(Ask(QStringLiteral("SELECT 'a2' < 'a10' COLLATE NOCASEACC")));
    EXPECT_TRUE(Ask(QStringLiteral("SELECT 'Éte' = 'ete' COLLATE NOCASEACC")));
    // The last sigma of a word has a lower-case form of its own, ς, so lower-casing letter by
    // letter without looking at the neighbours would fail here.
    EXPECT_EQ(conn->Query(QStringLiteral("SELECT LCASE('ÄÖÜ ΣΑΣ ABC')")).Rows[0][0].AsString(), QStringLiteral("äöü σας abc"));
    EXPECT_TRUE(conn->Query(QStringLiteral("SELECT LCASE(NULL)")).Rows[0][0].IsNull());
}

// A suite of its own for the cases that need the file: gtest runs a TEST_P for each instantiation
// of its suite, so these run with the one below and not with those of TrackDbTest.
class SQLiteTrackDbTest : public TrackDbTest {};

INSTANTIATE_TEST_SUITE_P(SQLite, SQLiteTrackDbTest, ::testing::Values(TDbEngine::SQLite), EngineName);

TEST_P(SQLiteTrackDbTest, ADamagedFileIsReportedAndNeverWritten)
{
    const QByteArray junk = QByteArray("this is no database, but somebody's data ") + QByteArray(8192, 'j');
    const QString path = MakeFile(QStringLiteral("damaged.db"), junk);
    // A second module, because the fixture's db is already connected to a sound file. It reports
    // into the same NoticeLog, which is therefore cleared just before the connect.
    TdmSQLite other;
    other.SetOnError(&NoticeLog::Handler);
    NoticeLog::Clear();
    other.Connect(path);
    EXPECT_FALSE(other.PingResult());
    ASSERT_EQ(NoticeLog::Errors().size(), 1);
    EXPECT_TRUE(NoticeLog::Errors()[0].contains(QStringLiteral("not a database"))) << NoticeLog::Errors()[0].toStdString();
    EXPECT_TRUE(NoticeLog::Errors()[0].contains(path));
    // Even when asked to create the track, the module gives 0 without a usable database. That
    // differs from -1, the answer for a track that is not in a working one. The file must then
    // still hold the same bytes, with no -wal file beside it.
    EXPECT_EQ(other.GetTrackId(QStringLiteral("/a.mp3"), true), 0);
    EXPECT_EQ(ReadFileBytes(path), junk);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
}

TEST_P(SQLiteTrackDbTest, ASecondConnectWithAnotherFileOpensThatFile)
{
    const std::int64_t first = db->GetTrackId(QStringLiteral("/a.mp3"), true);
    const QString second = dir.filePath(QStringLiteral("second.db"));
    db->Connect(second);
    ASSERT_TRUE(db->PingResult());
    // SetUp made the first connect and this test the second, so the id is 2.
    EXPECT_EQ(db->ConnectId(), 2);
    EXPECT_EQ(db->GetTrackId(QStringLiteral("/a.mp3"), false), -1) << "the second file is empty";
    EXPECT_TRUE(db->DatabaseBackup(dir.filePath(QStringLiteral("b.db"))));
    db->Connect(dbPath);
    // Going back to the first file finds the track under its old id: the switch left that file's
    // rows alone.
    EXPECT_EQ(db->GetTrackId(QStringLiteral("/a.mp3"), false), first);
}

TEST_P(SQLiteTrackDbTest, CheckBackupAndRestoreKeepTheModuleWorking)
{
    const std::int64_t id = db->GetTrackId(QStringLiteral("/a.mp3"), true);
    ASSERT_TRUE(db->SetTrackParams(id, FullEntry(QStringLiteral("backup"))));
    const QString backup = dir.filePath(QStringLiteral("backup.db"));
    ASSERT_TRUE(db->DatabaseBackup(backup));

    EXPECT_TRUE(db->DatabaseCheck());
    EXPECT_GT(db->GetTrackId(QStringLiteral("/b.mp3"), true), id) << "still connected after the check";
    // Two changes made after the backup, the new track /b.mp3 and these parameters, are what the
    // restore has to undo.
    ASSERT_TRUE(db->SetTrackParams(id, FullEntry(QStringLiteral("later"))));

    ASSERT_TRUE(db->DatabaseRestore(backup));
    TPlaylistEntry e;
    bool valid = false;
    ASSERT_TRUE(db->GetTrackParams(id, e, valid));
    EXPECT_EQ(e.Identifier, QStringLiteral("backupid"));
    EXPECT_EQ(db->GetTrackId(QStringLiteral("/b.mp3"), false), -1);

    // A backup of an older version is brought to the current one.
    const QString old = dir.filePath(QStringLiteral("old.db"));
    {
        // Lays out a version 10 file by hand, without a lyrics column. The block ends the
        // connection, so the file is closed before it is restored from.
        TSQLiteConnection raw(old);
        raw.Open();
        raw.Exec(QStringLiteral("CREATE TABLE version (ver INT)"));
        raw.Exec(QStringLiteral("INSERT INTO version VALUES (10)"));
        raw.Exec(QStringLiteral("CREATE TABLE tracks2 (track_id INTEGER PRIMARY KEY, fn TEXT UNIQUE NOT NULL, valid INT, "
                                "playcount INT, mixstart INT)"));
        raw.Exec(QStringLiteral("CREATE TABLE taginfo (track_id INTEGER PRIMARY KEY, modified_tag DOUBLE, title TEXT, "
                                "artist TEXT, album TEXT, year TEXT, comment TEXT, genre TEXT, replaygain_t TEXT, "
                                "replaygain_a TEXT, modified_len DOUBLE, length INT)"));
        raw.Exec(QStringLiteral("CREATE TABLE libraries (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL)"));
    }
    ASSERT_TRUE(db->DatabaseRestore(old));
    TPlaylistEntry t;
    t.Title = QStringLiteral("x");
    t.Lyrics = QStringLiteral("lyrics need the new column");
    NoticeLog::Clear();
    // The test judges this write by the notices it leaves, hence the Clear before it. With the old
    // tables still in place, the lyrics would have no column to go to and an error would be
    // logged.
    db->CacheSet(QStringLiteral("/c.mp3"), -1, t, crTag);
    EXPECT_TRUE(NoticeLog::Errors().isEmpty()) << NoticeLog::Errors().join(QLatin1Char('\n')).toStdString();

    // A file that is not a database restores nothing.
    const QString junk = MakeFile(QStringLiteral("junk.db"), QByteArray(4096, 'j'));
    EXPECT_FALSE(db->DatabaseRestore(junk));
    // The failed restore left the current database in use. Finding /c.mp3 also shows that the
    // CacheSet above stored its row.
    EXPECT_GT(db->GetTrackId(QStringLiteral("/c.mp3"), false), 0);

    TdmSQLite fresh;
    EXPECT_FALSE(fresh.DatabaseBackup(backup)) << "no file before a connect";
    EXPECT_FALSE(fresh.DatabaseRestore(backup));
}

TEST_P(SQLiteTrackDbTest, SettingsAndVersionOfTheFile)
{
    const QString params = db->CheckDBParams();
    // The line end is part of the text looked for, so that synchronous=10 could not pass for
    // synchronous=1. The report has one name=value line for each of its eight settings.
    EXPECT_TRUE(params.contains(QStringLiteral("synchronous=1\r\n"))) << params.toStdString();
    EXPECT_TRUE(params.contains(QStringLiteral("journal=wal\r\n")));
    EXPECT_TRUE(params.contains(QStringLiteral("page_size=4096\r\n")));
    EXPECT_TRUE(params.contains(QStringLiteral("busy_timeout=10000\r\n")));
    EXPECT_TRUE(params.startsWith(QStringLiteral("read_uncommitted=")));
    EXPECT_EQ(params.count(QStringLiteral("\r\n")), 8);
    EXPECT_TRUE(db->GetSQLiteVersion().startsWith(QStringLiteral("3.")));
}

TEST_P(SQLiteTrackDbTest, LibraryChangesWithinAMomentGiveOneSignal)
{
    int changed = 0;
    QObject::connect(db.get(), &TdmSQLite::LibraryChanged, [&changed] { ++changed; });
    int lib = 0;
    ASSERT_TRUE(db->LibraryCreate(QStringLiteral("L"), lib));
    // One of the changes comes from another thread, to show that it lands in the same signal. The
    // join keeps the three changes in order and lets the thread's work end before this thread
    // handles events.
    std::thread other([&] { db->LibraryAddTrack(lib, 1, QStringLiteral("/a.mp3")); });
    other.join();
    db->LibraryClear(lib);
    // The three notices wait in the event queue together and start the one
    // timer three times.
    ASSERT_TRUE(WaitUntil([&] { return changed >= 1; }));
    EXPECT_EQ(changed, 1);
}

// The signal comes 100 ms after the first change: changes that keep coming
// (here one every 20 ms for up to 10 s) do not put it off.
TEST_P(SQLiteTrackDbTest, ChangesThatKeepComingAreSignalledAllTheSame)
{
    int changed = 0;
    QObject::connect(db.get(), &TdmSQLite::LibraryChanged, [&changed] { ++changed; });
    int lib = 0;
    ASSERT_TRUE(db->LibraryCreate(QStringLiteral("L"), lib));
    // Creating the library is a change too. Its signal is waited for here, so that the second one
    // can only come from the tracks added below.
    ASSERT_TRUE(WaitUntil([&] { return changed == 1; }));
    QElapsedTimer going;
    going.start();
    std::int64_t track = 0;
    // Ends at the first signal after the changes began; the 10 s are reached only when it fails to
    // come. A timer restarted by each change would do that, as gaps of 20 ms never let 100 ms
    // pass.
    while (changed == 1 && going.elapsed() < 10000) {
        ASSERT_TRUE(db->LibraryAddTrack(lib, ++track, QStringLiteral("/m/a.mp3")));
        WaitUntil([] { return false; }, std::chrono::milliseconds(20)); // the events of 20 ms
    }
    EXPECT_EQ(changed, 2) << "no signal during " << track << " changes";
}

// A search that fails part-way (at a damaged page of the member table)
// keeps the tracks it read before the failure.
TEST_P(SQLiteTrackDbTest, ASearchThatFailsPartWayKeepsTheTracksReadBefore)
{
    int lib = 0;
    ASSERT_TRUE(db->LibraryCreate(QStringLiteral("L"), lib));
    const int tracks = 400;
    const QString table = QStringLiteral("library_%1").arg(lib);
    // The module lets go of the file first. When the last connection closes, SQLite moves the -wal
    // content into the main file, and the pages patched below must be found there and not be
    // covered by a newer copy.
    db.reset();
    {
        auto raw = Raw();
        raw->Begin();
        // Each fn has at least 204 characters, so the 400 rows take over 82,000 bytes, more than
        // 20 pages of 4096. The damage to one leaf thus leaves many readable pages before it.
        for (int i = 1; i <= tracks; ++i)
            raw->Exec(QStringLiteral("INSERT INTO %1 (track_id, fn) VALUES (:i, :f)").arg(table),
                      {{QStringLiteral("i"), i}, {QStringLiteral("f"), QStringLiteral("/m/%1").arg(i) + QString(200, QLatin1Char('x'))}});
        raw->Commit();
    }
    // The member table's last leaf page (the root's right-most child) gets
    // a page type no page has.
    int root = 0;
    {
        auto raw = Raw();
        root = raw->Query(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = :n"),
                          {{QStringLiteral("n"), table}})
                   .Rows[0][0]
                   .AsIntegerDef(0);
    }
    const qint64 pageSize = 4096;
    QFile file(dbPath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // SQLite counts pages from 1, so page n starts at (n - 1) * 4096.
    ASSERT_TRUE(file.seek((root - 1) * pageSize));
    const QByteArray rootPage = file.read(pageSize);
    ASSERT_EQ(rootPage[0], char(0x05)) << "the table spans several pages under an interior root";
    // Goes through quint8 because char may be signed: 0xFF would otherwise widen to 0xFFFFFFFF and
    // spoil the other bytes when they are joined.
    const auto byte = [&rootPage](int i) { return quint32(quint8(rootPage[i])); };
    // The child's page number is stored with its high byte first: 00 00 01 2C is page 300.
    const quint32 lastLeaf = byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11);
    ASSERT_TRUE(file.seek((lastLeaf - 1) * pageSize));
    ASSERT_EQ(file.write(QByteArray(1, char(0x7F))), 1);
    // Closing writes out what QFile still buffers, before SQLite opens the file again.
    file.close();

    db = std::make_unique<TdmSQLite>();
    db->SetOnError(&NoticeLog::Handler);
    ConnectModule(*db);
    ASSERT_TRUE(db->PingResult()) << NoticeLog::Errors().join(QLatin1Char('\n')).toStdString();
    NoticeLog::Clear();
    TLibraryBuildQueryParams p;
    p.LibraryId = lib;
    QList<TLibraryTrack> found;
    std::int64_t total = -1;
    // The result is false, yet the list is filled: callers must not take false to mean that
    // nothing was found.
    EXPECT_FALSE(db->LibrarySelect(db->LibraryBuildQuery(p), found, p, total));
    ASSERT_EQ(NoticeLog::Errors().size(), 1);
    EXPECT_TRUE(NoticeLog::Errors()[0].endsWith(QStringLiteral("/Exec/LibrarySelect/Q)"))) << NoticeLog::Errors()[0].toStdString();
    EXPECT_GT(found.size(), 0);
    EXPECT_LT(found.size(), tracks);
    // EXPECT_GT does not end the test, so an empty list must be kept away from found[0].
    if (!found.isEmpty()) {
        EXPECT_EQ(found[0].TrackId, 1);
    }
}

TEST_P(SQLiteTrackDbTest, TheModificationRecordIsReadFromTheUserFolder)
{
    db->SetUserDir(dir.path());
    EXPECT_EQ(db->LibraryGetLastModified(), 0);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("Temp"))).isDir());
    MakeFile(QStringLiteral("Temp/library.tmp"), QByteArrayLiteral("[Modified]\r\nValue=1234567890123\r\n"));
    // The value needs more than 32 bits (their limit is 4294967295), so a narrower type on the way
    // would show.
    EXPECT_EQ(db->LibraryGetLastModified(), 1234567890123);
}

// A file system of a few hundred KiB: writes run out of room.
class SmallFileSystem {
public:
    // The folder must exist before it can be mounted on. A failed mount is only remembered, and
    // the test asks Mounted() before it relies on the size limit.
    explicit SmallFileSystem(const QString& path) : path_(QFile::encodeName(path))
    {
        QDir().mkpath(path);
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", 0, "size=400k") == 0;
    }
    ~SmallFileSystem()
    {
        // A plain unmount fails while a file in it is open; detaching takes the folder away at
        // once and frees the rest when the last file closes. The temporary folder around it can
        // then be removed.
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

TEST_P(SQLiteTrackDbTest, AFullDiskRollsTheWriteBack)
{
    const QString folder = dir.filePath(QStringLiteral("small"));
    // Declared before the module, so it is destroyed after it: the database closes first, then its
    // file system goes.
    SmallFileSystem fs(folder);
    ASSERT_TRUE(fs.Mounted()) << "mounting a tmpfs needs the right to mount (the tests run as root)";
    TdmSQLite small;
    small.SetOnError(&NoticeLog::Handler);
    small.Connect(folder + QStringLiteral("/t.db"));
    ASSERT_TRUE(small.PingResult());
    const std::int64_t id = small.GetTrackId(QStringLiteral("/a.mp3"), true);
    ASSERT_TRUE(small.SetTrackParams(id, FullEntry(QStringLiteral("kept"))));
    NoticeLog::Clear();
    TPlaylistEntry big = FullEntry(QStringLiteral("big"));
    // 1 MiB of text against the 400 KiB of the whole file system, so the write must fail however
    // little the database held before.
    big.Identifier = QString(1024 * 1024, QLatin1Char('b'));
    EXPECT_FALSE(small.SetTrackParams(id, big));
    ASSERT_EQ(NoticeLog::Errors().size(), 1);
    EXPECT_TRUE(NoticeLog::Errors()[0].contains(QStringLiteral("full"))) << NoticeLog::Errors()[0].toStdString();
    TPlaylistEntry read;
    bool valid = false;
    // The old parameters must come back complete: the failed write replaced the row neither wholly
    // nor in part.
    ASSERT_TRUE(small.GetTrackParams(id, read, valid));
    EXPECT_TRUE(valid);
    ExpectSameParams(read, FullEntry(QStringLiteral("kept")));
}

} // namespace
} // namespace kelvoro::test
