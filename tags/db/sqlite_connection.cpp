/*
 * Runs single SQL statements with named parameters against one SQLite handle and hands the rows
 * back as TDbValue cells. Open creates the handle, applies the settings and registers the
 * collation and functions; after that Run prepares, binds, steps and finalizes one statement per
 * call. Engine failures leave as EDatabaseError. The two collators belong to the connection while
 * SQLite holds only raw pointers to them, so they have to live as long as the handle does.
 */
#include "tags/db/sqlite_connection.h"

#include "tags/db/icu_text.h"

#include <QFile>

#include <sqlite3.h>

namespace kelvoro {

namespace {

QString Utf8(const unsigned char* text, int n) { return QString::fromUtf8(reinterpret_cast<const char*>(text), n); }

// arg is the collator passed at registration. SQLite gives lengths in bytes and does not promise a
// terminating zero, so na and nb must travel with the pointers.
int NoCaseAccCompare(void* arg, int na, const void* a, int nb, const void* b)
{
    return static_cast<TIcuCollator*>(arg)->CompareUtf8(static_cast<const char*>(a), na, static_cast<const char*>(b),
                                                         nb);
}

QString ArgText(sqlite3_value* v)
{
    // An SQL NULL comes as a null pointer with 0 bytes and turns into an empty QString, so
    // LikeFunction treats NULL as empty text and still answers 0 or 1.
    return Utf8(sqlite3_value_text(v), sqlite3_value_bytes(v));
}

void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 2) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    const auto* collator = static_cast<TIcuCollator*>(sqlite3_user_data(ctx));
    // SQLite turns "X LIKE Y" into like(Y, X), so argv[0] is the pattern and argv[1] the text
    // under test. With an ESCAPE clause it calls the three-argument like, which this function does
    // not replace.
    sqlite3_result_int(ctx, AccentInsensitiveLike(*collator, ArgText(argv[0]), ArgText(argv[1])) ? 1 : 0);
}

void LcaseFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const QByteArray lower = UnicodeLower(ArgText(argv[0])).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; lower is destroyed on return.
    sqlite3_result_text(ctx, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
}

void Bind(sqlite3* db, sqlite3_stmt* stmt, int index, const TDbValue& value)
{
    int rc = SQLITE_OK;
    const auto& raw = value.Raw();
    if (const auto* i = std::get_if<std::int64_t>(&raw)) {
        rc = sqlite3_bind_int64(stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&raw)) {
        rc = sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* s = std::get_if<QString>(&raw)) {
        // utf8 lives only in this branch while the statement is stepped later, hence the copy
        // requested by SQLITE_TRANSIENT.
        const QByteArray utf8 = s->toUtf8();
        rc = sqlite3_bind_text64(stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    } else {
        rc = sqlite3_bind_null(stmt, index);
    }
    if (rc != SQLITE_OK)
        TSQLiteConnection::RaiseError(db, rc);
}

TDbValue ColumnValue(sqlite3_stmt* stmt, int i)
{
    // The type has to be asked before the value is read, because a converting read leaves the
    // reported type undefined. Blobs take the default branch and are decoded as UTF-8 text.
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return TDbValue(std::int64_t(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return TDbValue(sqlite3_column_double(stmt, i));
    case SQLITE_NULL:
        return TDbValue();
    default:
        return TDbValue(Utf8(sqlite3_column_text(stmt, i), sqlite3_column_bytes(stmt, i)));
    }
}

} // namespace

TSQLiteConnection::TSQLiteConnection(const QString& fileName) : FFileName(fileName) {}

// Defined here because the header only forward-declares TIcuCollator, and destroying the
// unique_ptr members needs the full type.
TSQLiteConnection::~TSQLiteConnection() { Close(); }

void TSQLiteConnection::RaiseError(sqlite3* db, int rc)
{
    // With a handle, rc is ignored and code and message come from the handle's latest error, so no
    // other call on db may come between the failure and this one.
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw EDatabaseError(message, code);
}

void TSQLiteConnection::EnableAccentInsensitiveLike()
{
    FLikeEnabled = true;
    // While closed only the flag is kept, and RegisterFunctions acts on it at the next Open. A
    // repeated call on an open connection finds the collator and does nothing.
    if (FDb && !FLikeCollator) {
        FLikeCollator = std::make_unique<TIcuCollator>(false);
        sqlite3_create_function_v2(FDb, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, FLikeCollator.get(),
                                   LikeFunction, nullptr, nullptr, nullptr);
    }
}

void TSQLiteConnection::RegisterFunctions()
{
    FNoCaseAcc = std::make_unique<TIcuCollator>(true);
    sqlite3_create_collation_v2(FDb, "NOCASEACC", SQLITE_UTF8, FNoCaseAcc.get(), NoCaseAccCompare, nullptr);
    sqlite3_create_function_v2(FDb, "LCASE", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LcaseFunction, nullptr,
                               nullptr, nullptr);
    if (FLikeEnabled) {
        // EnableAccentInsensitiveLike registers only when there is no collator yet.
        FLikeCollator.reset();
        EnableAccentInsensitiveLike();
    }
}

void TSQLiteConnection::Open()
{
    if (FDb)
        return;
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(FFileName);
    int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // The error is built before the close since its text belongs to the handle. A failed open
        // usually still yields a handle that must be closed; closing nullptr does nothing.
        const EDatabaseError error(QStringLiteral("%1: %2").arg(FFileName, QString::fromUtf8(
            db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))), db ? sqlite3_extended_errcode(db) : rc);
        sqlite3_close(db);
        throw error;
    }
    sqlite3_extended_result_codes(db, 1);
    // Set before the try block because Run refuses to work without FDb; the catch branch clears it
    // again through Close.
    FDb = db;
    try {
        // Reading the schema first: a file that is not a database fails here,
        // before any setting could write to it.
        Query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        // Must precede the switch to WAL, after which the page size can no longer be changed.
        Exec(QStringLiteral("PRAGMA page_size=4096"));
        Query(QStringLiteral("PRAGMA journal_mode=WAL"));
        Exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        Query(QStringLiteral("PRAGMA locking_mode=NORMAL"));
        Exec(QStringLiteral("PRAGMA busy_timeout=10000"));
        RegisterFunctions();
    } catch (const EDatabaseError& e) {
        Close();
        const QString message = QStringLiteral("%1: %2").arg(FFileName, e.Message());
        if (e.Errors().isEmpty())
            throw EDatabaseError(message);
        throw EDatabaseError(message, e.Errors().first().Code);
    }
}

void TSQLiteConnection::Close()
{
    ResetTransactions();
    if (FDb) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
    // Released after the handle, which still points to both collators until it is closed.
    FNoCaseAcc.reset();
    FLikeCollator.reset();
}

std::int64_t TSQLiteConnection::Run(const QString& sql, const TDbParams& params, TDbResult* result)
{
    if (!FDb)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(FDb, text.constData(), int(text.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        RaiseError(FDb, rc);
    if (!stmt)
        return 0; // only blanks or a comment
    // Finalizes the statement on every way out, including exceptions from binding or stepping.
    // RaiseError has copied the message by then.
    struct Finalizer {
        sqlite3_stmt* s;
        ~Finalizer() { sqlite3_finalize(s); }
    } finalizer{stmt};

    // A name used several times in the statement has one index in SQLite.
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(stmt, i);
        if (!name)
            continue;
        // The name includes its prefix character, so ":p0" is looked up as "p0". A parameter
        // missing from params stays unbound, which SQLite reads as NULL.
        const TDbValue* value = params.Find(QString::fromUtf8(name + 1));
        if (value)
            Bind(FDb, stmt, i, *value);
    }
    // Filled before the first step, so a result without rows still has its column names.
    if (result) {
        const int columns = sqlite3_column_count(stmt);
        for (int i = 0; i < columns; ++i)
            result->Columns << QString::fromUtf8(sqlite3_column_name(stmt, i));
    }
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!result)
            continue;
        std::vector<TDbValue> row;
        row.reserve(size_t(result->Columns.size()));
        for (int i = 0; i < result->Columns.size(); ++i)
            row.push_back(ColumnValue(stmt, i));
        result->Rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        RaiseError(FDb, rc);
    // Counts the rows of the latest INSERT, UPDATE or DELETE on this connection; a SELECT leaves
    // the earlier count standing, so the value means something only after a changing statement.
    return sqlite3_changes64(FDb);
}

} // namespace kelvoro
