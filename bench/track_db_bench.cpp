// The track database with 100,000 tracks on both engines, side by side: an
// SQLite file in a temporary folder and a database on the MariaDB server of
// scripts/test-services (left out, and said so, when that server is not
// running). Per engine: filling the database (track row, parameters, cached
// tags and a library membership per track, each its own operation as a
// playlist load makes them), GetTrackId and CacheGet of known tracks, the
// query builder's search over all libraries, and the clean-up of 100,000
// tracks of which 10,000 files are gone.
#include "tags/db/dm_sqlite.h"
#include "tags/db/mariadb_connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

using namespace kelvoro;

namespace {

constexpr int kTracks = 100000;
constexpr int kLibraries = 10;
constexpr int kLookups = 20000;

struct Figures {
    double insertPerS = 0;
    double getTrackIdPerS = 0;
    double cacheGetPerS = 0;
    double searchMs = 0;
    int searchRows = 0;
    double cleanupS = 0;
    int cleanupMissing = 0;
    bool ran = false;
};

void Fail(void*, const QString& text, TErrorNotificationEventType type)
{
    if (type == ntError)
        std::fprintf(stderr, "database error: %s\n", qPrintable(text));
}

Figures Measure(TdmSQLite& db, const QString& folder)
{
    Figures f;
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
    for (int i = 0; i < kTracks; ++i)
        names << QStringLiteral("%1/%2/Artist %3 - Title %4.mp3").arg(folder).arg(i % 100).arg(i % 977).arg(i);

    QElapsedTimer timer;
    timer.start();
    TPlaylistEntry e;
    for (int i = 0; i < kTracks; ++i) {
        const std::int64_t id = db.GetTrackId(names[i], true);
        e.PlayCount = i;
        e.CueIn = i % 5000;
        e.TagsList = (i % 3) ? QStringLiteral("rock\tpop") : QStringLiteral("jazz");
        db.SetTrackParams(id, e);
        e.Artist = QStringLiteral("Artist %1").arg(i % 977);
        e.Title = QStringLiteral("Title %1").arg(i);
        e.Duration = 180000 + i % 60000;
        db.CacheSet(names[i], id, e, crTag);
        db.CacheSet(names[i], id, e, crLength);
        db.LibraryAddTrack(libraries[i % kLibraries], id, names[i]);
    }
    f.insertPerS = kTracks / (double(timer.nsecsElapsed()) / 1e9);

    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, kTracks - 1);
    timer.restart();
    for (int i = 0; i < kLookups; ++i)
        db.GetTrackId(names[pick(random)], false);
    f.getTrackIdPerS = kLookups / (double(timer.nsecsElapsed()) / 1e9);
    timer.restart();
    for (int i = 0; i < kLookups; ++i) {
        TPlaylistEntry read;
        db.CacheGet(names[pick(random)], -1, read);
    }
    f.cacheGetPerS = kLookups / (double(timer.nsecsElapsed()) / 1e9);

    TLibraryBuildQueryParams p;
    p.LibraryId = -2;
    p.Artist = QStringLiteral("artist 97");
    p.TagsString = QStringLiteral("rock");
    const int runs = 5;
    timer.restart();
    for (int i = 0; i < runs; ++i) {
        QList<TLibraryTrack> found;
        std::int64_t total = 0;
        db.LibrarySelect(db.LibraryBuildQuery(p), found, p, total);
        f.searchRows = int(found.size());
    }
    f.searchMs = double(timer.nsecsElapsed()) / 1e6 / runs;

    // The files of 90% of the tracks exist.
    for (int i = 0; i < 100; ++i)
        QDir().mkpath(QStringLiteral("%1/%2").arg(folder).arg(i));
    for (int i = 0; i < kTracks; ++i) {
        if (i % 10 != 0) {
            QFile file(names[i]);
            file.open(QIODevice::WriteOnly);
        }
    }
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
        TdmSQLite db;
        db.SetOnError(&Fail);
        db.Connect(dir.filePath(QStringLiteral("bench.db")));
        sqlite = Measure(db, dir.filePath(QStringLiteral("sqlite")));
    }

    Figures server;
    QFile credentials(QStringLiteral("/tmp/kelvoro-services/mariadb/credentials"));
    QString user, password;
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
    const QString dbName = QStringLiteral("kvbench_%1").arg(QCoreApplication::applicationPid());
    if (port != 0) {
        TdmSQLite db;
        db.SetOnError(&Fail);
        db.SetMySQLPort(port);
        db.Connect(QStringLiteral("127.0.0.1"), user, password, dbName);
        server = Measure(db, dir.filePath(QStringLiteral("server")));
        try {
            TMariaDBConnection admin({QStringLiteral("127.0.0.1"), port, user, password});
            admin.Open();
            admin.Exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(dbName));
        } catch (const EDatabaseError&) {
        }
    }

    std::printf("track database, %d tracks, %d libraries          SQLite       MariaDB\n", kTracks, kLibraries);
    const auto row = [&](const char* what, double a, double b, const char* unit) {
        std::printf("  %-44s %10.1f  %12s %s\n", what, a,
                    server.ran ? qPrintable(QString::number(b, 'f', 1)) : "not run", unit);
    };
    row("fill (row, parameters, cache, membership)", sqlite.insertPerS, server.insertPerS, "tracks/s");
    row("GetTrackId of a known track", sqlite.getTrackIdPerS, server.getTrackIdPerS, "calls/s");
    row("CacheGet of a known track", sqlite.cacheGetPerS, server.cacheGetPerS, "calls/s");
    row("search over all libraries (artist, tag)", sqlite.searchMs, server.searchMs, "ms");
    row("clean-up of 100,000 tracks", sqlite.cleanupS, server.cleanupS, "s");
    std::printf("  search rows: %d / %d; missing files found: %d / %d\n", sqlite.searchRows, server.searchRows,
                sqlite.cleanupMissing, server.cleanupMissing);
    if (!server.ran)
        std::printf("  MariaDB left out: its server is not running (scripts/test-services start mariadb)\n");
    return sqlite.ran ? 0 : 1;
}
