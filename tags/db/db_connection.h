#pragma once
// TDbConnection: the small connection interface the track database module
// runs its statements through, with one implementation over SQLite
// (tags/db/sqlite_connection.h) and one over a MariaDB or MySQL server
// (tags/db/mariadb_connection.h). Only the module uses it: no entry point of
// the program hands SQL text from outside to a connection.
//
// Statements take named parameters (":name"); a name used several times in
// one statement binds the same value at every place. Every value the module
// puts into a statement is a bound parameter; the only names formatted into
// statement text are the module's own table names and identifiers checked
// by CheckIdentifier. Results are read whole when a query runs.
//
// Transactions nest: Begin inside a running transaction sets a save point,
// whose Commit keeps its work inside the outer transaction and whose
// Rollback undoes only the inner work.
//
// Not thread-safe: the module serialises every use under its lock.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>
#include <variant>
#include <vector>

namespace kelvoro {

// One error of the engine: its code and its message.
struct TDbEngineError {
    int Code = 0;
    QString Message;
};

// A failure of the database (the engine's or a connection's); carries the
// engine's errors in order. The message never holds a password.
class EDatabaseError : public std::runtime_error {
public:
    // A failure found by the module itself: no engine error.
    explicit EDatabaseError(const QString& message);
    // One error of the engine.
    EDatabaseError(const QString& message, int code);
    explicit EDatabaseError(QList<TDbEngineError> errors);
    // The engine's errors; empty for a failure the module found itself.
    const QList<TDbEngineError>& Errors() const { return FErrors; }
    QString Message() const { return QString::fromUtf8(what()); }

private:
    QList<TDbEngineError> FErrors;
};

// A value read from or bound to a statement.
class TDbValue {
public:
    TDbValue() = default;
    TDbValue(std::int64_t v) : FValue(v) {}
    TDbValue(int v) : FValue(std::int64_t(v)) {}
    TDbValue(double v) : FValue(v) {}
    TDbValue(const QString& v) : FValue(v) {}
    TDbValue(const char* v) : FValue(QString::fromUtf8(v)) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(FValue); }
    // The text; NULL gives an empty text, numbers their decimal form.
    QString AsString() const;
    // The integer, or def for NULL and for a value that does not convert
    // (a text must be a whole number; a float is truncated).
    std::int64_t AsInt64Def(std::int64_t def) const;
    int AsIntegerDef(int def) const { return int(AsInt64Def(def)); }
    // The number, or 0 when it does not convert.
    double AsFloatOrZero() const;

    const std::variant<std::monostate, std::int64_t, double, QString>& Raw() const { return FValue; }

private:
    std::variant<std::monostate, std::int64_t, double, QString> FValue;
};

// Named parameter values of one statement.
class TDbParams {
public:
    TDbParams() = default;
    TDbParams(std::initializer_list<std::pair<QString, TDbValue>> values);
    // Sets (or replaces) the value of a name; names ignore letter case.
    TDbParams& Bind(const QString& name, const TDbValue& value);
    // nullptr when the name has no value.
    const TDbValue* Find(const QString& name) const;

private:
    std::vector<std::pair<QString, TDbValue>> FValues;
};

// The rows of a query, read whole.
struct TDbResult {
    QStringList Columns;
    std::vector<std::vector<TDbValue>> Rows;

    bool Empty() const { return Rows.empty(); }
    // The column's index by name, ignoring case; -1 when there is none.
    int ColumnIndex(const QString& name) const;
    // The value of a column of a row; a missing column reads as NULL.
    TDbValue Value(size_t row, const QString& column) const;
};

enum class TDbEngine { SQLite, MySQL };

class TDbConnection {
public:
    virtual ~TDbConnection() = default;

    virtual TDbEngine Engine() const = 0;
    // Opens the connection with the parameters it was made with; raises
    // EDatabaseError when that fails (the connection stays closed).
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool Connected() const = 0;

    // Runs one statement; the number of rows it changed.
    std::int64_t Exec(const QString& sql, const TDbParams& params = {}) { return Run(sql, params, nullptr); }
    // Runs one statement that returns rows.
    TDbResult Query(const QString& sql, const TDbParams& params = {})
    {
        TDbResult result;
        Run(sql, params, &result);
        return result;
    }
    // The same into rows, which keeps the rows read before a failure.
    void Query(const QString& sql, const TDbParams& params, TDbResult& rows) { Run(sql, params, &rows); }

    // Nested transactions (save points inside a running one).
    void Begin();
    void Commit();
    void Rollback();
    int TransactionDepth() const { return FDepth; }

protected:
    // Runs one statement, its rows into result when given; the number of
    // rows it changed (or read).
    virtual std::int64_t Run(const QString& sql, const TDbParams& params, TDbResult* result) = 0;
    // Whether the engine still has the transaction open: a server that ends
    // it by itself (statements that commit implicitly) drops its save
    // points, which must then not be released or rolled back to.
    virtual bool InTransaction() { return true; }
    // Drops the transaction bookkeeping (after the connection was closed).
    void ResetTransactions() { FDepth = 0; }

private:
    int FDepth = 0;
};

// Named parameters of a statement in order of appearance (without ":"),
// outside quoted texts and quoted names; a name used twice appears twice.
// "::" is not a parameter.
QStringList StatementParameterNames(const QString& sql, QString* positional = nullptr);

// True for a plain identifier: a letter or "_", then letters, digits and
// "_", at most 64 characters.
bool IsPlainIdentifier(const QString& name);
// The name when it is a plain identifier; raises EDatabaseError
// "Invalid table name" otherwise.
QString CheckIdentifier(const QString& name);

// True for the name of one of the track database's own tables (version,
// tracks2, taginfo, libraries, a member table library_<id>, and the older
// tracks, cache and cache2), in any letter case.
bool IsModuleTable(const QString& name);
// True for a member table's name, library_<id>.
bool IsMemberTable(const QString& name);

} // namespace kelvoro
