// Housekeeping of the track database: removing tracks whose files are gone,
// checking, backing up and restoring the SQLite file, and its settings.
#include "tags/db/dm_sqlite.h"

#include "core/base/message_box.h"
#include "tags/db/sqlite_connection.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace kelvoro {

namespace {

// Copies the main database of from into to, page by page; raises on failure.
void CopyDatabase(sqlite3* to, sqlite3* from)
{
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    // A failed start is recorded on the destination handle, so the reason is read from to and not
    // from from.
    if (!backup)
        TSQLiteConnection::RaiseError(to, sqlite3_errcode(to));
    // With -1 all remaining pages are copied in one call, which leaves SQLITE_DONE as the one good
    // result. SQLITE_BUSY and SQLITE_LOCKED are not retried; they are raised like other errors.
    const int step = sqlite3_backup_step(backup, -1);
    // The backup object is released before the result is looked at, so that a failed copy gives it
    // back too.
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
        // The error is the source's when it could not be read.
        sqlite3* failing = sqlite3_errcode(to) != SQLITE_OK ? to : from;
        TSQLiteConnection::RaiseError(failing, step);
    }
}

// Owns a plain SQLite handle for the length of one copy and closes it when an exception leaves the
// block as well. It cannot be copied, since two owners would close the same handle twice.
struct TSQLiteHandle {
    sqlite3* db = nullptr;
    TSQLiteHandle(const QString& fileName, int flags)
    {
        const int rc = sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite can return a handle even when opening fails; it holds the detailed message
            // and still has to be closed. The text is copied first because the close frees it. The
            // destructor does not run for a constructor that throws, so the close must happen
            // here.
            const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_close(db);
            db = nullptr;
            throw EDatabaseError(QStringLiteral("%1: %2").arg(fileName, message), rc);
        }
    }
    ~TSQLiteHandle() { sqlite3_close_v2(db); }
    TSQLiteHandle(const TSQLiteHandle&) = delete;
    TSQLiteHandle& operator=(const TSQLiteHandle&) = delete;
};

} // namespace

// Collects the ids of the tracks whose file is gone, puts them in a temporary table and lets three
// DELETE statements read them from there. Of the library tables only the one of ALibraryId is
// touched. CB runs on the calling thread, during the scan with CS held.
int TdmSQLite::TracksCleanup(const TCleanupCallback& CB, int ALibraryId)
{
    int count = 0;
    if (!FPingResult)
        return 0;
    {
        std::lock_guard lock(CS);
        if (FConn && FConn->Connected()) {
            // The three deletions belong together: a track gone from tracks2 must not leave its
            // rows in taginfo or in the library table.
            const bool done = RunTransaction(
                [&] {
                    const QString table = QStringLiteral("cleanup_table");
                    if (!LibraryCreateTempTable(table))
                        throw EDatabaseError(QStringLiteral("Database not connected"));
                    const TDbResult r = FConn->Query(QStringLiteral("SELECT fn, track_id FROM tracks2"));
                    QList<TLibraryTrack> missing;
                    const size_t rows = r.Rows.size();
                    for (size_t i = 0; i < rows; ++i) {
                        if (!QFileInfo::exists(r.Rows[i][0].AsString())) {
                            missing.append({r.Rows[i][1].AsInt64Def(0), QString()});
                            ++count;
                        }
                        // The scan takes up the range from 0 to just under 75: with 4 rows CB gets
                        // 0, 18.75, 37.5 and 56.25. An empty table skips the loop, so there is no
                        // division by zero.
                        if (CB)
                            CB(float(double(i) / double(rows) * 75.0));
                    }
                    LibraryTempTableInsert(table, missing);
                    FConn->Exec(QStringLiteral(
                        "DELETE FROM tracks2 WHERE track_id IN (SELECT t.track_id FROM cleanup_table t)"));
                    FConn->Exec(QStringLiteral(
                        "DELETE FROM taginfo WHERE track_id IN (SELECT t.track_id FROM cleanup_table t)"));
                    FConn->Exec(QStringLiteral(
                        "DELETE FROM library_%1 WHERE track_id IN (SELECT t.track_id FROM cleanup_table t)")
                                    .arg(ALibraryId));
                },
                QStringLiteral("Cleanup"));
            // A server compacts its tables itself; only the file is vacuumed.
            if (done && !IsMySQL()) {
                // SQLite refuses VACUUM inside a transaction, so it waits until RunTransaction has
                // returned. Its failure is reported but does not undo the cleanup.
                try {
                    FConn->Exec(QStringLiteral("VACUUM"));
                } catch (const EDatabaseError& e) {
                    ReportDatabaseError(e, QStringLiteral("Cleanup"));
                }
            }
        }
    }
    // CS has been released by now, so neither this last call nor the notification runs under this
    // method's lock. Both also happen when there was no connection; 101 lies outside the scan's
    // range and marks the end.
    if (CB)
        CB(101);
    NotifyLibraryChange();
    return count;
}

// Compacts and checks the file through a connection of its own, then reopens the module's
// connection whatever the outcome. The result is true only when each statement ran and the
// integrity check answered with the single row "ok".
bool TdmSQLite::DatabaseCheck()
{
    std::lock_guard lock(CS);
    // VACUUM needs the file to itself, so the module's own connection must not hold it.
    CloseConnection();
    bool sound = false;
    try {
        if (FDBPath.isEmpty())
            throw EDatabaseError(QStringLiteral("No database file"));
        TSQLiteConnection check(FDBPath);
        check.Open();
        check.Exec(QStringLiteral("VACUUM"));
        check.Exec(QStringLiteral("ANALYZE"));
        const TDbResult r = check.Query(QStringLiteral("PRAGMA integrity_check"));
        sound = r.Rows.size() == 1 && r.Rows[0][0].AsString() == QLatin1String("ok");
    } catch (const EDatabaseError& e) {
        MyMessageBox(QStringLiteral("Unable to optimize database. Please ensure that all programs using the database "
                                    "are closed. Error: %1 (%2)")
                         .arg(e.Message(), QStringLiteral("EDatabaseError")),
                     QStringLiteral("Error"), MB_ICONWARNING);
    }
    // The module goes on with the database: a closed connection would make
    // every later operation do nothing without a word.
    if (FConn) {
        try {
            OpenConnection();
            if (IsMySQL())
                CreateMySQLDatabase(FDBName);
            // CheckDatabaseVersion locks CS again on this thread, which works only as long as CS
            // is a recursive mutex.
            CheckDatabaseVersion();
        } catch (const EDatabaseError& e) {
            FPingResult = false;
            ReportDatabaseError(e, QStringLiteral("DatabaseCheck"));
        }
    }
    return sound;
}

bool TdmSQLite::DatabaseBackup(const QString& ADestFilename)
{
    std::lock_guard lock(CS);
    if (FDBPath.isEmpty())
        return false;
    try {
        TSQLiteHandle dest(ADestFilename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // The cast gives null for a server connection and for no connection at all; both then take
        // the branch that opens the file by its path.
        auto* open = dynamic_cast<TSQLiteConnection*>(FConn.get());
        if (open && open->Connected() && open->FileName() == FDBPath) {
            CopyDatabase(dest.db, open->Handle());
        } else {
            // Opened without SQLITE_OPEN_CREATE, a database file that does not exist is an error
            // instead of an empty backup.
            TSQLiteHandle source(FDBPath, SQLITE_OPEN_READONLY);
            CopyDatabase(dest.db, source.db);
        }
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

bool TdmSQLite::DatabaseRestore(const QString& ASrcFilename)
{
    std::lock_guard lock(CS);
    if (FDBPath.isEmpty())
        return false;
    try {
        // Read-only and without SQLITE_OPEN_CREATE: a wrong file name fails here, before the
        // database is touched, and does not produce an empty file to restore from.
        TSQLiteHandle source(ASrcFilename, SQLITE_OPEN_READONLY);
        auto* open = dynamic_cast<TSQLiteConnection*>(FConn.get());
        if (open && open->Connected() && open->FileName() == FDBPath) {
            CopyDatabase(open->Handle(), source.db);
            // A backup of an older version gets the current tables.
            CheckDatabaseVersion();
        } else {
            TSQLiteHandle dest(FDBPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            CopyDatabase(dest.db, source.db);
        }
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

// Gives one line per setting, such as "page_size=4096" followed by CR LF. A setting without a
// result row keeps its prefix with nothing after it; an error drops the lines gathered so far.
QString TdmSQLite::CheckDBParams()
{
    std::lock_guard lock(CS);
    if (!FConn || !FConn->Connected())
        return QString();
    static const std::pair<const char*, const char*> pragmas[] = {
        {"read_uncommitted", "read_uncommitted="}, {"synchronous", "synchronous="}, {"locking_mode", "locking_mode="},
        {"journal_mode", "journal="},              {"page_size", "page_size="},     {"encoding", "encoding="},
        {"auto_vacuum", "auto_vacuum="},           {"busy_timeout", "busy_timeout="}};
    QString lines;
    try {
        for (const auto& [pragma, prefix] : pragmas) {
            const TDbResult r = FConn->Query(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)));
            lines += QLatin1String(prefix) + (r.Empty() ? QString() : r.Rows[0][0].AsString()) +
                     QStringLiteral("\r\n");
        }
    } catch (const EDatabaseError& e) {
        ReportDatabaseError(e, QStringLiteral("CheckDBParams"));
        return QString();
    }
    return lines;
}

QString TdmSQLite::GetSQLiteVersion()
{
    // Unlike CheckDBParams, this method throws without a connection, and a failing query goes to
    // the caller unreported.
    std::lock_guard lock(CS);
    if (!FConn || !FConn->Connected())
        throw EDatabaseError(QStringLiteral("Database not connected"));
    const TDbResult r = FConn->Query(QStringLiteral("SELECT sqlite_version() as V;"));
    return r.Empty() ? QString() : r.Value(0, QStringLiteral("V")).AsString();
}

} // namespace kelvoro
