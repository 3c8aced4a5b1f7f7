// The tag cache (table taginfo): tag texts and lengths of track files, each
// part current while the file was not written to more than 10 s after the
// part was stored.
#include "tags/db/dm_sqlite.h"

#include "core/base/general_routines.h"

#include <cmath>
#include <system_error>

namespace kelvoro {

namespace {

// A part is current while the file was written less than 10 s after the
// part was stored (or before it). The times are days; the difference is
// taken in whole milliseconds so that exactly 10 s is never current.
bool IsCurrent(double fileTime, double stored)
{
    // stored is the file's own write time as CacheSet recorded it, not the clock time of the
    // storing. With stored 45000.5, a file time of 45000.5001 is 8640 ms later and current, while
    // 45000.50012 is 10368 ms later and stale. A missing file has time 0, which gives a large
    // negative difference, so its stored part counts as current.
    return std::llround((fileTime - stored) * 86400000.0) < 10000;
}

// The file's last write time in days since 30 December 1899 (local time);
// 0 when the file is missing or cannot be examined.
double FileTimeDays(const QString& fileName)
{
    QDateTime time;
    try {
        time = GetFileWriteTime(fileName);
    } catch (const std::system_error&) {
        return 0;
    }
    if (!time.isValid())
        return 0;
    static const QDate dayZero(1899, 12, 30);
    const QDateTime local = time.toLocalTime();
    // Whole days plus the fraction of the day: 31 December 1899, 06:00 gives 1 + 21600000 /
    // 86400000 = 1.25.
    return double(dayZero.daysTo(local.date())) + double(local.time().msecsSinceStartOfDay()) / 86400000.0;
}

// Ties a taginfo column to the entry member it fills, so that CacheGet and CacheSet walk the same
// list. CacheGet goes by name, but CacheSet numbers its parameters by position, so a change of
// order or length must be matched in its UPDATE text.
struct TCacheColumn {
    const char* name;
    QString TPlaylistEntry::*field;
};

// The fourteen tag texts in the order of their columns.
constexpr TCacheColumn kTagColumns[] = {
    {"title", &TPlaylistEntry::Title},
    {"artist", &TPlaylistEntry::Artist},
    {"album", &TPlaylistEntry::Album},
    {"year", &TPlaylistEntry::Year},
    {"comment", &TPlaylistEntry::Comment},
    {"genre", &TPlaylistEntry::Genre},
    {"replaygain_t", &TPlaylistEntry::ReplayGain_T},
    {"replaygain_a", &TPlaylistEntry::ReplayGain_A},
    {"publisher", &TPlaylistEntry::Publisher},
    {"albumartist", &TPlaylistEntry::AlbumArtist},
    {"composer", &TPlaylistEntry::Composer},
    {"copyright", &TPlaylistEntry::Copyright},
    {"tracknumber", &TPlaylistEntry::TrackNumber},
    {"lyrics", &TPlaylistEntry::Lyrics},
};

} // namespace

// Returns the set of parts that were found and current; an empty set is a miss. Tag texts in T
// change only when crTag is returned.
TCacheItem TdmSQLite::CacheGet(const QString& FN, std::int64_t TrackID, TPlaylistEntry& T)
{
    TCacheItem result;
    if (!FPingResult)
        return result;
    // Does not wait: when another thread holds CS, the call ends as a miss and the caller goes on
    // without the cache.
    std::unique_lock lock(CS, std::try_to_lock);
    if (!lock.owns_lock() || !FConn || !FConn->Connected())
        return result;
    RunTransaction(
        [&] {
            // -1 means the caller does not know the id. The lookup must not create a track, since
            // reading should leave tracks2 as it was.
            std::int64_t id = TrackID;
            if (id == -1)
                id = FindTrackId(FN, false);
            if (id == -1)
                return;
            const TDbResult r = FConn->Query(QStringLiteral("SELECT * FROM taginfo WHERE track_id=:p0"),
                                             {{QStringLiteral("p0"), id}});
            if (r.Empty())
                return;
            const double modifiedTag = r.Value(0, QStringLiteral("modified_tag")).AsFloatOrZero();
            const double modifiedLen = r.Value(0, QStringLiteral("modified_len")).AsFloatOrZero();
            const bool skip = FSkipCacheValidation;
            // Without validation the file is not touched at all, and the 0 is never compared.
            const double fileTime = skip ? 0 : FileTimeDays(FN);
            // A row may hold only a length, because the two parts are stored by separate calls; a
            // NULL title marks the tag part as not stored.
            if ((skip || IsCurrent(fileTime, modifiedTag)) && !r.Value(0, QStringLiteral("title")).IsNull()) {
                for (const TCacheColumn& c : kTagColumns)
                    T.*c.field = r.Value(0, QLatin1String(c.name)).AsString();
                result |= crTag;
            }
            const TDbValue length = r.Value(0, QStringLiteral("length"));
            if ((skip || IsCurrent(fileTime, modifiedLen)) && !length.IsNull()) {
                // The duration is copied even when it is 0 or negative, but only a positive one is
                // reported as found, so callers must go by crLength and not by T.Duration.
                T.Duration = length.AsIntegerDef(0);
                if (T.Duration > 0)
                    result |= crLength;
            }
        },
        QStringLiteral("CacheGet"));
    return result;
}

// Stores one part per call and gives up silently when the lock is taken or the connection is
// closed; the part is then simply not cached.
void TdmSQLite::CacheSet(const QString& FN, std::int64_t TrackId, const TPlaylistEntry& T, TCacheItem Item)
{
    if (!FPingResult)
        return;
    std::unique_lock lock(CS, std::try_to_lock);
    if (!lock.owns_lock() || !FConn || !FConn->Connected())
        return;
    RunTransaction(
        [&] {
            std::int64_t id = TrackId;
            if (id == -1)
                id = FindTrackId(FN, true);
            // Exact comparison: a set holding both crTag and crLength matches neither test and
            // stores nothing.
            const bool tags = Item == TCacheItem(crTag);
            const bool length = Item == TCacheItem(crLength) && T.Duration > 0;
            if (!tags && !length)
                return;
            // Makes sure there is a row for the UPDATE to hit. An existing row is left alone,
            // which keeps the part that this call does not write.
            FConn->Exec(InsertIgnore() + QStringLiteral("INTO taginfo (track_id) VALUES (:p0)"),
                        {{QStringLiteral("p0"), id}});
            if (tags) {
                TDbParams p{{QStringLiteral("p0"), id}, {QStringLiteral("p1"), FileTimeDays(FN)}};
                // p0 and p1 are taken by the id and the file time, so the columns get p2 (title)
                // to p15 (lyrics), as numbered in the statement below.
                int n = 2;
                for (const TCacheColumn& c : kTagColumns)
                    p.Bind(QStringLiteral("p%1").arg(n++), T.*c.field);
                FConn->Exec(QStringLiteral("UPDATE taginfo SET modified_tag=:p1, title=:p2, artist=:p3, album=:p4, "
                                           "year=:p5, comment=:p6, genre=:p7, replaygain_t=:p8, replaygain_a=:p9, "
                                           "publisher=:p10, albumartist=:p11, composer=:p12, copyright=:p13, "
                                           "tracknumber=:p14, lyrics=:p15 WHERE track_id=:p0"),
                            p);
            } else if (length) {
                // The length has its own time column, so storing it cannot make outdated tag texts
                // look current.
                FConn->Exec(QStringLiteral("UPDATE taginfo SET length=:p1, modified_len=:p2 WHERE track_id=:p0"),
                            {{QStringLiteral("p0"), id},
                             {QStringLiteral("p1"), T.Duration},
                             {QStringLiteral("p2"), FileTimeDays(FN)}});
            }
        },
        QStringLiteral("CacheSet"));
}

// Empties both parts for every track; the ids and parameters in tracks2 are untouched.
void TdmSQLite::CachePurge()
{
    ExecInTransaction([&] { FConn->Exec(QStringLiteral("DELETE FROM taginfo")); }, "CachePurge");
}

} // namespace kelvoro
