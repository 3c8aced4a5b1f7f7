// Track libraries (tables libraries and library_<id>), the temporary id
// tables and the change notice.
#include "tags/db/dm_sqlite.h"

#include "core/base/paths.h"
#include "core/persist/ini_file.h"

#include <QDir>
#include <QFile>

namespace kelvoro {

namespace {

// A table name cannot be a bound parameter, so it becomes part of the SQL text and has to pass
// CheckIdentifier first.
QString Quoted(const QString& name) { return QLatin1Char('`') + CheckIdentifier(name) + QLatin1Char('`'); }

// A temporary table's name, quoted: a plain name that is none of the
// module's own tables. A temporary table of such a name would hide the real
// one for the rest of the connection, and an insert would write into it.
// Member tables (library_<id>) are the module's own too, except where
// allowMember says that one may be read.
QString TempTable(const QString& name, bool allowMember = false)
{
    if (IsModuleTable(name) && !(allowMember && IsMemberTable(name)))
        throw EDatabaseError(QStringLiteral("Not a temporary table: %1").arg(name));
    return Quoted(name);
}

// The columns a duration condition may name, with the alias of their table.
bool IsConditionColumn(const QString& column)
{
    // Column names go into the SQL text, so only names from these lists are accepted, with their
    // alias and in this exact case: "T.length" passes, while "length" and "T.Length" do not.
    static const QStringList cache = {
        QStringLiteral("track_id"), QStringLiteral("modified_tag"), QStringLiteral("title"),
        QStringLiteral("artist"),   QStringLiteral("album"),        QStringLiteral("year"),
        QStringLiteral("comment"),  QStringLiteral("genre"),        QStringLiteral("replaygain_t"),
        QStringLiteral("replaygain_a"), QStringLiteral("modified_len"), QStringLiteral("length"),
        QStringLiteral("publisher"), QStringLiteral("albumartist"), QStringLiteral("composer"),
        QStringLiteral("copyright"), QStringLiteral("tracknumber"), QStringLiteral("lyrics")};
    static const QStringList member = {QStringLiteral("id"), QStringLiteral("track_id"), QStringLiteral("fn")};
    if (column.startsWith(QLatin1String("T.")))
        return cache.contains(column.mid(2));
    if (column.startsWith(QLatin1String("L.")))
        return member.contains(column.mid(2));
    return false;
}

// Gives fixed SQL text for each operator, so nothing from the caller reaches the statement here. A
// value outside the enumeration is treated as "=".
const char* OperatorText(TLibraryCondition::Op op)
{
    switch (op) {
    case TLibraryCondition::Equal:
        return "=";
    case TLibraryCondition::NotEqual:
        return "<>";
    case TLibraryCondition::Less:
        return "<";
    case TLibraryCondition::LessOrEqual:
        return "<=";
    case TLibraryCondition::Greater:
        return ">";
    case TLibraryCondition::GreaterOrEqual:
        return ">=";
    }
    return "=";
}

} // namespace

// Adds the row, reads its id back by name and creates the member table named after that id, all in
// one transaction. An empty name returns early with AId -1 and no change notice.
bool TdmSQLite::LibraryCreate(const QString& AName, int& AId)
{
    AId = -1;
    if (AName.isEmpty())
        return false;
    int id = 0;
    const bool ok = ExecInTransaction(
        [&] {
            const TDbParams p{{QStringLiteral("p0"), AName}};
            FConn->Exec(QStringLiteral("INSERT INTO libraries (name) VALUES (:p0)"), p);
            const TDbResult r = FConn->Query(QStringLiteral("SELECT id FROM libraries WHERE name=:p0"), p);
            if (r.Empty())
                throw EDatabaseError(QStringLiteral("Not inserted"));
            const int newId = r.Rows[0][0].AsIntegerDef(0);
            // SQLite numbers an INTEGER PRIMARY KEY by itself, while MySQL needs AUTO_INCREMENT
            // for it. UNIQUE on track_id keeps a track from being listed twice in one library.
            FConn->Exec(QStringLiteral("CREATE TABLE library_%1 (id INTEGER PRIMARY KEY%2, track_id INT UNIQUE, fn TEXT)")
                            .arg(newId)
                            .arg(IsMySQL() ? QStringLiteral(" AUTO_INCREMENT") : QString()));
            // Set only after the table has been created, so a step that fails before this leaves
            // the id at 0.
            id = newId;
        },
        "LibraryCreate");
    AId = id;
    // The notice does not depend on ok: it goes out after a failed attempt as well, here and in
    // the other methods that change a library.
    NotifyLibraryChange();
    return ok;
}

bool TdmSQLite::LibraryRename(int AId, const QString& ANewName)
{
    if (ANewName.isEmpty())
        return false;
    const bool ok = ExecInTransaction(
        [&] {
            FConn->Exec(QStringLiteral("UPDATE libraries SET name=:p1 WHERE id=:p0"),
                        {{QStringLiteral("p0"), AId}, {QStringLiteral("p1"), ANewName}});
        },
        "LibraryRename");
    NotifyLibraryChange();
    return ok;
}

// The member table and its row in libraries have to go together. The search over all libraries
// builds its table names from those rows, so a row left without its table would make that
// statement fail.
bool TdmSQLite::LibraryDelete(int AId)
{
    const bool ok = ExecInTransaction(
        [&] {
            FConn->Exec(QStringLiteral("DROP TABLE library_%1").arg(AId));
            FConn->Exec(QStringLiteral("DELETE FROM libraries WHERE id=:p0"), {{QStringLiteral("p0"), AId}});
        },
        "LibraryDelete");
    NotifyLibraryChange();
    return ok;
}

void TdmSQLite::LibraryGetList(QList<TLibraryListItem>& ALibraryList)
{
    // Cleared before the query, so the list holds no old entries if the query fails; an empty list
    // can mean a failure or no libraries.
    ALibraryList.clear();
    ExecInTransaction(
        [&] {
            const TDbResult r = FConn->Query(QStringLiteral("SELECT id, name FROM libraries ORDER BY name ASC"));
            for (const auto& row : r.Rows)
                ALibraryList.append({row[0].AsIntegerDef(0), row[1].AsString()});
        },
        "LibraryGetList");
}

int TdmSQLite::LibraryGetIdByName(const QString& AName)
{
    QList<TLibraryListItem> list;
    LibraryGetList(list);
    // Compares here rather than in SQL, so the case rule is Qt's on both databases. If names
    // differ only in case, the first in the list's name order wins. The -1 for "not found" is no
    // library id: LibraryGetDuration answers it with -1, and LibraryBuildQuery takes it as a
    // request for a temporary table.
    for (const TLibraryListItem& item : list)
        if (item.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return item.Id;
    return -1;
}

bool TdmSQLite::LibraryAddTrack(int ALibraryId, std::int64_t ATrackId, const QString& AFN)
{
    const bool ok = ExecInTransaction(
        [&] {
            // The library id is part of the table name and cannot be bound; as an int it can add
            // nothing but a number to the text. Values such as the file name are bound.
            FConn->Exec(InsertIgnore() + QStringLiteral("INTO library_%1 (track_id, fn) VALUES (:p0, :p1)").arg(ALibraryId),
                        {{QStringLiteral("p0"), ATrackId}, {QStringLiteral("p1"), AFN}});
        },
        "LibraryAddTrack");
    NotifyLibraryChange();
    return ok;
}

bool TdmSQLite::LibraryDeleteTrack(int ALibraryId, std::int64_t ATrack)
{
    const bool ok = ExecInTransaction(
        [&] {
            FConn->Exec(QStringLiteral("DELETE FROM library_%1 WHERE track_id=:p0").arg(ALibraryId),
                        {{QStringLiteral("p0"), ATrack}});
        },
        "LibraryDeleteTrack");
    NotifyLibraryChange();
    return ok;
}

// Puts the ids into a temporary table and deletes by a subquery on it, so the size of the DELETE
// does not grow with the number of tracks. The table is created, filled and read inside one
// transaction and under one hold of CS, because its name is fixed and a second caller on this
// connection would share it.
bool TdmSQLite::LibraryDeleteTracks(int ALibraryId, const QList<std::int64_t>& ATracks)
{
    bool ok = false;
    // Without a good ping result or an open connection nothing is run and ok stays false; the
    // notice below is still sent.
    if (FPingResult) {
        std::lock_guard lock(CS);
        if (FConn && FConn->Connected()) {
            ok = RunTransaction(
                [&] {
                    QList<TLibraryTrack> ids;
                    // The file name stays empty because the DELETE reads only track_id.
                    for (std::int64_t id : ATracks)
                        ids.append({id, QString()});
                    // Inner failures are passed on, so the deletion does not
                    // run on a half-filled id table.
                    LibraryCreateTempTable(QStringLiteral("delete_temp_ids"));
                    LibraryTempTableInsert(QStringLiteral("delete_temp_ids"), ids);
                    FConn->Exec(QStringLiteral("DELETE FROM library_%1 WHERE track_id IN (SELECT t.track_id FROM "
                                               "delete_temp_ids t)")
                                    .arg(ALibraryId));
                },
                QStringLiteral("LibraryDeleteTracks"));
        }
    }
    NotifyLibraryChange();
    return ok;
}

// Removes the members only; the table and the library's row stay, unlike in LibraryDelete.
bool TdmSQLite::LibraryClear(int ALibraryId)
{
    const bool ok = ExecInTransaction(
        [&] { FConn->Exec(QStringLiteral("DELETE FROM library_%1").arg(ALibraryId)); }, "LibraryClear");
    NotifyLibraryChange();
    return ok;
}

bool TdmSQLite::LibrarySelect(int ALibraryId, QList<TLibraryTrack>& AList)
{
    AList.clear();
    return ExecInTransaction(
        [&] {
            // No ORDER BY, so callers must not rely on the order of the tracks.
            const TDbResult r = FConn->Query(QStringLiteral("SELECT track_id, fn FROM library_%1 L").arg(ALibraryId));
            for (const auto& row : r.Rows)
                AList.append({row[0].AsInt64Def(0), row[1].AsString()});
        },
        "LibrarySelect/Id");
}

// Reads the whole result first and then calls ACallback once per row, still inside the
// transaction, so a slow callback prolongs it.
bool TdmSQLite::LibrarySelect(int ALibraryId, const TLibrarySelectCallback& ACallback)
{
    return ExecInTransaction(
        [&] {
            // The left joins keep members that have no row in tracks2 or taginfo; such an entry
            // still has its file name. The aliases lfn and tid are needed because fn and track_id
            // occur in more than one of the joined tables, and a lookup by the bare name would be
            // ambiguous.
            const TDbResult r = FConn->Query(QStringLiteral("SELECT L.fn lfn, T.track_id tid, T.*, I.* FROM library_%1 "
                                                            "L LEFT JOIN tracks2 T ON T.track_id = L.track_id LEFT JOIN "
                                                            "taginfo I ON I.track_id = L.track_id")
                                                 .arg(ALibraryId));
            // One entry is reused for all rows. Each field below is assigned for every row,
            // defaults included, so nothing carries over from the track before; a field added here
            // must be assigned without a condition too.
            TPlaylistEntry e = EmptyPlaylistEntry;
            for (size_t i = 0; i < r.Rows.size(); ++i) {
                const auto v = [&r, i](const char* column) { return r.Value(i, QLatin1String(column)); };
                e.Filename = v("lfn").AsString();
                e.Title = v("title").AsString();
                e.Artist = v("artist").AsString();
                e.Album = v("album").AsString();
                e.Year = v("year").AsString();
                e.Comment = v("comment").AsString();
                e.Genre = v("genre").AsString();
                e.Duration = v("length").AsIntegerDef(0);
                e.DateAdded = v("dateadded").AsString();
                e.BPM = v("bpm").AsString();
                e.Language = v("language").AsString();
                e.Rating = v("rating").AsIntegerDef(0);
                e.Gender = v("gender").AsIntegerDef(0);
                e.PlayCount = v("playcount").AsIntegerDef(0);
                e.DateLastPlayed = v("lastplayed").AsString();
                e.Identifier = v("identifier").AsString();
                e.StartDate = v("startdate").AsString();
                e.EndDate = v("enddate").AsString();
                e.TagsList = v("tagslist").AsString();
                e.CueIn = v("cuein").AsIntegerDef(0);
                e.CueOut = v("cueout").AsIntegerDef(0);
                // From here on the default is -1 instead of 0, which keeps a missing value apart
                // from a real position 0.
                e.FadeIn = v("fadein").AsIntegerDef(-1);
                e.FadeOut = v("fadeout").AsIntegerDef(-1);
                e.MixPoint = v("mixpoint").AsIntegerDef(-1);
                e.HookIn = v("hookin").AsIntegerDef(-1);
                e.HookOut = v("hookout").AsIntegerDef(-1);
                // The columns count from 1 and the array from 0: field1 goes to PMField[0], field5
                // to PMField[4].
                for (int f = 0; f < 5; ++f)
                    e.PMField[size_t(f)] = r.Value(i, QStringLiteral("field%1").arg(f + 1)).AsString();
                e.TrackId = v("tid").AsInt64Def(0);
                if (ACallback)
                    ACallback(e);
            }
        },
        "LibrarySelect/Cb");
}

QList<TLibraryTrack> TdmSQLite::LibrarySelectAllTracks()
{
    QList<TLibraryTrack> list;
    ExecInTransaction(
        [&] {
            const TDbResult r = FConn->Query(QStringLiteral("SELECT track_id, fn FROM tracks2"));
            list.reserve(qsizetype(r.Rows.size()));
            for (const auto& row : r.Rows)
                list.append({row[0].AsInt64Def(0), row[1].AsString()});
        },
        "LibrarySelAll");
    return list;
}

// A temporary table lasts as long as its connection, so a second use of the same name finds the
// old table with its old rows. IF NOT EXISTS accepts that table and the DELETE empties it, so the
// caller starts with no rows either way.
bool TdmSQLite::LibraryCreateTempTable(const QString& AName)
{
    return ExecInTransaction(
        [&] {
            // Called inside the transaction body, so a refused name is handled like any other
            // database error.
            const QString table = TempTable(AName);
            FConn->Exec(
                QStringLiteral("CREATE TEMPORARY TABLE IF NOT EXISTS %1 (track_id INTEGER PRIMARY KEY, fn TEXT)").arg(table));
            FConn->Exec(QStringLiteral("DELETE FROM %1").arg(table));
        },
        "LibraryCrtTmp");
}

bool TdmSQLite::LibraryTempTableInsert(const QString& ATable, const QList<TLibraryTrack>& AValues)
{
    return ExecInTransaction(
        [&] {
            const QString sql =
                InsertIgnore() + QStringLiteral("INTO %1 (track_id, fn) VALUES (:p0, :p1)").arg(TempTable(ATable));
            for (const TLibraryTrack& t : AValues)
                FConn->Exec(sql, {{QStringLiteral("p0"), t.TrackId}, {QStringLiteral("p1"), t.FN}});
        },
        "LibraryTempIns");
}

// Returns -1 if there is no library or the query does not get through, and 0 if it ran but matched
// nothing. Conditions are joined with AND: "T.year" with GreaterOrEqual as the first one becomes
// T.`year` >= :c0, with its value bound as c0.
std::int64_t TdmSQLite::LibraryGetDuration(int ALibraryId, const QList<TLibraryCondition>& ACondition)
{
    std::int64_t result = -1;
    if (ALibraryId == -1)
        return result;
    ExecInTransaction(
        [&] {
            QStringList terms;
            TDbParams params;
            for (const TLibraryCondition& c : ACondition) {
                if (!IsConditionColumn(c.Column))
                    throw EDatabaseError(QStringLiteral("Invalid column name"));
                // Numbered by position, not named after the column, so that one column can appear
                // twice, for example as the lower and upper end of a range.
                const QString name = QStringLiteral("c%1").arg(terms.size());
                terms << QStringLiteral("%1.`%2` %3 :%4")
                             .arg(c.Column.left(1), c.Column.mid(2), QLatin1String(OperatorText(c.Compare)), name);
                params.Bind(name, c.Value);
            }
            // Keeps the WHERE clause valid when there are no conditions.
            const QString where = terms.isEmpty() ? QStringLiteral("1=1") : terms.join(QStringLiteral(" AND "));
            const TDbResult r = FConn->Query(QStringLiteral("SELECT SUM(T.length) FROM taginfo T INNER JOIN library_%1 "
                                                            "L ON T.track_id=L.track_id WHERE %2")
                                                 .arg(ALibraryId)
                                                 .arg(where),
                                             params);
            // SUM over no rows still returns one row, holding NULL, which becomes 0 here.
            result = r.Empty() ? 0 : r.Rows[0][0].AsInt64Def(0);
        },
        "LibraryGetDuration");
    return result;
}

// Counts the tracks of the table that have a row in taginfo. The table is only read, so a member
// table is allowed as well as a temporary one. A failed query also gives 0.
int TdmSQLite::LibraryCheckCache(const QString& ATable)
{
    int count = 0;
    ExecInTransaction(
        [&] {
            const TDbResult r = FConn->Query(
                QStringLiteral("SELECT count(*) FROM %1 T, taginfo I WHERE T.track_id = I.track_id")
                    .arg(TempTable(ATable, true)));
            count = r.Empty() ? 0 : r.Rows[0][0].AsIntegerDef(0);
        },
        "LibraryCheckCache");
    return count;
}

// Returns the number stored under Modified/Value: 0 if the file does not exist or holds no valid
// number, -1 if it exists but cannot be opened or read.
std::int64_t TdmSQLite::LibraryGetLastModified()
{
    const QString folder = JoinPath(UserDir(), QStringLiteral("Temp"));
    QDir().mkpath(folder);
    QFile file(JoinPath(folder, QStringLiteral("library.tmp")));
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return -1;
    bool ok = false;
    const qlonglong value =
        TMemIniFile::FromBytes(bytes).ReadString(QStringLiteral("Modified"), QStringLiteral("Value"), QString()).toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace kelvoro
