// TdmSQLite: connections, the operation rule, error reports and the server
// check.
#include "tags/db/dm_sqlite.h"

#include "tags/db/mariadb_connection.h"
#include "tags/db/sqlite_connection.h"

#include <QMetaObject>

namespace kelvoro {

TdmSQLite* dmSQLite = nullptr;

namespace {

constexpr uint64_t kPingIntervalMs = 15000;
// How often the check looks at its clock between two checks.
constexpr auto kPingPoll = std::chrono::milliseconds(100);

// A database error that the failing inner operation has reported already:
// it makes the outer operations fail without a second report.
class EReportedDatabaseError : public EDatabaseError {
public:
    explicit EReportedDatabaseError(const EDatabaseError& e) : EDatabaseError(e) {}
};

} // namespace

QString TrackKey(const QString& path) { return path; }

TdmSQLite::TdmSQLite(QObject* AOwner, TClock& clock) : QObject(AOwner), FClock(clock)
{
    setObjectName(QStringLiteral("dmSQLite"));
    tmrLibraryChange.setInterval(100);
    tmrLibraryChange.setSingleShot(true);
    connect(&tmrLibraryChange, &QTimer::timeout, this, &TdmSQLite::LibraryChanged);
}

TdmSQLite::~TdmSQLite()
{
    StopPingWorker();
    std::lock_guard lock(CS);
    FConn.reset();
}

QString TdmSQLite::PingLastError() const
{
    std::lock_guard lock(FFieldsLock);
    return FPingLastError;
}

QString TdmSQLite::UserDir() const
{
    std::lock_guard lock(FFieldsLock);
    return FUserDir;
}

void TdmSQLite::SetUserDir(const QString& dir)
{
    std::lock_guard lock(FFieldsLock);
    FUserDir = dir;
}

bool TdmSQLite::IsMySQL() const
{
    std::lock_guard lock(CS);
    return FConn && FConn->Engine() == TDbEngine::MySQL;
}

QString TdmSQLite::InsertIgnore() const
{
    return IsMySQL() ? QStringLiteral("INSERT IGNORE ") : QStringLiteral("INSERT OR IGNORE ");
}

// ---- Notices and errors ----------------------------------------------------

void TdmSQLite::Notify(const QString& text, TErrorNotificationEventType type)
{
    if (TErrorNotificationEvent handler = FOnError.load())
        handler(this, text, type);
}

void TdmSQLite::ReportDatabaseError(const EDatabaseError& e, const QString& label)
{
    // The engine's errors with their codes and the operation; a failure the
    // module found itself by its message alone.
    QString text;
    for (const TDbEngineError& error : e.Errors())
        text += QStringLiteral("%1 (%2/%3)").arg(error.Message).arg(error.Code).arg(label);
    Notify(e.Errors().isEmpty() ? e.Message() : text, ntError);
}

// ---- The operation rule ----------------------------------------------------

bool TdmSQLite::ExecInTransaction(const std::function<void()>& op, const char* label)
{
    if (!FPingResult)
        return false;
    std::lock_guard lock(CS);
    if (!FConn || !FConn->Connected())
        return false;
    return RunTransaction(op, QStringLiteral("Exec/") + QLatin1String(label));
}

bool TdmSQLite::RunTransaction(const std::function<void()>& op, const QString& label)
{
    std::lock_guard lock(CS);
    TDbConnection& conn = *FConn;
    const bool nested = conn.TransactionDepth() > 0;
    const auto rollback = [&conn] {
        try {
            conn.Rollback();
        } catch (const EDatabaseError&) {
            // The statement's own error is the one to report.
        }
    };
    try {
        conn.Begin();
        op();
        conn.Commit();
        return true;
    } catch (const EReportedDatabaseError&) {
        rollback();
        if (nested)
            throw;
        return false;
    } catch (const EDatabaseError& e) {
        rollback();
        ReportDatabaseError(e, label);
        if (nested)
            throw EReportedDatabaseError(e);
        return false;
    } catch (...) {
        rollback();
        throw;
    }
}

void TdmSQLite::NotifyLibraryChange()
{
    // The first change starts the delay and the later ones join it: restarting
    // it on every change would put the signal off for as long as changes
    // keep coming.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!tmrLibraryChange.isActive())
                tmrLibraryChange.start();
        },
        Qt::QueuedConnection);
}

// ---- Connections -----------------------------------------------------------

void TdmSQLite::OpenConnection()
{
    std::lock_guard lock(CS);
    Notify(QStringLiteral("Connecting [cid=%1]").arg(FConnectId.load()), ntInfo);
    FConn->Open();
    ++FConnectId;
    Notify(QStringLiteral("Connected [cid=%1]").arg(FConnectId.load()), ntInfo);
}

void TdmSQLite::CloseConnection()
{
    std::lock_guard lock(CS);
    if (!FConn || !FConn->Connected())
        return;
    Notify(QStringLiteral("Disconnect [cid=%1]").arg(FConnectId.load()), ntInfo);
    FConn->Close();
    Notify(QStringLiteral("Disconnected [cid=%1]").arg(FConnectId.load()), ntInfo);
}

void TdmSQLite::Connect(const QString& ADBPath)
{
    StopPingWorker();
    std::lock_guard lock(CS);
    FDBPath = ADBPath;
    auto* sqlite = dynamic_cast<TSQLiteConnection*>(FConn.get());
    if (!sqlite || sqlite->FileName() != ADBPath) {
        // Another file or a server before: the new file replaces it.
        CloseConnection();
        FConn = std::make_unique<TSQLiteConnection>(ADBPath);
        sqlite = static_cast<TSQLiteConnection*>(FConn.get());
    }
    if (FSQLiteIgnoreAccents)
        sqlite->EnableAccentInsensitiveLike();
    FinishConnect(1, QString());
}

void TdmSQLite::FinishConnect(int attempt, const QString& mysqlDatabase)
{
    std::lock_guard lock(CS);
    try {
        if (!FConn->Connected())
            OpenConnection();
        if (!FConn->Connected())
            throw EDatabaseError(QStringLiteral("Database not connected(%1)").arg(attempt));
        if (IsMySQL())
            CreateMySQLDatabase(mysqlDatabase);
        CheckDatabaseVersion();
        FPingResult = true;
        std::lock_guard fields(FFieldsLock);
        FPingLastError.clear();
    } catch (const EDatabaseError& e) {
        FPingResult = false;
        ReportDatabaseError(e, QStringLiteral("Connect"));
    }
}

void TdmSQLite::Connect(const QString& AHost, const QString& AUser, const QString& APass, const QString& ADBName)
{
    StopPingWorker();
    {
        std::lock_guard lock(CS);
        FDBName = ADBName;
        const TMariaDBParams params{AHost, FMySQLPort.load(), AUser, APass};
        auto* server = dynamic_cast<TMariaDBConnection*>(FConn.get());
        if (!server || !(server->Params() == params)) {
            // Other credentials or another server: log in anew.
            CloseConnection();
            FConn = NewServerConnection(params);
        }
        FinishConnect(2, ADBName);
    }
    StartPingWorker();
}

bool TdmSQLite::TestConnect(const QString& AHost, const QString& AUser, const QString& APass,
                            const QString& ADBName, QString& Err)
{
    Q_UNUSED(ADBName);
    Err.clear();
    try {
        TMariaDBConnection test({AHost, FMySQLPort.load(), AUser, APass});
        test.Open();
        test.Close();
        return true;
    } catch (const std::exception& e) {
        Err = QString::fromUtf8(e.what());
        return false;
    }
}

void TdmSQLite::Disconnect()
{
    // The server check goes on: its next round finds the connection closed
    // and logs in again.
    std::lock_guard lock(CS);
    CloseConnection();
}

std::unique_ptr<TMariaDBConnection> TdmSQLite::NewServerConnection(const TMariaDBParams& params)
{
    auto conn = std::make_unique<TMariaDBConnection>(params);
    conn->SetLostHandler([this] { Notify(QStringLiteral("Lost [cid=%1]").arg(FConnectId.load()), ntInfo); });
    return conn;
}

void TdmSQLite::CreateMySQLDatabase(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    quoted = QLatin1Char('`') + quoted + QLatin1Char('`');
    FConn->Exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci")
                    .arg(quoted));
    FConn->Exec(QStringLiteral("USE %1").arg(quoted));
}

// ---- The server check ------------------------------------------------------

void TdmSQLite::StartPingWorker()
{
    std::lock_guard lock(FPingLock);
    if (FPingRunning)
        return;
    FPingStop = false;
    FPingRunning = true;
    // The first check is due 15 s after this start, however late the
    // worker begins to run.
    const uint64_t first = FClock.TickMs() + kPingIntervalMs;
    FPingThread = std::thread([this, first] { PingLoop(first); });
}

void TdmSQLite::StopPingWorker()
{
    {
        std::lock_guard lock(FPingLock);
        if (!FPingRunning)
            return;
        FPingStop = true;
    }
    FPingWake.notify_all();
    if (FPingThread.joinable())
        FPingThread.join();
    std::lock_guard lock(FPingLock);
    FPingRunning = false;
}

void TdmSQLite::PingLoop(uint64_t next)
{
    std::unique_lock lock(FPingLock);
    while (!FPingStop) {
        FPingWake.wait_for(lock, kPingPoll, [this] { return FPingStop; });
        if (FPingStop)
            break;
        const uint64_t now = FClock.TickMs();
        if (now < next)
            continue;
        // Every 15 s from this check on, however long it takes.
        next = now + kPingIntervalMs;
        lock.unlock();
        PingDatabase();
        lock.lock();
    }
}

void TdmSQLite::PingDatabase()
{
    bool failed = false;
    {
        std::lock_guard lock(CS);
        try {
            if (!FConn || !FConn->Connected())
                failed = true;
            else
                FConn->Query(QStringLiteral("SELECT ver FROM version"));
        } catch (const EDatabaseError& e) {
            failed = true;
            std::lock_guard fields(FFieldsLock);
            FPingLastError = e.Message();
        }
        if (!failed && FConn->Connected()) {
            FPingResult = true;
            return;
        }
        Notify(QStringLiteral("Ping failed; reconnecting [cid=%1]").arg(FConnectId.load()), ntInfo);
        FPingResult = false;
    }
    ConnectDatabase();
}

void TdmSQLite::ConnectDatabase()
{
    // The login runs without the lock: the other threads go on (skipping
    // their work while the database is unavailable) and never wait for it.
    std::unique_ptr<TMariaDBConnection> fresh;
    {
        std::lock_guard lock(CS);
        auto* server = dynamic_cast<TMariaDBConnection*>(FConn.get());
        if (!server)
            return;
        fresh = NewServerConnection(server->Params());
        CloseConnection();
        Notify(QStringLiteral("Connecting [cid=%1]").arg(FConnectId.load()), ntInfo);
    }
    try {
        fresh->Open();
    } catch (const EDatabaseError& e) {
        std::lock_guard lock(CS);
        ReportDatabaseError(e, QStringLiteral("ConnectDatabase"));
        std::lock_guard fields(FFieldsLock);
        FPingLastError = e.Message();
        return;
    }
    std::lock_guard lock(CS);
    FConn = std::move(fresh);
    ++FConnectId;
    Notify(QStringLiteral("Connected [cid=%1]").arg(FConnectId.load()), ntInfo);
    try {
        CreateMySQLDatabase(FDBName);
        CheckDatabaseVersion();
    } catch (const EDatabaseError& e) {
        ReportDatabaseError(e, QStringLiteral("ConnectDatabase"));
    }
}

} // namespace kelvoro
