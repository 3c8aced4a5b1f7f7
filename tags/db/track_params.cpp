// The track parameters store (table tracks2): the additional information of
// each track file, under a track id found from the file's key.
#include "tags/db/dm_sqlite.h"

namespace kelvoro {

namespace {

const QString P0 = QStringLiteral("p0");

TDbValue Text(const QString& s) { return TDbValue(s); }

} // namespace

// Returns the id stored under the file's key, or -1 when there is none and create is false. It
// takes no lock and does not check FConn, so callers must hold CS or run it inside a transaction
// body on an open connection, as CacheGet and GetTrackId do.
std::int64_t TdmSQLite::FindTrackId(const QString& fileName, bool create)
{
    const QString key = TrackKey(fileName);
    const TDbResult r =
        FConn->Query(QStringLiteral("SELECT track_id FROM tracks2 WHERE fn=:p"), {{QStringLiteral("p"), key}});
    if (!r.Empty())
        return r.Rows[0][0].AsInt64Def(-1);
    if (!create)
        return -1;
    // The new id is read back by key instead of being taken from the insert. That also works when
    // the insert was ignored because the row had appeared in the meantime. The second call passes
    // false, so the recursion ends after one level.
    FConn->Exec(InsertIgnore() + QStringLiteral("INTO tracks2 (fn) VALUES (:p0)"), {{P0, key}});
    return FindTrackId(fileName, false);
}

// Has two different failure values: -1 for a track that does not exist and 0 for a transaction
// that failed. RenameTrack and CopyTrack therefore test for both.
std::int64_t TdmSQLite::GetTrackId(const QString& AFN, bool ACreateIfNotExists)
{
    std::int64_t id = 0;
    if (!ExecInTransaction([&] { id = FindTrackId(AFN, ACreateIfNotExists); }, "GetTrackId"))
        return 0; // a row made before a failed commit is gone again
    return id;
}

// Gives back the text in fn, which FindTrackId and RenameTrack write as TrackKey's result, so it
// may differ from the file name first passed in. An unknown id and a failed transaction both give
// an empty string.
QString TdmSQLite::GetTrackFN(std::int64_t AId)
{
    QString fn;
    ExecInTransaction(
        [&] {
            const TDbResult r =
                FConn->Query(QStringLiteral("SELECT fn FROM tracks2 WHERE track_id=:p"), {{QStringLiteral("p"), AId}});
            if (!r.Empty())
                fn = r.Rows[0][0].AsString();
        },
        "GetTrackFN");
    return fn;
}

// Overwrites all parameters of an existing row with those of T. The row is chosen by ATrackId
// alone; T.TrackId is not looked at. Unlike the tag cache, this waits for the lock, so a busy
// database delays the write instead of dropping it.
bool TdmSQLite::SetTrackParams(std::int64_t ATrackId, const TPlaylistEntry& T)
{
    if (!FPingResult)
        return false;
    std::lock_guard lock(CS);
    if (!FConn || !FConn->Connected())
        return false;
    bool result = false;
    const bool committed = RunTransaction(
        [&] {
            // Leaves result false, so the call reports failure although the empty transaction
            // itself may succeed.
            if (ATrackId == -1)
                return;
            // The parameter names are tied to columns only by the numbers in the UPDATE below. A
            // new column needs the same number in both places, plus a matching line in
            // GetTrackParams.
            TDbParams p;
            p.Bind(QStringLiteral("p0"), ATrackId)
                .Bind(QStringLiteral("p1"), Text(T.BPM))
                .Bind(QStringLiteral("p2"), T.Rating)
                .Bind(QStringLiteral("p3"), T.Gender)
                .Bind(QStringLiteral("p4"), Text(T.Language))
                .Bind(QStringLiteral("p5"), Text(T.DateLastPlayed))
                .Bind(QStringLiteral("p6"), T.PlayCount)
                .Bind(QStringLiteral("p7"), T.Intro)
                .Bind(QStringLiteral("p8"), T.Outro)
                .Bind(QStringLiteral("p9"), T.CueIn)
                .Bind(QStringLiteral("p10"), T.CueOut)
                .Bind(QStringLiteral("p11"), T.FadeIn)
                .Bind(QStringLiteral("p12"), T.FadeOut)
                .Bind(QStringLiteral("p13"), T.MixPoint)
                .Bind(QStringLiteral("p14"), T.HookIn)
                .Bind(QStringLiteral("p15"), T.HookOut)
                .Bind(QStringLiteral("p16"), T.Level)
                .Bind(QStringLiteral("p17"), Text(T.Identifier))
                .Bind(QStringLiteral("p18"), T.DisableSong ? 1 : 0)
                .Bind(QStringLiteral("p19"), Text(T.StartDate))
                .Bind(QStringLiteral("p20"), Text(T.EndDate));
            // i from 0 to 4 gives p21 to p25, the columns field1 to field5.
            for (int i = 0; i < 5; ++i)
                p.Bind(QStringLiteral("p%1").arg(21 + i), Text(T.PMField[size_t(i)]));
            p.Bind(QStringLiteral("p26"), T.VoiceIns)
                .Bind(QStringLiteral("p27"), Text(T.VoiceInsParams))
                .Bind(QStringLiteral("p28"), Text(T.DateAdded))
                .Bind(QStringLiteral("p29"), Text(T.TagsList))
                .Bind(QStringLiteral("p30"), Text(T.LastPlayedHistory))
                .Bind(QStringLiteral("p31"), T.MixStart);
            // valid=1 makes the row readable for GetTrackParams, whether it was just created with
            // nothing but its fn or had been switched off by DelTrackParams.
            const std::int64_t changed = FConn->Exec(
                QStringLiteral("UPDATE tracks2 SET valid=1, bpm=:p1, rating=:p2, gender=:p3, language=:p4, "
                               "lastplayed=:p5, playcount=:p6, intro=:p7, outro=:p8, cuein=:p9, cueout=:p10, "
                               "fadein=:p11, fadeout=:p12, mixpoint=:p13, hookin=:p14, hookout=:p15, level=:p16, "
                               "identifier=:p17, disablesong=:p18, startdate=:p19, enddate=:p20, field1=:p21, "
                               "field2=:p22, field3=:p23, field4=:p24, field5=:p25, voiceins=:p26, "
                               "voiceinsparams=:p27, dateadded=:p28, tagslist=:p29, lastplayedhistory=:p30, "
                               "mixstart=:p31  WHERE track_id=:p0"),
                p);
            // An id without a row changes 0 rows and so yields false.
            result = changed == 1;
        },
        QStringLiteral("SetTrackParams"));
    // result is set before the commit, so a failed commit has to override it.
    return committed && result;
}

// The return value tells whether the query worked, and AValid whether T was filled. A missing or
// switched-off row gives true with AValid false and leaves T as it was, so callers must check
// both.
bool TdmSQLite::GetTrackParams(std::int64_t ATrackId, TPlaylistEntry& T, bool& AValid)
{
    AValid = false;
    if (!FPingResult)
        return false;
    std::lock_guard lock(CS);
    if (!FConn || !FConn->Connected())
        return false;
    try {
        const TDbResult r = FConn->Query(QStringLiteral("SELECT * FROM tracks2 WHERE track_id=:p"),
                                         {{QStringLiteral("p"), ATrackId}});
        if (!r.Empty() && r.Value(0, QStringLiteral("valid")).AsIntegerDef(0) == 1) {
            // Reads a column of the first row by name, so the column order of SELECT * does not
            // matter.
            const auto v = [&r](const char* column) { return r.Value(0, QLatin1String(column)); };
            T.TrackId = v("track_id").AsInt64Def(-1);
            T.BPM = v("bpm").AsString();
            T.Language = v("language").AsString();
            T.DateLastPlayed = v("lastplayed").AsString();
            T.LastPlayedHistory = v("lastplayedhistory").AsString();
            T.Identifier = v("identifier").AsString();
            T.StartDate = v("startdate").AsString();
            T.EndDate = v("enddate").AsString();
            for (int i = 0; i < 5; ++i)
                T.PMField[size_t(i)] = r.Value(0, QStringLiteral("field%1").arg(i + 1)).AsString();
            T.VoiceInsParams = v("voiceinsparams").AsString();
            T.DateAdded = v("dateadded").AsString();
            T.TagsList = v("tagslist").AsString();
            T.Rating = v("rating").AsIntegerDef(0);
            T.Gender = v("gender").AsIntegerDef(0);
            T.PlayCount = v("playcount").AsIntegerDef(0);
            T.DisableSong = v("disablesong").AsIntegerDef(0) != 0;
            // From here on the fallback is -1 rather than 0, which keeps an absent value apart
            // from a real 0, such as an intro at the very start. Level below is the exception and
            // falls back to 0.
            T.Intro = v("intro").AsIntegerDef(-1);
            T.Outro = v("outro").AsIntegerDef(-1);
            T.CueIn = v("cuein").AsIntegerDef(-1);
            T.CueOut = v("cueout").AsIntegerDef(-1);
            T.FadeIn = v("fadein").AsIntegerDef(-1);
            T.FadeOut = v("fadeout").AsIntegerDef(-1);
            T.MixPoint = v("mixpoint").AsIntegerDef(-1);
            T.HookIn = v("hookin").AsIntegerDef(-1);
            T.HookOut = v("hookout").AsIntegerDef(-1);
            T.VoiceIns = v("voiceins").AsIntegerDef(-1);
            T.MixStart = v("mixstart").AsIntegerDef(-1);
            T.Level = v("level").AsFloatOrZero();
            AValid = true;
        }
        return true;
    } catch (const EDatabaseError& e) {
        // The error is reported here and does not reach the caller, who sees only false.
        ReportDatabaseError(e, QStringLiteral("GetTrackParams"));
        return false;
    }
}

// Only clears the valid mark. The row keeps its id, which taginfo and the library tables refer to,
// and SetTrackParams can bring it back. True means the transaction went through, even if no row
// had this key.
bool TdmSQLite::DelTrackParams(const QString& FN)
{
    return ExecInTransaction(
        [&] {
            FConn->Exec(QStringLiteral("UPDATE tracks2 SET valid=0 WHERE fn=:p"), {{QStringLiteral("p"), TrackKey(FN)}});
        },
        "DelTrackParams");
}

// Changes the name under an unchanged track id, so parameters and cached tags stay with the track.
// A file without a row in tracks2 is left alone, and none is created for it.
void TdmSQLite::RenameTrack(const QString& FN, const QString& NewFN)
{
    if (!FPingResult)
        return;
    const std::int64_t id = GetTrackId(FN, false);
    if (id == -1 || id == 0)
        return;
    QList<TLibraryListItem> libraries;
    LibraryGetList(libraries);
    ExecInTransaction(
        [&] {
            // tracks2 is searched by key and gets TrackKey(NewFN), while the library tables get
            // the name as given; hence two parameter sets. One transaction covers all the updates,
            // so a failure does not leave the tables with different names.
            const TDbParams p{{QStringLiteral("p1"), TrackKey(NewFN)}, {QStringLiteral("p2"), id}};
            FConn->Exec(QStringLiteral("UPDATE tracks2 SET fn=:p1 WHERE track_id=:p2"), p);
            const TDbParams member{{QStringLiteral("p1"), NewFN}, {QStringLiteral("p2"), id}};
            // A table name cannot be a bound parameter, so the id is put into the text: library 3
            // becomes library_3.
            for (const TLibraryListItem& library : libraries)
                FConn->Exec(QStringLiteral("UPDATE library_%1 SET fn=:p1 WHERE track_id=:p2").arg(library.Id), member);
        },
        "RenameTrack");
}

// Copies the tracks2 parameters only; library membership and cached tags are not carried over.
// Parameters already stored for NewFN are overwritten.
void TdmSQLite::CopyTrack(const QString& FN, const QString& NewFN)
{
    const std::int64_t id = GetTrackId(FN, false);
    if (id == -1 || id == 0)
        return;
    TPlaylistEntry entry;
    bool valid = false;
    // The target's row is looked up or created only after the source proved valid, so an
    // unsuccessful read leaves no empty row behind. entry still carries the source's TrackId,
    // which does no harm because SetTrackParams writes to the id it is passed.
    if (GetTrackParams(id, entry, valid) && valid)
        SetTrackParams(GetTrackId(NewFN, true), entry);
}

} // namespace kelvoro
