#pragma once
// TSQLiteConnection: the track database in an SQLite file, through the
// SQLite C API. The file is opened with write-ahead logging, synchronous
// NORMAL, normal locking, a 10 s busy wait and 4096-byte pages (for a new
// file); the connection carries the "NOCASEACC" collation, LCASE (Unicode
// lower case) and, when asked, the accent-insensitive two-argument like
// (tags/db/icu_text.h).
//
// A file that is not a database is reported as such on Open and is never
// written to.
#include "tags/db/db_connection.h"

#include <memory>

struct sqlite3;

namespace kelvoro {

class TIcuCollator;

class TSQLiteConnection : public TDbConnection {
public:
    explicit TSQLiteConnection(const QString& fileName);
    ~TSQLiteConnection() override;

    const QString& FileName() const { return FFileName; }
    // Installs the two-argument like on this and every later Open; it stays
    // installed (switching it off again is not supported).
    void EnableAccentInsensitiveLike();

    TDbEngine Engine() const override { return TDbEngine::SQLite; }
    void Open() override;
    void Close() override;
    bool Connected() const override { return FDb != nullptr; }

    // The open handle, for the online backup; nullptr when closed.
    sqlite3* Handle() const { return FDb; }

    // Raises the engine's current error of db.
    [[noreturn]] static void RaiseError(sqlite3* db, int rc);

protected:
    std::int64_t Run(const QString& sql, const TDbParams& params, TDbResult* result) override;

private:
    void RegisterFunctions();

    QString FFileName;
    sqlite3* FDb = nullptr;
    bool FLikeEnabled = false;
    std::unique_ptr<TIcuCollator> FNoCaseAcc;
    std::unique_ptr<TIcuCollator> FLikeCollator;
};

} // namespace kelvoro
