/*
 * Runs the SQL of the track database on a server and turns the replies into TDbResult rows. Open
 * logs in and sets up the session; Run then sends a statement without parameters as plain text and
 * one with parameters as a prepared statement. Both ways receive column values as text and share
 * ReadColumns and MakeValue, so a column gets the same type by either. Server errors of a
 * statement end in Raise, which throws and, when the connection is lost, first closes it. FMysql
 * is the shared state: null means closed, and statements need Open first.
 */
#include "tags/db/mariadb_connection.h"

#include <errmsg.h>
#include <mysql.h>

#include <cstring>
#include <memory>

namespace kelvoro {

namespace {

constexpr unsigned kTimeoutSeconds = 5;

// These two codes mean the session is gone. After other errors, such as a duplicate key, the
// connection stays open and usable.
bool IsLostError(unsigned code) { return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST; }

// How the text of a column is to be parsed; chosen once per column and then used for each of its
// rows.
enum class ColumnKind { Integer, Float, Text };

ColumnKind KindOf(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
        return ColumnKind::Integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return ColumnKind::Float;
    default:
        return ColumnKind::Text; // decimals too: read as text, converted on access
    }
}

// Wraps data without copying it, so data need only live until the return: the value made from it
// holds its own copy. A number that does not parse is kept as text instead of becoming 0; an
// unsigned 18446744073709551615, too large for 64 signed bits, stays a string.
TDbValue MakeValue(ColumnKind kind, const char* data, unsigned long length)
{
    const QByteArray bytes = QByteArray::fromRawData(data, qsizetype(length));
    switch (kind) {
    case ColumnKind::Integer: {
        bool ok = false;
        const qlonglong v = bytes.toLongLong(&ok);
        return ok ? TDbValue(std::int64_t(v)) : TDbValue(QString::fromUtf8(bytes));
    }
    case ColumnKind::Float: {
        bool ok = false;
        const double v = bytes.toDouble(&ok);
        return ok ? TDbValue(v) : TDbValue(QString::fromUtf8(bytes));
    }
    case ColumnKind::Text:
        break;
    }
    return TDbValue(QString::fromUtf8(bytes));
}

// Appends to both lists in column order, so kinds[i] describes field i of each row read
// afterwards.
void ReadColumns(MYSQL_FIELD* fields, unsigned count, TDbResult& result, std::vector<ColumnKind>& kinds)
{
    for (unsigned i = 0; i < count; ++i) {
        result.Columns << QString::fromUtf8(fields[i].name, qsizetype(fields[i].name_length));
        kinds.push_back(KindOf(fields[i].type));
    }
}

} // namespace

TMariaDBConnection::TMariaDBConnection(TMariaDBParams params) : FParams(std::move(params)) {}

TMariaDBConnection::~TMariaDBConnection() { Close(); }

// One login attempt. Returns a handle the caller must close, or null with errorCode and errorText
// filled in; it does not throw, so that Open can decide on a second attempt.
st_mysql* TMariaDBConnection::Login(bool tls, int& errorCode, QString& errorText)
{
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql) {
        errorCode = CR_OUT_OF_MEMORY;
        errorText = QStringLiteral("Out of memory");
        return nullptr;
    }
    const unsigned timeout = kTimeoutSeconds;
    // Options take effect only when set between mysql_init and mysql_real_connect.
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const my_bool no = 0;
    // A silent reconnect would start a new session without the isolation level, the temporary
    // tables and the open transaction of the old one.
    mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &no);
    // Without this the client library takes the host name "localhost" on Unix as a request for the
    // local socket and ignores the port.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    if (tls) {
        const my_bool yes = 1;
        mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
    }
    const QByteArray host = FParams.Host.toUtf8();
    const QByteArray user = FParams.User.toUtf8();
    QByteArray password = FParams.Password.toUtf8();
    // CLIENT_FOUND_ROWS makes an UPDATE count the rows it matched, as SQLite does: setting valid
    // to 1 where it is already 1 counts 1, not 0. No database is selected at login.
    MYSQL* ok = mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(), nullptr,
                                   FParams.Port, nullptr, CLIENT_FOUND_ROWS);
    password.fill('\0');
    if (!ok) {
        errorCode = int(mysql_errno(mysql));
        // Code and text live in the handle, so they are read before it is closed.
        errorText = QString::fromUtf8(mysql_error(mysql));
        mysql_close(mysql);
        return nullptr;
    }
    return mysql;
}

void TMariaDBConnection::Open()
{
    if (FMysql)
        return;
    int code = 0;
    QString text;
    // TLS whenever the server offers it: a server without it refuses the
    // encrypted login with its own error, and the login is tried again plain.
    MYSQL* mysql = Login(true, code, text);
    // Only a TLS failure leads here; a refused password or an unreachable host is not tried twice.
    // Code and text are then those of the second attempt.
    if (!mysql && code == CR_SSL_CONNECTION_ERROR)
        mysql = Login(false, code, text);
    if (!mysql)
        throw EDatabaseError(text, code);
    // Set before the first statement because Run refuses to work without it.
    FMysql = mysql;
    ResetTransactions();
    try {
        Exec(QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"));
    } catch (const EDatabaseError&) {
        // A session without its isolation level must not count as connected. If the error already
        // closed it, this second Close finds a null handle and does no harm.
        Close();
        throw;
    }
}

void TMariaDBConnection::Close()
{
    ResetTransactions();
    if (FMysql) {
        mysql_close(FMysql);
        FMysql = nullptr;
    }
}

QString TMariaDBConnection::TlsCipher() const
{
    if (!FMysql)
        return QString();
    const char* cipher = mysql_get_ssl_cipher(FMysql);
    return cipher ? QString::fromUtf8(cipher) : QString();
}

// Reads the flag from the server's last reply. The server can end a transaction by itself, for
// instance at a table change, which a count kept on this side would miss. A status that cannot be
// read counts as an open transaction.
bool TMariaDBConnection::InTransaction()
{
    if (!FMysql)
        return false;
    unsigned status = 0;
    if (mariadb_get_infov(FMysql, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
        return true;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

void TMariaDBConnection::Raise(unsigned code, const char* message)
{
    // The message may point into the connection's memory, so it is copied before Close frees that.
    // The handler runs after Close and therefore finds Connected() false.
    const QString text = QString::fromUtf8(message);
    if (IsLostError(code)) {
        Close();
        if (FOnLost)
            FOnLost();
    }
    throw EDatabaseError(text, int(code));
}

// Returns the number of rows for a statement with a result set, otherwise the number of affected
// rows. With a null result the rows are counted but not handed over.
std::int64_t TMariaDBConnection::Run(const QString& sql, const TDbParams& params, TDbResult* result)
{
    if (!FMysql)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    QString positional;
    const QStringList names = StatementParameterNames(sql, &positional);
    if (names.isEmpty())
        return RunText(sql.toUtf8(), result);
    return RunPrepared(positional, names, params, result);
}

std::int64_t TMariaDBConnection::RunText(const QByteArray& sql, TDbResult* result)
{
    if (mysql_real_query(FMysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
        Raise(mysql_errno(FMysql), mysql_error(FMysql));
    MYSQL_RES* res = mysql_store_result(FMysql);
    if (!res) {
        // A null result is normal for a statement without a result set; if columns were expected,
        // reading the result failed.
        if (mysql_field_count(FMysql) != 0)
            Raise(mysql_errno(FMysql), mysql_error(FMysql));
        return std::int64_t(mysql_affected_rows(FMysql));
    }
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> guard(res, mysql_free_result);
    if (result) {
        const unsigned count = mysql_num_fields(res);
        std::vector<ColumnKind> kinds;
        ReadColumns(mysql_fetch_fields(res), count, *result, kinds);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            const unsigned long* lengths = mysql_fetch_lengths(res);
            std::vector<TDbValue> values;
            values.reserve(count);
            // A null pointer is SQL NULL, while an empty string has a pointer and length 0, so the
            // two stay distinct.
            for (unsigned i = 0; i < count; ++i)
                values.push_back(row[i] ? MakeValue(kinds[i], row[i], lengths[i]) : TDbValue());
            result->Rows.push_back(std::move(values));
        }
    }
    return std::int64_t(mysql_num_rows(res));
}

std::int64_t TMariaDBConnection::RunPrepared(const QString& positional, const QStringList& names,
                                             const TDbParams& params, TDbResult* result)
{
    MYSQL_STMT* stmt = mysql_stmt_init(FMysql);
    if (!stmt)
        Raise(mysql_errno(FMysql), mysql_error(FMysql));
    std::unique_ptr<MYSQL_STMT, my_bool (*)(MYSQL_STMT*)> guard(stmt, mysql_stmt_close);
    // Code and text are copied because they belong to the statement, which is closed while the
    // connection still exists; Raise may close the connection. The reset also keeps the guard from
    // closing it again during the throw.
    const auto fail = [&] {
        const unsigned code = mysql_stmt_errno(stmt);
        const QByteArray text = mysql_stmt_error(stmt);
        guard.reset();
        Raise(code, text.constData());
    };

    const QByteArray text = positional.toUtf8();
    if (mysql_stmt_prepare(stmt, text.constData(), static_cast<unsigned long>(text.size())) != 0)
        fail();

    // The values stay in these arrays until the statement has run.
    const size_t n = size_t(names.size());
    // Sized once and not resized later: the binds hold addresses of these elements, which would
    // dangle if a vector moved its memory.
    std::vector<MYSQL_BIND> binds(n);
    std::vector<long long> ints(n);
    std::vector<double> floats(n);
    std::vector<QByteArray> texts(n);
    std::vector<unsigned long> lengths(n);
    std::vector<char> nulls(n);
    for (size_t i = 0; i < n; ++i) {
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        const TDbValue* value = params.Find(names[qsizetype(i)]);
        const auto* raw = value ? &value->Raw() : nullptr;
        // A name without a value in params is bound as NULL, just like an explicit null, and
        // raises no error.
        if (!raw || std::holds_alternative<std::monostate>(*raw)) {
            b.buffer_type = MYSQL_TYPE_NULL;
        } else if (const auto* iv = std::get_if<std::int64_t>(raw)) {
            ints[i] = *iv;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints[i];
        } else if (const auto* dv = std::get_if<double>(raw)) {
            floats[i] = *dv;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &floats[i];
        } else {
            texts[i] = std::get<QString>(*raw).toUtf8();
            lengths[i] = static_cast<unsigned long>(texts[i].size());
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = texts[i].data();
            b.buffer_length = lengths[i];
            b.length = &lengths[i];
        }
    }
    if (n > 0 && mysql_stmt_bind_param(stmt, binds.data()) != 0)
        fail();
    if (mysql_stmt_execute(stmt) != 0)
        fail();

    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (!meta)
        return std::int64_t(mysql_stmt_affected_rows(stmt));
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> metaGuard(meta, mysql_free_result);
    const unsigned count = mysql_num_fields(meta);
    TDbResult local;
    TDbResult& out = result ? *result : local;
    std::vector<ColumnKind> kinds;
    ReadColumns(mysql_fetch_fields(meta), count, out, kinds);

    // Every column is fetched as text into a buffer that grows for a longer
    // value.
    std::vector<MYSQL_BIND> cols(count);
    std::vector<std::vector<char>> buffers(count, std::vector<char>(256));
    std::vector<unsigned long> colLengths(count);
    std::vector<my_bool> colNulls(count);
    std::vector<my_bool> colErrors(count);
    for (unsigned i = 0; i < count; ++i) {
        MYSQL_BIND& b = cols[i];
        std::memset(&b, 0, sizeof b);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buffers[i].data();
        b.buffer_length = static_cast<unsigned long>(buffers[i].size());
        b.length = &colLengths[i];
        b.is_null = &colNulls[i];
        b.error = &colErrors[i];
    }
    // Storing the whole result on the client leaves the connection free for the next statement.
    if (mysql_stmt_bind_result(stmt, cols.data()) != 0 || mysql_stmt_store_result(stmt) != 0)
        fail();
    std::int64_t rows = 0;
    for (;;) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA)
            break;
        // A cut-off value gives MYSQL_DATA_TRUNCATED, which passes this check on purpose; the
        // length comparison below deals with it.
        if (rc == 1)
            fail();
        ++rows;
        std::vector<TDbValue> values;
        values.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            // Checked first, because length and buffer say nothing about a NULL column.
            if (colNulls[i]) {
                values.emplace_back();
                continue;
            }
            // The length is that of the full value, even when cut off. A text of 1000 bytes
            // exceeds the 256 of the buffer and is fetched again from offset 0 into its own
            // buffer; one of exactly 256 fits, as no terminator is needed. The bound buffer itself
            // keeps its size and address for the next row.
            if (colLengths[i] > buffers[i].size()) {
                std::vector<char> whole(colLengths[i]);
                MYSQL_BIND b;
                std::memset(&b, 0, sizeof b);
                unsigned long got = 0;
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = whole.data();
                b.buffer_length = static_cast<unsigned long>(whole.size());
                b.length = &got;
                if (mysql_stmt_fetch_column(stmt, &b, i, 0) != 0)
                    fail();
                values.push_back(MakeValue(kinds[i], whole.data(), colLengths[i]));
            } else {
                values.push_back(MakeValue(kinds[i], buffers[i].data(), colLengths[i]));
            }
        }
        out.Rows.push_back(std::move(values));
    }
    return rows;
}

} // namespace kelvoro
