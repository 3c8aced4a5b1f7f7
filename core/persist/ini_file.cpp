/*
 * Turns the bytes of an INI file into text, splits that text into sections and answers lookups by
 * name. The file constructor and FromBytes both run DecodeIniText and then Parse, which fills
 * FSections in file order and keeps hash indexes of positions beside it. A lookup folds the
 * section name, finds the section through FSectionIndex, then finds the key through that section's
 * own index. The lists keep the original spelling and order for the listing methods, while the
 * indexes hold folded names. ReadInteger reads through the virtual ReadString, so the quote
 * removal of TVXMemIniFile applies to numbers too.
 */
#include "core/persist/ini_file.h"

#include "core/base/general_routines.h"

#include <QFile>
#include <QStringDecoder>

#include <limits>

namespace kelvoro {

namespace {

// Windows-1252 bytes 0x80..0x9F. 0x81, 0x8D, 0x8F, 0x90 and 0x9D are not
// assigned by the code page and pass through as the C1 code point of that value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString Decode(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

// Names are folded here both when Parse indexes them and when a lookup asks for them. A change to
// one side alone would make existing names unfindable.
QString Fold(const QString& s)
{
    return s.toCaseFolded();
}

} // namespace

QString DecodeWindows1252(const QByteArray& bytes)
{
    // One byte gives exactly one UTF-16 unit, so the result is sized once and filled by index.
    // Byte 0x93, for example, takes table entry 0x13 and becomes U+201C, while 0xE9 stays U+00E9.
    QString out;
    out.resize(bytes.size());
    QChar* dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        dst[i] = (b >= 0x80 && b <= 0x9F) ? QChar(kCp1252High[b - 0x80]) : QChar(char16_t(b));
    }
    return out;
}

QString DecodeIniText(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return Decode(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3));
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return Decode(QStringConverter::Utf16LE, QByteArrayView(bytes).sliced(2));
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return Decode(QStringConverter::Utf16BE, QByteArrayView(bytes).sliced(2));

    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // held back for a next call. The decoder works lazily, so the assignment to a QString must
    // come before hasError() is asked.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return DecodeWindows1252(bytes);
}

TMemIniFile::TMemIniFile(const QString& fileName) : FFileName(fileName)
{
    QFile file(fileName);
    // A missing or unreadable file reads as empty.
    if (!file.open(QIODevice::ReadOnly))
        return;
    Parse(DecodeIniText(file.readAll()));
}

TMemIniFile TMemIniFile::FromBytes(const QByteArray& bytes)
{
    TMemIniFile ini;
    ini.Parse(DecodeIniText(bytes));
    return ini;
}

void TMemIniFile::Parse(const QString& text)
{
    FSections.clear();
    FSectionIndex.clear();
    Section* current = nullptr;

    const QStringView all(text);
    qsizetype pos = 0;
    const qsizetype n = all.size();
    // The bound is inclusive so that a last line without a line end is still read. Text that ends
    // in a line break gives one more, empty line, which is skipped.
    while (pos <= n) {
        qsizetype end = pos;
        while (end < n && all[end] != QLatin1Char('\r') && all[end] != QLatin1Char('\n'))
            ++end;
        const QString line = TrimControls(all.mid(pos, end - pos));
        // Step over CR LF, LF or CR.
        if (end < n && all[end] == QLatin1Char('\r') && end + 1 < n && all[end + 1] == QLatin1Char('\n'))
            pos = end + 2;
        else
            pos = end + 1;

        if (line.isEmpty() || line.front() == QLatin1Char(';'))
            continue;
        if (line.front() == QLatin1Char('[') && line.back() == QLatin1Char(']')) {
            const QString name = TrimControls(QStringView(line).mid(1, line.size() - 2));
            const QString key = Fold(name);
            auto it = FSectionIndex.constFind(key);
            if (it == FSectionIndex.constEnd()) {
                FSections.append(Section{name, {}, {}});
                it = FSectionIndex.insert(key, FSections.size() - 1);
            }
            // The pointer is taken after the append, because growing FSections can move its
            // elements.
            current = &FSections[*it];
            continue;
        }
        if (!current)
            continue;
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        QString key = TrimControls(QStringView(line).left(eq));
        QString value = TrimControls(QStringView(line).mid(eq + 1));
        const QString folded = Fold(key);
        // The size before the append is the position the new pair will get. With "a=1" and then
        // "A=2" both pairs stay in values, but the index keeps pointing at the first.
        if (!current->index.contains(folded))
            current->index.insert(folded, current->values.size());
        current->values.append({std::move(key), std::move(value)});
    }
}

const TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) const
{
    const auto it = FSectionIndex.constFind(Fold(name));
    if (it == FSectionIndex.constEnd())
        return nullptr;
    return &FSections[*it];
}

QString TMemIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const Section* s = FindSection(section);
    if (!s)
        return def;
    const auto it = s->index.constFind(Fold(key));
    if (it == s->index.constEnd())
        return def;
    // A key that is present with an empty value returns the empty text, not the default.
    return s->values[*it].second;
}

int TMemIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    // The empty default makes a missing key and an empty value alike: both end in def.
    const QString text = ReadString(section, key, QString()).trimmed();
    if (text.isEmpty())
        return def;
    bool ok = false;
    int v = text.toInt(&ok, 10);
    if (ok)
        return v;
    // Hexadecimal as "$1F" or "0x1F", with an optional sign.
    QStringView digits(text);
    bool negative = false;
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    if (digits.startsWith(QLatin1Char('$')))
        digits = digits.mid(1);
    else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    else
        return def;
    if (digits.isEmpty())
        return def;
    const qlonglong h = digits.toLongLong(&ok, 16);
    if (!ok)
        return def;
    // "$FFFFFFFF" wraps to -1 below, and "-$10" gives -16. "-$FFFFFFFF" and "$100000000" fit
    // neither rule and give def.
    const qlonglong signedValue = negative ? -h : h;
    // Like the number parser of the stored files: hex up to 32 bits wraps into the int range.
    if (!negative && h <= 0xFFFFFFFFLL)
        return static_cast<int>(static_cast<quint32>(h));
    if (signedValue < std::numeric_limits<int>::min() || signedValue > std::numeric_limits<int>::max())
        return def;
    return static_cast<int>(signedValue);
}

bool TMemIniFile::SectionExists(const QString& section) const
{
    return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& section, const QString& key) const
{
    const Section* s = FindSection(section);
    return s && s->index.contains(Fold(key));
}

QStringList TMemIniFile::Sections() const
{
    QStringList names;
    names.reserve(FSections.size());
    for (const Section& s : FSections)
        names.append(s.name);
    return names;
}

QStringList TMemIniFile::SectionKeys(const QString& section) const
{
    QStringList keys;
    if (const Section* s = FindSection(section)) {
        keys.reserve(s->values.size());
        for (const auto& kv : s->values)
            keys.append(kv.first);
    }
    return keys;
}

QList<QPair<QString, QString>> TMemIniFile::SectionValues(const QString& section) const
{
    if (const Section* s = FindSection(section))
        return s->values;
    return {};
}

QString TVXMemIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    QString v = TMemIniFile::ReadString(section, key, def);
    if (v.startsWith(QLatin1Char('\''))) {
        v.remove(0, 1);
        if (v.endsWith(QLatin1Char('\'')))
            v.chop(1);
    }
    return v;
}

} // namespace kelvoro
