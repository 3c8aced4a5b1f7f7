/*
 * Exercises reading, writing and removing the 128-byte ID3v1 block at the end of a file, on real
 * files in a temporary folder. A test builds a file from given bytes, passes its path to the
 * reader or writer, and then compares the return value, the bytes and, for the writer, the
 * recorded message boxes. The last test pins the size of the genre table and some of its entries.
 */
#include "tags/formats/id3v1.h"
#include "tags/formats/info_container.h"

#include "tests/support/message_box_recorder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace kelvoro;

namespace {

// Copies the text without its terminator over a zeroed block, so the rest stays zero up to the
// genre. The text may take at most 127 bytes, since the last byte is overwritten.
TID3v1Tag Block(const char* start)
{
    TID3v1Tag tag{};
    std::memcpy(tag.data(), start, std::strlen(start));
    tag[127] = 17; // genre: Rock
    return tag;
}

QByteArray Bytes(const TID3v1Tag& tag) { return QByteArray(tag.data(), qsizetype(tag.size())); }

class ID3v1Test : public ::testing::Test {
protected:
    QString File(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("track.mp3"));
        EXPECT_TRUE(test::WriteFileBytes(path, bytes));
        return path;
    }
    QTemporaryDir dir;
    test::MessageBoxRecorder boxes;
};

TEST_F(ID3v1Test, ReadsOnlyAFileEndingWithTheMark)
{
    const QByteArray audio(300, 'a');
    const TID3v1Tag tagged = Block("TAGTitle");
    struct Case {
        const char* name;
        QByteArray bytes;
        bool result;
        QByteArray block;
    } cases[] = {
        {"audio and tag", audio + Bytes(tagged), true, Bytes(tagged)},
        {"exactly one tag", Bytes(tagged), true, Bytes(tagged)},
        {"127 bytes", Bytes(tagged).left(127), false, QByteArray(128, '\0')},
        {"no mark", audio, false, audio.right(128)},
    };
    for (const Case& c : cases) {
        TID3v1Tag out;
        // The filler proves that the reader sets the block even when it returns false: zeros for
        // the 127-byte file, the last 128 bytes for the one without a mark.
        out.fill('x');
        EXPECT_EQ(ReadID3v1(File(c.bytes), out), c.result) << c.name;
        EXPECT_EQ(Bytes(out), c.block) << c.name;
    }
    TID3v1Tag out;
    EXPECT_FALSE(ReadID3v1(dir.filePath(QStringLiteral("missing.mp3")), out));
}

TEST_F(ID3v1Test, WritesReplacesAppendsAndRemoves)
{
    const QByteArray audio(300, 'a');
    const TID3v1Tag oldTag = Block("TAGOld");
    const TID3v1Tag newTag = Block("TAGNew");
    // A block that doesn't start with TAG asks the writer to remove the trailer: 428 bytes become
    // 300, and an untagged file of 300 stays as it is.
    const TID3v1Tag noTag = Block("XYZ");
    struct Case {
        const char* name;
        QByteArray before;
        TID3v1Tag block;
        QByteArray after;
    } cases[] = {
        {"replace", audio + Bytes(oldTag), newTag, audio + Bytes(newTag)},
        {"append", audio, newTag, audio + Bytes(newTag)},
        {"append to 127 bytes", QByteArray(127, 'b'), newTag, QByteArray(127, 'b') + Bytes(newTag)},
        {"remove", audio + Bytes(oldTag), noTag, audio},
        {"remove the whole file", Bytes(oldTag), noTag, QByteArray()},
        {"nothing to remove", audio, noTag, audio},
    };
    for (const Case& c : cases) {
        const QString path = File(c.before);
        EXPECT_TRUE(WriteID3v1(path, c.block)) << c.name;
        EXPECT_EQ(test::ReadFileBytes(path), c.after) << c.name;
    }
    EXPECT_TRUE(boxes.Shown().isEmpty());
}

TEST_F(ID3v1Test, AReadOnlyFileIsMadeWritableAndStaysSo)
{
    const QString path = File(QByteArray(200, 'a'));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_TRUE(WriteID3v1(path, Block("TAGx")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mode bit is checked as well as the write, because root can write to a 0444 file without
    // changing it.
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    // 200 bytes of audio plus the appended 128.
    EXPECT_EQ(test::ReadFileBytes(path).size(), 328);
}

TEST_F(ID3v1Test, AMissingFileIsReportedInABox)
{
    const QString path = dir.filePath(QStringLiteral("gone.mp3"));
    EXPECT_FALSE(WriteID3v1(path, Block("TAGx")));
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("Error: file %1 not found!").arg(path));
    EXPECT_EQ(boxes.Shown()[0].caption, QStringLiteral("TagEdit"));
    EXPECT_EQ(boxes.Shown()[0].flags, MB_ICONERROR);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(ID3v1GenresTest, HoldTheHistoricalNames)
{
    // A tag stores its genre as an index into this table, so positions must not shift. The odd
    // spellings are expected exactly as they stand.
    EXPECT_EQ(ID3v1Genres.size(), 148u);
    EXPECT_EQ(ID3v1Genres[0], "Blues");
    EXPECT_EQ(ID3v1Genres[17], "Rock");
    EXPECT_EQ(ID3v1Genres[67], "Psychadelic");
    EXPECT_EQ(ID3v1Genres[85], "Bebob");
    EXPECT_EQ(ID3v1Genres[92], "Progessive Rock");
    EXPECT_EQ(ID3v1Genres[144], "Trash Metal");
    EXPECT_EQ(ID3v1Genres[147], "Synthpop");
}

} // namespace
