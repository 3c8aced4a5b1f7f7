// The track database with 100,000 tracks on both engines, side by side: an
// SQLite file in a temporary folder and a database on the MariaDB server of
// scripts/test-services (left out, and said so, when that server is not
// running). Per engine: filling the database (track row, parameters, cached
// tags and a library membership per track, each its own operation as a
// playlist load makes them), GetTrackId and CacheGet of known tracks, the
// query builder's search over all libraries, and the clean-up of 100,000
// tracks of which 10,000 files are gone.
//
// The fill rate is measured over the first 1,000 tracks: on a server that
// makes every commit durable, five commits per track come to a few dozen
// tracks per second, and the other 99,000 would take most of an hour. They
// are loaded in bulk (one transaction on a second connection) with the same
// rows those operations write; everything after the fill runs through the
// module on all 100,000 tracks.
#include "tags/db/dm_sqlite.h"
#include "tags/db/mariadb_connection.h"
#include "tags/db/sqlite_connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

using namespace kelvoro;

namespace {

constexpr int kTracks = 100000;
constexpr int kMeasuredFill = 1000;
constexpr int kLibraries = 10;
constexpr int kLookups = 20000;

// The results of one engine. ran tells that the server or file answered, bulkOk that the bulk rows
// were found under the expected ids; figures measured after a failed step stay 0.
struct Figures {
    double insertPerS = 0;
    double getTrackIdPerS = 0;
    double cacheGetPerS = 0;
    double searchMs = 0;
    int searchRows = 0;
    double cleanupS = 0;
    int cleanupMissing = 0;
    bool ran = false;
    bool bulkOk = false;
};

// Derives every field from i alone, so the single operations, the bulk load and both engines get
// the same data. Track 1000 has Artist 23, the tags rock and pop, a CueIn of 1000 and a Duration
// of 181000.
TPlaylistEntry BenchEntry(int i)
{
    TPlaylistEntry e;
    e.PlayCount = i;
    e.CueIn = i % 5000;
    e.TagsList = (i % 3) ? QStringLiteral("rock\tpop") : QStringLiteral("jazz");
    e.Artist = QStringLiteral("Artist %1").arg(i % 977);
    e.Title = QStringLiteral("Title %1").arg(i);
    e.Duration = 180000 + i % 60000;
    return e;
}

// Writes the rows of tracks [from, kTracks) the way the operations of the
// fill do (track ids from + 1 on), in batches of multi-row statements.
void BulkFill(TDbConnection& c, const QStringList& names, int from, const QList<int>& libraries)
{
    // Bounds the size of a statement: 500 tracks bind 2500 parameters in tracks2 and 2000 in
    // taginfo. From track 1000 on, the 99,000 tracks take 198 batches.
    constexpr int kBatch = 500;
    // One transaction spans all batches, so there is a single commit however many statements run.
    c.Begin();
    for (int start = from; start < kTracks; start += kBatch) {
        const int end = std::min(kTracks, start + kBatch);
        QStringList tracks, tags;
        TDbParams trackParams, tagParams;
        QList<QStringList> members(libraries.size());
        QList<TDbParams> memberParams(libraries.size());
        for (int i = start; i < end; ++i) {
            const TPlaylistEntry e = BenchEntry(i);
            const QString n = QString::number(i);
            // The track number is part of each placeholder's name, which keeps the names of one
            // statement's many rows distinct: track 1000 uses :i1000, :f1000 and so on.
            tracks << QStringLiteral("(:i%1, :f%1, 1, :p%1, :c%1, :t%1)").arg(n);
            // Ids are one above the index, as tracks inserted in order into an empty table get
            // them. Measure checks this afterwards.
            trackParams.Bind(QStringLiteral("i") + n, std::int64_t(i + 1))
                .Bind(QStringLiteral("f") + n, names[i])
                .Bind(QStringLiteral("p") + n, std::int64_t(e.PlayCount))
                .Bind(QStringLiteral("c") + n, std::int64_t(e.CueIn))
                .Bind(QStringLiteral("t") + n, e.TagsList);
            tags << QStringLiteral("(:i%1, 0, :a%1, :t%1, :l%1, 0)").arg(n);
            tagParams.Bind(QStringLiteral("i") + n, std::int64_t(i + 1))
                .Bind(QStringLiteral("a") + n, e.Artist)
                .Bind(QStringLiteral("t") + n, e.Title)
                .Bind(QStringLiteral("l") + n, std::int64_t(e.Duration));
            // The same rule as in the measured fill: track 1234 goes to libraries[4].
            const int l = i % int(libraries.size());
            members[l] << QStringLiteral("(:i%1, :f%1)").arg(n);
            memberParams[l].Bind(QStringLiteral("i") + n, std::int64_t(i + 1)).Bind(QStringLiteral("f") + n, names[i]);
        }
        c.Exec(QStringLiteral("INSERT INTO tracks2 (track_id, fn, valid, playcount, cuein, tagslist) VALUES ") +
                   tracks.join(QLatin1Char(',')),
               trackParams);
        c.Exec(QStringLiteral("INSERT INTO taginfo (track_id, modified_tag, artist, title, length, modified_len) "
                              "VALUES ") +
                   tags.join(QLatin1Char(',')),
               tagParams);
        for (int l = 0; l < libraries.size(); ++l) {
            // An INSERT without any row would be a syntax error, so a library that got no track in
            // this batch is skipped.
            if (!members[l].isEmpty())
                c.Exec(QStringLiteral("INSERT INTO library_%1 (track_id, fn) VALUES ").arg(libraries[l]) +
                           members[l].join(QLatin1Char(',')),
                       memberParams[l]);
        }
    }
    c.Commit();
}

void Fail(void*, const QString& text, TErrorNotificationEventType type)
{
    // Only errors are printed; other notifications are dropped, so they do not mix with the
    // figures.
    if (type == ntError)
        std::fprintf(stderr, "database error: %s\n", qPrintable(text));
}

// Runs every stage on one engine in a fixed order, as each builds on the rows left by the one
// before: libraries, measured fill, bulk load, lookups, search, clean-up. It needs an empty
// database, because the check after the bulk load expects track ids to start at 1. bulk opens a
// second connection to the same database.
Figures Measure(TdmSQLite& db, const QString& folder, const std::function<std::unique_ptr<TDbConnection>()>& bulk)
{
    Figures f;
    // An engine that does not answer returns with ran false, which main shows as not run.
    if (!db.PingResult())
        return f;
    f.ran = true;
    db.SetSkipCacheValidation(true);
    QList<int> libraries;
    for (int i = 0; i < kLibraries; ++i) {
        int id = 0;
        db.LibraryCreate(QStringLiteral("Library %1").arg(i), id);
        libraries << id;
    }
    QStringList names;
    names.reserve(kTracks);
    // Spreads the files over 100 subfolders: track 1234 is "34/Artist 257 - Title 1234.mp3" below
    // folder. The names are built before the timer starts, and the files do not exist until
    // shortly before the clean-up.
    for (int i = 0; i < kTracks; ++i)
        names << QStringLiteral("%1/%2/Artist %3 - Title %4.mp3").arg(folder).arg(i % 100).arg(i % 977).arg(i);

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kMeasuredFill; ++i) {
        const TPlaylistEntry e = BenchEntry(i);
        // With true an unknown name gets a new row; the lookups further down pass false.
        const std::int64_t id = db.GetTrackId(names[i], true);
        db.SetTrackParams(id, e);
        // Tags and length are stored by two calls, while BulkFill writes both in one taginfo row.
        db.CacheSet(names[i], id, e, crTag);
        db.CacheSet(names[i], id, e, crLength);
        db.LibraryAddTrack(libraries[i % kLibraries], id, names[i]);
    }
    f.insertPerS = kMeasuredFill / (double(timer.nsecsElapsed()) / 1e9);
    try {
        // Opened only after the fill has been timed. It goes out of scope at the end of the try
        // block, so the second connection is gone before the lookups run.
        std::unique_ptr<TDbConnection> second = bulk();
        BulkFill(*second, names, kMeasuredFill, libraries);
    } catch (const EDatabaseError& e) {
        std::fprintf(stderr, "bulk fill failed: %s\n", e.what());
        return f;
    }
    // Index 99,999 must have id 100,000 and index 999 id 1000. If the operations had left gaps or
    // started elsewhere, the i + 1 of BulkFill would not continue their ids and the later figures
    // would rest on wrong rows.
    f.bulkOk = db.GetTrackId(names[kTracks - 1], false) == kTracks &&
               db.GetTrackId(names[kMeasuredFill - 1], false) == kMeasuredFill;
    if (!f.bulkOk) {
        std::fprintf(stderr, "the bulk rows do not follow the rows of the operations\n");
        return f;
    }

    // The fixed seed gives both engines the same sequence of tracks. The CacheGet loop carries on
    // with the generator, so it picks other tracks than the GetTrackId loop.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, kTracks - 1);
    timer.restart();
    for (int i = 0; i < kLookups; ++i)
        db.GetTrackId(names[pick(random)], false);
    f.getTrackIdPerS = kLookups / (double(timer.nsecsElapsed()) / 1e9);
    timer.restart();
    for (int i = 0; i < kLookups; ++i) {
        // A fresh entry per call, so nothing from the previous track is left in it.
        TPlaylistEntry read;
        db.CacheGet(names[pick(random)], -1, read);
    }
    f.cacheGetPerS = kLookups / (double(timer.nsecsElapsed()) / 1e9);

    TLibraryBuildQueryParams p;
    p.LibraryId = -2;
    p.Artist = QStringLiteral("artist 97");
    // BenchEntry gives this tag to the tracks whose number is no multiple of 3, about two thirds
    // of them.
    p.TagsString = QStringLiteral("rock");
    const int runs = 5;
    timer.restart();
    for (int i = 0; i < runs; ++i) {
        QList<TLibraryTrack> found;
        std::int64_t total = 0;
        // Building the query is timed along with running it.
        db.LibrarySelect(db.LibraryBuildQuery(p), found, p, total);
        f.searchRows = int(found.size());
    }
    // The mean of the runs: 100 ms for all five gives 20 ms.
    f.searchMs = double(timer.nsecsElapsed()) / 1e6 / runs;

    // The files of 90% of the tracks exist.
    for (int i = 0; i < 100; ++i)
        QDir().mkpath(QStringLiteral("%1/%2").arg(folder).arg(i));
    for (int i = 0; i < kTracks; ++i) {
        // Skipping each tenth track leaves 10,000 files out. With ten libraries, those are exactly
        // the tracks that the fill put into libraries[0], the one handed to TracksCleanup.
        if (i % 10 != 0) {
            QFile file(names[i]);
            file.open(QIODevice::WriteOnly);
        }
    }
    // Restarted here so that creating 90,000 files is not counted as clean-up time.
    timer.restart();
    f.cleanupMissing = db.TracksCleanup({}, libraries[0]);
    f.cleanupS = double(timer.nsecsElapsed()) / 1e9;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    Figures sqlite;
    {
        // The block ends the SQLite database object before the server's turn begins, so the two
        // engines are never open together.
        TdmSQLite db;
        db.SetOnError(&Fail);
        const QString file = dir.filePath(QStringLiteral("bench.db"));
        db.Connect(file);
        sqlite = Measure(db, dir.filePath(QStringLiteral("sqlite")), [&] {
            auto c = std::make_unique<TSQLiteConnection>(file);
            c->Open();
            return std::unique_ptr<TDbConnection>(std::move(c));
        });
    }

    Figures server;
    QFile credentials(QStringLiteral("/tmp/kelvoro-services/mariadb/credentials"));
    QString user, password;
    // Stays 0 when the file cannot be opened or has no valid port line, and 0 leaves the MariaDB
    // part out.
    unsigned port = 0;
    if (credentials.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : credentials.readAll().split('\n')) {
            if (line.startsWith("user="))
                user = QString::fromUtf8(line.mid(5));
            else if (line.startsWith("password="))
                password = QString::fromUtf8(line.mid(9));
            else if (line.startsWith("port="))
                port = line.mid(5).toUInt();
        }
    }
    // The process id in the name keeps two runs on the same server apart and gives each an empty
    // database.
    const QString dbName = QStringLiteral("kvbench_%1").arg(QCoreApplication::applicationPid());
    if (port != 0) {
        TdmSQLite db;
        db.SetOnError(&Fail);
        db.SetMySQLPort(port);
        db.Connect(QStringLiteral("127.0.0.1"), user, password, dbName);
        server = Measure(db, dir.filePath(QStringLiteral("server")), [&] {
            auto c = std::make_unique<TMariaDBConnection>(TMariaDBParams{QStringLiteral("127.0.0.1"), port, user, password});
            c->Open();
            // The connection parameters name no database, so the bulk connection has to select the
            // one that db uses before BulkFill runs.
            c->Exec(QStringLiteral("USE `%1`").arg(dbName));
            return std::unique_ptr<TDbConnection>(std::move(c));
        });
        // The server outlives this process, unlike the temporary folder with the SQLite file, so
        // the database is dropped explicitly. A failure here is ignored, as the figures are
        // already taken.
        try {
            TMariaDBConnection admin({QStringLiteral("127.0.0.1"), port, user, password});
            admin.Open();
            admin.Exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(dbName));
        } catch (const EDatabaseError&) {
        }
    }

    std::printf("track database, %d tracks, %d libraries          SQLite       MariaDB\n", kTracks, kLibraries);
    // b goes through a string so that "not run" can stand in its column. The temporary QString
    // lives until printf returns, which keeps its characters valid.
    const auto row = [&](const char* what, double a, double b, const char* unit) {
        std::printf("  %-44s %10.1f  %12s %s\n", what, a,
                    server.ran ? qPrintable(QString::number(b, 'f', 1)) : "not run", unit);
    };
    row("fill (row, parameters, cache, membership)*", sqlite.insertPerS, server.insertPerS, "tracks/s");
    row("GetTrackId of a known track", sqlite.getTrackIdPerS, server.getTrackIdPerS, "calls/s");
    row("CacheGet of a known track", sqlite.cacheGetPerS, server.cacheGetPerS, "calls/s");
    row("search over all libraries (artist, tag)", sqlite.searchMs, server.searchMs, "ms");
    row("clean-up of 100,000 tracks", sqlite.cleanupS, server.cleanupS, "s");
    std::printf("  search rows: %d / %d; missing files found: %d / %d\n", sqlite.searchRows, server.searchRows,
                sqlite.cleanupMissing, server.cleanupMissing);
    std::printf("  * measured over the first %d tracks; the rest loaded in bulk\n", kMeasuredFill);
    if (!server.ran)
        std::printf("  MariaDB left out: its server is not running (scripts/test-services start mariadb)\n");
    // && binds tighter than ?:, so the whole condition chooses between 0 and 1. SQLite must have
    // run and passed the check of its bulk rows; MariaDB may be absent, but if it ran it must have
    // passed too.
    return sqlite.ran && sqlite.bulkOk && (!server.ran || server.bulkOk) ? 0 : 1;
}
