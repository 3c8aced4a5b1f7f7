/*
 * Feeds small INI texts, mostly built in memory, to the reader and checks what comes back through
 * its lookups. Bytes are decoded first, by byte order mark, then as UTF-8, then as Windows-1252,
 * and only the decoded text is split into sections and keys. TVXMemIniFile is built from a
 * TMemIniFile and changes only how quotes around a value are read. Bad lines, missing files and
 * unknown keys are expected to give defaults or empty lists, not errors.
 */
#include "core/persist/ini_file.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using kelvoro::DecodeIniText;
using kelvoro::DecodeWindows1252;
using kelvoro::TMemIniFile;
using kelvoro::TVXMemIniFile;

namespace {

// Gives the code units without a byte order mark, so the caller puts the mark in front. U+20AC
// becomes AC 20 in little-endian order and 20 AC in big-endian order.
QByteArray Utf16(const QString& text, bool bigEndian)
{
    QByteArray out;
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        if (bigEndian)
            out.append(hi).append(lo);
        else
            out.append(lo).append(hi);
    }
    return out;
}

} // namespace

TEST(IniFile, LineRulesSectionsAndKeys)
{
    // The line ends are mixed on purpose: CR LF, LF, and a lone CR after "value one", which must
    // also end its line or the next line would join the value.
    const QByteArray bytes =
        "orphan=before any section\r\n"
        "  [ First ]  \r\n"
        "; a comment=not a key\n"
        "Key1 =  value one  \r"
        "no equals sign here\n"
        "\n"
        "dup=first\n"
        "dup=second\n"
        "=empty key\n"
        "eq=a=b\n"
        "[Second]\n"
        "x=1\n"
        "[FIRST]\n"
        "late=merged\n";
    const TMemIniFile ini = TMemIniFile::FromBytes(bytes);

    // [FIRST] reopens the first section instead of starting a third, and the spelling seen first
    // is the one kept.
    EXPECT_EQ(ini.Sections(), QStringList({"First", "Second"}));
    EXPECT_EQ(ini.ReadString("first", "KEY1", "def"), "value one");
    EXPECT_EQ(ini.ReadString("First", "eq", "def"), "a=b");
    // A lookup takes the first of two equal keys, while the key and value lists below keep both.
    EXPECT_EQ(ini.ReadString("First", "dup", "def"), "first");
    EXPECT_EQ(ini.ReadString("First", "late", "def"), "merged");
    EXPECT_EQ(ini.ReadString("First", "orphan", "def"), "def");
    EXPECT_EQ(ini.ReadString("First", "; a comment", "def"), "def");
    EXPECT_EQ(ini.ReadString("Missing", "x", "def"), "def");
    // The comment and the line without an equals sign are left out, but a line that starts with
    // the sign counts as a key with an empty name.
    EXPECT_EQ(ini.SectionKeys("First"), QStringList({"Key1", "dup", "dup", "", "eq", "late"}));
    EXPECT_TRUE(ini.SectionExists("SECOND"));
    EXPECT_FALSE(ini.SectionExists("Third"));
    EXPECT_TRUE(ini.ValueExists("second", "X"));
    EXPECT_FALSE(ini.ValueExists("second", "y"));
    const auto values = ini.SectionValues("first");
    ASSERT_EQ(values.size(), 6);
    EXPECT_EQ(values[2], qMakePair(QString("dup"), QString("second")));
}

TEST(IniFile, BaseReaderKeepsQuotesAndInnerBlanks)
{
    // Only blanks and control characters outside the value are trimmed; a
    // no-break space is text.
    const TMemIniFile ini = TMemIniFile::FromBytes("[S]\nq = ' a ' \nnb=\xC2\xA0x\xC2\xA0\ntab=\tv\t\n");
    EXPECT_EQ(ini.ReadString("S", "q", ""), "' a '");
    EXPECT_EQ(ini.ReadString("S", "nb", ""), QString(QChar(0xA0)) + "x" + QChar(0xA0));
    EXPECT_EQ(ini.ReadString("S", "tab", ""), "v");
}

// An opening quote decides everything: it is removed, and then a closing quote if one is left.
// Without it a trailing quote is text, so abc' stays whole, and doubled quotes inside are not
// merged.
TEST(IniFile, LanguageReaderQuoteRules)
{
    struct Case {
        const char* raw;
        const char* expected;
    };
    const Case cases[] = {
        {"'abc'", "abc"},
        {"'abc", "abc"},
        {"abc'", "abc'"},
        {"'", ""},
        {"''", ""},
        {"' a b '", " a b "},
        {"'it''s'", "it''s"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const TVXMemIniFile ini(TMemIniFile::FromBytes(QByteArray("[S]\nk=") + c.raw + "\n"));
        // A key that is present with nothing after the equals sign gives an empty string, not the
        // default "def".
        EXPECT_EQ(ini.ReadString("S", "k", "def"), QString::fromUtf8(c.expected)) << c.raw;
    }
    // The default goes through the same rule.
    const TVXMemIniFile empty;
    EXPECT_EQ(empty.ReadString("S", "k", "'quoted default'"), "quoted default");
    EXPECT_EQ(empty.ReadString("S", "k", "tail'"), "tail'");
    // Through the base class pointer as well.
    const TMemIniFile& base = empty;
    // This holds only while ReadString is virtual; otherwise a caller with a base reference would
    // get the quotes back.
    EXPECT_EQ(base.ReadString("S", "k", "'x'"), "x");
}

TEST(IniFile, ReadInteger)
{
    const TMemIniFile ini = TMemIniFile::FromBytes(
        "[S]\ndec=42\nneg=-7\nplus=+5\nhex=$1F\nhex2=0x10\nall=$FFFFFFFF\ntext=abc\nempty=\nbig=99999999999\nmixed=12ab\n");
    struct Case {
        const char* key;
        int expected;
    };
    // $FFFFFFFF fills 32 bits and wraps to -1, whereas the decimal 99999999999 doesn't fit and
    // gives the default. The default is -99 because no key holds it, so a fallback can't pass for
    // a parsed number.
    const Case cases[] = {
        {"dec", 42}, {"neg", -7}, {"plus", 5}, {"hex", 31}, {"hex2", 16}, {"all", -1},
        {"text", -99}, {"empty", -99}, {"big", -99}, {"mixed", -99}, {"missing", -99},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadInteger("S", c.key, -99), c.expected) << c.key;
}

TEST(IniFile, EncodingByByteOrderMarkAndFallback)
{
    const QString text = QString::fromUtf8("[Ä]\nkey=Grüße € ✓\n");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"utf-8 with mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"utf-8 without mark", text.toUtf8()},
        {"utf-16le", QByteArray("\xFF\xFE") + Utf16(text, false)},
        {"utf-16be", QByteArray("\xFE\xFF") + Utf16(text, true)},
    };
    for (const Case& c : cases) {
        const TMemIniFile ini = TMemIniFile::FromBytes(c.bytes);
        EXPECT_EQ(ini.Sections(), QStringList({QString::fromUtf8("Ä")})) << c.name;
        // Looking up "ä" in a section written "Ä" shows that case is ignored beyond ASCII too.
        EXPECT_EQ(ini.ReadString(QString::fromUtf8("ä"), "KEY", ""), QString::fromUtf8("Grüße € ✓")) << c.name;
    }

    // Not valid UTF-8: Windows-1252.
    const TMemIniFile legacy = TMemIniFile::FromBytes("[S]\nk=caf\xE9 \x80 \x93quoted\x94\n");
    // A single invalid sequence, here E9 followed by a blank, sends the whole text to the
    // fallback. There 0x80 is the euro sign and 0x93 and 0x94 are curly quotes.
    EXPECT_EQ(legacy.ReadString("S", "k", ""), QString::fromUtf8("café € “quoted”"));
}

TEST(IniFile, Windows1252Table)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString s = DecodeWindows1252(all);
    // One character per byte, so the byte value can serve as the index below.
    ASSERT_EQ(s.size(), 256);
    struct Case {
        int byte;
        char16_t expected;
    };
    // The table differs from Latin-1 only between 0x80 and 0x9F. The five bytes without a
    // character there, such as 0x81, keep their own value.
    const Case cases[] = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A},
        {0x83, 0x0192}, {0x85, 0x2026}, {0x8A, 0x0160}, {0x8C, 0x0152}, {0x8D, 0x008D}, {0x8E, 0x017D},
        {0x8F, 0x008F}, {0x90, 0x0090}, {0x91, 0x2018}, {0x96, 0x2013}, {0x97, 0x2014}, {0x99, 0x2122},
        {0x9C, 0x0153}, {0x9D, 0x009D}, {0x9E, 0x017E}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9},
        {0xFF, 0x00FF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s[c.byte].unicode(), c.expected) << std::hex << c.byte;
}

TEST(IniFile, DecodeEdgeCases)
{
    EXPECT_EQ(DecodeIniText(QByteArray()), QString());
    EXPECT_EQ(DecodeIniText("\xEF\xBB\xBF"), QString());
    // An odd trailing byte of UTF-16 is dropped or replaced, never read past.
    const QString odd = DecodeIniText(QByteArray("\xFF\xFE") + Utf16("ab", false) + "c");
    EXPECT_TRUE(odd.startsWith("ab"));
    // Four bytes make "ab", and the fifth may add at most one replacement character.
    EXPECT_LE(odd.size(), 3);
}

TEST(IniFile, FilesMissingAndPresent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Opening a missing file doesn't throw; it behaves as an empty one and still remembers its
    // name.
    const TMemIniFile missing(dir.filePath("nope.ini"));
    EXPECT_EQ(missing.FileName(), dir.filePath("nope.ini"));
    EXPECT_TRUE(missing.Sections().isEmpty());
    EXPECT_EQ(missing.ReadString("Settings", "UID", "none"), "none");

    const TMemIniFile folder(dir.path()); // a folder is no file: reads as empty
    EXPECT_TRUE(folder.Sections().isEmpty());

    ASSERT_TRUE(kelvoro::test::WriteFileBytes(dir.filePath("uid.ini"), "[Settings]\r\nUID=A1\r\nAllusers=A\r\n"));
    const TMemIniFile uid(dir.filePath("uid.ini"));
    EXPECT_EQ(uid.ReadString("settings", "uid", ""), "A1");
    EXPECT_EQ(uid.ReadString("Settings", "Allusers", ""), "A");
}

TEST(IniFile, BadInputReadsWhatItCan)
{
    QByteArray bytes = "[S]\n";
    bytes += "long=" + QByteArray(1 << 20, 'x') + "\n";
    bytes += QByteArray(1 << 20, 'y') + "\n"; // a 1 MB line without "="
    bytes += QByteArray("bad=\xFF\xFE\xC3(\n");
    bytes += "after=ok\n";
    const TMemIniFile ini = TMemIniFile::FromBytes(bytes);
    EXPECT_EQ(ini.ReadString("S", "long", "").size(), 1 << 20);
    EXPECT_EQ(ini.ReadString("S", "after", ""), "ok");
    // The bytes FF FE are a mark only at the start of the data. Here they are invalid UTF-8, so
    // the whole text is read as Windows-1252.
    EXPECT_EQ(ini.ReadString("S", "bad", ""), QString::fromUtf8("ÿþÃ("));
    // The keys are long, bad and after; the line of y has no equals sign and adds none.
    EXPECT_EQ(ini.SectionKeys("S").size(), 3);

    // No sections at all: nothing to read.
    const TMemIniFile flat = TMemIniFile::FromBytes("a=1\nb=2\n" + QByteArray(1 << 20, 'z'));
    EXPECT_TRUE(flat.Sections().isEmpty());

    // Many keys in one section are looked up without scanning the section.
    QByteArray many = "[Big]\n";
    for (int i = 0; i < 50000; ++i)
        many += "k" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
    const TMemIniFile big = TMemIniFile::FromBytes(many);
    int found = 0;
    for (const QString& key : big.SectionKeys("Big"))
        found += big.ValueExists("Big", key) ? 1 : 0;
    EXPECT_EQ(found, 50000);
    EXPECT_EQ(big.ReadInteger("big", "K49999", 0), 49999);
}
