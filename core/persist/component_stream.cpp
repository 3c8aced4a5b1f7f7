/*
 * Reads a binary component stream and applies it to an object. TStreamWalker goes through the
 * bytes once, front to back, and reports what it finds as nested Begin and End calls to a visitor.
 * TObjectTreeBuilder is the visitor that turns those calls into a TOTObject tree, which
 * LoadComponentFromBinaryFile hands to ApplyObject. Faults in the data surface as EParserError,
 * and the tree then still holds the parts that were complete before the fault.
 */
#include "core/persist/component_stream.h"

#include "core/persist/backup_file.h"
#include "core/persist/byte_reader.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

namespace kelvoro {

// Converts an 80-bit extended number stored little-endian: eight mantissa bytes, then 15 exponent
// bits with the sign on top. The mantissa has an explicit integer bit, hence the extra 63 in the
// scale. For 1.0 the mantissa is 2^63 and the exponent 16383, so ldexp(2^63, -63) gives 1. Digits
// beyond a double's 53 bits are rounded.
double ExtendedToDouble(const unsigned char b[10])
{
    std::uint64_t mantissa = 0;
    for (int i = 7; i >= 0; --i)
        mantissa = (mantissa << 8) | b[i];
    const int signExp = b[8] | (b[9] << 8);
    const bool negative = signExp & 0x8000;
    const int exponent = signExp & 0x7FFF;
    double v;
    // Zero is settled first. The top exponent means infinity or NaN; shifting the mantissa left
    // drops the integer bit, so only the fraction decides which. Exponent 0 with a mantissa is a
    // denormal, scaled as if the exponent were 1.
    if (exponent == 0 && mantissa == 0)
        v = 0;
    else if (exponent == 0x7FFF)
        v = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    else
        v = std::ldexp(double(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
    return negative ? -v : v;
}

namespace {

// Recursive descent over the stream, starting at offset 4, behind the signature. It keeps
// references to the data and the visitor, so both must outlive it.
class TStreamWalker : TByteReader {
public:
    TStreamWalker(const QByteArray& data, TComponentStreamVisitor& visitor)
        : TByteReader(data, 4), FData(data), FVisitor(visitor)
    {
    }

    void WalkRoot()
    {
        if (FData.size() < 4 || std::memcmp(FData.constData(), "TPF0", 4) != 0)
            throw EParserError(QStringLiteral("Invalid stream format"));
        // Running out of bytes anywhere below becomes an EParserError, so callers have one type to
        // catch. Bytes after the root object are not looked at.
        try {
            WalkObject(0);
        } catch (const EOutOfData& e) {
            throw EParserError(QStringLiteral("Stream read error at offset %1").arg(e.pos));
        }
    }

private:
    // Objects, lists and collections count against the same limit. It bounds the recursion, so
    // deeply nested data raises an error instead of exhausting the stack.
    static constexpr int kMaxDepth = 64;

    [[noreturn]] void ReadError() const
    {
        throw EParserError(QStringLiteral("Stream read error at offset %1").arg(Pos()));
    }
    // One length byte, then that many bytes of UTF-8, so at most 255 bytes and not 255 characters.
    QString ShortName() { return QString::fromUtf8(Bytes(Byte())); }
    static bool IsIntegerTag(quint8 tag)
    {
        return tag == quint8(TValueType::vaInt8) || tag == quint8(TValueType::vaInt16) ||
               tag == quint8(TValueType::vaInt32);
    }

    // An object is an optional prefix byte, class name, object name, properties up to a zero byte,
    // then child objects up to another zero byte.
    void WalkObject(int depth)
    {
        if (depth > kMaxDepth)
            ReadError();
        int flags = 0;
        std::int64_t position = 0;
        // A high nibble of F marks the prefix and the low one holds the flags: 0xF3 gives flags 3.
        // A class name of 240 bytes or more could not be told from a prefix.
        if ((PeekByte() & 0xF0) == 0xF0) {
            flags = Byte() & 0x0F;
            if (flags & ffChildPos) {
                const quint8 tag = PeekByte();
                // Refused before ReadScalar, which would raise its general read error for these
                // two tags.
                if (tag == quint8(TValueType::vaList) || tag == quint8(TValueType::vaCollection))
                    throw EParserError(QStringLiteral("Invalid child position"));
                const TOTValue pos = ReadScalar(depth + 1);
                if (!pos.IsInteger())
                    throw EParserError(QStringLiteral("Invalid child position"));
                position = pos.intValue;
            }
        }
        const QString className = ShortName();
        const QString objectName = ShortName();
        FVisitor.BeginObject(flags, position, className, objectName);
        WalkProperties(depth);
        // A child starts with a prefix or the length of its class name, neither of them zero, so a
        // zero byte can only be the end mark.
        while (PeekByte() != 0)
            WalkObject(depth + 1);
        Byte();
        FVisitor.EndObject();
    }

    // Properties up to the end marker.
    void WalkProperties(int depth)
    {
        for (;;) {
            // The length of the next property name; zero ends the properties.
            const quint8 len = Byte();
            if (len == 0)
                return;
            FVisitor.BeginProperty(QString::fromUtf8(Bytes(len)));
            WalkValue(depth + 1);
            FVisitor.EndProperty();
        }
    }

    quint8 Tag()
    {
        // vaDouble is the highest tag accepted, so a new kind of value above it needs this bound
        // moved. The tag is already consumed when the error is raised, hence Pos() - 1.
        const quint8 tag = Byte();
        if (tag > quint8(TValueType::vaDouble))
            throw EParserError(QStringLiteral("Invalid value tag %1 at offset %2").arg(tag).arg(Pos() - 1));
        return tag;
    }

    void WalkValue(int depth)
    {
        if (depth > kMaxDepth)
            ReadError();
        // Only peeked at: an unknown tag falls to the default case, where Tag() refuses it.
        switch (TValueType(PeekByte())) {
        case TValueType::vaList:
            Byte();
            FVisitor.BeginList();
            while (PeekByte() != 0)
                WalkValue(depth + 1);
            Byte();
            FVisitor.EndList();
            break;
        case TValueType::vaCollection:
            Byte();
            FVisitor.BeginCollection();
            while (PeekByte() != 0) {
                bool hasIndex = false;
                std::int64_t index = 0;
                // An item may carry its index before the vaList tag that opens it. A vaInt64 is
                // not taken as an index and ends in the error below.
                if (IsIntegerTag(PeekByte())) {
                    hasIndex = true;
                    index = ReadScalar(depth + 1).intValue;
                }
                if (Byte() != quint8(TValueType::vaList))
                    throw EParserError(QStringLiteral("Invalid collection item at offset %1").arg(Pos() - 1));
                FVisitor.BeginItem(hasIndex, index);
                // Reads the item's closing zero as well, so the loop next sees a new item or the
                // collection's end.
                WalkProperties(depth + 1);
                FVisitor.EndItem();
            }
            Byte();
            FVisitor.EndCollection();
            break;
        default:
            FVisitor.Value(ReadScalar(depth));
            break;
        }
    }

    // A value without parts.
    TOTValue ReadScalar(int depth)
    {
        if (depth > kMaxDepth)
            ReadError();
        TOTValue v;
        v.type = TValueType(Tag());
        switch (v.type) {
        case TValueType::vaNull:
        case TValueType::vaNil:
        case TValueType::vaFalse:
        case TValueType::vaTrue:
            break;
        case TValueType::vaList:
        case TValueType::vaCollection:
            ReadError();  // values with parts are walked, never read whole
        case TValueType::vaInt8:
            // The cast to the signed type of the same width restores the sign: the byte 0xFF
            // becomes -1, not 255. The wider integers work the same way.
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
            // Kept in a variable so the bytes stay alive while they are converted through the
            // pointer.
            const QByteArray b = Bytes(10);
            v.floatValue = ExtendedToDouble(reinterpret_cast<const unsigned char*>(b.constData()));
            break;
        }
        case TValueType::vaSingle: {
            const std::uint32_t bits = std::uint32_t(Unsigned(4));
            float f;
            // Copies the bit pattern; a cast would convert the number instead.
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
            // Kept as the raw stored integer, with no scaling applied.
            v.intValue = std::int64_t(Unsigned(8));
            break;
        case TValueType::vaString:
        case TValueType::vaIdent:
            v.text = QString::fromUtf8(Bytes(Byte()));
            break;
        case TValueType::vaLString:
        case TValueType::vaUTF8String:
            // The length is in bytes. Bytes() compares it with what is left before copying, so a
            // huge length raises an error without allocating.
            v.text = QString::fromUtf8(Bytes(qint64(Unsigned(4))));
            break;
        case TValueType::vaWString: {
            const qint64 chars = qint64(Unsigned(4));
            // Two bytes per UTF-16 unit. The product cannot overflow, since chars fits in 32 bits
            // and the sum is done in 64. Reading first also means resize below sees only a count
            // the data really holds.
            const QByteArray b = Bytes(chars * 2);
            v.text.resize(qsizetype(chars));
            // Low byte first: 0x41 0x00 gives U+0041, the letter A.
            for (qint64 i = 0; i < chars; ++i)
                v.text[qsizetype(i)] = QChar(char16_t(quint8(b.at(2 * i)) | (quint8(b.at(2 * i + 1)) << 8)));
            break;
        }
        case TValueType::vaBinary:
            v.bytes = Bytes(qint64(Unsigned(4)));
            break;
        case TValueType::vaSet:
            for (;;) {
                // An empty name ends the set and is not added to it.
                const QString name = ShortName();
                if (name.isEmpty())
                    break;
                v.names << name;
            }
            break;
        }
        return v;
    }

    const QByteArray& FData;
    TComponentStreamVisitor& FVisitor;
};

// Builds the object tree. Like the framework's reader, which sets each
// property as it reads it, a property joins its object (or collection item)
// once its value is whole and a child object once it is whole, so a walk
// that stops at a fault leaves what was read before it.
class TObjectTreeBuilder final : public TComponentStreamVisitor {
public:
    explicit TObjectTreeBuilder(TOTObject& root) : FRoot(root) {}

    void BeginObject(int flags, std::int64_t position, const QString& className, const QString& objectName) override
    {
        // The first object fills the caller's root; later ones wait in FChildren until they are
        // whole.
        TOTObject& o = FObjects.empty() ? FRoot : FChildren.emplace_back();
        o.flags = flags;
        if (flags & ffChildPos)
            o.position = position;
        o.className = className;
        o.objectName = objectName;
        FObjects.push_back(&o);
        // Properties read from now on belong to this object, until an item or a child puts its own
        // target on top.
        FTargets.push_back(&o.properties);
    }
    void EndObject() override
    {
        FTargets.pop_back();
        FObjects.pop_back();
        if (FObjects.empty())
            return;
        // The innermost child is the last in FChildren, so it is the one just finished. It moves
        // to its parent, which is on top again after the pops above.
        FObjects.back()->children.push_back(std::move(FChildren.back()));
        FChildren.pop_back();
    }
    void BeginProperty(const QString& name) override
    {
        FNames.push_back(name);
        FFrames.push_back(TFrame::Property);
    }
    void EndProperty() override
    {
        FFrames.pop_back();
        // The target on top is the object or item that owns this property. FValue is moved from
        // here, so it is reset below before the next property uses it.
        FTargets.back()->push_back(TOTProperty{FNames.back(), std::move(FValue)});
        FNames.pop_back();
        FValue = TOTValue();
    }
    void Value(const TOTValue& value) override { Complete(TOTValue(value)); }
    void BeginList() override { Open(TValueType::vaList, TFrame::List); }
    void EndList() override { Close(); }
    void BeginCollection() override { Open(TValueType::vaCollection, TFrame::Collection); }
    void BeginItem(bool hasIndex, std::int64_t index) override
    {
        // The pointer into items stays valid because EndItem drops it before another item is
        // added, which could move the earlier ones.
        TOTItem& item = FOpen.back().items.emplace_back();
        item.hasIndex = hasIndex;
        item.index = index;
        FTargets.push_back(&item.properties);
    }
    void EndItem() override { FTargets.pop_back(); }
    void EndCollection() override { Close(); }

private:
    // Tells Complete where a finished value belongs. Properties inside an item push their own
    // frame above Collection, so their values go to FValue.
    enum class TFrame { Property, List, Collection };

    void Open(TValueType type, TFrame frame)
    {
        FOpen.emplace_back().type = type;
        FFrames.push_back(frame);
    }
    void Close()
    {
        FFrames.pop_back();
        // Taken off both stacks before Complete runs, so that the enclosing list, if there is one,
        // is on top when the value is placed.
        TOTValue v = std::move(FOpen.back());
        FOpen.pop_back();
        Complete(std::move(v));
    }
    // A whole value goes into the list it is in, else to its property.
    void Complete(TOTValue&& v)
    {
        // For a property holding the list 1, 2 the frames are Property, List: both numbers join
        // the open list, then Close removes List and the whole list lands in FValue.
        if (FFrames.back() == TFrame::List)
            FOpen.back().list.push_back(std::move(v));
        else
            FValue = std::move(v);
    }

    TOTObject& FRoot;
    // Deques: what is pointed to stays where it is while the walk goes deeper.
    std::deque<TOTObject> FChildren;                 // child objects being read, innermost last
    std::vector<TOTObject*> FObjects;                // the objects being read, innermost last
    std::vector<std::vector<TOTProperty>*> FTargets;  // where the next property goes
    std::deque<TOTValue> FOpen;                      // lists and collections being read
    std::vector<TFrame> FFrames;
    std::vector<QString> FNames;                     // properties being read
    // One is enough for nested properties: an outer property gets its value only when its
    // collection closes, after the inner ones have used this.
    TOTValue FValue;                                 // the value of the innermost property
};

} // namespace

// The visitor is called while the bytes are read, so it has already seen the parts before a fault
// when the exception arrives.
void WalkComponentStream(const QByteArray& data, TComponentStreamVisitor& visitor)
{
    TStreamWalker(data, visitor).WalkRoot();
}

bool ReadComponentStream(const QByteArray& data, TOTObject& object, QString* error)
{
    // Old contents go first. After a failure the object holds the properties and children
    // completed before the fault; a child still being read is dropped.
    object = TOTObject();
    try {
        TObjectTreeBuilder builder(object);
        WalkComponentStream(data, builder);
        return true;
    } catch (const EParserError& e) {
        if (error)
            *error = e.Message();
        return false;
    }
}

void LoadComponentFromBinaryFile(TPersistentObject& component, const QString& fileName, TLoadMode mode,
                                 const TReaderErrorHandler& onError)
{
    // An unreadable file raises EStreamError here, before the component is touched.
    const QByteArray data = ReadSettingsFile(fileName);
    TOTObject object;
    QString error;
    if (!ReadComponentStream(data, object, &error)) {
        // What was read is applied first and the error is still raised afterwards. In other modes
        // a faulty stream leaves the component unchanged.
        if (mode == TLoadMode::KeepReadSoFar)
            ApplyObject(component, object, onError);
        throw EParserError(error);
    }
    ApplyObject(component, object, onError);
}

} // namespace kelvoro
