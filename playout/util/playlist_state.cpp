/*
 * Rebuilds the list of playlist item states from a component stream. WalkComponentStream parses
 * the bytes and calls TStateVisitor, which checks the structure, adds items to the state as they
 * begin and fills them through their property table. The visitor relies on Begin and End calls
 * being properly nested, since it tracks its place with a few fields and one depth counter. A
 * failure at any point leaves the collection empty, not half filled.
 */
#include "playout/util/playlist_state.h"

#include "core/persist/backup_file.h"
#include "core/persist/component_stream.h"

#include <cmath>

namespace kelvoro {

// The reader uses this table as well: BeginProperty finds names in it, and the kind decides how
// Value converts. A property missing here is skipped on reading without an error. A zero Level is
// not stored.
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

[[noreturn]] void Fail(const char* what)
{
    throw EParserError(QStringLiteral("Invalid playlist state: %1").arg(QLatin1String(what)));
}

// Takes the playlist-state schema from the walk: the root object of class
// TPlaylistState without children, its collection "C", and the known
// properties of each item; every other property is passed over whole.
class TStateVisitor final : public TComponentStreamVisitor {
public:
    TStateVisitor(TPlaylistState& state, int maxItems) : FState(state), FMaxItems(maxItems) {}

    // FInRoot is never cleared, so any second object is refused, wherever it appears in the
    // stream.
    void BeginObject(int, std::int64_t, const QString& className, const QString&) override
    {
        if (FInRoot)
            Fail("a playlist state holds no child objects");
        if (className.compare(QLatin1String("TPlaylistState"), Qt::CaseInsensitive) != 0)
            Fail("the root is not a playlist state");
        FInRoot = true;
    }
    void EndObject() override {}
    // Inside an item the name is looked up in the item's table; outside one only "C" is known. An
    // unknown name sets FSkip to 1, which stands for the property itself and is taken back by its
    // EndProperty.
    void BeginProperty(const QString& name) override
    {
        if (Skipping())
            return;
        if (FItem) {
            FProperty = FItem->PropertyTable().Find(name);
            if (!FProperty)
                FSkip = 1;
        } else if (name.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0) {
            FExpectC = true;
        } else {
            FSkip = 1;
        }
    }
    void EndProperty() override
    {
        if (Leaving())
            return;
        FProperty = nullptr;
    }
    void Value(const TOTValue& v) override
    {
        if (FSkip > 0)
            return;
        if (FExpectC)
            Fail("C is not a collection");
        // FProperty is used without a test: a value that is neither skipped nor the content of C
        // has to belong to a known item property.
        switch (FProperty->kind) {
        case TPropKind::Boolean:
            if (v.type != TValueType::vaTrue && v.type != TValueType::vaFalse)
                Fail("a boolean was expected");
            FProperty->setOrd(*FItem, v.type == TValueType::vaTrue ? 1 : 0);
            break;
        case TPropKind::Integer:
            FProperty->setOrd(*FItem, Integer(v));
            break;
        default:
            FProperty->setFloat(*FItem, Float(v));
            break;
        }
    }
    // No known property holds a list, so one that is not being skipped is an error in either
    // branch.
    void BeginList() override
    {
        if (Skipping())
            return;
        if (FExpectC)
            Fail("C is not a collection");
        Fail("an item property holds a list");
    }
    void EndList() override { Leaving(); }
    void BeginCollection() override
    {
        if (Skipping())
            return;
        if (!FExpectC)
            Fail("an item property holds a collection");
        FExpectC = false;
        FInC = true;
    }
    // The limit is tested before adding: exactly maxItems items are accepted, the next one aborts
    // the whole read, and a limit of 0 refuses the first.
    void BeginItem(bool, std::int64_t) override
    {
        if (Skipping())
            return;
        // The item's index, if any, is not used: items are taken in order.
        if (FState.C.Count() >= FMaxItems)
            throw TooManyItems{};
        // The pointer stays in use until EndItem. Collections inside an item are refused or
        // skipped, so C does not grow meanwhile.
        FItem = &FState.C.Add();
    }
    void EndItem() override
    {
        if (Leaving())
            return;
        FItem = nullptr;
    }
    void EndCollection() override
    {
        if (Leaving())
            return;
        FInC = false;
    }

private:
    // Inside a value being passed over, every Begin… goes one deeper.
    bool Skipping()
    {
        // An unknown property holding a list runs FSkip through 1 at BeginProperty, 2 at
        // BeginList, 1 at EndList and 0 at EndProperty. Each Begin and End handler that can occur
        // inside a skipped value must therefore call its helper exactly once, or the count drifts.
        if (FSkip == 0)
            return false;
        ++FSkip;
        return true;
    }
    // …and every End… one back; the last one ends the passing over.
    bool Leaving()
    {
        if (FSkip == 0)
            return false;
        --FSkip;
        return true;
    }

    static std::int64_t Integer(const TOTValue& v)
    {
        // Wider integer types are refused, not cut down.
        if (v.type != TValueType::vaInt8 && v.type != TValueType::vaInt16 && v.type != TValueType::vaInt32)
            Fail("an integer was expected");
        return v.intValue;
    }
    static double Float(const TOTValue& v)
    {
        double d;
        switch (v.type) {
        case TValueType::vaExtended:
        case TValueType::vaDouble:
        case TValueType::vaSingle:
            d = v.floatValue;
            break;
        case TValueType::vaCurrency:
            // Currency values are integers in ten-thousandths: 12500 becomes 1.25.
            d = double(v.intValue) / 10000.0;
            break;
        default:
            // Whole numbers are accepted for a float property; Integer refuses everything else.
            d = double(Integer(v));
        }
        // Infinity and NaN are kept out of the state.
        if (!std::isfinite(d))
            Fail("a number is not finite");
        return d;
    }

    TPlaylistState& FState;
    const int FMaxItems;
    bool FInRoot = false;
    bool FExpectC = false;  // the value of C comes next
    bool FInC = false;
    TPlaylistStateItem* FItem = nullptr;  // the item being read
    const TPropertyInfo* FProperty = nullptr;  // its known property being read
    int FSkip = 0;  // how deep into a value being passed over
};

} // namespace

// False means only that there were too many items; damaged data raises an exception instead.
// TooManyItems has its own type, caught first, to keep the two apart.
bool ReadPlaylistState(TPlaylistState& state, const QByteArray& data, int maxItems)
{
    state.C.Clear();
    try {
        TStateVisitor visitor(state, maxItems);
        WalkComponentStream(data, visitor);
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
    // Cleared before the file is read, so the old items are gone even when reading it throws.
    state.C.Clear();
    return ReadPlaylistState(state, ReadSettingsFile(fileName), maxItems);
}

} // namespace kelvoro
