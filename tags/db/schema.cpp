// The tables of the track database and the steps that bring an older
// database to version 11.
//
// Every step can run again over a database where it stopped half-way: a
// server commits each table change at once, so a step that failed there may
// have left some of its changes behind. Columns are added only when missing,
// tables created only when missing, and the rest of each step is
// idempotent; the version row moves only when a step is complete.
#include "tags/db/dm_sqlite.h"

#include <QRegularExpression>

namespace kelvoro {

namespace {

constexpr int kCurrentVersion = 11;
// How a server compares file names: exactly, as the file system does.
constexpr char kExactCollation[] = "utf8mb4_bin";

} // namespace

bool TdmSQLite::TableExists(const QString& name)
{
    TDbResult r = IsMySQL()
                      ? FConn->Query(QStringLiteral("SELECT count(*) FROM information_schema.TABLES "
                                                    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = :t"),
                                     {{QStringLiteral("t"), name}})
                      : FConn->Query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=:t"),
                                     {{QStringLiteral("t"), name}});
    return !r.Empty() && r.Rows[0][0].AsInt64Def(0) > 0;
}

void TdmSQLite::WriteVersion(int version)
{
    FConn->Exec(QStringLiteral("DELETE FROM version"));
    FConn->Exec(QStringLiteral("INSERT INTO version (ver) VALUES (:v)"), {{QStringLiteral("v"), version}});
}

void TdmSQLite::CheckDatabaseVersion()
{
    std::lock_guard lock(CS);
    FConn->Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS version (ver INT)"));
    const TDbResult r = FConn->Query(QStringLiteral("SELECT ver FROM version"));
    int version = 0;
    if (r.Empty())
        WriteVersion(0);
    else
        version = r.Rows[0][0].AsIntegerDef(0);
    if (version < kCurrentVersion)
        UpgradeDatabase(version);
    if (version <= kCurrentVersion && IsMySQL())
        MakeFileNamesExact();
}

void TdmSQLite::MakeFileNamesExact()
{
    // On a server the file-name key of a database made before version 11
    // (or brought to it by an earlier upgrade) compares with the text
    // collation: "KEEP ME.mp3" and "Kéép Me.mp3" then find the row of
    // "Keep Me.mp3", and one file gets another's cue points. The exact
    // collation separates every name the text collation told apart, so the
    // change merges nothing; should the server refuse it all the same (a
    // duplicate key), the table stays as it was and the refusal is reported.
    const TDbResult r = FConn->Query(QStringLiteral("SELECT COLLATION_NAME, COLUMN_TYPE FROM information_schema.COLUMNS "
                                                    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'tracks2' AND "
                                                    "COLUMN_NAME = 'fn'"));
    if (r.Empty() || r.Rows[0][0].AsString() == QLatin1String(kExactCollation))
        return;
    static const QRegularExpression varchar(QStringLiteral("^varchar\\([0-9]{1,4}\\)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString type = r.Rows[0][1].AsString();
    try {
        FConn->Exec(QStringLiteral("ALTER TABLE tracks2 MODIFY fn %1 CHARACTER SET utf8mb4 COLLATE %2 NOT NULL")
                        .arg(varchar.match(type).hasMatch() ? type : QStringLiteral("VARCHAR(768)"),
                             QLatin1String(kExactCollation)));
    } catch (const EDatabaseError& e) {
        ReportDatabaseError(e, QStringLiteral("Connect"));
    }
}

void TdmSQLite::UpgradeDatabase(int version)
{
    TDbConnection& db = *FConn;
    const bool mysql = IsMySQL();
    const QString key = mysql ? QStringLiteral("INTEGER PRIMARY KEY AUTO_INCREMENT") : QStringLiteral("INTEGER PRIMARY KEY");
    const QString fnType = mysql ? QStringLiteral("VARCHAR(768)") : QStringLiteral("TEXT");
    const QString nameType = mysql ? QStringLiteral("VARCHAR(255)") : QStringLiteral("TEXT");

    const auto columnExists = [&](const QString& table, const QString& column) {
        const TDbResult r =
            mysql ? db.Query(QStringLiteral("SELECT count(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                                            "DATABASE() AND TABLE_NAME = :t AND COLUMN_NAME = :c"),
                             {{QStringLiteral("t"), table}, {QStringLiteral("c"), column}})
                  : db.Query(QStringLiteral("SELECT count(*) FROM pragma_table_info(:t) WHERE name = :c"),
                             {{QStringLiteral("t"), table}, {QStringLiteral("c"), column}});
        return !r.Empty() && r.Rows[0][0].AsInt64Def(0) > 0;
    };
    const auto addColumn = [&](const QString& table, const QString& column, const QString& type) {
        if (!columnExists(table, column))
            db.Exec(QStringLiteral("ALTER TABLE %1 ADD %2 %3").arg(table, column, type));
    };
    // One step: its work and the new version in one transaction.
    const auto step = [&](int to, const std::function<void()>& work) {
        db.Begin();
        try {
            work();
            WriteVersion(to);
            db.Commit();
        } catch (...) {
            try {
                db.Rollback();
            } catch (const EDatabaseError&) {
                // The step's own error is the one to pass on.
            }
            throw;
        }
        version = to;
    };

    if (version == 0)
        version = 6; // a new database: the current tables at once
    if (version == 1)
        step(2, [&] { addColumn(QStringLiteral("tracks"), QStringLiteral("dateadded"), QStringLiteral("TEXT")); });
    if (version == 2) {
        step(3, [&] {
            if (!mysql)
                return;
            db.Exec(QStringLiteral("ALTER TABLE cache2 MODIFY fn VARCHAR(768)"));
            db.Exec(QStringLiteral("ALTER TABLE tracks MODIFY fn VARCHAR(768)"));
            db.Exec(QStringLiteral("alter table cache2 convert to character set utf8mb4 collate utf8mb4_unicode_ci"));
            db.Exec(QStringLiteral("alter table tracks convert to character set utf8mb4 collate utf8mb4_unicode_ci"));
        });
    }
    if (version == 3) {
        step(4, [&] {
            addColumn(QStringLiteral("cache2"), QStringLiteral("replaygain_t"), QStringLiteral("TEXT"));
            addColumn(QStringLiteral("cache2"), QStringLiteral("replaygain_a"), QStringLiteral("TEXT"));
        });
    }
    if (version == 4)
        step(5, [&] { addColumn(QStringLiteral("cache2"), QStringLiteral("modified_len"), QStringLiteral("DOUBLE")); });
    if (version == 5)
        step(6, [&] { addColumn(QStringLiteral("tracks"), QStringLiteral("tagslist"), QStringLiteral("TEXT")); });
    if (version == 6) {
        step(7, [&] {
            db.Exec(QStringLiteral("DROP TABLE IF EXISTS cache"));
            db.Exec(QStringLiteral("DROP TABLE IF EXISTS cache2"));
            db.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS taginfo (track_id INTEGER PRIMARY KEY, modified_tag "
                                   "DOUBLE, title TEXT, artist TEXT, album TEXT, year TEXT, comment TEXT, genre TEXT, "
                                   "replaygain_t TEXT, replaygain_a TEXT, modified_len DOUBLE, length INT)%1")
                        .arg(mysql ? QString() : QStringLiteral(" WITHOUT ROWID")));
            if (mysql)
                db.Exec(QStringLiteral(
                    "ALTER TABLE taginfo convert to character set utf8mb4 collate utf8mb4_unicode_ci"));
            db.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS tracks2 (track_id %1, fn %2 UNIQUE NOT NULL, valid INT, "
                                   "bpm TEXT, rating INT, gender INT, language TEXT, lastplayed TEXT, playcount INT, "
                                   "intro INT, outro INT, cuein INT, cueout INT, fadein INT, fadeout INT, mixpoint "
                                   "INT, level DOUBLE, identifier TEXT, disablesong INT, startdate TEXT, enddate TEXT, "
                                   "hookin TEXT, hookout TEXT, voiceins TEXT, voiceinsparams TEXT, field1 TEXT, field2 "
                                   "TEXT, field3 TEXT, field4 TEXT, field5 TEXT, dateadded TEXT, tagslist TEXT)")
                        .arg(key, fnType));
            if (mysql) {
                db.Exec(QStringLiteral(
                    "ALTER TABLE tracks2 convert to character set utf8mb4 collate utf8mb4_unicode_ci"));
                // File names compare exactly, as the file system does: under
                // the text collation "Café.mp3", "cafe.mp3" and "CAFE.mp3"
                // would share one row and one set of cue points.
                db.Exec(QStringLiteral("ALTER TABLE tracks2 MODIFY fn VARCHAR(768) CHARACTER SET utf8mb4 COLLATE %1 NOT "
                                       "NULL")
                            .arg(QLatin1String(kExactCollation)));
            }
            if (TableExists(QStringLiteral("tracks"))) {
                db.Exec(QStringLiteral("DELETE FROM tracks2"));
                db.Exec(QStringLiteral("DELETE FROM taginfo"));
                const QString columns = QStringLiteral(
                    "fn, bpm, rating, gender, language, lastplayed, playcount, intro, outro, cuein, cueout, fadein, "
                    "fadeout, mixpoint, hookin, hookout, level, identifier, disablesong, startdate, enddate, field1, "
                    "field2, field3, field4, field5, voiceins, voiceinsparams, dateadded, tagslist");
                db.Exec(QStringLiteral("INSERT INTO tracks2 (%1) SELECT %1 FROM tracks WHERE playcount IS NOT NULL")
                            .arg(columns));
                db.Exec(QStringLiteral("UPDATE tracks2 SET valid=1"));
            }
            db.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS libraries (id %1, name %2 UNIQUE NOT NULL)")
                        .arg(key, nameType));
        });
    }
    if (version == 7)
        step(8, [&] { addColumn(QStringLiteral("tracks2"), QStringLiteral("lastplayedhistory"), QStringLiteral("TEXT")); });
    if (version == 8 || version == 9)
        step(10, [&] { addColumn(QStringLiteral("tracks2"), QStringLiteral("mixstart"), QStringLiteral("INT")); });
    if (version == 10) {
        step(11, [&] {
            db.Exec(QStringLiteral("UPDATE taginfo SET modified_tag = 0"));
            for (const char* column : {"publisher", "albumartist", "composer", "copyright", "tracknumber", "lyrics"})
                addColumn(QStringLiteral("taginfo"), QLatin1String(column), QStringLiteral("TEXT"));
        });
    }
}

} // namespace kelvoro
