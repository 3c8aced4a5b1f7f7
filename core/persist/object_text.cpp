/*
 * Carries a component's properties to and from the object text, with the TOTObject tree as the
 * middle step. Saving goes from ComponentToObject through ObjectToText to WriteFileAtomically;
 * loading goes from ReadSettingsFile through ParseObjectText to ApplyObject. Both directions are
 * driven by the component's property table, whose kind for each property decides how its value is
 * converted, so CollectProperty and ApplyValue have to stay mirror images of each other.
 * Sub-objects are flattened into dotted names on the way out and walked again by those names on
 * the way in. A property that does not fit is reported and skipped, while a fault in the text
 * itself ends in EParserError.
 */
#include "core/persist/object_text.h"

#include "core/persist/backup_file.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

namespace kelvoro {

// The message is kept as UTF-8, so what() has to be read back as UTF-8.
EPersistError::EPersistError(const QString& message) : std::runtime_error(message.toStdString()) {}

// ---------------------------------------------------------------------------
// Values

bool TOTValue::IsInteger() const
{
    return type == TValueType::vaInt8 || type == TValueType::vaInt16 || type == TValueType::vaInt32 ||
           type == TValueType::vaInt64;
}

bool TOTValue::IsFloat() const
{
    // Currency counts as a float here although its number is in intValue, scaled by 10000. A
    // caller that wants the number must test for vaCurrency before it takes floatValue.
    return type == TValueType::vaExtended || type == TValueType::vaDouble || type == TValueType::vaSingle ||
           type == TValueType::vaCurrency || type == TValueType::vaDate;
}

bool TOTValue::IsString() const
{
    return type == TValueType::vaString || type == TValueType::vaLString || type == TValueType::vaWString ||
           type == TValueType::vaUTF8String;
}

bool TOTValue::IsIdentLike() const
{
    return type == TValueType::vaIdent || type == TValueType::vaTrue || type == TValueType::vaFalse ||
           type == TValueType::vaNil || type == TValueType::vaNull;
}

QString TOTValue::IdentText() const
{
    // Gives the value tags that stand for a word the same shape as a written identifier, so
    // ApplyValue can compare True or False with a property's identifier list by name. Other types
    // give an empty string.
    switch (type) {
    case TValueType::vaIdent:
        return text;
    case TValueType::vaTrue:
        return QStringLiteral("True");
    case TValueType::vaFalse:
        return QStringLiteral("False");
    case TValueType::vaNil:
        return QStringLiteral("nil");
    case TValueType::vaNull:
        return QStringLiteral("Null");
    default:
        return {};
    }
}

TOTValue TOTValue::Integer(std::int64_t v)
{
    // Picks the narrowest tag that holds the value: 127 becomes vaInt8, 128 vaInt16, 40000
    // vaInt32. The value itself is in intValue whichever tag is chosen, so readers need no case
    // for each width.
    TOTValue r;
    r.intValue = v;
    if (v >= -128 && v <= 127)
        r.type = TValueType::vaInt8;
    else if (v >= -32768 && v <= 32767)
        r.type = TValueType::vaInt16;
    else if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
        r.type = TValueType::vaInt32;
    else
        r.type = TValueType::vaInt64;
    return r;
}

TOTValue TOTValue::Extended(double v)
{
    TOTValue r;
    r.type = TValueType::vaExtended;
    r.floatValue = v;
    return r;
}

TOTValue TOTValue::String(const QString& s)
{
    // One character above 127 is enough to make the whole string a vaWString, whatever its length.
    // Pure ASCII is vaString up to 255 characters, the most a single length byte can count, and
    // vaLString from 256 on.
    TOTValue r;
    bool ascii = true;
    for (QChar c : s) {
        if (c.unicode() > 127) {
            ascii = false;
            break;
        }
    }
    if (!ascii)
        r.type = TValueType::vaWString;
    else
        r.type = s.size() <= 255 ? TValueType::vaString : TValueType::vaLString;
    r.text = s;
    return r;
}

TOTValue TOTValue::Ident(const QString& s)
{
    TOTValue r;
    r.type = TValueType::vaIdent;
    r.text = s;
    return r;
}

TOTValue TOTValue::Boolean(bool b)
{
    TOTValue r;
    r.type = b ? TValueType::vaTrue : TValueType::vaFalse;
    return r;
}

// ---------------------------------------------------------------------------
// Key tables

TPropertyTable::TPropertyTable(QString className, std::vector<TPropertyInfo> props)
    : FClassName(std::move(className)), FProps(std::move(props))
{
    // Runs from the last property to the first because insert() replaces an existing entry. When
    // two names fold to the same key, the one declared first therefore ends up in the index.
    for (int i = int(FProps.size()) - 1; i >= 0; --i)
        FIndex.insert(FProps[std::size_t(i)].name.toCaseFolded(), i);
}

const TPropertyInfo* TPropertyTable::Find(const QString& name) const
{
    // The result points into FProps and so lives no longer than this table. An unknown name gives
    // null, which callers must test.
    const auto it = FIndex.constFind(name.toCaseFolded());
    return it == FIndex.constEnd() ? nullptr : &FProps[std::size_t(*it)];
}

// Values have red in the lowest byte: clRed is 0x0000FF and clBlue is 0xFF0000. The system colours
// become negative once cast to 32 bits, so clWindow (0xFF000005) is stored as -16777211 and has to
// be compared as a signed value.
const TIdentMap& ColorIdentMap()
{
    // The framework's colour names: fixed colours, then the system colours
    // (0xFF000000 + the system colour index).
    static const TIdentMap map = {
        {0x000000, "clBlack"},     {0x000080, "clMaroon"},      {0x008000, "clGreen"},
        {0x008080, "clOlive"},     {0x800000, "clNavy"},        {0x800080, "clPurple"},
        {0x808000, "clTeal"},      {0x808080, "clGray"},        {0xC0C0C0, "clSilver"},
        {0x0000FF, "clRed"},       {0x00FF00, "clLime"},        {0x00FFFF, "clYellow"},
        {0xFF0000, "clBlue"},      {0xFF00FF, "clFuchsia"},     {0xFFFF00, "clAqua"},
        {0xFFFFFF, "clWhite"},     {0xC0DCC0, "clMoneyGreen"},  {0xF0CAA6, "clSkyBlue"},
        {0xF0FBFF, "clCream"},     {0xA4A0A0, "clMedGray"},
        {std::int32_t(0xFF000000u), "clScrollBar"},
        {std::int32_t(0xFF000001u), "clBackground"},
        {std::int32_t(0xFF000002u), "clActiveCaption"},
        {std::int32_t(0xFF000003u), "clInactiveCaption"},
        {std::int32_t(0xFF000004u), "clMenu"},
        {std::int32_t(0xFF000005u), "clWindow"},
        {std::int32_t(0xFF000006u), "clWindowFrame"},
        {std::int32_t(0xFF000007u), "clMenuText"},
        {std::int32_t(0xFF000008u), "clWindowText"},
        {std::int32_t(0xFF000009u), "clCaptionText"},
        {std::int32_t(0xFF00000Au), "clActiveBorder"},
        {std::int32_t(0xFF00000Bu), "clInactiveBorder"},
        {std::int32_t(0xFF00000Cu), "clAppWorkSpace"},
        {std::int32_t(0xFF00000Du), "clHighlight"},
        {std::int32_t(0xFF00000Eu), "clHighlightText"},
        {std::int32_t(0xFF00000Fu), "clBtnFace"},
        {std::int32_t(0xFF000010u), "clBtnShadow"},
        {std::int32_t(0xFF000011u), "clGrayText"},
        {std::int32_t(0xFF000012u), "clBtnText"},
        {std::int32_t(0xFF000013u), "clInactiveCaptionText"},
        {std::int32_t(0xFF000014u), "clBtnHighlight"},
        {std::int32_t(0xFF000015u), "cl3DDkShadow"},
        {std::int32_t(0xFF000016u), "cl3DLight"},
        {std::int32_t(0xFF000017u), "clInfoText"},
        {std::int32_t(0xFF000018u), "clInfoBk"},
        {std::int32_t(0xFF00001Au), "clHotLight"},
        {std::int32_t(0xFF00001Bu), "clGradientActiveCaption"},
        {std::int32_t(0xFF00001Cu), "clGradientInactiveCaption"},
        {std::int32_t(0xFF00001Du), "clMenuHighlight"},
        {std::int32_t(0xFF00001Eu), "clMenuBar"},
        {0x1FFFFFFF, "clNone"},    {0x20000000, "clDefault"},
    };
    return map;
}

const TIdentMap& CharsetIdentMap()
{
    static const TIdentMap map = {
        {0, "ANSI_CHARSET"},          {1, "DEFAULT_CHARSET"},      {2, "SYMBOL_CHARSET"},
        {77, "MAC_CHARSET"},          {128, "SHIFTJIS_CHARSET"},   {129, "HANGEUL_CHARSET"},
        {130, "JOHAB_CHARSET"},       {134, "GB2312_CHARSET"},     {136, "CHINESEBIG5_CHARSET"},
        {161, "GREEK_CHARSET"},       {162, "TURKISH_CHARSET"},    {163, "VIETNAMESE_CHARSET"},
        {177, "HEBREW_CHARSET"},      {178, "ARABIC_CHARSET"},     {186, "BALTIC_CHARSET"},
        {204, "RUSSIAN_CHARSET"},     {222, "THAI_CHARSET"},       {238, "EASTEUROPE_CHARSET"},
        {255, "OEM_CHARSET"},
    };
    return map;
}

bool IdentToInt(const TIdentMap& map, const QString& ident, std::int32_t& value)
{
    // Searches from the front without regard to letter case. When nothing matches, value is left
    // as it was, so the caller must look at the result first.
    for (const TIdentMapEntry& e : map) {
        if (ident.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) {
            value = e.value;
            return true;
        }
    }
    return false;
}

bool IntToIdent(const TIdentMap& map, std::int32_t value, QString& ident)
{
    // The match is exact, and the first entry with the value decides the name. The order of a map
    // therefore matters if it gives one value two names.
    for (const TIdentMapEntry& e : map) {
        if (e.value == value) {
            ident = QLatin1String(e.name);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Component -> tree

namespace {

void CollectProperties(const TPersistentObject& obj, const QString& prefix, std::vector<TOTProperty>& out,
                       int depth);

TOTProperty MakeProperty(const QString& name, TOTValue value)
{
    TOTProperty p;
    p.name = name;
    p.value = std::move(value);
    return p;
}

void CollectProperty(const TPersistentObject& obj, const TPropertyInfo& p, const QString& prefix,
                     std::vector<TOTProperty>& out, int depth)
{
    // A property's own stored test comes before its value is read. Read-only properties are left
    // out because ApplyValue would refuse them, but a read-only sub-object is still entered: its
    // members can be set even when the object itself cannot be replaced.
    if (p.stored && !p.stored(obj))
        return;
    if (p.readOnly && p.kind != TPropKind::SubObject)
        return;
    const QString name = prefix + p.name;
    // The sub-object and collection accessors are handed a non-const object, hence the cast. This
    // walk only reads through what they return, and should stay that way since callers pass a
    // const component.
    auto& mut = const_cast<TPersistentObject&>(obj);
    switch (p.kind) {
    case TPropKind::Integer: {
        const std::int64_t v = p.getOrd(obj);
        // A value equal to its default leaves no trace in the tree, and loading does not touch a
        // property that is absent. The declared default must therefore be what a newly made
        // component holds, or the value changes over a save and load.
        if (p.ordinalDefault && *p.ordinalDefault == v)
            return;
        QString ident;
        // A value with a name is written as that name, so a property that uses the colour map
        // gives clRed for 255. Values without a name fall back to the plain number, which
        // ApplyValue accepts as well.
        if (p.intIdents && IntToIdent(*p.intIdents, std::int32_t(v), ident))
            out.push_back(MakeProperty(name, TOTValue::Ident(ident)));
        else
            out.push_back(MakeProperty(name, TOTValue::Integer(v)));
        return;
    }
    case TPropKind::Boolean: {
        const std::int64_t v = p.getOrd(obj);
        if (p.ordinalDefault && *p.ordinalDefault == v)
            return;
        out.push_back(MakeProperty(name, TOTValue::Boolean(v != 0)));
        return;
    }
    case TPropKind::Enumeration: {
        const std::int64_t v = p.getOrd(obj);
        if (p.ordinalDefault && *p.ordinalDefault == v)
            return;
        if (v < 0 || v >= p.idents.size())
            return;  // no identifier for it: nothing the reader could take back
        out.push_back(MakeProperty(name, TOTValue::Ident(p.idents.at(int(v)))));
        return;
    }
    case TPropKind::Set: {
        const std::int64_t v = p.getOrd(obj);
        if (p.ordinalDefault && *p.ordinalDefault == v)
            return;
        TOTValue set;
        set.type = TValueType::vaSet;
        // Bit i stands for idents[i], so the value 5 with three names gives the first and the
        // third. A bit without a name is left out. The limit of 32 is the same one ApplyValue
        // uses.
        for (int i = 0; i < p.idents.size() && i < 32; ++i) {
            if (v & (std::int64_t(1) << i))
                set.names << p.idents.at(i);
        }
        out.push_back(MakeProperty(name, std::move(set)));
        return;
    }
    case TPropKind::String: {
        const QString s = p.getString(obj);
        if (s.isEmpty())
            return;
        out.push_back(MakeProperty(name, TOTValue::String(s)));
        return;
    }
    case TPropKind::Float: {
        const double f = p.getFloat(obj);
        // Zero is not written; neither is a value that has no text form the
        // reader would accept (NaN, infinity).
        if (f == 0 || !std::isfinite(f))
            return;
        out.push_back(MakeProperty(name, TOTValue::Extended(f)));
        return;
    }
    case TPropKind::Int64: {
        const std::int64_t v = p.getOrd(obj);
        if (v == 0)
            return;
        out.push_back(MakeProperty(name, TOTValue::Integer(v)));
        return;
    }
    case TPropKind::SubObject: {
        // Ends the descent for an object that reaches itself through its own sub-objects. What
        // lies deeper is left out without an error.
        if (depth > 16)
            return;
        // The members go into the same list under a dotted prefix, such as "Font." before "Color".
        // ApplyProperty splits the names at those dots again.
        if (TPersistentObject* sub = p.subObject(mut))
            CollectProperties(*sub, name + QLatin1Char('.'), out, depth + 1);
        return;
    }
    case TPropKind::StringList: {
        TOTValue list;
        list.type = TValueType::vaList;
        for (const QString& s : p.getStrings(obj))
            list.list.push_back(TOTValue::String(s));
        // The suffix is part of the stored form: ApplyProperty takes a string list under this
        // longer name and refuses the bare property name. An empty list is written too.
        out.push_back(MakeProperty(name + QLatin1String(".Strings"), std::move(list)));
        return;
    }
    case TPropKind::Collection: {
        TCollectionBase* coll = p.collection(mut);
        if (!coll)
            return;
        TOTValue value;
        value.type = TValueType::vaCollection;
        for (int i = 0; i < coll->Count(); ++i) {
            TOTItem item;
            // Each item starts again with an empty prefix, since its property names are relative
            // to the item and not to the owner of the collection.
            CollectProperties(coll->Item(i), QString(), item.properties, depth + 1);
            value.items.push_back(std::move(item));
        }
        out.push_back(MakeProperty(name, std::move(value)));
        return;
    }
    }
}

void CollectProperties(const TPersistentObject& obj, const QString& prefix, std::vector<TOTProperty>& out,
                       int depth)
{
    for (const TPropertyInfo& p : obj.PropertyTable().Properties())
        CollectProperty(obj, p, prefix, out, depth);
}

} // namespace

// Fills in the class name from the property table and the properties. The object name and the
// children stay empty, so the text starts with "object" and the class name alone.
TOTObject ComponentToObject(const TPersistentObject& component)
{
    TOTObject o;
    o.className = component.PropertyTable().ClassName();
    CollectProperties(component, QString(), o.properties, 0);
    return o;
}

// ---------------------------------------------------------------------------
// Tree -> text

namespace {

// Decimal digits and exponent of |v| rounded to `digits` significant digits:
// v = 0.d1d2d3... * 10^exp10 (so 1.5 gives "15", 1).
void DecimalDigits(double v, int digits, QByteArray& mantissa, int& exp10)
{
    char buf[64];
    // "%e" prints one digit before the point, so digits - 1 are asked for after it. The sign is
    // dropped here, and the callers put it back.
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, std::fabs(v));
    // buf: d.ddddde[+-]xx
    const char* e = std::strchr(buf, 'e');
    mantissa.clear();
    for (const char* c = buf; c < e; ++c) {
        if (*c != '.')
            mantissa += *c;
    }
    // The exponent is read after rounding, so a carry is already in it: 9.99 at two digits prints
    // as 1.0e+01 and gives "10" with exponent 2. The added 1 moves the point from behind the first
    // digit to in front of it.
    exp10 = std::atoi(e + 1) + 1;
}

QByteArray StripZeros(QByteArray m)
{
    // The last remaining digit is kept even when it is a zero, so the result does not become
    // empty.
    while (m.size() > 1 && m.endsWith('0'))
        m.chop(1);
    return m;
}

// General number form: at most `precision` significant digits, no trailing
// zeros; exponent form when the value is too large or too small for it.
QByteArray FormatGeneral(double v, int precision)
{
    if (v == 0)
        return "0";
    if (!std::isfinite(v))
        return std::isnan(v) ? "NAN" : (v < 0 ? "-INF" : "INF");
    QByteArray m;
    int exp10 = 0;
    DecimalDigits(v, precision, m, exp10);
    m = StripZeros(m);
    QByteArray r = v < 0 ? "-" : "";
    // Exponent form starts where plain digits would need filler zeros past the precision, or more
    // than four zeros after the point. 0.00001 has exp10 -4 and stays plain; 0.000001 has exp10 -5
    // and becomes "1E-6". The printed exponent is one less because it belongs to the form with one
    // digit before the point.
    if (exp10 > precision || exp10 < -4) {
        r += m.left(1);
        if (m.size() > 1)
            r += '.' + m.mid(1);
        r += 'E' + QByteArray::number(exp10 - 1);
        return r;
    }
    // The three cases place the point before, after or inside the digits: "5" with exp10 -1 gives
    // 0.05, "15" with exp10 4 gives 1500, and "125" with exp10 2 gives 12.5.
    if (exp10 <= 0) {
        r += "0." + QByteArray(-exp10, '0') + m;
    } else if (m.size() <= exp10) {
        r += m + QByteArray(exp10 - m.size(), '0');
    } else {
        r += m.left(exp10) + '.' + m.mid(exp10);
    }
    return r;
}

} // namespace

QByteArray FormatExtended(double value)
{
    // Finite values come out with exactly 18 decimals, of which the digits past the 16th
    // significant one are zeros: 1.5 gives "1.500000000000000000". The exception is a value of
    // 1e16 or more, which has over 16 integer digits and takes the exponent form.
    constexpr int kPrecision = 16;
    constexpr int kDecimals = 18;
    if (!std::isfinite(value))
        return FormatGeneral(value, kPrecision);
    if (value == 0)
        return "0." + QByteArray(kDecimals, '0');
    QByteArray m;
    int exp10 = 0;
    DecimalDigits(value, kPrecision, m, exp10);
    if (exp10 > kPrecision) {
        // More integer digits than the precision holds: exponent form.
        return FormatGeneral(value, kPrecision);
    }
    // True for exp10 of -3 and below, that is for values under 0.001. With exp10 -2, two leading
    // zeros and 16 digits fill the 18 decimals exactly.
    if (kPrecision - exp10 > kDecimals) {
        // Digits beyond the 18th decimal are dropped: round there instead.
        char buf[64];
        // Rounds from the value itself and not from the 16 digits already made, so the number is
        // not rounded twice.
        std::snprintf(buf, sizeof buf, "%.*f", kDecimals, value);
        QByteArray r(buf);
        // A tiny negative value such as -1e-20 rounds to zero and would leave "-0.000…"; the sign
        // is taken off so that it reads as plain zero.
        if (r.startsWith("-") && r.mid(1) == "0." + QByteArray(kDecimals, '0'))
            r.remove(0, 1);
        return r;
    }
    QByteArray r = value < 0 ? "-" : "";
    // Without an integer part, the zeros after the point come from -exp10. Otherwise the first
    // exp10 digits form the integer part and the rest the decimals. The check above keeps frac at
    // 18 digits or fewer, so the padding count does not go negative.
    if (exp10 <= 0) {
        QByteArray frac = QByteArray(-exp10, '0') + m;
        frac += QByteArray(kDecimals - frac.size(), '0');
        r += "0." + frac;
    } else {
        QByteArray frac = m.mid(exp10);
        frac += QByteArray(kDecimals - frac.size(), '0');
        r += m.left(exp10) + '.' + frac;
    }
    return r;
}

namespace {

bool IsAscii(const QString& s)
{
    for (QChar c : s) {
        if (c.unicode() > 127)
            return false;
    }
    return true;
}

// Builds the text in FOut with one recursive pass over the tree. FLevel is the current depth at
// two blanks a level, and each method that raises it lowers it again before it returns. The state
// is not reset between runs, so ObjectToText makes a new writer for each object.
class TextWriter {
public:
    QByteArray Run(const TOTObject& o)
    {
        WriteObject(o);
        // Whether the mark is needed is known only once the whole tree is written, so it is put in
        // front at the end. It depends on names and identifiers alone, because WriteString turns
        // other characters into ASCII codes.
        if (FNonAscii)
            FOut.prepend("\xEF\xBB\xBF");
        return FOut;
    }

private:
    static constexpr int kLineLength = 64;

    void Indent() { FOut.append(FLevel * 2, ' '); }
    void NewLine()
    {
        FOut += "\r\n";
        Indent();
    }
    void Name(const QString& s)
    {
        if (!IsAscii(s))
            FNonAscii = true;
        FOut += s.toUtf8();
    }

    void WriteObject(const TOTObject& o)
    {
        Indent();
        // Inherited wins when both flags are set, as one object line has room for one keyword.
        if (o.flags & ffInherited)
            FOut += "inherited ";
        else if (o.flags & ffInline)
            FOut += "inline ";
        else
            FOut += "object ";
        if (!o.objectName.isEmpty()) {
            Name(o.objectName);
            FOut += ": ";
        }
        Name(o.className);
        if (o.flags & ffChildPos)
            FOut += " [" + QByteArray::number(qlonglong(o.position)) + "]";
        FOut += "\r\n";
        ++FLevel;
        // Properties come before child objects, the same order the binary stream uses.
        for (const TOTProperty& p : o.properties)
            WriteProperty(p);
        for (const TOTObject& c : o.children)
            WriteObject(c);
        --FLevel;
        Indent();
        FOut += "end\r\n";
    }

    void WriteProperty(const TOTProperty& p)
    {
        Indent();
        Name(p.name);
        FOut += " = ";
        WriteValue(p.value);
        FOut += "\r\n";
    }

    void WriteString(const QString& s)
    {
        // The loop below takes at least one character before it tests for the end, so an empty
        // string has to be handled first.
        if (s.isEmpty()) {
            FOut += "''";
            return;
        }
        ++FLevel;
        const int len = int(s.size());
        // A string over 64 characters starts on a line of its own, one level deeper than its
        // property. One of exactly 64 stays behind the " = ".
        if (len > kLineLength)
            NewLine();
        int i = 0;
        int lineStart = 0;
        auto plain = [&](int k) {
            // A quote counts as not plain and is written as its code, so quoted runs need no
            // doubling: it's becomes 'it'#39's'.
            const ushort c = s.at(k).unicode();
            return c >= 32 && c != '\'' && c <= 127;
        };
        do {
            bool lineBreak = false;
            if (plain(i)) {
                const int j = i;
                do {
                    // The limit counts characters of the string since lineStart, not characters
                    // written. Quotes and codes such as #1234 can make the actual line longer than
                    // 64.
                    ++i;
                } while (i < len && plain(i) && (i - lineStart) < kLineLength);
                if (i - lineStart >= kLineLength)
                    lineBreak = true;
                FOut += '\'';
                FOut += s.mid(j, i - j).toLatin1();
                FOut += '\'';
            } else {
                FOut += '#';
                // The number is a UTF-16 unit, so a character outside the basic plane comes out as
                // two codes in a row.
                FOut += QByteArray::number(s.at(i).unicode());
                ++i;
                if (i - lineStart >= kLineLength)
                    lineBreak = true;
            }
            // The " +" joins the pieces and is written only when more text follows. A string of 65
            // characters gives a line of 64, the plus sign and a second line with one character.
            if (lineBreak && i < len) {
                FOut += " +";
                NewLine();
                lineStart = i;
            }
        } while (i < len);
        --FLevel;
    }

    void WriteValue(const TOTValue& v)
    {
        switch (v.type) {
        case TValueType::vaNull:
            FOut += "Null";
            return;
        case TValueType::vaNil:
            FOut += "nil";
            return;
        case TValueType::vaFalse:
            FOut += "False";
            return;
        case TValueType::vaTrue:
            FOut += "True";
            return;
        case TValueType::vaIdent:
            Name(v.text);
            return;
        case TValueType::vaInt8:
        case TValueType::vaInt16:
        case TValueType::vaInt32:
        case TValueType::vaInt64:
            // The four widths share one text form, so the tag's width is not visible in the text.
            FOut += QByteArray::number(qlonglong(v.intValue));
            return;
        case TValueType::vaExtended:
        case TValueType::vaDouble:
            FOut += FormatExtended(v.floatValue);
            return;
        case TValueType::vaSingle:
            // The value goes through float first, so the text shows what a single really holds:
            // 0.1 comes out as 0.100000001490116s. The letter at the end marks the type, as "c"
            // and "d" do for the two types below.
            FOut += FormatGeneral(double(float(v.floatValue)), 15) + 's';
            return;
        case TValueType::vaCurrency:
            // intValue counts ten-thousandths, so 12500 is written as 1.25c.
            FOut += FormatGeneral(double(v.intValue) / 10000.0, 15) + 'c';
            return;
        case TValueType::vaDate:
            FOut += FormatGeneral(v.floatValue, 15) + 'd';
            return;
        case TValueType::vaString:
        case TValueType::vaLString:
        case TValueType::vaWString:
        case TValueType::vaUTF8String:
            WriteString(v.text);
            return;
        case TValueType::vaSet:
            FOut += '[';
            for (int i = 0; i < v.names.size(); ++i) {
                if (i)
                    FOut += ", ";
                Name(v.names.at(i));
            }
            FOut += ']';
            return;
        case TValueType::vaBinary: {
            FOut += '{';
            ++FLevel;
            const QByteArray hex = v.bytes.toHex().toUpper();
            for (int i = 0; i < hex.size(); i += kLineLength) {
                // 32 bytes make one full line of 64 hex digits. From that size on each piece gets
                // its own line; shorter data stays beside the opening brace. 40 bytes give a line
                // of 64 digits and one of 16.
                if (v.bytes.size() >= 32)
                    NewLine();
                FOut += hex.mid(i, kLineLength);
            }
            --FLevel;
            FOut += '}';
            return;
        }
        case TValueType::vaList:
            FOut += '(';
            ++FLevel;
            for (const TOTValue& e : v.list) {
                NewLine();
                WriteValue(e);
            }
            --FLevel;
            FOut += ')';
            return;
        case TValueType::vaCollection:
            FOut += '<';
            ++FLevel;
            // Items stand one level below their property and item properties one level below that.
            // The closing mark follows the last "end" directly, so an empty collection is written
            // as "<>".
            for (const TOTItem& item : v.items) {
                NewLine();
                FOut += "item";
                if (item.hasIndex)
                    FOut += " [" + QByteArray::number(qlonglong(item.index)) + "]";
                FOut += "\r\n";
                ++FLevel;
                for (const TOTProperty& p : item.properties)
                    WriteProperty(p);
                --FLevel;
                Indent();
                FOut += "end";
            }
            --FLevel;
            FOut += '>';
            return;
        }
    }

    QByteArray FOut;
    int FLevel = 0;
    bool FNonAscii = false;
};

} // namespace

QByteArray ObjectToText(const TOTObject& object)
{
    return TextWriter().Run(object);
}

// ---------------------------------------------------------------------------
// Tree -> component

namespace {

// Ends work on a single property. It is thrown by ApplyValue and ApplyProperty and caught in
// ApplyProperties, which turns it into a call of the error handler.
struct PropertyError {
    QString message;
};

void ApplyProperties(TPersistentObject& obj, const std::vector<TOTProperty>& props,
                     const TReaderErrorHandler& onError, int depth);

void ApplyValue(TPersistentObject& obj, const TPropertyInfo& p, const TOTValue& v,
                const TReaderErrorHandler& onError, int depth)
{
    // Each kind checks its value before it calls a setter, so a value of the wrong type leaves the
    // property as it was.
    const PropertyError invalid{QStringLiteral("Invalid property value")};
    if (p.readOnly)
        throw PropertyError{QStringLiteral("Property %1 is read-only").arg(p.name)};
    switch (p.kind) {
    case TPropKind::Integer: {
        std::int32_t value = 0;
        // Whole numbers must fit 32 bits. An identifier is accepted only when the property has a
        // name map that knows it, in which case IdentToInt has already filled in value.
        if (v.IsInteger()) {
            if (v.intValue < std::numeric_limits<std::int32_t>::min() ||
                v.intValue > std::numeric_limits<std::int32_t>::max())
                throw invalid;
            value = std::int32_t(v.intValue);
        } else if (v.type == TValueType::vaIdent && p.intIdents && IdentToInt(*p.intIdents, v.text, value)) {
        } else {
            throw invalid;
        }
        p.setOrd(obj, value);
        return;
    }
    case TPropKind::Int64:
        if (!v.IsInteger())
            throw invalid;
        p.setOrd(obj, v.intValue);
        return;
    case TPropKind::Boolean:
    case TPropKind::Enumeration: {
        if (!v.IsIdentLike())
            throw invalid;
        const QString ident = v.IdentText();
        // The position in idents is the ordinal that gets set. Boolean properties go the same way,
        // so their list needs False at 0 and True at 1 to agree with what CollectProperty writes.
        for (int i = 0; i < p.idents.size(); ++i) {
            if (p.idents.at(i).compare(ident, Qt::CaseInsensitive) == 0) {
                p.setOrd(obj, i);
                return;
            }
        }
        throw invalid;
    }
    case TPropKind::Set: {
        if (v.type != TValueType::vaSet)
            throw invalid;
        std::int64_t bits = 0;
        for (const QString& name : v.names) {
            int found = -1;
            for (int i = 0; i < p.idents.size() && i < 32; ++i) {
                if (p.idents.at(i).compare(name, Qt::CaseInsensitive) == 0) {
                    found = i;
                    break;
                }
            }
            // One unknown name rejects the whole set, and the property keeps its old value instead
            // of taking part of the new one. Repeated names do no more than set the same bit
            // again.
            if (found < 0)
                throw invalid;
            bits |= std::int64_t(1) << found;
        }
        p.setOrd(obj, bits);
        return;
    }
    case TPropKind::String:
        if (!v.IsString())
            throw invalid;
        p.setString(obj, v.text);
        return;
    case TPropKind::Float:
        // Must stand before the IsFloat test, which is true for currency as well but would take
        // floatValue, where no currency amount is kept. Integers are accepted too, so "3" can set
        // a float property.
        if (v.type == TValueType::vaCurrency)
            p.setFloat(obj, double(v.intValue) / 10000.0);
        else if (v.IsFloat())
            p.setFloat(obj, v.floatValue);
        else if (v.IsInteger())
            p.setFloat(obj, double(v.intValue));
        else
            throw invalid;
        return;
    case TPropKind::StringList: {
        if (v.type != TValueType::vaList)
            throw invalid;
        // The lines are gathered first and set in one call, so an element that is not a string
        // leaves the old list in place.
        QStringList lines;
        for (const TOTValue& e : v.list) {
            if (!e.IsString())
                throw invalid;
            lines << e.text;
        }
        p.setStrings(obj, lines);
        return;
    }
    case TPropKind::Collection: {
        if (v.type != TValueType::vaCollection)
            throw invalid;
        if (v.items.empty())
            return;  // an empty collection value keeps the current items
        TCollectionBase* coll = p.collection(obj);
        if (!coll || depth > 16)
            throw invalid;
        // The old items go only after the value's type and the depth have been checked. Loading
        // replaces the list and does not merge into it.
        coll->Clear();
        // A bad property inside an item is reported from within that call and does not stop the
        // rest of the collection. The handler then gets the name relative to the item, not the
        // path from the root.
        for (const TOTItem& item : v.items)
            ApplyProperties(coll->Add(), item.properties, onError, depth + 1);
        return;
    }
    case TPropKind::SubObject:
        throw invalid;
    }
}

void ApplyProperty(TPersistentObject& root, const TOTProperty& prop, const TReaderErrorHandler& onError, int depth)
{
    // Walks the dotted name from the root: for "Font.Color" it finds the sub-object Font, steps
    // into it and sets Color there. Nothing is set before the last part is reached, so a path that
    // breaks off halfway changes no property. The messages carry the full name as it was read.
    const QStringList parts = prop.name.split(QLatin1Char('.'));
    TPersistentObject* obj = &root;
    for (int i = 0; i < parts.size(); ++i) {
        const TPropertyInfo* info = obj->PropertyTable().Find(parts.at(i));
        if (!info)
            throw PropertyError{QStringLiteral("Property %1 does not exist").arg(prop.name)};
        const bool last = i == parts.size() - 1;
        if (last) {
            // The bare name of a string list is refused, since its stored name carries the extra
            // part ".Strings" that CollectProperty adds.
            if (info->kind == TPropKind::StringList)
                throw PropertyError{QStringLiteral("Property %1 does not exist").arg(prop.name)};
            ApplyValue(*obj, *info, prop.value, onError, depth);
            return;
        }
        // "Strings" is not looked up as a property of its own. The last two parts together name
        // the list, so the value goes to the property one part before the end.
        if (info->kind == TPropKind::StringList && i == parts.size() - 2 &&
            parts.at(i + 1).compare(QLatin1String("Strings"), Qt::CaseInsensitive) == 0) {
            ApplyValue(*obj, *info, prop.value, onError, depth);
            return;
        }
        // Only sub-objects can be stepped into. Their read-only mark is not asked here, which lets
        // members of a read-only sub-object be loaded, just as they are saved.
        if (info->kind != TPropKind::SubObject)
            throw PropertyError{QStringLiteral("Property %1 does not exist").arg(prop.name)};
        obj = info->subObject(*obj);
        if (!obj)
            throw PropertyError{QStringLiteral("Property %1 does not exist").arg(prop.name)};
    }
}

void ApplyProperties(TPersistentObject& obj, const std::vector<TOTProperty>& props,
                     const TReaderErrorHandler& onError, int depth)
{
    for (const TOTProperty& prop : props) {
        // The try block is inside the loop so that one failure costs one property. Without a
        // handler the failure passes silently.
        try {
            ApplyProperty(obj, prop, onError, depth);
        } catch (const PropertyError& e) {
            // The property is skipped and reading goes on with the next one.
            if (onError)
                onError(prop.name, e.message);
        }
    }
}

} // namespace

void ApplyObject(TPersistentObject& component, const TOTObject& object, const TReaderErrorHandler& onError)
{
    // Only the properties of the tree's root object are used; its class name, object name and
    // children have no effect here. Loaded() is called once after the last property, also when
    // some were skipped, so a component can settle values that depend on one another there.
    ApplyProperties(component, object.properties, onError, 0);
    component.Loaded();
}

// ---------------------------------------------------------------------------
// Files

void SaveComponentToTextFile(const TPersistentObject& component, const QString& fileName)
{
    SaveComponentToTextFile(component, fileName, TSaveOptions());
}

void SaveComponentToTextFile(const TPersistentObject& component, const QString& fileName,
                             const TSaveOptions& options)
{
    // Conversion first: a property that cannot be written leaves the file alone.
    const QByteArray text = ObjectToText(ComponentToObject(component));
    // By now the text is complete in memory, so the write has nothing left to convert.
    WriteFileAtomically(fileName, text, options);
}

void LoadComponentFromTextFile(TPersistentObject& component, const QString& fileName, TLoadMode mode,
                               const TReaderErrorHandler& onError)
{
    const QByteArray bytes = ReadSettingsFile(fileName);
    TOTObject object;
    QString error;
    if (!ParseObjectText(bytes, object, &error)) {
        // The part read before the fault is applied, Loaded() included, and the error is raised
        // all the same. A caller that catches it may therefore hold a changed component; with the
        // other mode the component is untouched at that point.
        if (mode == TLoadMode::KeepReadSoFar)
            ApplyObject(component, object, onError);
        throw EParserError(error);
    }
    ApplyObject(component, object, onError);
}

} // namespace kelvoro
