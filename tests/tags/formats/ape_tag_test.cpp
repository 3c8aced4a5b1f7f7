/*
 * Tests reading, writing, editing and removing APE tags at the end of audio files. The helpers
 * build tags byte by byte without the class under test, so what it writes is compared with an
 * independent layout and what it reads can be damaged on purpose. A typical test puts 1000 audio
 * bytes, a tag and perhaps a 128-byte ID3v1 trailer into a temporary file, runs TAPETag on it,
 * then compares the raw bytes or reads them back with a second object. That second object matters,
 * since the first still holds its fields in memory.
 */
#include "tags/formats/ape_tag.h"

#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvoro;

namespace {

// Lowest byte first, whatever the machine: 2000 is 0x7D0 and gives D0 07 00 00.
QByteArray LE(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// Value size, flags, key, a zero byte, value. Title with T takes 4 + 4 + 5 + 1 + 1 = 15 bytes. The
// zero is added as a char; as a string literal "\0" it would add nothing.
QByteArray Item(const QByteArray& key, const QByteArray& value, uint32_t flags = 0)
{
    return LE(uint32_t(value.size())) + LE(flags) + key + '\0' + value;
}

// Header and footer share this 32-byte form: 8 letters, four numbers of 4 bytes, 8 zero bytes.
// They differ only in the flags: 0x80000000 says the tag has a header, and 0x20000000 on top of it
// marks the header itself.
QByteArray Block(uint32_t size, uint32_t count, uint32_t flags)
{
    return "APETAGEX" + LE(2000) + LE(size) + LE(count) + LE(flags) + QByteArray(8, '\0');
}

// A tag as another program may have written it.
QByteArray Tag(const QByteArray& items, uint32_t count, bool header)
{
    // The stored size covers the items and the footer but not the header, so a tag with a header
    // takes up 32 bytes more than it says.
    const uint32_t size = uint32_t(items.size() + 32);
    return (header ? Block(size, count, 0xA0000000u) : QByteArray()) + items +
           Block(size, count, header ? 0x80000000u : 0);
}

QByteArray Trailer() { return "TAG" + QByteArray(125, 't'); }

class APETagTest : public ::testing::Test {
protected:
    // Calls with the same name write to the same path, so a later call replaces the earlier file.
    // Tests that loop over cases rely on this to start each time from fresh bytes.
    QString File(const QByteArray& bytes, const QString& name = QStringLiteral("track.mp3"))
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::WriteFileBytes(path, bytes));
        return path;
    }
    QByteArray Bytes(const QString& path) { return test::ReadFileBytes(path); }

    // Just the letter a, so no part of the audio can be taken for a tag or a trailer.
    const QByteArray audio = QByteArray(1000, 'a');
    QTemporaryDir dir;
};

TEST_F(APETagTest, AFileWithoutTagReadsEmpty)
{
    TAPETag tag;
    // Having no tag is a successful read with Exists() false; only a file that cannot be read
    // gives false.
    EXPECT_TRUE(tag.ReadFromFile(File(audio)));
    EXPECT_FALSE(tag.Exists());
    EXPECT_TRUE(tag.Fields().isEmpty());
    EXPECT_FALSE(tag.ReadFromFile(dir.filePath(QStringLiteral("missing.mp3"))));
}

TEST_F(APETagTest, WritesHeaderItemsAndFooterAfterTheAudio)
{
    const QString path = File(audio);
    TAPETag tag;
    tag.EditField(QStringLiteral("Title"), QStringLiteral("T"));
    tag.EditField(QStringLiteral("BPM"), QStringLiteral("120"));
    ASSERT_TRUE(tag.WriteToFile(path));

    const QByteArray b = Bytes(path);
    // 94 is the header of 32, two items of 15 and the footer of 32. The size stored in both blocks
    // is 62, the items and one block.
    ASSERT_EQ(b.size(), audio.size() + 94);
    EXPECT_EQ(b.left(audio.size()), audio);
    const QByteArray written = b.mid(audio.size());
    EXPECT_EQ(written.left(32), Block(62, 2, 0xA0000000u));
    EXPECT_EQ(written.mid(32, 30), Item("Title", "T") + Item("BPM", "120"));
    EXPECT_EQ(written.right(32), Block(62, 2, 0x80000000u));

    TAPETag back;
    ASSERT_TRUE(back.ReadFromFile(path));
    EXPECT_TRUE(back.Exists());
    ASSERT_EQ(back.Fields().size(), 2);
    EXPECT_EQ(back.SeekField("title"), "T");
    EXPECT_EQ(back.SeekField("BPM"), "120");
}

TEST_F(APETagTest, TheID3v1TrailerStaysLastAndSingle)
{
    const QString path = File(audio + Trailer());
    TAPETag tag;
    tag.EditField(QStringLiteral("Title"), QStringLiteral("first"));
    ASSERT_TRUE(tag.WriteToFile(path));
    // The second write gets a longer value and must replace the first tag. Appending would leave
    // two tags, and writing behind the trailer would leave the ID3v1 block in the middle, where
    // readers of the last 128 bytes miss it.
    tag.EditField(QStringLiteral("Title"), QStringLiteral("second, longer"));
    ASSERT_TRUE(tag.WriteToFile(path));

    const QByteArray b = Bytes(path);
    const QByteArray items = Item("Title", "second, longer");
    EXPECT_EQ(b, audio + Tag(items, 1, true) + Trailer());
    TAPETag back;
    ASSERT_TRUE(back.ReadFromFile(path));
    EXPECT_EQ(back.SeekField("Title"), "second, longer");

    // Removal takes out the tag between audio and trailer and moves the trailer up, rather than
    // cutting the file at the tag's start.
    ASSERT_TRUE(back.RemoveTagFromFile(path));
    EXPECT_EQ(Bytes(path), audio + Trailer());
}

TEST_F(APETagTest, RewritingATagWithoutHeaderGivesOneWithAHeaderAndItemFlagsZero)
{
    // The length is given because the first byte is zero: read as a C string, the picture would be
    // empty. It also checks that values are not treated as text that ends at a zero.
    const QByteArray picture("\x00\x01\x02\xFF", 4);
    const QString path = File(audio + Tag(Item("Cover Art (Front)", picture, 2), 1, false));
    TAPETag tag;
    ASSERT_TRUE(tag.ReadFromFile(path));
    ASSERT_TRUE(tag.Exists());
    EXPECT_EQ(tag.SeekField("cover art (front)"), picture);
    ASSERT_TRUE(tag.WriteToFile(path));
    // The flags value 2 of the stored item is not carried over: a rewrite keeps key and value and
    // sets the flags to 0.
    EXPECT_EQ(Bytes(path), audio + Tag(Item("Cover Art (Front)", picture, 0), 1, true));
}

TEST_F(APETagTest, AWmaFileEndingInZeroGetsAMarkByteBeforeTheTag)
{
    // The mark depends on two things together: the extension, in upper or lower case, and a zero
    // as the last byte. The second and third case each lack one of them.
    const QByteArray zeroEnd = audio + '\0';
    struct Case {
        const char* name;
        QByteArray bytes;
        bool marked;
    } cases[] = {
        {"TRACK.WMA", zeroEnd, true},
        {"track.wma", audio, false},
        {"track.mp3", zeroEnd, false},
    };
    for (const Case& c : cases) {
        const QString path = File(c.bytes, QString::fromLatin1(c.name));
        TAPETag tag;
        tag.EditField(QStringLiteral("Title"), QStringLiteral("x"));
        ASSERT_TRUE(tag.WriteToFile(path)) << c.name;
        const QByteArray b = Bytes(path);
        EXPECT_EQ(b.left(c.bytes.size()), c.bytes) << c.name;
        // Header 32, the Title item 15 and footer 32 make 79 bytes, or 80 with the mark. The mark
        // stands between the audio and the header, so the audio itself stays as it was.
        EXPECT_EQ(b.size() - c.bytes.size(), 32 + 15 + 32 + (c.marked ? 1 : 0)) << c.name;
        if (c.marked) {
            EXPECT_EQ(b.at(c.bytes.size()), '\x1E') << c.name;
        }
        TAPETag back;
        EXPECT_TRUE(back.ReadFromFile(path));
        EXPECT_EQ(back.SeekField("Title"), "x") << c.name;
    }
}

TEST_F(APETagTest, EditFieldReplacesRenamesAppendsAndDeletes)
{
    TAPETag tag;
    tag.EditField(QStringLiteral("Title"), QStringLiteral("a"));
    tag.EditField(QStringLiteral("Artist"), QStringLiteral("b"));
    // A name that differs only in case hits the same field. It takes the new spelling and keeps
    // its place in the list.
    tag.EditField(QStringLiteral("title"), QStringLiteral("c"));
    ASSERT_EQ(tag.Fields().size(), 2);
    EXPECT_EQ(tag.Fields()[0].Name, "title");
    EXPECT_EQ(tag.Fields()[0].Value, "c");
    tag.EditField(QString(), QStringLiteral("ignored"));
    // An empty value deletes the field, while an empty name above changes nothing. One field is
    // left here; the two numbers make three, and deleting Title brings it to two.
    tag.EditField(QStringLiteral("ARTIST"), QString());
    ASSERT_EQ(tag.Fields().size(), 1);
    tag.EditField(QStringLiteral("PlayCount"), 42);
    tag.EditField(QStringLiteral("PlaybackLevel"), 0.5);
    EXPECT_EQ(tag.SeekField("playcount"), "42");
    EXPECT_EQ(tag.SeekField("PlaybackLevel"), "0.5");
    tag.DeleteField(QStringLiteral("TITLE"));
    tag.DeleteField(QStringLiteral("nothing"));
    EXPECT_EQ(tag.Fields().size(), 2);
    EXPECT_TRUE(tag.SeekField("Title").isEmpty());
}

// Keys are written as UTF-8 and read back as such; keys another program
// wrote in a single-byte code page still read.
TEST_F(APETagTest, KeysKeepTheirLettersBeyondAscii)
{
    const QString path = File(audio);
    TAPETag tag;
    tag.EditField(QStringLiteral("Stück"), QStringLiteral("1"));
    ASSERT_TRUE(tag.WriteToFile(path));
    TAPETag back;
    ASSERT_TRUE(back.ReadFromFile(path));
    ASSERT_EQ(back.Fields().size(), 1);
    EXPECT_EQ(back.Fields()[0].Name, QStringLiteral("Stück").toUtf8());

    // The literal is split because a hex escape takes in each hex digit after it: unsplit, the c
    // of "ck" would become part of the number.
    const QString other = File(audio + Tag(Item("St\xFC" "ck", "2"), 1, true), QStringLiteral("other.mp3"));
    // Reuses the object that held the key with value 1. Getting 2 shows that a read drops the
    // earlier fields, and that letters beyond ASCII are also found regardless of case.
    ASSERT_TRUE(back.ReadFromFile(other));
    EXPECT_EQ(back.SeekField(QStringLiteral("STÜCK").toUtf8()), "2");
}

TEST_F(APETagTest, NumbersUseTheDotWhateverTheText)
{
    TAPETag tag;
    const struct {
        const char* text;
        double value;
    } reads[] = {{"1.5", 1.5}, {"1,5", 0}, {" -2.25 ", -2.25}, {"1e-05", 1e-5}, {"1E3", 1000}, {"abc", 0}, {"", 0},
                 {"+-1", 0}, {"nan", 0}};
    for (const auto& r : reads) {
        // Each round overwrites the one field Level. Text that is not wholly a number reads as 0
        // and not as its leading part: 1,5 gives 0, not 1. Blanks around the number are allowed.
        tag.EditField(QByteArray("Level"), QByteArray(r.text));
        EXPECT_DOUBLE_EQ(tag.SeekFieldD("LEVEL"), r.value) << r.text;
    }
    EXPECT_EQ(tag.SeekFieldD("missing"), 0);

    const struct {
        double value;
        const char* text;
    } writes[] = {{0, "0"}, {1.5, "1.5"}, {-0.25, "-0.25"}, {100, "100"}, {1.0 / 3, "0.333333333333333"},
                  {0.0001, "0.0001"}, {0.00012, "0.00012"}, {0.00001, "1E-5"}, {-0.000015, "-1.5E-5"},
                  {0.000001, "1E-6"}, {123456789012345.0, "123456789012345"},
                  {1e15, "1E15"}, {1.5e20, "1.5E20"}};
    // At most 15 significant digits, so a third gets fifteen 3s. The plain form reaches down to
    // 0.0001 and up to 15 digits before the dot; beyond that comes an exponent without plus sign
    // or leading zeros, as in 1E-5 and 1E15.
    for (const auto& w : writes)
        EXPECT_EQ(FormatGeneralFloat(w.value), QLatin1String(w.text)) << w.text;
}

TEST_F(APETagTest, RemoveKeepsAudioAndTrailerAndLeavesAFileWithoutTagAlone)
{
    const QString tagged = File(audio + Tag(Item("Title", "x"), 1, true) + Trailer());
    TAPETag tag;
    EXPECT_TRUE(tag.RemoveTagFromFile(tagged));
    EXPECT_EQ(Bytes(tagged), audio + Trailer());
    // Removing again finds no tag and still succeeds, with the file unchanged.
    EXPECT_TRUE(tag.RemoveTagFromFile(tagged));
    EXPECT_EQ(Bytes(tagged), audio + Trailer());
    EXPECT_FALSE(tag.RemoveTagFromFile(dir.filePath(QStringLiteral("missing.mp3"))));
}

// Damaged tags: reading stops cleanly, and no write or removal cuts audio
// on the word of a footer that does not fit the file.
TEST_F(APETagTest, DamagedTagsNeverCostAudio)
{
    const QByteArray good = Item("Title", "x");
    // One byte above the 512 a key may have, in an item that is otherwise well formed.
    const QByteArray longKey = LE(1) + LE(0) + QByteArray(513, 'k') + '\0' + "v";
    // Existing and having items are separate results: a footer may be found although nothing
    // behind it can be read. The good item stands first in these tags, so an items value of 1
    // means reading stopped at the damaged one and kept what came before.
    struct Case {
        const char* name;
        QByteArray tag;
        bool exists;
        int items;        // items read
        bool removable;   // RemoveTagFromFile succeeds
    } cases[] = {
        {"500 items", Tag(good, 500, true), false, 0, true},
        {"negative count", Tag(good, uint32_t(-1), true), true, 0, true},
        {"more items counted than stored", Tag(good, 3, true), true, 1, true},
        {"negative value size", Tag(good + LE(uint32_t(-5)) + LE(0) + "Bad" + '\0', 2, true), true, 1, true},
        {"value above 20 MiB", Tag(good + LE(20 * 1024 * 1024 + 1) + LE(0) + "Big" + '\0', 2, true), true, 1, true},
        {"21 MiB value in the tag", Tag(good + Item("Big", QByteArray(21 * 1024 * 1024, 'b')), 2, true), true, 1, true},
        {"value past the tag", Tag(good + LE(5000) + LE(0) + "Far" + '\0' + "v", 2, true), true, 1, true},
        {"key above 512 bytes", Tag(good + longKey, 2, true), true, 1, true},
        {"size before the file start", good + Block(1u << 30, 1, 0x80000000u), true, 0, false},
        {"size below a footer", good + Block(8, 1, 0x80000000u), true, 0, false},
        {"header flag without header", good + Block(uint32_t(good.size() + 32), 1, 0x80000000u), true, 1, true},
    };
    for (const Case& c : cases) {
        const QString path = File(audio + c.tag);
        TAPETag tag;
        // Damage does not make the read fail; it shows only in Exists() and in the number of
        // fields.
        EXPECT_TRUE(tag.ReadFromFile(path)) << c.name;
        EXPECT_EQ(tag.Exists(), c.exists) << c.name;
        EXPECT_EQ(tag.Fields().size(), c.items) << c.name;

        tag.EditField(QStringLiteral("Artist"), QStringLiteral("new"));
        // Writing must work even where removal is refused, as for a footer that claims 1 GiB in a
        // file of about 1 KB.
        ASSERT_TRUE(tag.WriteToFile(path)) << c.name << ": " << tag.LastError().toStdString();
        const QByteArray written = Bytes(path);
        EXPECT_EQ(written.left(audio.size()), audio) << c.name;
        TAPETag back;
        ASSERT_TRUE(back.ReadFromFile(path)) << c.name;
        EXPECT_EQ(back.SeekField("Artist"), "new") << c.name;

        // The write changed the file, so the damaged one is laid out again for the removal.
        const QString again = File(audio + c.tag);
        EXPECT_EQ(tag.RemoveTagFromFile(again), c.removable) << c.name;
        const QByteArray removed = Bytes(again);
        // Take the tag whose header flag is set without a header: 15 + 32 = 47 bytes after the
        // audio. Trusting the flag would cut 32 more and leave 1047 - 79 = 968 of the 1000 audio
        // bytes.
        EXPECT_GE(removed.size(), audio.size()) << c.name;
        EXPECT_EQ(removed.left(audio.size()), audio) << c.name;
        if (!c.removable) {
            EXPECT_EQ(removed, audio + c.tag) << c.name;
        }
    }
}

TEST_F(APETagTest, ATagAbove256MiBIsRefusedAndTheFileStaysAsItWas)
{
    const QString path = File(audio);
    TAPETag tag;
    // The value alone has the full 256 MiB, so the item's size, flags and key push the tag over
    // the limit.
    tag.EditField(QByteArray("Huge"), QByteArray(256 * 1024 * 1024, 'h'));
    EXPECT_FALSE(tag.WriteToFile(path));
    EXPECT_EQ(tag.LastError(), QStringLiteral("APE tag size too large."));
    EXPECT_EQ(Bytes(path), audio);
}

TEST_F(APETagTest, AReadOnlyFileIsWrittenAndLeftWritable)
{
    const QString path = File(audio);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    TAPETag tag;
    tag.EditField(QStringLiteral("Title"), QStringLiteral("x"));
    ASSERT_TRUE(tag.WriteToFile(path)) << tag.LastError().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Root may write to a file of mode 0444 anyway, so a successful write proves little; the mode
    // shows that the write permission was really added.
    EXPECT_TRUE(st.st_mode & S_IWUSR);
}

TEST_F(APETagTest, WritingAFolderFailsWithAReason)
{
    TAPETag tag;
    tag.EditField(QStringLiteral("Title"), QStringLiteral("x"));
    EXPECT_FALSE(tag.WriteToFile(dir.path()));
    EXPECT_TRUE(tag.LastError().contains(dir.path())) << tag.LastError().toStdString();
}

// A key kept in a single-byte code page (300 times "é" as 0xE9) is 600 bytes
// as UTF-8, above the 512 a key may have: written back, it keeps its stored
// bytes, so the whole tag, the new item included, reads back.
TEST_F(APETagTest, AKeyInASingleByteCodePageSurvivesBeingWritten)
{
    const QString path = dir.filePath(QStringLiteral("key.mp3"));
    ASSERT_TRUE(QFile::copy(test::TestDataDir() + QStringLiteral("/tags/long-code-page-key.mp3"), path));
    // QFile::copy takes over the permissions, so a copy of read-only test data would be read-only
    // too.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray longKey = QString(300, QChar(0xE9)).toUtf8();
    TAPETag tag;
    ASSERT_TRUE(tag.ReadFromFile(path));
    ASSERT_EQ(tag.Fields().size(), 3);
    EXPECT_EQ(tag.Fields()[0].Name, longKey);
    EXPECT_EQ(tag.SeekField(longKey), "value");

    for (int round = 0; round < 2; ++round) {
        tag.EditField(QStringLiteral("Title"), QStringLiteral("round %1").arg(round));
        ASSERT_TRUE(tag.WriteToFile(path)) << tag.LastError().toStdString();
        TAPETag back;
        ASSERT_TRUE(back.ReadFromFile(path));
        // The three stored fields and Title: the first round adds it, the second only replaces its
        // value.
        ASSERT_EQ(back.Fields().size(), 4) << "round " << round;
        EXPECT_EQ(back.SeekField(longKey), "value");
        EXPECT_EQ(back.SeekField("Artist"), "A");
        EXPECT_EQ(back.SeekField("Title"), QStringLiteral("round %1").arg(round).toUtf8());
        // The next round starts from what was read back, so the stored key bytes must survive a
        // read as well as a write.
        tag = back;
    }
    EXPECT_TRUE(Bytes(path).contains(QByteArray(300, '\xE9') + '\0')) << "the key keeps its stored bytes";

    // Renamed here, the key has no stored bytes to fall back on: the write
    // is refused and the file stays readable as it was.
    const QByteArray before = Bytes(path);
    // Differs from the stored key only in case, so it renames that field. In UTF-8 the new name
    // again has 600 bytes.
    tag.EditField(QString::fromUtf8(longKey).toUpper(), QStringLiteral("v"));
    EXPECT_FALSE(tag.WriteToFile(path));
    EXPECT_EQ(tag.LastError(), QStringLiteral("APE tag key too long."));
    EXPECT_EQ(Bytes(path), before);
}

// What the reader would not take back whole is never written.
TEST_F(APETagTest, ATagOf500ItemsIsRefused)
{
    const QString path = File(audio);
    TAPETag tag;
    // 499 items are the most that work. The reader treats a count of 500 as no tag, so the writer
    // stops one short of it.
    for (int i = 0; i < 499; ++i)
        tag.EditField(QStringLiteral("K%1").arg(i), QStringLiteral("v"));
    ASSERT_TRUE(tag.WriteToFile(path)) << tag.LastError().toStdString();
    TAPETag back;
    ASSERT_TRUE(back.ReadFromFile(path));
    EXPECT_EQ(back.Fields().size(), 499);
    const QByteArray written = Bytes(path);
    back.EditField(QStringLiteral("One more"), QStringLiteral("v"));
    EXPECT_FALSE(back.WriteToFile(path));
    EXPECT_EQ(back.LastError(), QStringLiteral("APE tag has too many items."));
    EXPECT_EQ(Bytes(path), written);
}

// Reading holds no more than the 256 MiB a written tag may have: a tag of 13
// values of 20 MiB (a sparse file, nearly all zeros) gives its first 12.
TEST_F(APETagTest, ReadingStopsAtTheSizeATagMayHave)
{
    // Exactly 20 MiB, the largest value the reader takes. Twelve of them make 240 MiB, while the
    // thirteenth brings the sum to 260, above 256.
    const int64_t value = 20 * 1024 * 1024;
    const int items = 13;
    const QString path = dir.filePath(QStringLiteral("huge.mp3"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The first item comes after the audio and the header. The size starts at 32 for the footer,
    // which it includes.
    int64_t pos = audio.size() + 32;
    int64_t size = 32;
    for (int i = 0; i < items; ++i) {
        const QByteArray head = LE(uint32_t(value)) + LE(0) + "K" + QByteArray::number(i) + '\0';
        // Only the item heads are written. Stepping over the values leaves holes that read as
        // zeros and take hardly any disk space.
        ASSERT_EQ(::pwrite(fd, head.constData(), size_t(head.size()), pos), head.size());
        pos += head.size() + value;
        size += head.size() + value;
    }
    // The blocks come after the loop, because the size they store is known only then.
    const QByteArray header = Block(uint32_t(size), items, 0xA0000000u);
    const QByteArray footer = Block(uint32_t(size), items, 0x80000000u);
    ASSERT_EQ(::pwrite(fd, audio.constData(), size_t(audio.size()), 0), audio.size());
    ASSERT_EQ(::pwrite(fd, header.constData(), 32, audio.size()), 32);
    // This write lies behind the last hole and thereby gives the file its full length.
    ASSERT_EQ(::pwrite(fd, footer.constData(), 32, pos), 32);
    ::close(fd);

    TAPETag tag;
    ASSERT_TRUE(tag.ReadFromFile(path));
    EXPECT_TRUE(tag.Exists());
    ASSERT_EQ(tag.Fields().size(), 12);
    EXPECT_EQ(tag.Fields()[11].Name, "K11");
    // The twelfth value is complete: reading stops between items and does not shorten one to fit.
    EXPECT_EQ(tag.Fields()[11].Value.size(), value);
}

} // namespace
