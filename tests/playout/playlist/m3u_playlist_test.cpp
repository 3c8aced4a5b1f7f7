// Reading M3U and M3U8 playlists and folders: encodings, line breaks,
// #EXTINF, relative paths, pseudo entries, the size limits and hostile files.
#include "playout/playlist/m3u_playlist.h"
#include "playout/playout_units.h"
#include "tests/support/test_support.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kelvoro;

namespace {

// Checks how ReadM3U, PlaylistDuration and ReadFolderAsPlaylist turn files on disk into entries,
// lengths and return codes. Write puts exact bytes into a temporary folder, Read parses such a
// file and checks the return code on the way, and InDir builds the path that a relative entry
// should get. The tests share one global, PlaylistUTF8Default, which is put back after each of
// them. Entry durations are in milliseconds, whereas PlaylistDuration counts in seconds.
class M3U : public ::testing::Test {
protected:
    void SetUp() override { InitPlayoutUnits(); }
    void TearDown() override { PlaylistUTF8Default = false; }

    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::WriteFileBytes(path, bytes));
        return path;
    }
    // Joins the parts without normalising them, so "../up.mp3" keeps its dots, just as the reader
    // is expected to leave them.
    QString InDir(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    // The return code is checked here, so callers that expect a failure can ignore the returned
    // entries. A wrong code is reported but does not stop the test.
    TPlaylistEntryArr Read(const QString& path, int expectedRc = 0)
    {
        TPlaylistEntryArr entries;
        EXPECT_EQ(ReadM3U(path, entries, false), expectedRc) << path.toStdString();
        return entries;
    }

    QTemporaryDir dir;
};

struct EncodingCase {
    const char* what;
    const char* file;
    QByteArray bytes;
    bool utf8Default;
    QString expected;  // the first entry's file name in the folder; empty: no entries
};

TEST_F(M3U, EncodingsWithAndWithoutAByteOrderMark)
{
    const QString cafe = QStringLiteral("Caf\u00e9 \u20ac.mp3");
    const QByteArray utf8 = cafe.toUtf8();
    QByteArray utf16le("\xff\xfe", 2);
    QByteArray utf16be("\xfe\xff", 2);
    // Splits each UTF-16 unit into its two bytes: U+20AC becomes AC 20 in the little-endian array
    // and 20 AC in the big-endian one.
    for (const QChar c : cafe) {
        utf16le += char(c.unicode() & 0xFF);
        utf16le += char(c.unicode() >> 8);
        utf16be += char(c.unicode() >> 8);
        utf16be += char(c.unicode() & 0xFF);
    }
    const QByteArray cp1252("Caf\xe9 \x80.mp3");
    // E9 followed by a space is not valid UTF-8. The second line is plain ASCII, so an empty
    // result shows that one bad byte rejects the whole file and not just its line.
    const QByteArray broken("Caf\xe9 \x80.mp3\nok.mp3");
    const EncodingCase cases[] = {
        {"m3u8 without a mark is UTF-8", "a.m3u8", utf8, false, cafe},
        {"m3u8 with the UTF-8 mark", "b.m3u8", "\xef\xbb\xbf" + utf8, false, cafe},
        {"m3u in Windows-1252", "c.m3u", cp1252, false, cafe},
        {"m3u written as UTF-8", "d.m3u", utf8, false, cafe},
        {"UTF-16 LE whatever the extension", "e.m3u", utf16le, false, cafe},
        {"UTF-16 BE in an m3u8", "f.m3u8", utf16be, false, cafe},
        {"m3u8 that is not UTF-8 gives nothing", "g.m3u8", broken, false, QString()},
        {"strict UTF-8 for m3u when asked", "h.m3u", broken, true, QString()},
        {"a UTF-8 mark before bad bytes", "i.m3u", "\xef\xbb\xbf" + broken, false, QString()},
    };
    for (const EncodingCase& c : cases) {
        // Must be set before the read below; the .m3u row with broken bytes gives entries or
        // nothing depending on this switch.
        PlaylistUTF8Default = c.utf8Default;
        // Read expects 0 for every row, so a file that cannot be decoded counts as an empty
        // playlist and not as an error.
        const TPlaylistEntryArr entries = Read(Write(QString::fromUtf8(c.file), c.bytes));
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(entries.empty()) << c.what;
        } else {
            ASSERT_FALSE(entries.empty()) << c.what;
            EXPECT_EQ(entries[0].Filename, InDir(c.expected)) << c.what;
        }
    }
}

TEST_F(M3U, LineBreaks)
{
    // CRLF, LF and CR each end one line. A break at the end adds no entry, but a blank line in
    // between does: "a.mp3\r\n\r\nb.mp3" gives three. For the same reason a lone "\n" is one empty
    // entry and an empty file is none.
    const std::pair<QByteArray, int> cases[] = {
        {"a.mp3\r\nb.mp3\r\n", 2}, {"a.mp3\nb.mp3", 2}, {"a.mp3\rb.mp3\r", 2},
        {"a.mp3\r\n\r\nb.mp3", 3}, {"", 0},             {"\n", 1},
    };
    for (const auto& [bytes, count] : cases)
        EXPECT_EQ(Read(Write(QStringLiteral("l.m3u"), bytes)).size(), std::size_t(count)) << bytes.toStdString();
}

TEST_F(M3U, ExtendedEntries)
{
    const TPlaylistEntryArr e = Read(Write(QStringLiteral("x.m3u"), "#EXTM3U\r\n"
                                                                     "#EXTINF:215,Artist - Song\r\n"
                                                                     "song.mp3\r\n"
                                                                     "#EXTINF:abc\r\n"
                                                                     "b.mp3\r\n"
                                                                     "#EXTINF:-1,Live Radio\r\n"
                                                                     "http://radio.example/live\r\n"
                                                                     "#EXTINF:12.5,Fraction\r\n"
                                                                     "c.mp3\r\n"
                                                                     "Band - Tune.mp3\r\n"
                                                                     "  #EXTM3U  \r\n"
                                                                     "#EXTVLCOPT:x\r\n"
                                                                     "#EXTINF:10,Last"));
    // Thirteen lines make seven entries: both #EXTM3U lines vanish, even the indented one in the
    // middle, and each #EXTINF joins the line after it.
    ASSERT_EQ(e.size(), 7u);
    // Seconds become milliseconds: 215 * 1000.
    EXPECT_EQ(e[0].Duration, 215000);
    EXPECT_EQ(e[0].Title, QStringLiteral("Artist - Song"));
    // A title from #EXTINF is taken whole; only a bare file name such as "Band - Tune.mp3" further
    // down is split into artist and title.
    EXPECT_TRUE(e[0].Artist.isEmpty());
    EXPECT_EQ(e[0].Filename, InDir(QStringLiteral("song.mp3")));
    EXPECT_EQ(e[0].TrackId, -1);
    EXPECT_EQ(e[0].CueIn, -1);  // the rest is the empty entry
    // Without a comma or a number the length is 0 and the whole text becomes the title.
    EXPECT_EQ(e[1].Duration, 0);
    EXPECT_EQ(e[1].Title, QStringLiteral("abc"));
    EXPECT_EQ(e[2].Duration, -1);  // a live stream's length is unknown
    EXPECT_EQ(e[2].Filename, QStringLiteral("http://radio.example/live"));
    // "12.5" is not a whole number and counts as 0; it is not rounded or cut to 12.
    EXPECT_EQ(e[3].Duration, 0);
    EXPECT_EQ(e[4].Artist, QStringLiteral("Band"));
    EXPECT_EQ(e[4].Title, QStringLiteral("Tune"));
    EXPECT_EQ(e[4].Duration, 0);
    EXPECT_EQ(e[5].Filename, InDir(QStringLiteral("#EXTVLCOPT:x")));  // other directives are names
    // An #EXTINF on the last line still makes an entry, one with a title and no file name.
    EXPECT_EQ(e[6].Title, QStringLiteral("Last"));
    EXPECT_TRUE(e[6].Filename.isEmpty());
}

TEST_F(M3U, RelativePathsAndPseudoEntries)
{
    // A leading single backslash means the root, and such paths and relative ones get forward
    // slashes. Drive and server paths stay untouched. Pseudo entries are known by their prefix or
    // extension, whatever the case, and get no folder in front; nor does the one-letter name "x".
    const std::pair<const char*, QString> cases[] = {
        {"\\music\\a.mp3", QStringLiteral("/music/a.mp3")},
        {"/abs/b.mp3", QStringLiteral("/abs/b.mp3")},
        {"sub\\c.mp3", InDir(QStringLiteral("sub/c.mp3"))},
        {"../up.mp3", InDir(QStringLiteral("../up.mp3"))},
        {"C:\\win\\d.mp3", QStringLiteral("C:\\win\\d.mp3")},
        {"\\\\server\\share\\e.mp3", QStringLiteral("\\\\server\\share\\e.mp3")},
        {"tts=Good morning", QStringLiteral("tts=Good morning")},
        {"Pause #30", QStringLiteral("Pause #30")},
        {"news.comment", QStringLiteral("news.comment")},
        {"x.COMMAND", QStringLiteral("x.COMMAND")},
        {"Hour 10:00.hourmarker", QStringLiteral("Hour 10:00.hourmarker")},
        {"library:*5", QStringLiteral("library:*5")},
        {"HTTP://u/x y", QStringLiteral("HTTP://u/x y")},
        {"x", QStringLiteral("x")},
        {"", QString()},
    };
    // All rows go into one file, each with its own line break, so entry i belongs to row i. The
    // empty last row becomes an empty entry and keeps the counts equal.
    QByteArray text;
    for (const auto& c : cases)
        text += QByteArray(c.first) + "\n";
    const TPlaylistEntryArr e = Read(Write(QStringLiteral("rel.m3u"), text));
    ASSERT_EQ(e.size(), std::size(cases));
    for (std::size_t i = 0; i < e.size(); ++i)
        EXPECT_EQ(e[i].Filename, cases[i].second) << cases[i].first;
    EXPECT_TRUE(e[12].Artist.isEmpty() && e[12].Title.isEmpty());  // a URL is not split

    // A playlist given as text has no folder: its lines stay as written.
    TPlaylistEntryArr fromText;
    // With true as the last argument the first one is the playlist itself and not a path.
    ASSERT_EQ(ReadM3U(QStringLiteral("#EXTM3U\nsong.mp3\n\\music\\a.mp3"), fromText, true), 0);
    ASSERT_EQ(fromText.size(), 2u);
    EXPECT_EQ(fromText[0].Filename, QStringLiteral("song.mp3"));
    EXPECT_EQ(fromText[1].Filename, QStringLiteral("\\music\\a.mp3"));
}

TEST_F(M3U, SizeLimitAndHostileFiles)
{
    // Exactly 20 MiB of ordinary lines loads; one byte more is too large.
    QByteArray line(65535, 'a');
    line += '\n';
    // A line is 65536 bytes with its break, so 20 MiB divides evenly into 320 lines and the file
    // ends exactly on the limit.
    const QString big = Write(QStringLiteral("big.m3u"), line.repeated(int(kMaxPlaylistFileSize / line.size())));
    ASSERT_EQ(QFileInfo(big).size(), kMaxPlaylistFileSize);
    EXPECT_EQ(Read(big).size(), std::size_t(kMaxPlaylistFileSize / line.size()));
    {
        // The inner scope closes the file, so the extra byte is on disk before the next read.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    Read(big, plTooLarge);

    QFile huge(InDir(QStringLiteral("huge.m3u")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Resizing makes a file over the limit without having to build 30 MiB of content.
    ASSERT_TRUE(huge.resize(30 * 1024 * 1024));
    huge.close();
    Read(huge.fileName(), plTooLarge);

    // Line breaks only: more lines than a playlist may have, refused before
    // they become entries.
    Read(Write(QStringLiteral("breaks.m3u"), QByteArray(kMaxPlaylistLines + 1, '\n')), plTooLarge);
    Read(Write(QStringLiteral("many.m3u"), QByteArray("a.mp3\n").repeated(int(kMaxPlaylistEntries) + 1)), plTooLarge);
    // The largest extended playlist: its header and two lines per entry.
    const QByteArray extinf = QByteArray("#EXTINF:1,t\na.mp3\n");
    const QString most = Write(QStringLiteral("most.m3u"), "#EXTM3U\n" + extinf.repeated(int(kMaxPlaylistEntries)));
    EXPECT_EQ(Read(most).size(), std::size_t(kMaxPlaylistEntries));
    // Each entry announces one second, so the sum equals the number of entries.
    EXPECT_EQ(PlaylistDuration(most), int(kMaxPlaylistEntries));
    Read(Write(QStringLiteral("more.m3u"), "#EXTM3U\n" + extinf.repeated(int(kMaxPlaylistEntries) + 1)), plTooLarge);

    // The length of 8 is needed because the name holds a NUL. The reader keeps the rest of the
    // name and puts U+0014 in its place.
    const TPlaylistEntryArr nul = Read(Write(QStringLiteral("nul.m3u"), QByteArray("a\0b.mp3\n", 8)));
    ASSERT_EQ(nul.size(), 1u);
    EXPECT_EQ(nul[0].Filename, InDir(QStringLiteral("a\u0014b.mp3")));

    // A single line has no limit of its own: 1048576 characters arrive uncut behind the folder and
    // its slash, and the line after it is still read.
    const TPlaylistEntryArr longLine = Read(Write(QStringLiteral("long.m3u"), QByteArray(1 << 20, 'x') + "\nb.mp3"));
    ASSERT_EQ(longLine.size(), 2u);
    EXPECT_EQ(longLine[0].Filename.size(), InDir(QString()).size() + (1 << 20));

    Read(InDir(QStringLiteral("missing.m3u")), plMissing);
    // A folder given as a playlist counts as missing, and so does the link to itself below, which
    // can never be resolved.
    Read(dir.path(), plMissing);
    ASSERT_TRUE(QFile::link(InDir(QStringLiteral("loop.m3u")), InDir(QStringLiteral("loop.m3u"))));
    Read(InDir(QStringLiteral("loop.m3u")), plMissing);
    // On Linux this file can be opened, but reading it from the start fails. That separates
    // plUnreadable from plMissing.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), InDir(QStringLiteral("eio.m3u"))));
    Read(InDir(QStringLiteral("eio.m3u")), plUnreadable);

    // A failed read leaves the caller's entries alone.
    TPlaylistEntryArr kept(3);
    EXPECT_EQ(ReadM3U(InDir(QStringLiteral("missing.m3u")), kept, false), plMissing);
    EXPECT_EQ(kept.size(), 3u);
}

TEST_F(M3U, AnnouncedLengths)
{
    // Only 100 and 20 count. The 7 stands where the file name of the entry before it belongs, -1
    // means an unknown length, and the 5 has no comma after it.
    EXPECT_EQ(PlaylistDuration(Write(QStringLiteral("d.m3u"), "#EXTM3U\n"
                                                              "#EXTINF:100,a\n#EXTINF:7,not a length\n"
                                                              "#EXTINF:-1,live\nhttp://x\n"
                                                              "#EXTINF:20,b\nb.mp3\n"
                                                              "#EXTINF:5\nc.mp3\n")),
              120);
    // The header is matched with its case, and without a proper header no length counts. Such a
    // file gives 0 just like a missing one, so 0 does not tell them apart.
    EXPECT_EQ(PlaylistDuration(Write(QStringLiteral("lower.m3u"), "#extm3u\n#EXTINF:100,a\na.mp3\n")), 0);
    EXPECT_EQ(PlaylistDuration(Write(QStringLiteral("plain.m3u"), "a.mp3\n")), 0);
    EXPECT_EQ(PlaylistDuration(InDir(QStringLiteral("missing.m3u"))), 0);
}

TEST_F(M3U, FoldersAsPlaylists)
{
    for (const char* name : {"b.mp3", "a.MP3", "notes.txt", "clip.mkv", "run.cmd"})
        Write(QString::fromUtf8(name), "x");
    // A folder, a link to a folder and a dangling link all carry a playable extension here, and
    // none of them may become an entry.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub.mp3")));
    ASSERT_TRUE(QFile::link(dir.path(), InDir(QStringLiteral("loop.mp3"))));     // a link back to the folder
    ASSERT_TRUE(QFile::link(InDir(QStringLiteral("gone")), InDir(QStringLiteral("dangling.mp3"))));

    TPlaylistEntryArr e;
    ASSERT_EQ(ReadFolderAsPlaylist(dir.path(), e), 4);
    // Files come in name order and not in the order they were written above; notes.txt is left out
    // for its extension.
    const QStringList expected = {QStringLiteral("a.MP3"), QStringLiteral("b.mp3"), QStringLiteral("clip.mkv"),
                                  QStringLiteral("run.cmd")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e[std::size_t(i)].Filename, InDir(expected[i]));
        // With no " - " in the name, the part before the first dot ends up as the artist.
        EXPECT_EQ(e[std::size_t(i)].Artist, expected[i].section(QLatin1Char('.'), 0, 0));
    }
    // The array still holds four entries at this point. Unlike a failed ReadM3U, a missing folder
    // empties it.
    EXPECT_EQ(ReadFolderAsPlaylist(InDir(QStringLiteral("none")), e), 0);
    EXPECT_TRUE(e.empty());
}

} // namespace
