#include "core/persist/component_stream.h"

#include "core/persist/backup_file.h"
#include "core/persist/byte_reader.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kelvoro {

double ExtendedToDouble(const unsigned char b[10])
{
    std::uint64_t mantissa = 0;
    for (int i = 7; i >= 0; --i)
        mantissa = (mantissa << 8) | b[i];
    const int signExp = b[8] | (b[9] << 8);
    const bool negative = signExp & 0x8000;
    const int exponent = signExp & 0x7FFF;
    double v;
    if (exponent == 0 && mantissa == 0)
        v = 0;
    else if (exponent == 0x7FFF)
        v = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    else
        v = std::ldexp(double(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
    return negative ? -v : v;
}

namespace {

struct StreamFailure {
    QString message;
};

class StreamReader : TByteReader {
public:
    explicit StreamReader(const QByteArray& data) : TByteReader(data, 4), FData(data) {}

    void ReadRoot(TOTObject& root)
    {
        if (FData.size() < 4 || std::memcmp(FData.constData(), "TPF0", 4) != 0)
            throw StreamFailure{QStringLiteral("Invalid stream format")};
        try {
            ReadObject(root, 0);
        } catch (const EOutOfData& e) {
            throw StreamFailure{QStringLiteral("Stream read error at offset %1").arg(e.pos)};
        }
    }

private:
    static constexpr int kMaxDepth = 64;

    [[noreturn]] void ReadError() const
    {
        throw StreamFailure{QStringLiteral("Stream read error at offset %1").arg(Pos())};
    }
    QString ShortName() { return QString::fromUtf8(Bytes(Byte())); }

    void ReadObject(TOTObject& o, int depth)
    {
        if (depth > kMaxDepth)
            ReadError();
        if ((PeekByte() & 0xF0) == 0xF0) {
            o.flags = Byte() & 0x0F;
            if (o.flags & ffChildPos) {
                const TOTValue pos = ReadValue(depth + 1);
                if (!pos.IsInteger())
                    throw StreamFailure{QStringLiteral("Invalid child position")};
                o.position = pos.intValue;
            }
        }
        o.className = ShortName();
        o.objectName = ShortName();
        ReadProperties(o.properties, depth);
        while (PeekByte() != 0) {
            TOTObject child;
            ReadObject(child, depth + 1);
            o.children.push_back(std::move(child));
        }
        Byte();
    }

    // Properties up to the end marker; each one is added once its value is whole.
    void ReadProperties(std::vector<TOTProperty>& props, int depth)
    {
        for (;;) {
            const quint8 len = Byte();
            if (len == 0)
                return;
            TOTProperty p;
            p.name = QString::fromUtf8(Bytes(len));
            p.value = ReadValue(depth + 1);
            props.push_back(std::move(p));
        }
    }

    TOTValue ReadValue(int depth)
    {
        if (depth > kMaxDepth)
            ReadError();
        TOTValue v;
        const quint8 tag = Byte();
        if (tag > quint8(TValueType::vaDouble))
            throw StreamFailure{QStringLiteral("Invalid value tag %1 at offset %2").arg(tag).arg(Pos() - 1)};
        v.type = TValueType(tag);
        switch (v.type) {
        case TValueType::vaNull:
        case TValueType::vaNil:
        case TValueType::vaFalse:
        case TValueType::vaTrue:
            break;
        case TValueType::vaList:
            while (PeekByte() != 0)
                v.list.push_back(ReadValue(depth + 1));
            Byte();
            break;
        case TValueType::vaInt8:
            v.intValue = std::int8_t(Unsigned(1));
            break;
        case TValueType::vaInt16:
            v.intValue = std::int16_t(Unsigned(2));
            break;
        case TValueType::vaInt32:
            v.intValue = std::int32_t(Unsigned(4));
            break;
        case TValueType::vaInt64:
            v.intValue = std::int64_t(Unsigned(8));
            break;
        case TValueType::vaExtended: {
            const QByteArray b = Bytes(10);
            v.floatValue = ExtendedToDouble(reinterpret_cast<const unsigned char*>(b.constData()));
            break;
        }
        case TValueType::vaSingle: {
            const std::uint32_t bits = std::uint32_t(Unsigned(4));
            float f;
            std::memcpy(&f, &bits, 4);
            v.floatValue = f;
            break;
        }
        case TValueType::vaDouble:
        case TValueType::vaDate: {
            const std::uint64_t bits = Unsigned(8);
            double d;
            std::memcpy(&d, &bits, 8);
            v.floatValue = d;
            break;
        }
        case TValueType::vaCurrency:
            v.intValue = std::int64_t(Unsigned(8));
            break;
        case TValueType::vaString:
        case TValueType::vaIdent:
            v.text = QString::fromUtf8(Bytes(Byte()));
            break;
        case TValueType::vaLString:
        case TValueType::vaUTF8String:
            v.text = QString::fromUtf8(Bytes(qint64(Unsigned(4))));
            break;
        case TValueType::vaWString: {
            const qint64 chars = qint64(Unsigned(4));
            const QByteArray b = Bytes(chars * 2);
            v.text.resize(qsizetype(chars));
            for (qint64 i = 0; i < chars; ++i)
                v.text[qsizetype(i)] = QChar(char16_t(quint8(b.at(2 * i)) | (quint8(b.at(2 * i + 1)) << 8)));
            break;
        }
        case TValueType::vaBinary:
            v.bytes = Bytes(qint64(Unsigned(4)));
            break;
        case TValueType::vaSet:
            for (;;) {
                const QString name = ShortName();
                if (name.isEmpty())
                    break;
                v.names << name;
            }
            break;
        case TValueType::vaCollection:
            while (PeekByte() != 0) {
                TOTItem item;
                const quint8 next = PeekByte();
                if (next == quint8(TValueType::vaInt8) || next == quint8(TValueType::vaInt16) ||
                    next == quint8(TValueType::vaInt32)) {
                    item.hasIndex = true;
                    item.index = ReadValue(depth + 1).intValue;
                }
                if (Byte() != quint8(TValueType::vaList))
                    throw StreamFailure{QStringLiteral("Invalid collection item at offset %1").arg(Pos() - 1)};
                ReadProperties(item.properties, depth + 1);
                v.items.push_back(std::move(item));
            }
            Byte();
            break;
        }
        return v;
    }

    const QByteArray& FData;
};

} // namespace

bool ReadComponentStream(const QByteArray& data, TOTObject& object, QString* error)
{
    object = TOTObject();
    try {
        StreamReader(data).ReadRoot(object);
        return true;
    } catch (const StreamFailure& f) {
        if (error)
            *error = f.message;
        return false;
    }
}

void LoadComponentFromBinaryFile(TPersistentObject& component, const QString& fileName, TLoadMode mode,
                                 const TReaderErrorHandler& onError)
{
    const QByteArray data = ReadSettingsFile(fileName);
    TOTObject object;
    QString error;
    if (!ReadComponentStream(data, object, &error)) {
        if (mode == TLoadMode::KeepReadSoFar)
            ApplyObject(component, object, onError);
        throw EParserError(error);
    }
    ApplyObject(component, object, onError);
}

} // namespace kelvoro
