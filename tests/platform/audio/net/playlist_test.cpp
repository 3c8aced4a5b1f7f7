// Recognising and reading the playlists stations link to.
#include "platform/audio/net/playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvoro::audio::net;

namespace {

// The content type is weighed first: one that names a playlist is enough alone, while audio/mpeg
// or application/ogg rules a playlist out even with a .pls or .m3u address. A vague or empty type
// leaves the decision to the address or the first bytes of the body.
TEST(Playlist, RecognisesPlaylistsByTypeAddressOrContent)
{
    struct Case {
        const char* type;
        const char* url;
        const char* body;
        bool playlist;
    };
    // Case is ignored throughout, parameters after the type or a query after the extension do no
    // harm, and a byte order mark and blanks may precede [Playlist].
    const Case cases[] = {
        {"audio/x-scpls", "http://r/x", "", true},
        {"Audio/X-MpegURL; charset=utf-8", "http://r/x", "", true},
        {"audio/mpeg", "http://r/listen.pls", "[playlist]", false}, // the type says audio
        {"application/ogg", "http://r/x.m3u", "", false},
        {"text/plain", "http://r/listen.PLS?sid=1", "", true},
        {"application/octet-stream", "http://r/x", "\xEF\xBB\xBF  [Playlist]\r\nFile1=http://a", true},
        {"", "http://r/x", "#EXTM3U\n", true},
        {"text/plain", "http://r/x", "http://stream.example/live\n", true},
        {"text/html", "http://r/x", "<html>", false},
        {"", "http://r/x.mp3", "\xFF\xFB\x90\x00", false},
    };
    for (const Case& c : cases) {
        // Copied up to the first zero byte, so the last case passes three bytes, not four.
        const std::string body = c.body;
        EXPECT_EQ(LooksLikePlaylist(c.type, c.url, reinterpret_cast<const uint8_t*>(body.data()), body.size()), c.playlist)
            << c.type << " " << c.url;
    }
}

TEST(Playlist, ReadsHttpEntriesInOrder)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"pls", "[playlist]\r\nNumberOfEntries=2\r\nFile1=http://a.example:8000/live\r\nTitle1=A\r\nfile2= https://b.example/s \r\nVersion=2\r\n",
         {"http://a.example:8000/live", "https://b.example/s"}},
        {"m3u", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,Radio\nhttp://a.example/x\n\n# comment\nHTTPS://b.example/y\n",
         {"http://a.example/x", "HTTPS://b.example/y"}},
        {"other schemes are left out", "File1=file:///etc/passwd\nFile2=ftp://a/x\nmms://c/d\n/local/path.mp3\nFile3=http://ok.example/\n",
         {"http://ok.example/"}},
        {"an HLS segment list gives nothing", "#EXTM3U\n#EXT-X-TARGETDURATION:10\nhttp://a.example/seg1.ts\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParsePlaylist(c.text), c.entries) << c.name;
}

TEST(Playlist, TakesAtMostTheFirstEntries)
{
    std::string text;
    // Forty lines show the cut only while kMaxPlaylistEntries is below 40. Numbering starts at 0,
    // so the last entry kept ends in the limit minus one.
    for (int i = 0; i < 40; ++i)
        text += "http://a.example/" + std::to_string(i) + "\n";
    const std::vector<std::string> entries = ParsePlaylist(text);
    ASSERT_EQ(entries.size(), kMaxPlaylistEntries);
    EXPECT_EQ(entries.front(), "http://a.example/0");
    EXPECT_EQ(entries.back(), "http://a.example/" + std::to_string(kMaxPlaylistEntries - 1));
}

} // namespace
