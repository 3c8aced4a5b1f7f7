// The track database on the MariaDB server of scripts/test-services: the
// cases every engine shares, and what only a server has (logins, the
// database's name, the password kept out of every text).
#include "tags/db/mariadb_connection.h"
#include "tests/support/test_support.h"
#include "tests/tags/db/track_db_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "tests/tags/db/schema_upgrade_cases.inc"
#include "tests/tags/db/track_db_cases.inc"

namespace kelvoro::test {
namespace {

INSTANTIATE_TEST_SUITE_P(MariaDB, TrackDbTest, ::testing::Values(TDbEngine::MySQL), EngineName);
INSTANTIATE_TEST_SUITE_P(MariaDB, SchemaUpgradeTest, ::testing::Values(TDbEngine::MySQL), EngineName);

// A fixture type of its own, so that the tests below run for the server engine only and do not
// join the cases TrackDbTest shares between engines.
class ServerTrackDbTest : public TrackDbTest {};
INSTANTIATE_TEST_SUITE_P(MariaDB, ServerTrackDbTest, ::testing::Values(TDbEngine::MySQL), EngineName);

TEST_P(ServerTrackDbTest, ThePasswordAppearsInNoText)
{
    // Distinctive enough that finding it in a text can only mean that the password leaked.
    const QString secret = QStringLiteral("Wr0ng-S3cret-%1").arg(QCoreApplication::applicationPid());
    TdmSQLite other;
    other.SetOnError(&NoticeLog::Handler);
    other.SetMySQLPort(account.port);
    // Emptied just before the login, so the single error expected below is the one from this
    // Connect.
    NoticeLog::Clear();
    other.Connect(QStringLiteral("127.0.0.1"), account.user, secret, dbName);
    EXPECT_FALSE(other.PingResult());
    ASSERT_EQ(NoticeLog::Errors().size(), 1);
    // Shows that the server really refused the password; without that, its absence from the texts
    // would prove little.
    EXPECT_TRUE(NoticeLog::Errors()[0].contains(QStringLiteral("Access denied")))
        << NoticeLog::Errors()[0].toStdString();
    for (const QString& text : NoticeLog::Errors() + NoticeLog::Infos())
        EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    QString err;
    // TestConnect hands its message back in err, so the password is looked for there as well as in
    // the notices.
    EXPECT_FALSE(other.TestConnect(QStringLiteral("127.0.0.1"), account.user, secret, QString(), err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(err.contains(secret));
    // Reuses err, which still holds the refusal, so this also checks that a success empties it.
    EXPECT_TRUE(other.TestConnect(QStringLiteral("127.0.0.1"), account.user, account.password, QString(), err));
    EXPECT_TRUE(err.isEmpty());
}

TEST_P(ServerTrackDbTest, ASecondConnectWithOtherParametersLogsInAgain)
{
    // Kept to show at the end that the first database still has its track under the same id.
    const std::int64_t id = db->GetTrackId(QStringLiteral("/a.mp3"), true);
    // A backquote would end a quoted SQL identifier early, so this name works only if the module
    // escapes it.
    const QString odd = dbName + QStringLiteral("_b`q");
    db->Connect(QStringLiteral("127.0.0.1"), account.user, account.password, odd);
    ASSERT_TRUE(db->PingResult()) << NoticeLog::Errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(db->GetTrackId(QStringLiteral("/a.mp3"), false), -1) << "a database of its own (name with a backquote)";
    // The login is expected to fail here, which shows that a changed port is not served by the
    // connection already open.
    db->SetMySQLPort(account.port + 1000);
    db->Connect(QStringLiteral("127.0.0.1"), account.user, account.password, dbName);
    EXPECT_FALSE(db->PingResult()) << "another port is another server";
    db->SetMySQLPort(account.port);
    db->Connect(QStringLiteral("127.0.0.1"), account.user, account.password, dbName);
    ASSERT_TRUE(db->PingResult());
    EXPECT_EQ(db->GetTrackId(QStringLiteral("/a.mp3"), false), id);
    // Of the three Connect calls above, only the last adds a login to the fixture's: the first
    // keeps the connection and the second fails.
    EXPECT_EQ(db->ConnectId(), 2) << "the same login only changed the database; the new port logged in anew";
    TMariaDBConnection admin({QStringLiteral("127.0.0.1"), account.port, account.user, account.password});
    admin.Open();
    // Inside backquotes a backquote is written twice, so a name ending in _b`q is sent ending in
    // _b``q. The replacement works on a copy because replace changes its string in place.
    admin.Exec(QStringLiteral("DROP DATABASE `%1`").arg(QString(odd).replace(QLatin1Char('`'), QStringLiteral("``"))));
}

TEST_P(ServerTrackDbTest, FileMaintenanceIsRefusedOnAServer)
{
    // Cleared so that the count below covers CheckDBParams alone, which returns an empty result
    // and reports one error.
    NoticeLog::Clear();
    EXPECT_TRUE(db->CheckDBParams().isEmpty());
    EXPECT_EQ(NoticeLog::Errors().size(), 1);
    // This refusal arrives as an exception, while the backup below answers with false.
    EXPECT_THROW(db->GetSQLiteVersion(), EDatabaseError);
    EXPECT_FALSE(db->DatabaseBackup(dir.filePath(QStringLiteral("b.db"))));
    // The clean-up works without compacting a file.
    NoticeLog::Clear();
    // The log is emptied first because the refusals above may have left errors, and the last check
    // wants none from the clean-up.
    int lib = 0;
    ASSERT_TRUE(db->LibraryCreate(QStringLiteral("L"), lib));
    // No file is created at this path, so the track is the one entry the clean-up is expected to
    // count.
    db->GetTrackId(dir.filePath(QStringLiteral("gone.mp3")), true);
    EXPECT_EQ(db->TracksCleanup({}, lib), 1);
    EXPECT_TRUE(NoticeLog::Errors().isEmpty()) << NoticeLog::Errors().join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace kelvoro::test
