// Mutated playlists for a few seconds, as text and as files: the reader
// returns 0 or "too large", never more entries than lines, never a line
// break inside an entry, and never crashes or hangs.
#include "playout/playlist/m3u_playlist.h"
#include "playout/playout_units.h"
#include "tests/playout/fuzz_support.h"
#include "tests/support/test_support.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kelvoro;

namespace {

// Feeds mutated playlist bytes to ReadM3U for three seconds and passes each result to
// CheckEntries. Every input is read as text first; every eighth one is also written to disk, read
// back as a file and measured with PlaylistDuration. The playout units are set up once, before the
// first read.
void CheckEntries(const TPlaylistEntryArr& entries, qsizetype lines, bool fromFile)
{
    ASSERT_LE(qsizetype(entries.size()), lines + 1);
    for (const TPlaylistEntry& e : entries) {
        ASSERT_FALSE(e.Filename.contains(QLatin1Char('\n')));
        ASSERT_FALSE(e.Filename.contains(QLatin1Char('\r')));
        if (fromFile) {
            ASSERT_FALSE(e.Filename.contains(QChar(0)));  // NUL becomes U+0014
        }
        ASSERT_GE(e.Duration, -1);
    }
}

TEST(M3UFuzz, MutatedPlaylists)
{
    InitPlayoutUnits();
    QTemporaryDir dir;
    const QString files[] = {dir.filePath(QStringLiteral("f.m3u")), dir.filePath(QStringLiteral("f.m3u8"))};
    // The UTF-16 seed and the one after it hold NUL bytes, so their lengths are given; a plain
    // literal would end at the first NUL.
    const std::vector<QByteArray> seeds = {
        "#EXTM3U\r\n#EXTINF:215,Artist - Song\r\nsong.mp3\r\n#EXTINF:-1,Live\r\nhttp://u:p@radio/x\r\n",
        "\xef\xbb\xbf#EXTM3U\n\\music\\a.mp3\n/abs/b.mp3\ntts=hello\nPause #3\ncontainer=<a>B%20x|y\nlibrary:*5\n",
        QByteArray("\xff\xfe#\0E\0X\0T\0I\0N\0F\0:\0" "1\0,\0t\0\n\0a\0.\0m\0p\0" "3\0", 34),
        QByteArray("Caf\xe9 \x80.mp3\r\r\n\n\0x.mp3\n#EXTINF:12.5,\n#EXTINF:", 44),
    };
    long checked = 0;
    test::RunMutations(seeds, std::chrono::seconds(3), [&](const QByteArray& data) {
        const QString text = QString::fromLatin1(data);
        TPlaylistEntryArr entries;
        const int rc = ReadM3U(text, entries, true);
        ASSERT_TRUE(rc == 0 || rc == plTooLarge) << rc;
        // CRLF counts twice here, which only loosens the limit: "a\r\nb" allows four entries and
        // has two.
        CheckEntries(entries, text.count(QLatin1Char('\n')) + text.count(QLatin1Char('\r')), false);
        if (++checked % 8 == 0) {
            // Alternates the extension, since it affects decoding: input 8 goes to the .m3u8 file,
            // input 16 to the .m3u file.
            const QString& file = files[(checked / 8) % 2];
            ASSERT_TRUE(test::WriteFileBytes(file, data));
            TPlaylistEntryArr fromFile;
            const int frc = ReadM3U(file, fromFile, false);
            ASSERT_TRUE(frc == 0 || frc == plTooLarge) << frc;
            CheckEntries(fromFile, data.count('\n') + data.count('\r') + data.size() / 2, true);
            ASSERT_GE(PlaylistDuration(file), 0);
        }
    });
}

} // namespace
