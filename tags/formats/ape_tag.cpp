#include "tags/formats/ape_tag.h"

#include "core/persist/ini_file.h"

#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvoro {

namespace {

constexpr char kId[] = "APETAGEX";
constexpr int32_t kVersion = 2000;
constexpr uint32_t kFlagHasHeader = 0x80000000u;
constexpr uint32_t kFlagIsHeader = 0x20000000u;
constexpr int64_t kFooterSize = 32;
constexpr int64_t kTrailerSize = 128;

uint32_t LE32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

void AppendLE32(QByteArray& out, uint32_t v)
{
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    out.append(b, 4);
}

// The footer as found at the end of a container (zero when there is none).
struct LocatedFooter {
    char bytes[kFooterSize] = {};
    int64_t trailer = 0;  // 128 when an ID3v1 trailer follows the tag
    int64_t fileSize = 0;

    bool IsApe() const { return std::memcmp(bytes, kId, 8) == 0; }
    uint32_t Size() const { return LE32(bytes + 12); }
    int32_t Count() const { return static_cast<int32_t>(LE32(bytes + 16)); }
    // Where the tag's footer ends (the trailer, or the end of the file).
    int64_t End() const { return fileSize - trailer; }
};

LocatedFooter Locate(TTagStore* store)
{
    LocatedFooter f;
    if (!store)
        return f;
    f.fileSize = store->Size();
    if (f.fileSize > kTrailerSize && store->ReadAt(f.fileSize - kTrailerSize, 3) == "TAG")
        f.trailer = kTrailerSize;
    if (f.End() - kFooterSize > 0)
        store->ReadAt(f.End() - kFooterSize, f.bytes, kFooterSize);
    return f;
}

// Where the tag described by a plausible footer starts (its header when it
// has one). A Size below a footer's or beyond the start of the file marks a
// damaged footer: false, and nothing may be cut on its word.
bool TagStart(TTagStore* store, const LocatedFooter& f, int64_t& start)
{
    const int64_t size = f.Size();
    if (size < kFooterSize || size > f.End())
        return false;
    start = f.End() - size;
    if (start >= kFooterSize && store->ReadAt(start - kFooterSize, 8) == QByteArray(kId, 8))
        start -= kFooterSize;
    return true;
}

// A key as stored: UTF-8 when its bytes are valid UTF-8, else Windows-1252
// (keys written by other programs in a single-byte code page), trimmed of
// blanks and control characters.
QByteArray KeyName(const QByteArray& raw)
{
    qsizetype from = 0;
    qsizetype to = raw.size();
    while (from < to && static_cast<unsigned char>(raw[from]) <= 0x20)
        ++from;
    while (to > from && static_cast<unsigned char>(raw[to - 1]) <= 0x20)
        --to;
    const QByteArray key = raw.mid(from, to - from);
    if (QString::fromUtf8(key).toUtf8() == key)
        return key;
    return DecodeWindows1252(key).toUtf8();
}

bool SameKey(const QByteArray& a, const QByteArray& b)
{
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// The bytes a field's key is written in: its name, unless that has grown
// past the key limit from the single-byte bytes the file held.
const QByteArray& WrittenKey(const TField& field)
{
    return field.Name.size() > TAPETag::kMaxKeySize && !field.StoredKey.isEmpty() ? field.StoredKey : field.Name;
}

// The size of a tag holding one more item (its key and value, the 8 bytes
// of value size and flags and the key's 0 byte).
int64_t WithItem(int64_t tagSize, int64_t keySize, int64_t valueSize) { return tagSize + keySize + valueSize + 9; }

void AppendHeaderOrFooter(QByteArray& out, uint32_t size, uint32_t count, uint32_t flags)
{
    out.append(kId, 8);
    AppendLE32(out, kVersion);
    AppendLE32(out, size);
    AppendLE32(out, count);
    AppendLE32(out, flags);
    out.append(8, '\0');
}

} // namespace

bool TAPETag::ReadFromFile(const TInfoContainer& container)
{
    FFields.clear();
    FExists = false;
    std::unique_ptr<TTagStore> store;
    LocatedFooter f;
    try {
        store = OpenTagStore(container, TStoreMode::Read);
        f = Locate(store.get());
    } catch (const ETagFileError&) {
        return false;
    }
    if (!store || !f.IsApe() || f.Count() >= kMaxItemCount)
        return true;
    FExists = true;
    try {
        const int64_t size = f.Size();
        if (size < kFooterSize || size > f.End())
            return true;
        int64_t pos = f.End() - size;
        const int64_t limit = f.End() - kFooterSize;
        int64_t tagSize = kFooterSize; // of the items read so far, as a writer counts
        for (int32_t i = 0; i < f.Count(); ++i) {
            if (limit - pos < 8)
                break;
            const QByteArray head = store->ReadAt(pos, 8);
            const int32_t valueSize = static_cast<int32_t>(LE32(head.constData()));
            pos += 8;
            const QByteArray chunk = store->ReadAt(pos, std::min<int64_t>(kMaxKeySize + 1, limit - pos));
            const qsizetype nul = chunk.indexOf('\0');
            if (nul < 0)
                break; // a key above 512 bytes, or one that runs past the tag
            const int64_t afterKey = pos + nul + 1;
            if (valueSize > kMaxValueSize || valueSize < 0 || valueSize > limit - afterKey)
                break;
            tagSize = WithItem(tagSize, nul, valueSize);
            if (tagSize > kMaxTagSize)
                break; // no more than a writer may write is ever held
            const QByteArray raw = chunk.left(nul);
            const QByteArray name = KeyName(raw);
            FFields.append(TField{name, store->ReadAt(afterKey, valueSize), name == raw ? QByteArray() : raw});
            pos = afterKey + valueSize;
        }
    } catch (const ETagFileError&) {
        return false;
    }
    return true;
}

bool TAPETag::WriteToFile(const TInfoContainer& container)
{
    try {
        if (QFileInfo::exists(container.FileName()) && !MakeWritable(container.FileName())) {
            FLastError = QStringLiteral("Can not remove read only attribute.");
            return false;
        }
        // Only what the reader takes back whole is written: a tag of 500
        // items or more counts as absent, and a key above the limit ends the
        // list, taking every item after it along.
        if (FFields.size() >= kMaxItemCount) {
            FLastError = QStringLiteral("APE tag has too many items.");
            return false;
        }
        int64_t tagSize = kFooterSize;
        for (const TField& field : FFields) {
            if (WrittenKey(field).size() > kMaxKeySize) {
                FLastError = QStringLiteral("APE tag key too long.");
                return false;
            }
            tagSize = WithItem(tagSize, WrittenKey(field).size(), field.Value.size());
        }
        if (tagSize > kMaxTagSize) {
            FLastError = QStringLiteral("APE tag size too large.");
            return false;
        }
        const std::unique_ptr<TTagStore> store = OpenTagStore(container, TStoreMode::WriteCreate);
        const LocatedFooter f = Locate(store.get());
        const QByteArray trailer = f.trailer ? store->ReadAt(f.fileSize - kTrailerSize, kTrailerSize) : QByteArray();
        // The old tag goes with its header; a damaged footer is left where it
        // is as part of the file, and the new tag follows it.
        int64_t cut = f.End();
        if (f.IsApe()) {
            int64_t start = 0;
            if (TagStart(store.get(), f, start))
                cut = start;
        }

        QByteArray out;
        out.reserve(static_cast<qsizetype>(tagSize + kFooterSize + trailer.size() + 1));
        if (container.ContainerKind() == TInfoContainer::Kind::InFile && cut > 0 &&
            QFileInfo(container.FileName()).suffix().compare(QLatin1String("wma"), Qt::CaseInsensitive) == 0 &&
            store->ReadAt(cut - 1, 1).at(0) == '\0')
            out.append('\x1E');
        AppendHeaderOrFooter(out, static_cast<uint32_t>(tagSize), static_cast<uint32_t>(FFields.size()),
                             kFlagHasHeader | kFlagIsHeader);
        for (const TField& field : FFields) {
            AppendLE32(out, static_cast<uint32_t>(field.Value.size()));
            AppendLE32(out, 0);
            out.append(WrittenKey(field));
            out.append('\0');
            out.append(field.Value);
        }
        AppendHeaderOrFooter(out, static_cast<uint32_t>(tagSize), static_cast<uint32_t>(FFields.size()),
                             kFlagHasHeader);
        out.append(trailer);
        store->ReplaceTail(cut, out);
        store->Commit();
        return true;
    } catch (const ETagFileError& e) {
        FLastError = e.Message();
        return false;
    }
}

bool TAPETag::RemoveTagFromFile(const TInfoContainer& container)
{
    try {
        const std::unique_ptr<TTagStore> store = OpenTagStore(container, TStoreMode::Write);
        const LocatedFooter f = Locate(store.get());
        if (!store || !f.IsApe())
            return true;
        int64_t start = 0;
        if (!TagStart(store.get(), f, start))
            return false;
        const QByteArray trailer = f.trailer ? store->ReadAt(f.fileSize - kTrailerSize, kTrailerSize) : QByteArray();
        store->ReplaceTail(start, trailer);
        store->Commit();
        return true;
    } catch (const ETagFileError&) {
        return false;
    }
}

QByteArray TAPETag::SeekField(const QByteArray& Field) const
{
    for (const TField& field : FFields) {
        if (SameKey(field.Name, Field))
            return field.Value;
    }
    return {};
}

double TAPETag::SeekFieldD(const QByteArray& Field) const
{
    double value = 0;
    return ParseDotFloat(SeekField(Field), value) ? value : 0.0;
}

void TAPETag::EditField(const QByteArray& name, const QByteArray& value)
{
    if (name.isEmpty())
        return;
    if (value.isEmpty()) {
        DeleteField(name);
        return;
    }
    for (TField& field : FFields) {
        if (SameKey(field.Name, name)) {
            if (field.Name != name)
                field.StoredKey.clear();
            field.Name = name;
            field.Value = value;
            return;
        }
    }
    FFields.append(TField{name, value, QByteArray()});
}

void TAPETag::EditField(const QString& name, int value) { EditField(name.toUtf8(), QByteArray::number(value)); }

void TAPETag::EditField(const QString& name, double value) { EditField(name.toUtf8(), FormatGeneralFloat(value).toUtf8()); }

void TAPETag::DeleteField(const QByteArray& name)
{
    for (qsizetype i = 0; i < FFields.size(); ++i) {
        if (SameKey(FFields[i].Name, name)) {
            FFields.removeAt(i);
            return;
        }
    }
}

QString FormatGeneralFloat(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0)
        return QStringLiteral("0");
    // 15 significant digits: "d.dddddddddddddde±x".
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    const char* e = std::strchr(buf, 'e');
    const int exponent = std::atoi(e + 1);
    QByteArray digits;
    for (const char* p = buf; p < e; ++p) {
        if (*p != '.')
            digits.append(*p);
    }
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);

    QByteArray text = value < 0 ? "-" : "";
    // Fixed notation from 0.0001 up to 15 digits before the point; below
    // 0.0001 the exponent form (1E-5).
    if (exponent < 15 && exponent >= -4) {
        if (exponent < 0) {
            text += "0." + QByteArray(-exponent - 1, '0') + digits;
        } else if (digits.size() <= exponent + 1) {
            text += digits + QByteArray(exponent + 1 - digits.size(), '0');
        } else {
            text += digits.left(exponent + 1) + '.' + digits.mid(exponent + 1);
        }
    } else {
        text += digits.left(1);
        if (digits.size() > 1)
            text += '.' + digits.mid(1);
        text += 'E' + QByteArray::number(exponent);
    }
    return QString::fromLatin1(text);
}

bool ParseDotFloat(const QByteArray& text, double& value)
{
    const QByteArray t = text.trimmed();
    const char* begin = t.constData();
    const char* end = begin + t.size();
    const char* p = begin != end && (*begin == '+' || *begin == '-') ? begin + 1 : begin;
    if (p == end || !(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.'))
        return false;
    if (*begin == '+')
        ++begin;
    double parsed = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, parsed, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

} // namespace kelvoro
