#pragma once
// TdmSQLite and its global dmSQLite: the track database, in an SQLite file
// or in a database on a MariaDB/MySQL server. Per track file it keeps the
// additional track information (tags/db/track_params.cpp), a cache of tag
// texts and lengths (tag_cache.cpp), and named track libraries
// (libraries.cpp, library_query.cpp); maintenance.cpp and schema.cpp hold
// the housekeeping and the tables with their upgrades.
//
// Every operation reaches the database by one rule: nothing happens while
// the database is unavailable (PingResult false) or not connected; the work
// runs in a transaction (a save point when another one is running); a
// database error rolls it back, is reported once through OnError (an
// engine's error as "<message> (<code>/<label>)", a failure the module finds
// itself by its message alone) and goes no further, and the operation
// returns its failure value; an inner operation that fails makes the outer
// one fail and roll back as well. Other exceptions reach the caller.
//
// Track files are keyed by TrackKey (below).
//
// Threads: every public call may come from any thread; one re-entrant lock
// guards the connection and serves its waiters in turn (the tag cache only
// tries it and skips its work when another thread holds or waits for it). OnError is called on the thread of the failing
// operation with that lock held: a handler must not call back into the tag
// manager. On a server the connection is checked every 15 s on a worker of
// the module, which also logs in again after a failure: a caller's thread
// never waits for that login. The lock is taken inside the tag manager's lock,
// never the reverse.
#include "core/settings/shared/base_types.h"
#include "core/settings/shared/playlist_entry.h"
#include "core/threads/clock.h"
#include "tags/db/db_connection.h"
#include "tags/db/fair_mutex.h"
#include "tags/db/library_query.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvoro {

class TMariaDBConnection;
struct TMariaDBParams;

// The database key of a track file. On Linux it is the exact path: names
// that differ in letter case are different files, and a lower-cased key would
// make the clean-up judge every path with a capital letter missing and
// delete its data.
QString TrackKey(const QString& path);

// The parts of the tag cache: the tag texts and the length.
enum TCacheRec { crTag = 1, crLength = 2 };
Q_DECLARE_FLAGS(TCacheItem, TCacheRec)
Q_DECLARE_OPERATORS_FOR_FLAGS(TCacheItem)

using TLibrarySelectCallback = std::function<void(const TPlaylistEntry&)>;
// Progress of TracksCleanup in percent.
using TCleanupCallback = std::function<void(float APercent)>;

// One comparison of LibraryGetDuration's condition: a column of the cache
// ("T.<column>") or of the member table ("L.<column>"), an operator and a
// value, which is bound as a parameter.
struct TLibraryCondition {
    enum Op { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };
    QString Column;
    Op Compare = Equal;
    TDbValue Value;
};

class TdmSQLite : public QObject {
    Q_OBJECT

public:
    explicit TdmSQLite(QObject* AOwner = nullptr, TClock& clock = SystemClock());
    // Ends the server check (waiting for a login in progress) and closes
    // the connection.
    ~TdmSQLite() override;

    // ---- Connection --------------------------------------------------------

    // Opens the SQLite file (created when missing) and brings its tables to
    // the current version. A second call with the same file keeps the open
    // connection; with another file (or after a server) it closes the old
    // one and opens the new. A failure is reported ("Connect") and leaves
    // PingResult false.
    void Connect(const QString& ADBPath);
    // The same for the database ADBName on a server (MySQLPort), created
    // when missing; starts the 15 s check.
    void Connect(const QString& AHost, const QString& AUser, const QString& APass, const QString& ADBName);
    // Tries a login with these credentials: true when it worked; else Err
    // says why. ADBName is not used.
    bool TestConnect(const QString& AHost, const QString& AUser, const QString& APass, const QString& ADBName,
                     QString& Err);
    // Closes the connection. On a server the 15 s check goes on and logs in
    // again.
    void Disconnect();

    TErrorNotificationEvent OnError() const { return FOnError.load(); }
    void SetOnError(TErrorNotificationEvent handler) { FOnError = handler; }
    bool PingResult() const { return FPingResult.load(); }
    QString PingLastError() const;
    int ConnectId() const { return FConnectId.load(); }
    QString UserDir() const;
    void SetUserDir(const QString& dir);
    bool SkipCacheValidation() const { return FSkipCacheValidation.load(); }
    void SetSkipCacheValidation(bool v) { FSkipCacheValidation = v; }
    bool SQLiteIgnoreAccents() const { return FSQLiteIgnoreAccents.load(); }
    void SetSQLiteIgnoreAccents(bool v) { FSQLiteIgnoreAccents = v; }
    // The server's port (3306 unless set before Connect).
    unsigned MySQLPort() const { return FMySQLPort.load(); }
    void SetMySQLPort(unsigned port) { FMySQLPort = port; }
    bool IsMySQL() const;

    // ---- Track parameters ----------------------------------------------------

    // The id of the file's row; -1 when there is none (and ACreateIfNotExists
    // is false); 0 when the database is unavailable or failed.
    std::int64_t GetTrackId(const QString& AFN, bool ACreateIfNotExists);
    QString GetTrackFN(std::int64_t AId);
    // Stores the additional information of an existing row; true when
    // exactly one row was written.
    bool SetTrackParams(std::int64_t ATrackId, const TPlaylistEntry& T);
    // Reads the row's stored information into T when it holds any (AValid).
    bool GetTrackParams(std::int64_t ATrackId, TPlaylistEntry& T, bool& AValid);
    // Marks the file's information as removed; its row and id stay.
    bool DelTrackParams(const QString& FN);
    // The file's row and its library memberships follow a rename.
    void RenameTrack(const QString& FN, const QString& NewFN);
    // The stored information (not the memberships or the cache) is copied.
    void CopyTrack(const QString& FN, const QString& NewFN);

    // ---- Tag cache -----------------------------------------------------------

    // The parts of the cache that are current for the file, filled into T.
    // TrackID -1: looked up by name. Gives nothing, without waiting, while
    // another thread holds the lock.
    TCacheItem CacheGet(const QString& FN, std::int64_t TrackID, TPlaylistEntry& T);
    // Stores exactly one part ([crTag], or [crLength] with a positive
    // Duration) with the file's current write time; creates the track row
    // when TrackId is -1. Stores nothing while another thread holds the lock.
    void CacheSet(const QString& FN, std::int64_t TrackId, const TPlaylistEntry& T, TCacheItem Item);
    void CachePurge();

    // ---- Track libraries -----------------------------------------------------

    bool LibraryCreate(const QString& AName, int& AId);
    bool LibraryRename(int AId, const QString& ANewName);
    bool LibraryDelete(int AId);
    void LibraryGetList(QList<TLibraryListItem>& ALibraryList);
    // The first library whose name equals AName ignoring case; -1 when none.
    int LibraryGetIdByName(const QString& AName);
    bool LibraryAddTrack(int ALibraryId, std::int64_t ATrackId, const QString& AFN);
    bool LibraryDeleteTrack(int ALibraryId, std::int64_t ATrack);
    bool LibraryDeleteTracks(int ALibraryId, const QList<std::int64_t>& ATracks);
    bool LibraryClear(int ALibraryId);
    bool LibrarySelect(int ALibraryId, QList<TLibraryTrack>& AList);
    bool LibrarySelect(int ALibraryId, const TLibrarySelectCallback& ACallback);
    // Every track of the database; empty when it is unavailable.
    QList<TLibraryTrack> LibrarySelectAllTracks();
    // A temporary id table of the connection, empty afterwards. Table names
    // are plain identifiers (letters, digits, "_") and none of the module's
    // own tables (IsModuleTable); any other name fails.
    bool LibraryCreateTempTable(const QString& AName);
    bool LibraryTempTableInsert(const QString& ATable, const QList<TLibraryTrack>& AValues);
    // The sum of the cached lengths of the library's members that meet every
    // condition (ms); -1 for library -1 or when unavailable.
    std::int64_t LibraryGetDuration(int ALibraryId, const QList<TLibraryCondition>& ACondition = {});
    // How many tracks of the table (a temporary table or a member table)
    // have a cache row.
    int LibraryCheckCache(const QString& ATable);
    // The library modification record's value; 0 without one, -1 when it
    // cannot be read.
    std::int64_t LibraryGetLastModified();

    // ---- Library query -------------------------------------------------------

    // The search of AParams as a statement to give to LibrarySelect.
    TLibraryQuery LibraryBuildQuery(const TLibraryBuildQueryParams& AParams);
    // Runs the search: its tracks into AList, the sum of their playable
    // lengths into ATotalLen. When the search fails part-way, AList holds
    // the tracks read before the failure.
    bool LibrarySelect(const TLibraryQuery& AQuery, QList<TLibraryTrack>& AList,
                       const TLibraryBuildQueryParams& AParams, std::int64_t& ATotalLen);

    // ---- Maintenance ---------------------------------------------------------

    // Removes the tracks whose file is missing (from the tracks, the cache and
    // the library ALibraryId); the number of missing files.
    int TracksCleanup(const TCleanupCallback& CB, int ALibraryId);
    // Compacts, analyses and checks the SQLite file; true when it is sound.
    // The connection is opened again afterwards; when that fails OnError says
    // why.
    bool DatabaseCheck();
    bool DatabaseBackup(const QString& ADestFilename);
    // Replaces the open database by the file's content, then brings it to
    // the current version.
    bool DatabaseRestore(const QString& ASrcFilename);
    QString CheckDBParams();
    // Raises EDatabaseError on a server.
    QString GetSQLiteVersion();

signals:
    // Sent on the main thread 100 ms after a change of the libraries (the
    // changes in that time share the signal; the next one starts another).
    void LibraryChanged();

private:
    friend class TdmSQLiteSchema;

    // The operation rule: false when the operation did not run to its end.
    bool ExecInTransaction(const std::function<void()>& op, const char* label);
    // Runs op in a (nested) transaction under the lock; a database error is
    // rolled back and reported with label. Inside another transaction the
    // error is passed on (marked as reported) so that the outer work fails.
    bool RunTransaction(const std::function<void()>& op, const QString& label);
    void ReportDatabaseError(const EDatabaseError& e, const QString& label);
    void Notify(const QString& text, TErrorNotificationEventType type);
    void NotifyLibraryChange();

    // The rest of both Connects: open FConn when it is closed, make the
    // server's database, bring the tables to the current version.
    void FinishConnect(int attempt, const QString& mysqlDatabase);
    std::unique_ptr<TMariaDBConnection> NewServerConnection(const TMariaDBParams& params);
    // Opens FConn (under the lock), with the connection notices.
    void OpenConnection();
    void CloseConnection();
    void CreateMySQLDatabase(const QString& name);
    void CheckDatabaseVersion();
    void UpgradeDatabase(int version);
    // On a server: gives the file-name key the exact comparison.
    void MakeFileNamesExact();
    bool TableExists(const QString& name);
    void WriteVersion(int version);

    std::int64_t FindTrackId(const QString& fileName, bool create);
    QString InsertIgnore() const;

    // The server check.
    void StartPingWorker();
    void StopPingWorker();
    // Checks every 15 s, the first time at next (a tick count).
    void PingLoop(uint64_t next);
    void PingDatabase();
    void ConnectDatabase();

    TClock& FClock;
    mutable TFairRecursiveMutex CS;
    std::unique_ptr<TDbConnection> FConn;
    std::atomic<int> FConnectId{0};
    std::atomic<TErrorNotificationEvent> FOnError{nullptr};
    QString FDBName;
    QString FDBPath;
    std::atomic<bool> FPingResult{false};
    QString FPingLastError;
    QString FUserDir;
    std::atomic<bool> FSkipCacheValidation{false};
    std::atomic<bool> FSQLiteIgnoreAccents{false};
    std::atomic<unsigned> FMySQLPort{3306};
    mutable std::mutex FFieldsLock; // FPingLastError, FUserDir

    QTimer tmrLibraryChange;

    std::mutex FPingLock;
    std::condition_variable FPingWake;
    bool FPingStop = false;
    bool FPingRunning = false;
    std::thread FPingThread;
};

// The module of the program; empty until an owner creates one.
extern TdmSQLite* dmSQLite;

} // namespace kelvoro
