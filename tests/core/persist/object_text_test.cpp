// Object text: writer byte for byte, reader, the binary component stream.
#include "core/persist/component_stream.h"
#include "core/persist/object_text.h"

#include "tests/support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace kelvoro;
using kelvoro::test::Crlf;

namespace {

// The name list in TSample's property table follows this order, so a new value must be added at
// the same place in both.
enum TMode { mdOff, mdSlow, mdFast };

// The nested object of TSample. Its properties appear in the text under a dotted name such as
// Font.Size, not as a block of their own.
class TSubFont : public TPersistentObject {
public:
    QString Name = QStringLiteral("Arial");
    int Size = 10;
    // The cast is needed because the value is above the int maximum, so Color holds a negative
    // number. The writer finds it in the identifier map and writes clWindowText.
    int Color = int(0xFF000008u);  // clWindowText
    std::uint32_t Style = 0;
    const TPropertyTable& PropertyTable() const override
    {
        // Built once on first use and shared by all instances, which works because the table holds
        // member pointers and not addresses inside one object.
        static const TPropertyTable t = TPropertyTableBuilder<TSubFont>(QStringLiteral("TSubFont"))
                                            .String(QStringLiteral("Name"), &TSubFont::Name)
                                            .Integer(QStringLiteral("Size"), &TSubFont::Size)
                                            .Integer(QStringLiteral("Color"), &TSubFont::Color, {}, &ColorIdentMap())
                                            .Set(QStringLiteral("Style"), &TSubFont::Style,
                                                 {QStringLiteral("fsBold"), QStringLiteral("fsItalic"),
                                                  QStringLiteral("fsUnderline"), QStringLiteral("fsStrikeOut")},
                                                 0u)
                                            .Build();
        return t;
    }
};

// The item type of TSample's collection. Weight declares no default, so it is written even when it
// still has its initial value of 1.
class TEntry : public TPersistentObject {
public:
    QString Path;
    int Weight = 1;
    const TPropertyTable& PropertyTable() const override
    {
        static const TPropertyTable t = TPropertyTableBuilder<TEntry>(QStringLiteral("TEntry"))
                                            .String(QStringLiteral("Path"), &TEntry::Path)
                                            .Integer(QStringLiteral("Weight"), &TEntry::Weight)
                                            .Build();
        return t;
    }
};

// One property for each kind the table builder is used with here, so that a single object
// exercises the writer and both readers. Some properties declare a default and others don't, which
// decides whether they are left out of the text.
class TSample : public TPersistentObject {
public:
    // The item added here shows whether a load replaced the collection or left it alone.
    TSample() { Entries.Add().Path = QStringLiteral("/default"); }
    bool Enabled = true;
    int Count = 5;
    int Level = 7;
    TMode Mode = mdSlow;
    QString Title = QStringLiteral("untitled");
    double Gain = 0;
    std::int64_t Big = 0;
    TSubFont Font;
    QStringList Lines;
    TOwnedCollection<TEntry> Entries;
    int Hidden = 3;
    // Not in the property table, so it is neither saved nor loaded. It counts how often a load
    // reports that it finished.
    int LoadedCalls = 0;

    void Loaded() override { ++LoadedCalls; }
    const TPropertyTable& PropertyTable() const override
    {
        // A declared default must equal the member's initial value. The writer omits a property at
        // its default and the reader leaves an omitted one as constructed, so a mismatch would
        // change the value on a save and load. NotStored applies to the property just before it.
        static const TPropertyTable t =
            TPropertyTableBuilder<TSample>(QStringLiteral("TSample"))
                .Boolean(QStringLiteral("Enabled"), &TSample::Enabled, true)
                .Integer(QStringLiteral("Count"), &TSample::Count)
                .Integer(QStringLiteral("Level"), &TSample::Level, 7)
                .Enumeration(QStringLiteral("Mode"), &TSample::Mode,
                             {QStringLiteral("mdOff"), QStringLiteral("mdSlow"), QStringLiteral("mdFast")})
                .String(QStringLiteral("Title"), &TSample::Title)
                .Float(QStringLiteral("Gain"), &TSample::Gain)
                .Int64(QStringLiteral("Big"), &TSample::Big)
                .SubObject(QStringLiteral("Font"), &TSample::Font)
                .StringList(QStringLiteral("Lines"), &TSample::Lines)
                .Collection(QStringLiteral("Entries"), &TSample::Entries)
                .Integer(QStringLiteral("Hidden"), &TSample::Hidden)
                .NotStored()
                .Build();
        return t;
    }
};

// Uses EXPECT and not ASSERT because ASSERT can't be used in a function that returns a value.
// After a failure the test goes on with whatever the parser left in the object.
TOTObject Parse(const QByteArray& text)
{
    TOTObject o;
    QString error;
    EXPECT_TRUE(ParseObjectText(text, o, &error)) << error.toStdString();
    return o;
}

// Builds the tree by hand and so bypasses ComponentToObject, which leaves empty strings out. This
// is how the text form of an empty string can be tested at all.
QByteArray OneString(const QString& s)
{
    TOTObject o;
    o.className = QStringLiteral("T");
    o.properties.push_back({QStringLiteral("S"), TOTValue::String(s)});
    return ObjectToText(o);
}

} // namespace

TEST(ObjectTextWriter, WritesEveryKindByteForByte)
{
    TSample s;
    s.Enabled = false;
    s.Mode = mdFast;
    // The quote, CR, LF and é must each leave the quoted part and appear as a decimal code, giving
    // 'It'#39's'#13#10#233.
    s.Title = QStringLiteral("It's\r\n") + QChar(0xE9);
    s.Gain = 1.5;
    // Bits 0 and 1 are set, which are the first two names of the set: fsBold and fsItalic.
    s.Font.Style = 3;
    // An empty string is left out as a property, but as a list entry it must be written, or the
    // list would come back shorter.
    s.Lines = QStringList{QStringLiteral("a"), QString()};
    s.Entries.Clear();
    s.Entries.Add().Path = QStringLiteral("/x");
    TEntry& e = s.Entries.Add();
    e.Path = QStringLiteral("/y");
    e.Weight = 2;

    // Level and Big are missing because they hold 7, the declared default, and 0. The closing
    // bracket of a list or collection stands on the line of its last entry, not on one of its own.
    const QByteArray expected = Crlf("object TSample\n"
                                     "  Enabled = False\n"
                                     "  Count = 5\n"
                                     "  Mode = mdFast\n"
                                     "  Title = 'It'#39's'#13#10#233\n"
                                     "  Gain = 1.500000000000000000\n"
                                     "  Font.Name = 'Arial'\n"
                                     "  Font.Size = 10\n"
                                     "  Font.Color = clWindowText\n"
                                     "  Font.Style = [fsBold, fsItalic]\n"
                                     "  Lines.Strings = (\n"
                                     "    'a'\n"
                                     "    '')\n"
                                     "  Entries = <\n"
                                     "    item\n"
                                     "      Path = '/x'\n"
                                     "      Weight = 1\n"
                                     "    end\n"
                                     "    item\n"
                                     "      Path = '/y'\n"
                                     "      Weight = 2\n"
                                     "    end>\n"
                                     "end\n");
    EXPECT_EQ(ObjectToText(ComponentToObject(s)), expected);
}

TEST(ObjectTextWriter, OmitsEmptyStringsZeroFloatsAndDeclaredDefaults)
{
    TSample s;
    s.Title.clear();
    s.Gain = 0;
    s.Big = 0;
    s.Level = 7;     // equals its declared default
    s.Enabled = true;
    s.Entries.Clear();
    const QByteArray text = ObjectToText(ComponentToObject(s));
    EXPECT_FALSE(text.contains("Title"));
    EXPECT_FALSE(text.contains("Gain"));
    EXPECT_FALSE(text.contains("Big"));
    EXPECT_FALSE(text.contains("Level"));
    EXPECT_FALSE(text.contains("Enabled"));
    // Hidden holds 3 and declares no default, so only NotStored keeps it out.
    EXPECT_FALSE(text.contains("Hidden"));
    EXPECT_TRUE(text.contains("  Count = 5\r\n"));  // no declared default: always written
    // Unlike empty strings, an empty collection and an empty list are still written.
    EXPECT_TRUE(text.contains("  Entries = <>\r\n"));
    EXPECT_TRUE(text.contains("  Lines.Strings = ()\r\n"));

    s.Level = 8;
    s.Big = -5000000000LL;
    s.Gain = std::numeric_limits<double>::quiet_NaN();  // no text form: left out
    const QByteArray text2 = ObjectToText(ComponentToObject(s));
    EXPECT_TRUE(text2.contains("  Level = 8\r\n"));
    EXPECT_TRUE(text2.contains("  Big = -5000000000\r\n"));
    EXPECT_FALSE(text2.contains("Gain"));
}

TEST(ObjectTextWriter, SplitsLongStringsAt64Characters)
{
    const QString a64(64, QLatin1Char('a'));
    // Exactly 64 characters still fit behind the equals sign. One more moves the whole string to
    // the next line, as below, and leaves a blank after the sign.
    EXPECT_EQ(OneString(a64), Crlf("object T\n  S = '") + a64.toLatin1() + Crlf("'\nend\n"));

    EXPECT_EQ(OneString(a64 + QLatin1Char('b')),
              Crlf("object T\n  S = \n    '") + a64.toLatin1() + Crlf("' +\n    'b'\nend\n"));

    // 168 characters split as 64, 64 and 40. Changing the digit at each boundary makes a split at
    // the wrong place visible.
    const QString s168 = QString(64, QLatin1Char('0')) + QString(64, QLatin1Char('1')) + QString(40, QLatin1Char('0'));
    EXPECT_EQ(OneString(s168), Crlf("object T\n  S = \n    '") + QByteArray(64, '0') + Crlf("' +\n    '") +
                                   QByteArray(64, '1') + Crlf("' +\n    '") + QByteArray(40, '0') +
                                   Crlf("'\nend\n"));

    // A #code counts as one character of the line.
    const QString coded = QString(63, QLatin1Char('x')) + QLatin1Char('\'') + QLatin1Char('y');
    // The 63 letters and #39 make 64, so y goes to the next line even though #39 takes three
    // characters in the text.
    EXPECT_EQ(OneString(coded),
              Crlf("object T\n  S = \n    '") + QByteArray(63, 'x') + Crlf("'#39 +\n    'y'\nend\n"));
}

TEST(ObjectTextWriter, EscapesOutsideAsciiAndMarksNonAsciiNames)
{
    // A character outside the basic plane is written as its two UTF-16 halves: U+1F600 is D83D
    // DE00, which is 55357 and 56832 in decimal.
    EXPECT_EQ(OneString(QString::fromUtf8("\xF0\x9F\x98\x80")), Crlf("object T\n  S = #55357#56832\nend\n"));
    EXPECT_EQ(OneString(QString()), Crlf("object T\n  S = ''\nend\n"));
    // 0x7F stays inside the quotes although it is a control character.
    EXPECT_EQ(OneString(QStringLiteral("~\x7f")), Crlf("object T\n  S = '~\x7f'\nend\n"));

    TOTObject o;
    // A name has no # form as a string does, so a non-ASCII one goes out as UTF-8 and the text
    // then starts with a byte order mark.
    o.className = QString::fromUtf8("T\xC3\xA9");
    o.properties.push_back({QStringLiteral("Mode"), TOTValue::Ident(QStringLiteral("x"))});
    const QByteArray text = ObjectToText(o);
    EXPECT_TRUE(text.startsWith("\xEF\xBB\xBFobject T\xC3\xA9\r\n"));
    EXPECT_EQ(Parse(text).className, o.className);
}

TEST(ObjectTextWriter, FormatsFloatsInFixedNotation)
{
    // There are 18 places after the point but only 16 significant digits, so one third ends in two
    // zeros. A value too small for those places becomes zero, and 1e16, the first with 17 digits
    // before the point, switches to the exponent form.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.500000000000000000"},
        {-0.25, "-0.250000000000000000"},
        {0.1, "0.100000000000000000"},
        {123.456, "123.456000000000000000"},
        {1.0 / 3.0, "0.333333333333333300"},
        {45000.5, "45000.500000000000000000"},
        {1e-20, "0.000000000000000000"},
        {1234567890123456.0, "1234567890123456.000000000000000000"},
        {1e16, "1E16"},
        {-2.5e300, "-2.5E300"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatExtended(c.value), QByteArray(c.text)) << c.text;
        // Whatever is written reads back (to its 16 digits).
        TOTObject o;
        o.className = QStringLiteral("T");
        o.properties.push_back({QStringLiteral("F"), TOTValue::Extended(c.value)});
        const TOTObject back = Parse(ObjectToText(o));
        ASSERT_EQ(back.properties.size(), 1u);
        // The relative part allows for rounding to 16 digits. The absolute part is for 1e-20,
        // which is written as zero and could not meet a relative limit.
        EXPECT_NEAR(back.properties[0].value.floatValue, c.value, std::fabs(c.value) * 1e-15 + 1e-18) << c.text;
    }
}

TEST(ObjectTextWriter, WritesOtherValueKinds)
{
    TOTObject o;
    o.className = QStringLiteral("T");
    TOTValue bin;
    bin.type = TValueType::vaBinary;
    bin.bytes = QByteArray::fromHex("0A0B");
    o.properties.push_back({QStringLiteral("Short"), bin});
    // A line takes 32 bytes, so the 33rd needs a second line. Data that needs more than one line
    // starts below the brace, while the two bytes of Short stay beside it.
    bin.bytes = QByteArray(33, '\xAB');
    o.properties.push_back({QStringLiteral("Long"), bin});
    TOTValue v;
    v.type = TValueType::vaSingle;
    v.floatValue = 0.5;
    o.properties.push_back({QStringLiteral("Sgl"), v});
    v.type = TValueType::vaCurrency;
    // Currency is an integer count of ten-thousandths, so 12345 is written as 1.2345c.
    v.intValue = 12345;
    o.properties.push_back({QStringLiteral("Cur"), v});
    v.type = TValueType::vaDate;
    v.floatValue = 45000.25;
    o.properties.push_back({QStringLiteral("Dt"), v});
    v = TOTValue();
    v.type = TValueType::vaNil;
    o.properties.push_back({QStringLiteral("Ref"), v});
    // Only the type changes here; with no names in it the set is written as [].
    v.type = TValueType::vaSet;
    o.properties.push_back({QStringLiteral("Empty"), v});
    TOTValue item;
    item.type = TValueType::vaCollection;
    TOTItem it;
    // The index is written only when this flag is set, which gives item [3].
    it.hasIndex = true;
    it.index = 3;
    item.items.push_back(it);
    o.properties.push_back({QStringLiteral("Coll"), item});
    TOTObject child;
    child.className = QStringLiteral("TChild");
    child.objectName = QStringLiteral("Kid");
    // The two flags act separately: one turns the word object into inline, and the other adds the
    // position [2] after the class name.
    child.flags = ffInline | ffChildPos;
    child.position = 2;
    o.children.push_back(child);

    const QByteArray expected = Crlf("object T\n"
                                     "  Short = {0A0B}\n"
                                     "  Long = {\n"
                                     "    ABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABAB\n"
                                     "    AB}\n"
                                     "  Sgl = 0.5s\n"
                                     "  Cur = 1.2345c\n"
                                     "  Dt = 45000.25d\n"
                                     "  Ref = nil\n"
                                     "  Empty = []\n"
                                     "  Coll = <\n"
                                     "    item [3]\n"
                                     "    end>\n"
                                     "  inline Kid: TChild [2]\n"
                                     "  end\n"
                                     "end\n");
    const QByteArray text = ObjectToText(o);
    EXPECT_EQ(text, expected);
    // The reader takes back what the writer wrote.
    EXPECT_EQ(ObjectToText(Parse(text)), expected);
}

TEST(ObjectTextReader, RoundTripsAComponent)
{
    TSample s;
    s.Enabled = false;
    s.Count = -3;
    s.Level = 9;
    s.Mode = mdOff;
    // Long enough to be split over several lines, with a tab, both kinds of quote and a surrogate
    // pair, so joining and decoding are tested together.
    s.Title = QStringLiteral("A long title ") + QString(100, QLatin1Char('z')) + QStringLiteral("\t'\"") +
              QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80");
    s.Gain = -0.125;
    s.Big = 1LL << 40;
    s.Font.Name = QStringLiteral("Mono");
    s.Font.Color = 0x123456;
    // Bits 1 and 3, fsItalic and fsStrikeOut. The gap between them would show names being matched
    // by their place in the text instead of by name.
    s.Font.Style = 0b1010;
    s.Lines = QStringList{QStringLiteral("one"), QStringLiteral("two")};
    s.Entries.Clear();
    s.Entries.Add().Path = QStringLiteral("p1");
    s.Entries.Add().Weight = 42;

    TSample back;
    ApplyObject(back, Parse(ObjectToText(ComponentToObject(s))));
    EXPECT_EQ(back.Enabled, false);
    EXPECT_EQ(back.Count, -3);
    EXPECT_EQ(back.Level, 9);
    EXPECT_EQ(back.Mode, mdOff);
    EXPECT_EQ(back.Title, s.Title);
    // Exact comparison is fine because -0.125 is a power of two and its decimal form is complete
    // within the written digits.
    EXPECT_EQ(back.Gain, -0.125);
    EXPECT_EQ(back.Big, 1LL << 40);
    EXPECT_EQ(back.Font.Name, QStringLiteral("Mono"));
    EXPECT_EQ(back.Font.Color, 0x123456);
    EXPECT_EQ(back.Font.Style, 0b1010u);
    EXPECT_EQ(back.Lines, s.Lines);
    // Two items and not three: a collection with items in the text replaces the one the
    // constructor added.
    ASSERT_EQ(back.Entries.Count(), 2);
    EXPECT_EQ(back.Entries.At(0).Path, QStringLiteral("p1"));
    EXPECT_EQ(back.Entries.At(1).Weight, 42);
    // Loaded must run once for the whole object, after its properties are set, and not once for
    // each property.
    EXPECT_EQ(back.LoadedCalls, 1);
}

TEST(ObjectTextReader, AcceptsTheTokenForms)
{
    // Neither the object name nor the class name matches TSample, and the load still works, since
    // ApplyObject goes by property names. Those names, enumeration names and True or False match
    // in any case.
    const QByteArray text = Crlf("object Whatever: TOther\n"
                                 "  count = $1F\n"
                                 "  Level = -$10\n"
                                 "  Gain = 1.5s\n"
                                 "  Big = -$7FFFFFFFFFFFFFFF\n"
                                 "  Mode = MDFAST\n"
                                 "  Enabled = true\n"
                                 "  Title = 'It''s'#$41#66 +\n"
                                 "     'c'\n"
                                 "  Font.Color = clRed\n"
                                 "  Font.Style = [fsStrikeOut]\n"
                                 "  Entries = <\n"
                                 "    item [7]\n"
                                 "      Weight = 3\n"
                                 "    end>\n"
                                 "end\n");
    TSample s;
    std::vector<QString> skipped;
    ApplyObject(s, Parse(text), [&](const QString& name, const QString&) { skipped.push_back(name); });
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(s.Count, 31);
    EXPECT_EQ(s.Level, -16);
    EXPECT_EQ(s.Gain, 1.5);
    // The sign applies after the hex digits are read, so this is one above the lowest 64-bit
    // value.
    EXPECT_EQ(s.Big, -INT64_MAX);
    EXPECT_EQ(s.Mode, mdFast);
    EXPECT_TRUE(s.Enabled);
    // The doubled quote gives one quote, #$41 is A in hex, #66 is B in decimal, and the plus sign
    // joins the string on the next line.
    EXPECT_EQ(s.Title, QStringLiteral("It'sABc"));
    // The low byte is red, so clRed is 0x0000FF and not 0xFF0000.
    EXPECT_EQ(s.Font.Color, 0x0000FF);
    EXPECT_EQ(s.Font.Style, 8u);
    ASSERT_EQ(s.Entries.Count(), 1);
    // The index in item [7] is accepted but does not place the item; it becomes the first one.
    EXPECT_EQ(s.Entries.At(0).Weight, 3);
}

TEST(ObjectTextReader, SkipsUnknownAndIllTypedPropertiesOnly)
{
    // Each line is valid syntax but can't be applied to TSample. One bad element rejects the whole
    // value: a set with fsShadow doesn't keep fsBold, and a list with a number in it keeps none of
    // its strings.
    struct Case {
        const char* line;
        const char* skipped;
    } cases[] = {
        {"  Unknown = 5\n", "Unknown"},
        {"  Count = 'five'\n", "Count"},
        {"  Count = 5000000000\n", "Count"},
        {"  Count = 1.5\n", "Count"},
        {"  Mode = mdWarp\n", "Mode"},
        {"  Enabled = 1\n", "Enabled"},
        {"  Title = 12\n", "Title"},
        {"  Font.Style = [fsBold, fsShadow]\n", "Font.Style"},
        {"  Font.Color = clNoSuchColour\n", "Font.Color"},
        {"  Font.Missing = 1\n", "Font.Missing"},
        {"  Lines.Strings = ('a' 5)\n", "Lines.Strings"},
        {"  Lines = 3\n", "Lines"},
        {"  Entries = 3\n", "Entries"},
        {"  Font = 3\n", "Font"},
    };
    for (const Case& c : cases) {
        // The bad line stands between two good ones, so a reader that loses its place shows up in
        // Level.
        const QByteArray text = Crlf((std::string("object TSample\n  Count = 11\n") + c.line + "  Level = 12\nend\n").c_str());
        TSample s;
        const TSample before;
        std::vector<QString> skipped;
        ApplyObject(s, Parse(text), [&](const QString& name, const QString&) { skipped.push_back(name); });
        // Exactly one report, under the full dotted name for a nested property, so the caller can
        // say which line was ignored.
        ASSERT_EQ(skipped.size(), 1u) << c.line;
        EXPECT_EQ(skipped[0], QLatin1String(c.skipped));
        EXPECT_EQ(s.Level, 12) << c.line;  // the lines after it still load
        EXPECT_EQ(s.Mode, before.Mode);
        EXPECT_EQ(s.Title, before.Title);
        EXPECT_EQ(s.Font.Style, before.Font.Style);
        EXPECT_EQ(s.Lines, before.Lines);
        // A rejected Entries value must not empty the collection first; the constructor's item is
        // still there.
        EXPECT_EQ(s.Entries.Count(), 1);
    }
}

TEST(ObjectTextReader, EmptyCollectionKeepsItemsAndFloatsTakeIntegers)
{
    TSample s;
    ApplyObject(s, Parse(Crlf("object TSample\n  Entries = <>\n  Gain = 3\nend\n")));
    // Items are replaced only when the text has at least one, so <> leaves the constructor's item
    // in place.
    ASSERT_EQ(s.Entries.Count(), 1);
    EXPECT_EQ(s.Entries.At(0).Path, QStringLiteral("/default"));
    EXPECT_EQ(s.Gain, 3.0);
}

TEST(ObjectTextReader, SyntaxErrorSetsNothingOrWhatWasReadBefore)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.txt"));
    // A string may not run over a line end, so the fault is on the Title line, after Count has
    // been read and before Level.
    const QByteArray broken = Crlf("object TSample\n  Count = 99\n  Title = 'open\n  Level = 3\nend\n");
    ASSERT_TRUE(test::WriteFileBytes(file, broken));

    TSample whole;
    EXPECT_THROW(LoadComponentFromTextFile(whole, file), EParserError);
    // By default the text is parsed completely before anything is set, so even the good Count line
    // has no effect.
    EXPECT_EQ(whole.Count, 5);
    // A load that failed must not announce itself as finished.
    EXPECT_EQ(whole.LoadedCalls, 0);

    TSample partial;
    EXPECT_THROW(LoadComponentFromTextFile(partial, file, TLoadMode::KeepReadSoFar), EParserError);
    // In this mode the properties in front of the fault are applied, although the exception is
    // still raised.
    EXPECT_EQ(partial.Count, 99);
    EXPECT_EQ(partial.Title, QStringLiteral("untitled"));
    EXPECT_EQ(partial.Level, 7);

    // A value cut off by the end of the file is not taken.
    ASSERT_TRUE(test::WriteFileBytes(file, "object TSample\r\n  Level = 3\r\n  Count = 4"));
    TSample cut;
    EXPECT_THROW(LoadComponentFromTextFile(cut, file, TLoadMode::KeepReadSoFar), EParserError);
    EXPECT_EQ(cut.Level, 3);
    // At the end of the file the 4 could be the start of a longer number, so Count keeps its
    // initial 5.
    EXPECT_EQ(cut.Count, 5);

    TSample missing;
    // A file that can't be opened raises a stream error, which lets callers tell it from damaged
    // text.
    EXPECT_THROW(LoadComponentFromTextFile(missing, dir.filePath(QStringLiteral("none.txt"))), EStreamError);
}

TEST(ObjectTextReader, RejectsBrokenTextWithoutCrashing)
{
    // Each text breaks one rule, among them half a byte in binary data, a dangling plus sign or
    // comma, a number beyond 64 bits and text after the final end.
    const char* broken[] = {
        "",
        "object",
        "object T\r\n",
        "object T\r\n  A = \r\nend\r\n",
        "object T\r\n  A = 'x' +\r\nend\r\n",
        "object T\r\n  A = #99999999\r\nend\r\n",
        "object T\r\n  A = {0A1}\r\nend\r\n",
        "object T\r\n  A = [a, ]\r\nend\r\n",
        "object T\r\n  A = <item A = 1>\r\nend\r\n",
        "object T\r\n  A = 99999999999999999999\r\nend\r\n",
        "object T\r\n  A = -$8000000000000000\r\nend\r\n",  // its negation does not fit
        "object T\r\nend\r\ntrailing",
        "thing T\r\nend\r\n",
    };
    for (const char* text : broken) {
        TOTObject o;
        QString error;
        EXPECT_FALSE(ParseObjectText(QByteArray(text), o, &error)) << text;
        EXPECT_FALSE(error.isEmpty());
    }

    // Deep nesting and megabytes of random bytes: an error, no crash.
    TOTObject o;
    // Every bracket opens another level, so a parser that recursed without a limit would run out
    // of stack here.
    EXPECT_FALSE(ParseObjectText("object T\r\n  A = " + QByteArray(200000, '(') + "\r\nend\r\n", o, nullptr));
    // The fixed seed makes the random input the same on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    QByteArray garbage(4 * 1024 * 1024, '\0');
    for (char& c : garbage)
        c = char(rng());
    EXPECT_FALSE(ParseObjectText(garbage, o, nullptr));
    QByteArray tokens;
    // Valid tokens in random order get deeper into the parser than random bytes, which fail early.
    // The modulus below must match the number of entries.
    const char* pieces[] = {"object ", "T ", "= ", "'x' ", "+ ", "( ", ") ", "< ", "item ", "end ", "#13 ", "1.5 ", "\r\n"};
    while (tokens.size() < 2 * 1024 * 1024)
        tokens += pieces[rng() % 13];
    // The result is not checked, since the test asks only that the parser comes to an end.
    ParseObjectText(tokens, o, nullptr);  // must simply return
}

// ---------------------------------------------------------------------------
// Binary component stream

namespace {

// Assembles a component stream byte by byte. Each call appends to data and returns the builder, so
// a chained line reads in stream order. Nothing is validated, which lets the tests below write
// lengths and tags that are wrong.
class StreamBuilder {
public:
    StreamBuilder& Sig() { return Raw("TPF0"); }
    StreamBuilder& Raw(const QByteArray& b)
    {
        data += b;
        return *this;
    }
    StreamBuilder& Byte(int b)
    {
        data += char(b);
        return *this;
    }
    // Appends the lowest n bytes, low byte first, and drops the rest: Le(1000, 2) gives E8 03.
    StreamBuilder& Le(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            data += char((v >> (8 * i)) & 0xFF);
        return *this;
    }
    // The length takes a single byte, so the text must stay below 256 bytes. An empty name is one
    // zero byte, the same byte that ends a list of names.
    StreamBuilder& Name(const QByteArray& s) { return Byte(s.size()).Raw(s); }
    QByteArray data;
};

// A complete stream for TSample with a property of nearly every kind. A property is its name, a
// type byte and the value, with no overall length, so a reader must know each type's size to find
// the next name.
QByteArray SampleStream()
{
    StreamBuilder b;
    // The class name comes first, then the object name, which is empty here but still takes its
    // length byte.
    b.Sig().Name("TSample").Name("");
    b.Name("Count").Byte(2).Byte(0xFE);                       // Int8 -2
    b.Name("Level").Byte(3).Le(1000, 2);                      // Int16
    b.Name("Big").Byte(19).Le(1ULL << 40, 8);                 // Int64
    b.Name("Enabled").Byte(8);                                // False
    b.Name("Mode").Byte(7).Name("mdFast");                    // identifier
    // Extended 1.5: mantissa 0xC000000000000000, exponent 16383.
    b.Name("Gain").Byte(5).Le(0xC000000000000000ULL, 8).Le(16383, 2);
    // The length counts characters, not bytes: 2 here stands for four bytes of text. In the UTF-8
    // string below, the 4 counts bytes.
    b.Name("Title").Byte(18).Le(2, 4).Le(0x00E9, 2).Le(0x0041, 2);  // wide string "éA"
    b.Name("Font.Name").Byte(20).Le(4, 4).Raw("Mono");        // UTF-8 string
    // A set is a run of names and has no count; the empty name at the end closes it.
    b.Name("Font.Style").Byte(11).Name("fsBold").Name("fsUnderline").Byte(0);
    b.Name("Font.Color").Byte(4).Le(0xFF000005u, 4);          // Int32
    // The strings use two forms, one with a one-byte length and one with a four-byte length, and a
    // zero type byte ends the list.
    b.Name("Lines.Strings").Byte(1).Byte(6).Name("a").Byte(12).Le(1, 4).Raw("b").Byte(0);
    b.Name("Entries").Byte(14);
    // The first two bytes are an optional item index, written as an Int8 value of 0. The next byte
    // opens the item's property list and the last one closes it.
    b.Byte(2).Byte(0).Byte(1).Name("Path").Byte(6).Name("/p").Byte(0);  // indexed item
    b.Byte(1).Name("Weight").Byte(4).Le(9, 4).Byte(0);
    b.Byte(0);
    b.Name("Unknown").Byte(10).Le(3, 4).Raw("xyz");           // binary, skipped
    // The first zero ends the properties and the second ends the list of children. Both are needed
    // even when there are no children.
    b.Byte(0).Byte(0);
    return b.data;
}

} // namespace

TEST(ComponentStream, ReadsEveryKindIntoAComponent)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("state.bin"));
    ASSERT_TRUE(test::WriteFileBytes(file, SampleStream()));
    TSample s;
    std::vector<QString> skipped;
    // Names the reader can't place are collected, so the last check can show that Unknown alone
    // was passed over and nothing else was lost.
    LoadComponentFromBinaryFile(s, file, TLoadMode::KeepReadSoFar,
                                [&](const QString& name, const QString&) { skipped.push_back(name); });
    EXPECT_EQ(s.Count, -2);
    EXPECT_EQ(s.Level, 1000);
    EXPECT_EQ(s.Big, 1LL << 40);
    EXPECT_FALSE(s.Enabled);
    EXPECT_EQ(s.Mode, mdFast);
    EXPECT_EQ(s.Gain, 1.5);
    EXPECT_EQ(s.Title, QString(QChar(0xE9)) + QLatin1Char('A'));
    EXPECT_EQ(s.Font.Name, QStringLiteral("Mono"));
    // fsBold and fsUnderline are bits 0 and 2.
    EXPECT_EQ(s.Font.Style, 0b101u);
    EXPECT_EQ(s.Font.Color, int(0xFF000005u));
    // Both string forms end up as ordinary entries of the same list.
    EXPECT_EQ(s.Lines, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(s.Entries.Count(), 2);
    EXPECT_EQ(s.Entries.At(0).Path, QStringLiteral("/p"));
    EXPECT_EQ(s.Entries.At(1).Weight, 9);
    EXPECT_EQ(skipped, std::vector<QString>{QStringLiteral("Unknown")});
}

TEST(ComponentStream, FlagsChildrenAndOtherFloatKinds)
{
    StreamBuilder b;
    // The optional byte before the class name carries flags in its low bits: 0xF1 marks the object
    // as inherited. A class name's length can't be confused with it as long as names stay short.
    b.Sig().Byte(0xF1).Name("TRoot").Name("Root");
    b.Name("S").Byte(15).Le(0x3F000000u, 4);                      // single 0.5
    b.Name("D").Byte(21).Le(0x4004000000000000ULL, 8);            // double 2.5
    b.Name("T").Byte(17).Le(0x40E5F90800000000ULL, 8);            // date 45000.25
    // 15000 ten-thousandths are 1.5.
    b.Name("C").Byte(16).Le(15000, 8);                            // currency 1.5
    b.Byte(0);
    // 0xF2 says that a position follows, written as a typed integer: type 2 is Int8 and the value
    // is 4. The two zeros close the child's own properties and children.
    b.Byte(0xF2).Byte(2).Byte(4).Name("TChild").Name("Kid").Byte(0).Byte(0);
    // Closes the root's list of children, which has no count either.
    b.Byte(0);
    TOTObject o;
    QString error;
    ASSERT_TRUE(ReadComponentStream(b.data, o, &error)) << error.toStdString();
    EXPECT_EQ(o.flags, int(ffInherited));
    EXPECT_EQ(o.objectName, QStringLiteral("Root"));
    ASSERT_EQ(o.children.size(), 1u);
    EXPECT_EQ(o.children[0].position, 4);
    // The double has no suffix and gets the full fixed notation, while single, date and currency
    // carry a letter so that their type survives in the text.
    EXPECT_EQ(ObjectToText(o), Crlf("inherited Root: TRoot\n"
                                    "  S = 0.5s\n"
                                    "  D = 2.500000000000000000\n"
                                    "  T = 45000.25d\n"
                                    "  C = 1.5c\n"
                                    "  object Kid: TChild [4]\n"
                                    "  end\n"
                                    "end\n"));
}

TEST(ComponentStream, LyingLengthsAndTruncationStopTheReadSafely)
{
    const QByteArray good = SampleStream();
    // A length field that claims more than the stream holds.
    StreamBuilder lie;
    lie.Sig().Name("TSample").Name("");
    lie.Name("Count").Byte(2).Byte(4);
    // The length claims over two billion bytes and three follow, so it must be checked against
    // what is left before memory is reserved or bytes are read.
    lie.Name("Title").Byte(12).Le(0x7FFFFFF0u, 4).Raw("abc");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lie.bin"));
    ASSERT_TRUE(test::WriteFileBytes(file, lie.data));
    TSample s;
    // No mode is given, and the binary loader then keeps what it has read, whereas the text
    // loader's default sets nothing after an error.
    EXPECT_THROW(LoadComponentFromBinaryFile(s, file), EParserError);
    EXPECT_EQ(s.Count, 4);  // read before the fault, as the reader sets each property in turn
    EXPECT_EQ(s.Title, QStringLiteral("untitled"));

    TSample nothing;
    EXPECT_THROW(LoadComponentFromBinaryFile(nothing, file, TLoadMode::WholeOrNothing), EParserError);
    // With the mode given, the Count of 4 in front of the fault is dropped and the initial 5
    // stays.
    EXPECT_EQ(nothing.Count, 5);

    // Every truncation of a good stream fails cleanly.
    for (int n = 0; n < good.size(); ++n) {
        TOTObject o;
        // The loop stops one short of the full size because the complete stream is valid. Each
        // shorter one lacks at least the final zero byte.
        EXPECT_FALSE(ReadComponentStream(good.left(n), o, nullptr)) << n;
    }
    // A wide string whose length overflows when doubled, an unknown tag, a bad signature.
    StreamBuilder wide;
    // Two bytes per character turn 0xFFFFFFFF into 0xFFFFFFFE in 32-bit arithmetic, so the size
    // must be computed in a wider type or checked first.
    wide.Sig().Name("T").Name("").Name("W").Byte(18).Le(0xFFFFFFFFu, 4);
    TOTObject o;
    EXPECT_FALSE(ReadComponentStream(wide.data, o, nullptr));
    StreamBuilder tag;
    tag.Sig().Name("T").Name("").Name("X").Byte(99);
    EXPECT_FALSE(ReadComponentStream(tag.data, o, nullptr));
    // Only the signature differs from the good stream, so nothing else can cause the refusal.
    EXPECT_FALSE(ReadComponentStream("TPF1" + good.mid(4), o, nullptr));
}

TEST(ComponentStream, ConvertsExtendedFloats)
{
    // The value is the mantissa divided by 2^63, times 2 to the exponent minus 16383. In the last
    // case 0xA000000000000000 is 1.25 and the exponent gives 8, which makes 10. Bit 15 of signExp
    // is the sign.
    struct Case {
        std::uint64_t mantissa;
        int signExp;
        double value;
    } cases[] = {
        {0, 0, 0.0},
        {0x8000000000000000ULL, 16383, 1.0},
        {0x8000000000000000ULL, 0x8000 | 16382, -0.5},
        {0xA000000000000000ULL, 16386, 10.0},
    };
    for (const Case& c : cases) {
        unsigned char b[10];
        // Copies the mantissa in the machine's own byte order, which matches the stream's
        // low-byte-first layout on a little-endian machine.
        std::memcpy(b, &c.mantissa, 8);
        b[8] = c.signExp & 0xFF;
        b[9] = c.signExp >> 8;
        EXPECT_EQ(ExtendedToDouble(b), c.value);
    }
}
