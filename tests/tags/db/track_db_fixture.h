#pragma once
// TrackDbTest: a fresh track database for each test on the engine of the
// test's parameter: an SQLite file in a temporary folder, or a database of
// its own on the MariaDB server of scripts/test-services (dropped again at
// the end). Notices and errors the module reports are collected.
#include "tags/db/db_connection.h"
#include "tags/db/dm_sqlite.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace kelvoro::test {

// The MariaDB test account (the services script's credentials file).
struct MariaDBAccount {
    QString user;
    QString password;
    unsigned port = 0;
    bool Valid() const { return !user.isEmpty() && port != 0; }
};
MariaDBAccount ReadMariaDBAccount();

// Collects what modules report through OnError.
class NoticeLog {
public:
    static void Handler(void* sender, const QString& text, TErrorNotificationEventType type);
    static QStringList Errors();
    static QStringList Infos();
    static void Clear();
};

inline std::string EngineName(const ::testing::TestParamInfo<TDbEngine>& info)
{
    return info.param == TDbEngine::SQLite ? "SQLite" : "MariaDB";
}

class TrackDbTest : public ::testing::TestWithParam<TDbEngine> {
protected:
    void SetUp() override;
    void TearDown() override;

    bool IsMySQL() const { return GetParam() == TDbEngine::MySQL; }
    // Connects a module (a new one unless given) to this test's database.
    void ConnectModule(TdmSQLite& module);
    // A connection of the test's own to the same database, for setting up
    // rows and looking at them.
    std::unique_ptr<TDbConnection> Raw();
    // A file in the test's temporary folder (created with the content).
    QString MakeFile(const QString& name, const QByteArray& content = QByteArrayLiteral("x"));

    // False: SetUp makes the module but does not connect it (a test that
    // lays out an older database first).
    bool connectAtSetUp = true;
    QTemporaryDir dir;
    QString dbPath;
    QString dbName;
    MariaDBAccount account;
    std::unique_ptr<TdmSQLite> db;
};

} // namespace kelvoro::test
