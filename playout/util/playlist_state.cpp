#include "playout/util/playlist_state.h"

#include "core/persist/backup_file.h"
#include "core/persist/byte_reader.h"
#include "core/persist/component_stream.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kelvoro {

const TPropertyTable& TPlaylistStateItem::PropertyTable() const
{
    static const TPropertyTable table = TPropertyTableBuilder<TPlaylistStateItem>(QStringLiteral("TPlaylistStateItem"))
                                            .Boolean(QStringLiteral("Played"), &TPlaylistStateItem::Played, false)
                                            .Boolean(QStringLiteral("Scheduled"), &TPlaylistStateItem::Scheduled, false)
                                            .Integer(QStringLiteral("CueIn"), &TPlaylistStateItem::CueIn, -1)
                                            .Integer(QStringLiteral("FadeIn"), &TPlaylistStateItem::FadeIn, -1)
                                            .Integer(QStringLiteral("FadeOut"), &TPlaylistStateItem::FadeOut, -1)
                                            .Integer(QStringLiteral("CueOut"), &TPlaylistStateItem::CueOut, -1)
                                            .Integer(QStringLiteral("Mix"), &TPlaylistStateItem::Mix, -1)
                                            .Float(QStringLiteral("Level"), &TPlaylistStateItem::Level)
                                            .Stored([](const TPlaylistStateItem& i) { return i.Level != 0; })
                                            .Build();
    return table;
}

const TPropertyTable& TPlaylistState::PropertyTable() const
{
    static const TPropertyTable table = TPropertyTableBuilder<TPlaylistState>(QStringLiteral("TPlaylistState"))
                                            .Collection(QStringLiteral("C"), &TPlaylistState::C)
                                            .Build();
    return table;
}

QString PlaylistStateFileName(const QString& playlistFile) { return playlistFile + QStringLiteral(".state"); }

namespace {

// Thrown inside the reader when the file holds more items than allowed.
struct TooManyItems {};

class StateReader : TByteReader {
public:
    StateReader(const QByteArray& data, TPlaylistState& state, int maxItems)
        : TByteReader(data, 4), FData(data), FState(state), FMaxItems(maxItems)
    {
    }

    void ReadRoot()
    {
        if (FData.size() < 4 || std::memcmp(FData.constData(), "TPF0", 4) != 0)
            Fail("not a component stream");
        try {
            ReadObject();
        } catch (const EOutOfData& e) {
            throw EParserError(QStringLiteral("Invalid playlist state at offset %1: data ends early").arg(e.pos));
        }
    }

private:
    static constexpr int kMaxDepth = 32;

    void ReadObject()
    {
        if ((PeekByte() & 0xF0) == 0xF0) {
            const int flags = Byte() & 0x0F;
            if (flags & ffChildPos)
                Integer(Tag());
        }
        if (ShortString().compare(QLatin1String("TPlaylistState"), Qt::CaseInsensitive) != 0)
            Fail("the root is not a playlist state");
        ShortString();  // the object's name
        for (;;) {
            const QByteArray name = PropertyName();
            if (name.isEmpty())
                break;
            const TValueType tag = Tag();
            if (qstricmp(name.constData(), "C") == 0) {
                if (tag != TValueType::vaCollection)
                    Fail("C is not a collection");
                ReadItems();
            } else {
                SkipValue(tag, 1);
            }
        }
        if (Byte() != 0)
            Fail("a playlist state holds no child objects");
    }

    [[noreturn]] void Fail(const char* what) const
    {
        throw EParserError(QStringLiteral("Invalid playlist state at offset %1: %2").arg(Pos()).arg(QLatin1String(what)));
    }
    QByteArray PropertyName() { return Bytes(Byte()); }
    QString ShortString() { return QString::fromUtf8(PropertyName()); }
    TValueType Tag()
    {
        const quint8 t = Byte();
        if (t > quint8(TValueType::vaDouble))
            Fail("unknown value tag");
        return TValueType(t);
    }
    static bool IsIntegerTag(quint8 t)
    {
        return t == quint8(TValueType::vaInt8) || t == quint8(TValueType::vaInt16) || t == quint8(TValueType::vaInt32);
    }

    std::int64_t Integer(TValueType tag)
    {
        switch (tag) {
        case TValueType::vaInt8:
            return std::int8_t(Unsigned(1));
        case TValueType::vaInt16:
            return std::int16_t(Unsigned(2));
        case TValueType::vaInt32:
            return std::int32_t(Unsigned(4));
        default:
            Fail("an integer was expected");
        }
    }

    double Float(TValueType tag)
    {
        double v;
        switch (tag) {
        case TValueType::vaExtended: {
            const QByteArray b = Bytes(10);
            v = ExtendedToDouble(reinterpret_cast<const unsigned char*>(b.constData()));
            break;
        }
        case TValueType::vaDouble: {
            const std::uint64_t bits = Unsigned(8);
            std::memcpy(&v, &bits, 8);
            break;
        }
        case TValueType::vaSingle: {
            const std::uint32_t bits = std::uint32_t(Unsigned(4));
            float f;
            std::memcpy(&f, &bits, 4);
            v = f;
            break;
        }
        case TValueType::vaCurrency:
            v = double(std::int64_t(Unsigned(8))) / 10000.0;
            break;
        default:
            v = double(Integer(tag));
        }
        if (!std::isfinite(v))
            Fail("a number is not finite");
        return v;
    }

    void ReadItems()
    {
        while (PeekByte() != 0) {
            if (IsIntegerTag(PeekByte()))
                Integer(Tag());  // the item's index: items are taken in order
            if (Byte() != quint8(TValueType::vaList))
                Fail("a collection item was expected");
            if (FState.C.Count() >= FMaxItems)
                throw TooManyItems{};
            ReadItem(FState.C.Add());
        }
        Byte();
    }

    void ReadItem(TPlaylistStateItem& item)
    {
        const TPropertyTable& table = item.PropertyTable();
        for (;;) {
            const QByteArray name = PropertyName();
            if (name.isEmpty())
                return;
            const TValueType tag = Tag();
            const TPropertyInfo* p = table.Find(QString::fromUtf8(name));
            if (!p) {
                SkipValue(tag, 1);
                continue;
            }
            switch (p->kind) {
            case TPropKind::Boolean:
                if (tag != TValueType::vaTrue && tag != TValueType::vaFalse)
                    Fail("a boolean was expected");
                p->setOrd(item, tag == TValueType::vaTrue ? 1 : 0);
                break;
            case TPropKind::Integer:
                p->setOrd(item, Integer(tag));
                break;
            default:
                p->setFloat(item, Float(tag));
                break;
            }
        }
    }

    // Passes over a value of a property this reader does not know.
    void SkipValue(TValueType tag, int depth)
    {
        if (depth > kMaxDepth)
            Fail("values nest too deeply");
        switch (tag) {
        case TValueType::vaNull:
        case TValueType::vaNil:
        case TValueType::vaFalse:
        case TValueType::vaTrue:
            break;
        case TValueType::vaList:
            while (PeekByte() != 0)
                SkipValue(Tag(), depth + 1);
            Byte();
            break;
        case TValueType::vaInt8:
            Skip(1);
            break;
        case TValueType::vaInt16:
            Skip(2);
            break;
        case TValueType::vaInt32:
        case TValueType::vaSingle:
            Skip(4);
            break;
        case TValueType::vaInt64:
        case TValueType::vaCurrency:
        case TValueType::vaDate:
        case TValueType::vaDouble:
            Skip(8);
            break;
        case TValueType::vaExtended:
            Skip(10);
            break;
        case TValueType::vaString:
        case TValueType::vaIdent:
            Skip(Byte());
            break;
        case TValueType::vaLString:
        case TValueType::vaUTF8String:
        case TValueType::vaBinary:
            Skip(qint64(Unsigned(4)));
            break;
        case TValueType::vaWString:
            Skip(qint64(Unsigned(4)) * 2);
            break;
        case TValueType::vaSet:
            while (!PropertyName().isEmpty()) {
            }
            break;
        case TValueType::vaCollection:
            while (PeekByte() != 0) {
                if (IsIntegerTag(PeekByte()))
                    Integer(Tag());
                if (Byte() != quint8(TValueType::vaList))
                    Fail("a collection item was expected");
                while (!PropertyName().isEmpty())
                    SkipValue(Tag(), depth + 1);
            }
            Byte();
            break;
        }
    }

    const QByteArray& FData;
    TPlaylistState& FState;
    const int FMaxItems;
};

} // namespace

bool ReadPlaylistState(TPlaylistState& state, const QByteArray& data, int maxItems)
{
    state.C.Clear();
    try {
        StateReader(data, state, maxItems).ReadRoot();
        return true;
    } catch (const TooManyItems&) {
        state.C.Clear();
        return false;
    } catch (...) {
        state.C.Clear();
        throw;
    }
}

bool LoadPlaylistState(TPlaylistState& state, const QString& fileName, int maxItems)
{
    state.C.Clear();
    return ReadPlaylistState(state, ReadSettingsFile(fileName), maxItems);
}

} // namespace kelvoro
