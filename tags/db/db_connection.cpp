/*
 * Holds the parts of the database layer that do not depend on the engine: value conversion,
 * parameter and column lookup, nested transactions, and the scan that turns named parameters into
 * positional ones. Transactions keep only a depth count and send their statements through Exec,
 * which ends in the Run of the concrete connection. Each Begin has to be matched by one Commit or
 * Rollback, innermost first, because the save point names are derived from that depth. The name
 * checks at the end guard table names, which cannot be bound as values.
 */
#include "tags/db/db_connection.h"

#include <QRegularExpression>

#include <cmath>

namespace kelvoro {

namespace {

QString JoinErrors(const QList<TDbEngineError>& errors)
{
    QStringList parts;
    for (const TDbEngineError& e : errors)
        parts << e.Message;
    return parts.join(QLatin1Char(' '));
}

bool IsNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool IsNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

} // namespace

EDatabaseError::EDatabaseError(const QString& message) : std::runtime_error(message.toStdString()) {}

// Goes through the list constructor, so Errors() has one entry and what() carries the same
// message.
EDatabaseError::EDatabaseError(const QString& message, int code)
    : EDatabaseError(QList<TDbEngineError>{{code, message}})
{
}

// The base class is initialised before FErrors, so the messages are joined before the list is
// moved from.
EDatabaseError::EDatabaseError(QList<TDbEngineError> errors)
    : std::runtime_error(JoinErrors(errors).toStdString()), FErrors(std::move(errors))
{
}

QString TDbValue::AsString() const
{
    if (const auto* s = std::get_if<QString>(&FValue))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&FValue))
        return QString::number(*i);
    // 17 significant digits are enough to read the same double back; 0.1 becomes
    // 0.10000000000000001.
    if (const auto* d = std::get_if<double>(&FValue))
        return QString::number(*d, 'g', 17);
    return QString();
}

// The fraction is cut towards zero, so 2.9 gives 2 and -2.9 gives -2, while NaN and infinity give
// def. Text " 42 " gives 42, but "4.5" gives def because it is not a whole number.
std::int64_t TDbValue::AsInt64Def(std::int64_t def) const
{
    if (const auto* i = std::get_if<std::int64_t>(&FValue))
        return *i;
    if (const auto* d = std::get_if<double>(&FValue))
        return std::isfinite(*d) ? std::int64_t(*d) : def;
    if (const auto* s = std::get_if<QString>(&FValue)) {
        bool ok = false;
        const qlonglong v = s->trimmed().toLongLong(&ok);
        return ok ? v : def;
    }
    return def;
}

double TDbValue::AsFloatOrZero() const
{
    if (const auto* d = std::get_if<double>(&FValue))
        return *d;
    if (const auto* i = std::get_if<std::int64_t>(&FValue))
        return double(*i);
    if (const auto* s = std::get_if<QString>(&FValue)) {
        bool ok = false;
        const double v = s->trimmed().toDouble(&ok);
        return ok ? v : 0.0;
    }
    return 0.0;
}

TDbParams::TDbParams(std::initializer_list<std::pair<QString, TDbValue>> values)
{
    // Bind replaces, so when a name is listed twice the later value wins.
    for (const auto& [name, value] : values)
        Bind(name, value);
}

TDbParams& TDbParams::Bind(const QString& name, const TDbValue& value)
{
    for (auto& [n, v] : FValues) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            v = value;
            return *this;
        }
    }
    FValues.emplace_back(name, value);
    return *this;
}

// The pointer leads into FValues, so it must not be kept across a Bind, which may move the
// entries.
const TDbValue* TDbParams::Find(const QString& name) const
{
    for (const auto& [n, v] : FValues)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

// When two columns share a name, the first one is found.
int TDbResult::ColumnIndex(const QString& name) const
{
    for (int i = 0; i < Columns.size(); ++i)
        if (Columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TDbValue TDbResult::Value(size_t row, const QString& column) const
{
    const int c = ColumnIndex(column);
    // A row out of range or shorter than the column list also reads as NULL instead of failing.
    if (row >= Rows.size() || c < 0 || size_t(c) >= Rows[row].size())
        return TDbValue();
    return Rows[row][size_t(c)];
}

// The first level opens a real transaction, the second sets sp1, the third sp2. The depth rises
// only after the statement, so an exception from Exec leaves it unchanged.
void TDbConnection::Begin()
{
    if (FDepth == 0)
        Exec(Engine() == TDbEngine::MySQL ? QStringLiteral("START TRANSACTION") : QStringLiteral("BEGIN"));
    else
        Exec(QStringLiteral("SAVEPOINT sp%1").arg(FDepth));
    ++FDepth;
}

void TDbConnection::Commit()
{
    if (FDepth <= 0)
        return;
    // Lowered first to get the number Begin used: from depth 2 it falls to 1 and sp1 is released.
    // A Commit without a Begin does nothing.
    --FDepth;
    if (FDepth == 0)
        Exec(QStringLiteral("COMMIT"));
    else if (InTransaction())
        Exec(QStringLiteral("RELEASE SAVEPOINT sp%1").arg(FDepth));
}

void TDbConnection::Rollback()
{
    if (FDepth <= 0)
        return;
    --FDepth;
    if (FDepth == 0) {
        Exec(QStringLiteral("ROLLBACK"));
    } else if (InTransaction()) {
        // Rolling back to a save point undoes its work but leaves it set, so it is released as
        // well.
        Exec(QStringLiteral("ROLLBACK TO SAVEPOINT sp%1").arg(FDepth));
        Exec(QStringLiteral("RELEASE SAVEPOINT sp%1").arg(FDepth));
    }
}

// One pass copies the text and puts "?" for each parameter. "a = :id AND b = ':x'" gives the name
// id and "a = ? AND b = ':x'". Repeated names are kept, so the names match the inserted marks one
// to one.
QStringList StatementParameterNames(const QString& sql, QString* positional)
{
    QStringList names;
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // A quoted text or name runs to its closing quote; a doubled
            // quote stands for itself.
            qsizetype j = i + 1;
            // In 'it''s' the doubled quote is stepped over as a pair, so the text ends at the last
            // quote. If no closing quote comes, j reaches n and the rest is copied unchanged.
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out += sql.mid(i, j - i + 1);
            i = j;
            continue;
        }
        // Both colons are consumed together; otherwise the second one in "a::text" would start a
        // parameter named text.
        if (c == QLatin1Char(':') && i + 1 < n && sql[i + 1] == QLatin1Char(':')) {
            out += QStringLiteral("::");
            ++i;
            continue;
        }
        if (c == QLatin1Char(':') && i + 1 < n && IsNameStart(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && IsNameChar(sql[j]))
                ++j;
            names << sql.mid(i + 1, j - i - 1);
            out += QLatin1Char('?');
            // Set to the last character of the name, as the loop's own increment moves past it. A
            // colon followed by a digit or a space does not get here and is copied as it is.
            i = j - 1;
            continue;
        }
        out += c;
    }
    if (positional)
        *positional = out;
    return names;
}

bool IsPlainIdentifier(const QString& name)
{
    // One leading character plus up to 63 more gives the limit of 64. Only ASCII letters count,
    // unlike in the parameter scan above.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    return re.match(name).hasMatch();
}

QString CheckIdentifier(const QString& name)
{
    // Returns the name so that the check can sit directly in the expression that builds a
    // statement.
    if (!IsPlainIdentifier(name))
        throw EDatabaseError(QStringLiteral("Invalid table name"));
    return name;
}

bool IsMemberTable(const QString& name)
{
    // At least one digit is required: "library_12" and "LIBRARY_12" match, "library_" and
    // "library_1a" do not.
    static const QRegularExpression member(QStringLiteral("^library_[0-9]+$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return member.match(name).hasMatch();
}

bool IsModuleTable(const QString& name)
{
    // The fixed names are compared whole; member tables are open-ended in number, so they are
    // matched by pattern.
    static const QStringList own = {QStringLiteral("version"),   QStringLiteral("tracks2"),
                                    QStringLiteral("taginfo"),   QStringLiteral("libraries"),
                                    QStringLiteral("tracks"),    QStringLiteral("cache"),
                                    QStringLiteral("cache2")};
    return own.contains(name, Qt::CaseInsensitive) || IsMemberTable(name);
}

} // namespace kelvoro
