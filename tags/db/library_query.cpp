// The library search: a filter record made into one statement with named
// parameters, and the run that binds the filter's values.
#include "tags/db/library_query.h"

#include "tags/db/dm_sqlite.h"
#include "tags/db/icu_text.h"

namespace kelvoro {

namespace {

// Marks the place of the table source while the statement is built; LibraryBuildQuery swaps it for
// the union of all member tables at the end.
const QString kAllLibraries = QStringLiteral("__ALL_LIBRARIES_PLACEHOLDER__");
// The inner backticks complete the outer pair that LikeCondition adds, giving `T`.`fn`. The alias
// is needed because the library table has an fn column too.
const QString kFileNameColumn = QStringLiteral("T`.`fn");

int StrToIntDef(const QString& s, int def)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : def;
}

// Builds a "contains" test for one column. name is the parameter when it differs from the column,
// which lets several columns share one bound value. In the SQLite form only the column is
// lower-cased, so the value must arrive in lower case, as EscapeLikeValue returns it.
QString LikeCondition(bool mysql, const QString& column, const QString& name = QString())
{
    const QString param = name.isEmpty() ? column : name;
    if (mysql) {
        // File names compare exactly in their column; the search ignores case
        // all the same, as it does for the tag texts.
        const QString collate =
            column == kFileNameColumn ? QStringLiteral(" COLLATE utf8mb4_unicode_ci") : QString();
        return QStringLiteral("`%1`%2 LIKE CONCAT('%', :%3, '%') ESCAPE '|'").arg(column, collate, param);
    }
    return QStringLiteral("LCASE(`%1`) LIKE '%' || :%2 || '%' ESCAPE '|'").arg(column, param);
}

} // namespace

void ClearBuildQueryParams(TLibraryBuildQueryParams& AParams)
{
    AParams.LibraryId = -1;
    for (QString* s : {&AParams.Artist, &AParams.Title, &AParams.ArtistTitle, &AParams.ArtistTitleFilename,
                       &AParams.Album, &AParams.Genre, &AParams.Year, &AParams.Comment, &AParams.Duration,
                       &AParams.Filename, &AParams.TagsString, &AParams.Intro})
        s->clear();
}

// Makes a search text literal for LIKE with "|" as the escape character: 50%_a|B becomes
// 50|%|_a||b.
QString EscapeLikeValue(const QString& text)
{
    QString s = text;
    // The escape character first, so that a "|" in the search stays a "|".
    s.replace(QLatin1Char('|'), QStringLiteral("||"));
    s.replace(QLatin1Char('%'), QStringLiteral("|%"));
    s.replace(QLatin1Char('_'), QStringLiteral("|_"));
    return UnicodeLower(s);
}

// Returns seconds, splitting at the first colon: "3:25" gives 3 * 60 + 25 = 205 and "90" gives 90.
// A part that is no whole number counts as 0, so "3:" gives 180.
int ParseMinSec(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return StrToIntDef(text, 0);
    return StrToIntDef(text.left(colon), 0) * 60 + StrToIntDef(text.mid(colon + 1), 0);
}

// Builds only the text: search texts and tags appear as named parameters, and LibrarySelect binds
// them later from the same filter record. Numbers are converted first and written into the
// statement directly. A LibraryId of -1 searches the temporary table, -2 all libraries, and
// another value that one library.
TLibraryQuery TdmSQLite::LibraryBuildQuery(const TLibraryBuildQueryParams& AParams)
{
    TLibraryQuery query;
    const bool mysql = IsMySQL();
    QString source;
    if (AParams.LibraryId == -1) {
        // The name is written into the SQL text, so it has to be a plain identifier.
        if (!IsPlainIdentifier(AParams.TempTableName)) {
            query.FError = QStringLiteral("Invalid table name");
            return query;
        }
        // A temporary table only: the module's own tables are searched by
        // their library id.
        if (IsModuleTable(AParams.TempTableName)) {
            query.FError = QStringLiteral("Not a temporary table: %1").arg(AParams.TempTableName);
            return query;
        }
        source = QLatin1Char('`') + AParams.TempTableName + QLatin1Char('`');
    } else if (AParams.LibraryId == -2) {
        source = kAllLibraries;
    } else {
        source = QStringLiteral("library_%1").arg(AParams.LibraryId);
    }
    // len2 is the playing time between the cue points, where -1 means not set. For a length of
    // 200000, CueIn 5000 alone gives 195000, CueOut 180000 alone gives 180000, and both give
    // 175000. Without a tracks2 row the result is NULL, which LibrarySelect adds as 0. WHERE TRUE
    // lets each condition be appended with AND.
    QString sql = QStringLiteral(
                      "SELECT L.track_id, L.fn, CASE T.CueOut WHEN -1 THEN   CASE T.CueIn WHEN -1     THEN I.length  "
                      "   ELSE I.length - T.CueIn   END   ELSE   CASE T.CueIn WHEN -1     THEN T.CueOut     ELSE "
                      "T.CueOut - T.CueIn   END END len2 FROM %1 L LEFT JOIN tracks2 T ON T.track_id = L.track_id LEFT "
                      "JOIN taginfo I ON I.track_id = L.track_id WHERE TRUE ")
                      .arg(source);
    const auto add = [&sql](const QString& condition) { sql += QStringLiteral(" AND ") + condition; };
    const auto like = [mysql](const QString& column, const QString& name = QString()) {
        return LikeCondition(mysql, column, name);
    };
    // Falls back to the file name only for tracks whose artist and title are both empty; a track
    // with either one is judged by its tag alone.
    const QString orFileName = QStringLiteral("( %1 OR ((`artist` = '') AND (`title` = '') AND (%2)) )");

    if (!AParams.Artist.isEmpty())
        add(orFileName.arg(like(QStringLiteral("artist")), like(kFileNameColumn, QStringLiteral("artist"))));
    if (!AParams.Title.isEmpty())
        add(orFileName.arg(like(QStringLiteral("title")), like(kFileNameColumn, QStringLiteral("title"))));
    if (!AParams.ArtistTitle.isEmpty()) {
        // All three comparisons use this one parameter, so the value is bound once.
        const QString p = QStringLiteral("artisttitle");
        add(QStringLiteral("( %1 OR %2 OR ((`artist` = '') AND (`title` = '') AND (%3)) )")
                .arg(like(QStringLiteral("title"), p), like(QStringLiteral("artist"), p), like(kFileNameColumn, p)));
    }
    if (!AParams.ArtistTitleFilename.isEmpty()) {
        const QString p = QStringLiteral("artisttitlefilename");
        add(QStringLiteral("( %1 OR %2 OR %3 )")
                .arg(like(QStringLiteral("title"), p), like(QStringLiteral("artist"), p), like(kFileNameColumn, p)));
    }
    if (AParams.Enabled)
        add(QStringLiteral("`disablesong` = 0"));
    const std::pair<const QString*, const char*> texts[] = {{&AParams.Album, "album"},
                                                            {&AParams.Year, "year"},
                                                            {&AParams.Genre, "genre"},
                                                            {&AParams.Comment, "comment"},
                                                            {&AParams.Language, "language"}};
    for (const auto& [value, column] : texts)
        if (!value->isEmpty())
            add(like(QLatin1String(column)));
    // Text that is no whole number is compared as -2; the condition is not dropped.
    if (!AParams.BPM.isEmpty())
        add(QStringLiteral("`bpm` = %1").arg(StrToIntDef(AParams.BPM, -2)));
    if (!AParams.Filename.isEmpty())
        add(like(kFileNameColumn, QStringLiteral("fn")));
    if (!AParams.Duration.isEmpty()) {
        // Searches by the second in a column of milliseconds: "3:25" gives 205 and so 205000 to
        // 206000, both ends included. The 64-bit type keeps the multiplication from overflowing.
        const qint64 s = ParseMinSec(AParams.Duration);
        add(QStringLiteral("`length` BETWEEN %1 AND %2").arg(s * 1000).arg(s * 1000 + 1000));
    }
    if (!AParams.Intro.isEmpty()) {
        const qint64 s = ParseMinSec(AParams.Intro);
        add(QStringLiteral("`intro` BETWEEN %1 AND %2").arg(s * 1000).arg(s * 1000 + 1000));
    }
    // Tags are stored separated by tabs. A tab added at both ends makes every tag stand between
    // two tabs, so a search for "Pop" finds that tag but not "Pop Rock".
    const QString tagColumn = mysql ? QStringLiteral("CONCAT(CHAR(9), T.tagslist, CHAR(9))")
                                    : QStringLiteral("CHAR(9) || T.tagslist || CHAR(9)");
    const auto tagConditions = [&](const QString& tags, const char* prefix, const char* op) {
        if (tags.trimmed().isEmpty())
            return;
        const QStringList pieces = tags.split(QLatin1Char('\t'));
        for (int i = 0; i < pieces.size(); ++i) {
            // The number is the tag's index in the split text. LibrarySelect splits the same text
            // in the same way to find the value, so both places must change together. Each tag
            // adds its own AND condition: all included tags must be present and no excluded one.
            const QString param = QStringLiteral(":%1%2").arg(QLatin1String(prefix)).arg(i);
            const QString pattern = mysql ? QStringLiteral("CONCAT('%', CHAR(9), %1, CHAR(9), '%')").arg(param)
                                          : QStringLiteral("'%' || CHAR(9) || %1 || CHAR(9) || '%'").arg(param);
            add(QStringLiteral("%1 %2 %3").arg(tagColumn, QLatin1String(op), pattern));
        }
    };
    tagConditions(AParams.TagsString, "tag_include_", "LIKE");
    tagConditions(AParams.ExcludeTagsString, "tag_exclude_", "NOT LIKE");

    if (AParams.LibraryId == -2) {
        QList<TLibraryListItem> libraries;
        // The libraries are listed when the statement is built, so one created afterwards is not
        // searched by it.
        LibraryGetList(libraries);
        QStringList selects;
        for (const TLibraryListItem& library : libraries)
            selects << QStringLiteral("SELECT track_id, fn FROM library_%1 ").arg(library.Id);
        const qsizetype at = sql.indexOf(kAllLibraries);
        // UNION drops rows that are equal in both columns, so a track in two libraries appears
        // once if its file name is the same in both. The parentheses make the union a table, which
        // the alias L after it names.
        sql.replace(at, kAllLibraries.size(),
                    QStringLiteral(" (") + selects.join(QStringLiteral(" UNION ")) + QStringLiteral(") "));
    }
    query.FText = sql;
    return query;
}

// Runs a statement from LibraryBuildQuery; AParams must hold the values it was built from. An
// empty query returns false and leaves ATotalLen untouched, otherwise ATotalLen gets the sum of
// the rows taken, even after a failure.
bool TdmSQLite::LibrarySelect(const TLibraryQuery& AQuery, QList<TLibraryTrack>& AList,
                              const TLibraryBuildQueryParams& AParams, std::int64_t& ATotalLen)
{
    AList.clear();
    if (AQuery.IsEmpty())
        return false;
    std::int64_t total = 0;
    const bool ok = ExecInTransaction(
        [&] {
            if (!AQuery.Error().isEmpty())
                throw EDatabaseError(AQuery.Error());
            const QStringList include = AParams.TagsString.split(QLatin1Char('\t'));
            const QStringList exclude = AParams.ExcludeTagsString.split(QLatin1Char('\t'));
            const std::pair<const char*, const QString*> texts[] = {
                {"artist", &AParams.Artist},
                {"title", &AParams.Title},
                {"artisttitle", &AParams.ArtistTitle},
                {"artisttitlefilename", &AParams.ArtistTitleFilename},
                {"album", &AParams.Album},
                {"year", &AParams.Year},
                {"genre", &AParams.Genre},
                {"comment", &AParams.Comment},
                {"fn", &AParams.Filename},
                {"language", &AParams.Language}};
            TDbParams params;
            const auto bindTag = [&params](const QString& name, qsizetype prefixLength, const QStringList& list) {
                // The digits after the prefix are the index into the tag list: "tag_include_2"
                // takes the third tag. An index outside the list binds nothing.
                bool numeric = false;
                const int index = name.mid(prefixLength).toInt(&numeric);
                if (numeric && index >= 0 && index < list.size())
                    params.Bind(name, list[index]);
            };
            // Goes by the names found in the statement, so filter fields that added no condition
            // are not bound.
            for (const QString& name : StatementParameterNames(AQuery.Text())) {
                bool bound = false;
                for (const auto& [key, value] : texts) {
                    if (name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0) {
                        params.Bind(name, EscapeLikeValue(*value));
                        bound = true;
                    }
                }
                if (bound)
                    continue;
                if (name.startsWith(QLatin1String("tag_include_"), Qt::CaseInsensitive))
                    bindTag(name, 12, include);
                else if (name.startsWith(QLatin1String("tag_exclude_"), Qt::CaseInsensitive))
                    bindTag(name, 12, exclude);
            }
            // The rows read before a failure are kept in the list as well.
            TDbResult r;
            const auto take = [&] {
                for (const auto& row : r.Rows) {
                    AList.append({row[0].AsInt64Def(0), row[1].AsString()});
                    bool numeric = false;
                    // A length that is NULL or no whole number adds nothing, but its track stays
                    // in the list.
                    const qlonglong len = row[2].AsString().toLongLong(&numeric);
                    total += numeric ? len : 0;
                }
            };
            try {
                FConn->Query(AQuery.Text(), params, r);
            } catch (const EDatabaseError&) {
                take();
                // Passed on so that the transaction still counts as failed, although the rows were
                // kept.
                throw;
            }
            take();
        },
        "LibrarySelect/Q");
    ATotalLen = total;
    return ok;
}

} // namespace kelvoro
