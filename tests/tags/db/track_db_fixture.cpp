/*
 * Gives each database test a fresh database and removes it afterwards. SetUp first settles the
 * file path or the database name, then makes the module and hooks the notice handler, and connects
 * last, so that errors of the connect itself are collected too. The collected texts sit in two
 * lists shared by the whole process under one lock, which is why SetUp clears them before a test
 * begins.
 */
#include "tests/tags/db/track_db_fixture.h"

#include "tags/db/mariadb_connection.h"
#include "tags/db/sqlite_connection.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace kelvoro::test {

namespace {

// Handler is static and has no test object to write to, so the lists live here. The lock guards
// both, since a module may report from a thread the test started.
std::mutex noticeLock;
QStringList errors;
QStringList infos;

} // namespace

MariaDBAccount ReadMariaDBAccount()
{
    MariaDBAccount account;
    const QByteArray text = ReadFileBytes(QStringLiteral("/tmp/kelvoro-services/mariadb/credentials"));
    for (const QByteArray& line : text.split('\n')) {
        // Splits at the first '=', so password=a=b gives the password a=b. A port that is no
        // number becomes 0, which Valid() turns down.
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "user")
            account.user = value;
        else if (key == "password")
            account.password = value;
        else if (key == "port")
            account.port = value.toUInt();
    }
    return account;
}

void NoticeLog::Handler(void*, const QString& text, TErrorNotificationEventType type)
{
    std::lock_guard lock(noticeLock);
    (type == ntError ? errors : infos).append(text);
}

QStringList NoticeLog::Errors()
{
    std::lock_guard lock(noticeLock);
    return errors;
}

QStringList NoticeLog::Infos()
{
    std::lock_guard lock(noticeLock);
    return infos;
}

void NoticeLog::Clear()
{
    std::lock_guard lock(noticeLock);
    errors.clear();
    infos.clear();
}

void TrackDbTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    NoticeLog::Clear();
    if (IsMySQL()) {
        account = ReadMariaDBAccount();
        ASSERT_TRUE(account.Valid()) << "no MariaDB test account (scripts/test-services start mariadb)";
        // The counter outlives the fixture objects, which gtest makes anew for each test:
        // kvtest_4711_1, then kvtest_4711_2. The process id keeps runs side by side on one server
        // apart.
        static std::atomic<int> counter{0};
        dbName = QStringLiteral("kvtest_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    } else {
        dbPath = dir.filePath(QStringLiteral("tracks.db"));
    }
    db = std::make_unique<TdmSQLite>();
    db->SetOnError(&NoticeLog::Handler);
    if (!connectAtSetUp)
        return;
    ConnectModule(*db);
    ASSERT_TRUE(db->PingResult()) << NoticeLog::Errors().join(QLatin1Char('\n')).toStdString();
}

void TrackDbTest::TearDown()
{
    // Closes the module's connection before its files are deleted or its database is dropped.
    db.reset();
    if (!IsMySQL()) {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath + QLatin1String(suffix));
    }
    if (IsMySQL() && account.Valid()) {
        try {
            TMariaDBConnection admin({QStringLiteral("127.0.0.1"), account.port, account.user, account.password});
            admin.Open();
            admin.Exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(dbName));
        } catch (const EDatabaseError&) {
            // A server stopped by the test is not to be cleaned up.
        }
    }
}

void TrackDbTest::ConnectModule(TdmSQLite& module)
{
    if (IsMySQL()) {
        module.SetMySQLPort(account.port);
        module.Connect(QStringLiteral("127.0.0.1"), account.user, account.password, dbName);
    } else {
        module.Connect(dbPath);
    }
}

std::unique_ptr<TDbConnection> TrackDbTest::Raw()
{
    if (IsMySQL()) {
        auto conn = std::make_unique<TMariaDBConnection>(
            TMariaDBParams{QStringLiteral("127.0.0.1"), account.port, account.user, account.password});
        conn->Open();
        // A test that has not connected the module yet may come here first, so the database may
        // still have to be created.
        conn->Exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1`").arg(dbName));
        conn->Exec(QStringLiteral("USE `%1`").arg(dbName));
        return conn;
    }
    auto conn = std::make_unique<TSQLiteConnection>(dbPath);
    conn->Open();
    return conn;
}

QString TrackDbTest::MakeFile(const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(WriteFileBytes(path, content)) << path.toStdString();
    return path;
}

} // namespace kelvoro::test
