/*
 * Turns object text into a TOTObject tree by recursive descent, in one pass and without a separate
 * token list. ParseObjectText decodes the bytes to UTF-16 and hands the string to TextParser,
 * whose methods share one cursor (FPos) and one line counter (FLine). Objects, properties, values
 * and collections call one another as they nest, passing a depth that bounds the recursion. A
 * syntax error is thrown as ParseFailure from wherever it is found, and the entry point turns it
 * into false plus a message. The root is filled in place, so its finished properties outlast an
 * error.
 */
#include "core/persist/object_text.h"

#include <QStringDecoder>

#include <cctype>
#include <cmath>
#include <limits>

namespace kelvoro {

namespace {

// Internal to the parser: it does not derive from std::exception, so it has to be caught by its
// own type before it can leave ParseObjectText.
struct ParseFailure {
    QString message;
};

// An instance parses one text once. Code that looks ahead past blanks and then backs out must
// restore FPos and FLine together, or later messages name the wrong line.
class TextParser {
public:
    explicit TextParser(const QString& text) : FText(text) {}

    void ParseRoot(TOTObject& root)
    {
        SkipBlanks();
        ParseObject(root, 0);
        SkipBlanks();
        if (FPos < FText.size())
            Fail(QStringLiteral("Unexpected text after the final 'end'"));
    }

private:
    // Bounds the call stack against deeply nested input. The root is depth 0 and its property
    // values depth 1; each list level adds one, while a value inside a collection item lies two
    // below its collection. Depth 64 still passes, 65 fails.
    static constexpr int kMaxDepth = 64;

    [[noreturn]] void Fail(const QString& what) const
    {
        throw ParseFailure{QStringLiteral("Line %1: %2").arg(FLine).arg(what)};
    }

    bool AtEnd() const { return FPos >= FText.size(); }
    // Past the end this gives a null character, which equals no symbol of the grammar, so callers
    // can look ahead without a bounds check. A zero character in the text looks the same; only
    // AtEnd() tells them apart.
    QChar Peek(int ahead = 0) const
    {
        const qsizetype i = FPos + ahead;
        return i < FText.size() ? FText.at(i) : QChar();
    }

    void SkipBlanks()
    {
        // Every code up to 32 is blank, control characters included. Only '\n' advances the line,
        // so a CR LF pair counts once.
        while (!AtEnd() && FText.at(FPos).unicode() <= 32) {
            if (FText.at(FPos) == QLatin1Char('\n'))
                ++FLine;
            ++FPos;
        }
    }

    static bool IsIdentStart(QChar c)
    {
        // Works on single UTF-16 units. Below 128 only letters and '_' qualify; above it anything
        // but a space does, which keeps both halves of a surrogate pair inside an identifier.
        return c == QLatin1Char('_') || (c.unicode() < 128 ? c.isLetter() : !c.isSpace());
    }
    static bool IsIdentChar(QChar c)
    {
        // The dot belongs to the identifier, so "MainFont.Name" is read as one property name.
        return IsIdentStart(c) || (c.unicode() < 128 && c.isDigit()) || c == QLatin1Char('.');
    }

    // An identifier at the current position, or an empty string.
    QString TryIdent()
    {
        SkipBlanks();
        if (AtEnd() || !IsIdentStart(Peek()))
            return {};
        const qsizetype start = FPos;
        while (!AtEnd() && IsIdentChar(Peek()))
            ++FPos;
        return FText.mid(start, FPos - start);
    }

    QString Ident(const char* what)
    {
        const QString s = TryIdent();
        if (s.isEmpty())
            Fail(QStringLiteral("%1 expected").arg(QLatin1String(what)));
        return s;
    }

    bool TrySymbol(char c)
    {
        // Blanks are consumed even when the symbol is absent. Callers that care where the previous
        // token ended must save the position first.
        SkipBlanks();
        if (!AtEnd() && Peek() == QLatin1Char(c)) {
            ++FPos;
            return true;
        }
        return false;
    }

    void Expect(char c)
    {
        if (!TrySymbol(c))
            Fail(QStringLiteral("'%1' expected").arg(QLatin1Char(c)));
    }

    // Peeks at the next identifier without consuming it.
    QString PeekIdent()
    {
        // The line is saved too, because TryIdent may step over line breaks that will be passed
        // again when the word is really read.
        const qsizetype pos = FPos;
        const int line = FLine;
        const QString s = TryIdent();
        FPos = pos;
        FLine = line;
        return s;
    }

    static bool Is(const QString& s, const char* word) { return s.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; }

    void ParseObject(TOTObject& o, int depth)
    {
        if (depth > kMaxDepth)
            Fail(QStringLiteral("Objects nested too deeply"));
        const QString head = Ident("'object'");
        if (Is(head, "inherited"))
            o.flags |= ffInherited;
        else if (Is(head, "inline"))
            o.flags |= ffInline;
        else if (!Is(head, "object"))
            Fail(QStringLiteral("'object' expected but '%1' found").arg(head));
        // The first identifier is the class unless a colon follows: "object TLoggerIni" sets only
        // className, while "object Log: TLoggerIni" sets both names.
        const QString first = Ident("Identifier");
        if (TrySymbol(':')) {
            o.objectName = first;
            o.className = Ident("Identifier");
        } else {
            o.className = first;
        }
        if (TrySymbol('[')) {
            const TOTValue pos = ParseValue(depth + 1);
            if (!pos.IsInteger())
                Fail(QStringLiteral("Integer expected"));
            o.position = pos.intValue;
            // The flag tells an explicit [0] from an object without a position, since both have
            // position 0.
            o.flags |= ffChildPos;
            Expect(']');
        }
        for (;;) {
            const QString word = PeekIdent();
            if (word.isEmpty())
                Fail(AtEnd() ? QStringLiteral("Unexpected end of file") : QStringLiteral("Identifier expected"));
            // The whole dotted word is compared, so "end" closes the object but "End.Color" is
            // still a property. The bare keywords cannot serve as property names in an object.
            if (Is(word, "end")) {
                TryIdent();
                return;
            }
            // The keyword has only been peeked at, so the nested call reads it again as its own
            // head and sets the flags from it.
            if (Is(word, "object") || Is(word, "inherited") || Is(word, "inline")) {
                TOTObject child;
                ParseObject(child, depth + 1);
                o.children.push_back(std::move(child));
                continue;
            }
            ParseProperty(o.properties, depth);
        }
    }

    void ParseProperty(std::vector<TOTProperty>& props, int depth)
    {
        // Built aside and appended last, so a fault inside the value leaves no half-read property
        // in the list.
        TOTProperty p;
        p.name = Ident("Identifier");
        Expect('=');
        p.value = ParseValue(depth + 1);
        // A value cut off by the end of the text is not taken: every property
        // line of a whole file ends with a line break.
        while (!AtEnd() && (Peek() == QLatin1Char(' ') || Peek() == QLatin1Char('\t')))
            ++FPos;
        // Without this a file cut off within "Count = 123" could load as Count = 12. Any further
        // character satisfies the test, not just a line break.
        if (AtEnd())
            Fail(QStringLiteral("Unexpected end of file"));
        props.push_back(std::move(p));
    }

    // The first character decides the form, and each branch returns or throws without trying
    // another.
    TOTValue ParseValue(int depth)
    {
        if (depth > kMaxDepth)
            Fail(QStringLiteral("Values nested too deeply"));
        SkipBlanks();
        if (AtEnd())
            Fail(QStringLiteral("Unexpected end of file"));
        const QChar c = Peek();
        if (c == QLatin1Char('\'') || c == QLatin1Char('#'))
            return TOTValue::String(ParseString());
        // The ASCII test matters because isDigit() also accepts digits of other scripts. A sign
        // starts a number only when a digit or '$' follows it directly.
        if (c.unicode() < 128 && (c.isDigit() || c == QLatin1Char('$') ||
                                  ((c == QLatin1Char('-') || c == QLatin1Char('+')) &&
                                   (Peek(1).isDigit() || Peek(1) == QLatin1Char('$')))))
            return ParseNumber();
        if (c == QLatin1Char('[')) {
            ++FPos;
            TOTValue v;
            v.type = TValueType::vaSet;
            // The empty set is taken here because the loop needs at least one name; for the same
            // reason "[a,]" is refused.
            if (TrySymbol(']'))
                return v;
            do {
                v.names << Ident("Identifier");
            } while (TrySymbol(','));
            Expect(']');
            return v;
        }
        if (c == QLatin1Char('(')) {
            ++FPos;
            TOTValue v;
            v.type = TValueType::vaList;
            // Elements are separated by blanks alone; a comma is an invalid value. An unclosed
            // list ends in the end-of-file error of ParseValue, so the loop cannot run on.
            while (!TrySymbol(')'))
                v.list.push_back(ParseValue(depth + 1));
            return v;
        }
        if (c == QLatin1Char('{')) {
            ++FPos;
            return ParseBinary();
        }
        if (c == QLatin1Char('<')) {
            ++FPos;
            return ParseCollection(depth);
        }
        if (IsIdentStart(c)) {
            const QString s = TryIdent();
            // For these four words the type alone carries the value and the text stays empty;
            // other words are kept as identifiers.
            TOTValue v;
            if (Is(s, "True"))
                v.type = TValueType::vaTrue;
            else if (Is(s, "False"))
                v.type = TValueType::vaFalse;
            else if (Is(s, "nil"))
                v.type = TValueType::vaNil;
            else if (Is(s, "Null"))
                v.type = TValueType::vaNull;
            else
                v = TOTValue::Ident(s);
            return v;
        }
        Fail(QStringLiteral("Invalid property value"));
    }

    // Entered with '<' already consumed. Items hold properties only, so a word such as "object"
    // inside one is read as a property name, and an item joins the list once its "end" is found.
    TOTValue ParseCollection(int depth)
    {
        TOTValue v;
        v.type = TValueType::vaCollection;
        for (;;) {
            if (TrySymbol('>'))
                return v;
            const QString word = Ident("'item'");
            if (!Is(word, "item"))
                Fail(QStringLiteral("'item' expected but '%1' found").arg(word));
            TOTItem item;
            if (TrySymbol('[')) {
                const TOTValue idx = ParseValue(depth + 1);
                if (!idx.IsInteger())
                    Fail(QStringLiteral("Integer expected"));
                item.hasIndex = true;
                item.index = idx.intValue;
                Expect(']');
            }
            for (;;) {
                const QString next = PeekIdent();
                if (next.isEmpty())
                    Fail(AtEnd() ? QStringLiteral("Unexpected end of file") : QStringLiteral("Identifier expected"));
                if (Is(next, "end")) {
                    TryIdent();
                    break;
                }
                ParseProperty(item.properties, depth + 1);
            }
            v.items.push_back(std::move(item));
        }
    }

    TOTValue ParseBinary()
    {
        TOTValue v;
        v.type = TValueType::vaBinary;
        QByteArray hex;
        // Blanks may stand anywhere, even between the two digits of a byte. This loop bypasses
        // SkipBlanks, so it has to count lines itself.
        for (;;) {
            if (AtEnd())
                Fail(QStringLiteral("Unexpected end of file in binary data"));
            const QChar c = Peek();
            ++FPos;
            if (c == QLatin1Char('}'))
                break;
            if (c == QLatin1Char('\n'))
                ++FLine;
            if (c.unicode() <= 32)
                continue;
            // Characters outside ASCII are replaced by 'x', which is no hex digit: they get
            // refused, and isxdigit never receives a negative char, for which it is undefined.
            if (!isxdigit(c.unicode() < 128 ? c.toLatin1() : 'x'))
                Fail(QStringLiteral("Invalid binary value"));
            hex += c.toLatin1();
        }
        // Two digits make a byte: "4D 5A" gives two bytes, "4D5" is refused, and "{}" gives empty
        // data.
        if (hex.size() % 2)
            Fail(QStringLiteral("Invalid binary value"));
        v.bytes = QByteArray::fromHex(hex);
        return v;
    }

    TOTValue ParseNumber()
    {
        const qsizetype start = FPos;
        bool negative = false;
        if (Peek() == QLatin1Char('-') || Peek() == QLatin1Char('+')) {
            negative = Peek() == QLatin1Char('-');
            ++FPos;
        }
        if (Peek() == QLatin1Char('$')) {
            ++FPos;
            const qsizetype hexStart = FPos;
            while (!AtEnd() && Peek().unicode() < 128 && isxdigit(Peek().toLatin1()))
                ++FPos;
            const QString digits = FText.mid(hexStart, FPos - hexStart);
            bool ok = false;
            const qulonglong u = digits.toULongLong(&ok, 16);
            // A '$' without digits fails through ok, and 17 digits fail even with leading zeros.
            // $FFFFFFFFFFFFFFFF becomes -1 and -$10 becomes -16.
            if (!ok || digits.size() > 16)
                Fail(QStringLiteral("Invalid integer value"));
            // Sixteen digits give the bit pattern of a 64-bit number; the
            // most negative one has no negation.
            std::int64_t value = std::int64_t(u);
            if (negative) {
                if (value == std::numeric_limits<std::int64_t>::min())
                    Fail(QStringLiteral("Invalid integer value"));
                value = -value;
            }
            return TOTValue::Integer(value);
        }
        bool isFloat = false;
        while (!AtEnd() && Peek().isDigit() && Peek().unicode() < 128)
            ++FPos;
        // A dot counts only with a digit after it. In "5." it stays unread and the
        // identifier-character check below rejects the number.
        if (Peek() == QLatin1Char('.') && Peek(1).isDigit()) {
            isFloat = true;
            ++FPos;
            while (!AtEnd() && Peek().isDigit() && Peek().unicode() < 128)
                ++FPos;
        }
        if ((Peek() == QLatin1Char('e') || Peek() == QLatin1Char('E')) &&
            (Peek(1).isDigit() || ((Peek(1) == QLatin1Char('+') || Peek(1) == QLatin1Char('-')) && Peek(2).isDigit()))) {
            isFloat = true;
            // Skips the 'e' and the sign or first digit after it; the loop takes the remaining
            // digits, so "1e5" and "1e+5" both end correctly.
            FPos += 2;
            while (!AtEnd() && Peek().isDigit() && Peek().unicode() < 128)
                ++FPos;
        }
        const QString text = FText.mid(start, FPos - start);
        TValueType suffix = TValueType::vaExtended;
        const QChar s = Peek().toLower();
        if (s == QLatin1Char('s') || s == QLatin1Char('c') || s == QLatin1Char('d')) {
            // The letter is a suffix only when it ends the word: "12c" is currency, "12cm" is an
            // invalid number. A suffix makes a plain integer a float kind, so "5d" is the date
            // 5.0. The letter is not part of text, which is already cut.
            if (!IsIdentChar(Peek(1))) {
                suffix = s == QLatin1Char('s') ? TValueType::vaSingle
                         : s == QLatin1Char('c') ? TValueType::vaCurrency
                                                 : TValueType::vaDate;
                isFloat = true;
                ++FPos;
            }
        }
        if (!AtEnd() && IsIdentChar(Peek()))
            Fail(QStringLiteral("Invalid number '%1'").arg(text + Peek()));
        bool ok = false;
        if (!isFloat) {
            // The text includes the sign, so the most negative 64-bit number converts directly;
            // values outside the range are refused.
            const qlonglong v = text.toLongLong(&ok, 10);
            if (!ok)
                Fail(QStringLiteral("Invalid integer value '%1'").arg(text));
            return TOTValue::Integer(v);
        }
        const double f = text.toDouble(&ok);
        if (!ok)
            Fail(QStringLiteral("Invalid floating point value '%1'").arg(text));
        TOTValue v;
        v.type = suffix;
        if (suffix == TValueType::vaCurrency) {
            // Currency is held as whole units of 1/10000: "1.23456c" gives 12345.6, rounded to
            // 12346. The bound lies just below 2^63, which keeps the cast defined, and the negated
            // comparison refuses a NaN as well.
            const double units = std::round(f * 10000.0);
            if (!(std::fabs(units) < 9.2e18))
                Fail(QStringLiteral("Invalid currency value '%1'").arg(text));
            v.intValue = std::int64_t(units);
        } else {
            // Narrowing to float first gives the value a single can really hold: "0.1s" becomes
            // about 0.10000000149.
            v.floatValue = suffix == TValueType::vaSingle ? double(float(f)) : f;
        }
        return v;
    }

    // Quoted runs and #codes next to each other, pieces joined by "+".
    QString ParseString()
    {
        QString result;
        for (;;) {
            ParseStringPiece(result);
            const qsizetype pos = FPos;
            const int line = FLine;
            // The '+' may stand on the next line, which lets long strings span lines. It always
            // binds to the string, so in a list 'a' +5 is an error rather than two elements.
            if (TrySymbol('+')) {
                SkipBlanks();
                if (Peek() == QLatin1Char('\'') || Peek() == QLatin1Char('#'))
                    continue;
                Fail(QStringLiteral("String expected after '+'"));
            }
            // Gives back the blanks skipped in search of '+'. Otherwise the line break after a
            // file's last string would be gone and ParseProperty would take the value for one cut
            // off by the end.
            FPos = pos;
            FLine = line;
            return result;
        }
    }

    // Appends adjoining runs and codes with no blanks between them: 'a'#13#10'b' yields four
    // characters.
    void ParseStringPiece(QString& out)
    {
        bool any = false;
        for (;;) {
            const QChar c = Peek();
            if (c == QLatin1Char('\'')) {
                ++FPos;
                for (;;) {
                    if (AtEnd() || Peek() == QLatin1Char('\r') || Peek() == QLatin1Char('\n'))
                        Fail(QStringLiteral("Unterminated string"));
                    const QChar d = Peek();
                    ++FPos;
                    if (d == QLatin1Char('\'')) {
                        // A doubled quote inside a run stands for one quote, so 'It''s' reads as
                        // It's; a single one closes the run.
                        if (Peek() == QLatin1Char('\'')) {
                            out += d;
                            ++FPos;
                            continue;
                        }
                        break;
                    }
                    out += d;
                }
                any = true;
            } else if (c == QLatin1Char('#')) {
                ++FPos;
                int base = 10;
                if (Peek() == QLatin1Char('$')) {
                    base = 16;
                    ++FPos;
                }
                const qsizetype start = FPos;
                while (!AtEnd() && Peek().unicode() < 128 &&
                       (base == 16 ? isxdigit(Peek().toLatin1()) : Peek().isDigit()))
                    ++FPos;
                bool ok = false;
                const QString digits = FText.mid(start, FPos - start);
                const uint code = digits.toUInt(&ok, base);
                // A code is one UTF-16 unit: #65 and #$41 both give A, and a character above
                // 0xFFFF takes two codes, such as #55357#56832. A missing number fails through ok.
                if (!ok || digits.size() > 8 || code > 0xFFFF)
                    Fail(QStringLiteral("Invalid character code"));
                out += QChar(char16_t(code));
                any = true;
            } else {
                if (!any)
                    Fail(QStringLiteral("String expected"));
                return;
            }
        }
    }

    // A reference, not a copy: the string must outlive the parser, so do not construct one from a
    // temporary.
    const QString& FText;
    qsizetype FPos = 0;
    int FLine = 1;
};

QString DecodeText(const QByteArray& bytes)
{
    // With the mark the text is taken as UTF-8 unconditionally: malformed bytes become replacement
    // characters, and the Latin-1 fallback does not apply.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    // Without a byte-order mark the text is ASCII; other bytes are taken as
    // UTF-8 when they form it, else as Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Assigning to a QString runs the conversion, so hasError() means something only after it.
    // Stateless makes a sequence cut off at the end an error too. A lone byte E9 is not valid
    // UTF-8 and makes the whole text Latin-1.
    QString s = utf8.decode(bytes);
    if (!utf8.hasError())
        return s;
    return QString::fromLatin1(bytes);
}

} // namespace

bool ParseObjectText(const QByteArray& text, TOTObject& object, QString* error)
{
    // Drops whatever the caller's tree held, so results of an earlier parse cannot mix with this
    // one, even on failure.
    object = TOTObject();
    const QString decoded = DecodeText(text);
    try {
        TextParser(decoded).ParseRoot(object);
        return true;
    } catch (const ParseFailure& f) {
        // The caller may pass null when the message is of no interest. On success *error is left
        // untouched, so test the return value instead.
        if (error)
            *error = f.message;
        return false;
    }
}

} // namespace kelvoro
