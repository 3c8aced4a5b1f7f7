#pragma once
// TLibraryBuildQueryParams and TLibraryQuery: the filter of a track search
// over one library, a temporary id table or all libraries, and the statement
// TdmSQLite::LibraryBuildQuery makes of it. A TLibraryQuery is made only by
// the module: LibrarySelect runs nothing else. Filter values are never part
// of the statement; LibrarySelect binds them.
#include <QString>

namespace kelvoro {

struct TLibraryBuildQueryParams {
    // Library id; -1: search TempTableName; -2: search all libraries.
    int LibraryId = -1;
    QString TempTableName;
    // Text filters: a case-insensitive search for a contained text. Artist
    // and Title also match a file name when the cached artist and title are
    // empty; ArtistTitle searches title, artist and (so) the file name;
    // ArtistTitleFilename all three.
    QString Artist, Title, ArtistTitle, ArtistTitleFilename;
    QString Album, Genre, Year, Comment;
    QString Duration; // length in m:ss or seconds
    QString Filename;
    QString TagsString;        // tags that must be present, separated by TAB
    QString ExcludeTagsString; // tags that must be absent, separated by TAB
    QString Intro;             // intro length in m:ss or seconds
    QString BPM;               // a whole number
    QString Language;
    bool Enabled = false; // only tracks that are not disabled
};

// LibraryId -1 and the text filters empty; TempTableName,
// ExcludeTagsString, BPM, Language and Enabled stay.
void ClearBuildQueryParams(TLibraryBuildQueryParams& AParams);

class TLibraryQuery {
public:
    TLibraryQuery() = default;
    // The statement; empty for a query that cannot run.
    const QString& Text() const { return FText; }
    // Why the query cannot run (a table name that is not a plain name).
    const QString& Error() const { return FError; }
    bool IsEmpty() const { return FText.isEmpty() && FError.isEmpty(); }

private:
    friend class TdmSQLite;
    QString FText;
    QString FError;
};

// A search text for "LIKE … ESCAPE '|'": "|", "%" and "_" escaped with "|",
// then lower-cased.
QString EscapeLikeValue(const QString& text);
// "m:ss" → m × 60 + s, each part 0 when not a whole number; without a colon
// the whole text as seconds (0 when not a number).
int ParseMinSec(const QString& text);

} // namespace kelvoro
