// The ICY demuxer: audio and metadata apart, whatever the chunking, and a
// server whose counts lie stops the demuxer instead of corrupting the audio.
#include "platform/audio/net/icy_demuxer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kelvoro::audio::net::IcyDemuxer;

namespace {

// Runs small hand-built ICY streams through the demuxer and checks what reaches the sink. A stream
// is audio of the interval given to the constructor, then a length byte counting 16-byte units,
// then that much text padded with zeros, and so on. Block builds the metadata part, FeedAll cuts
// the stream into chunks, and this sink gathers audio into one string and keeps metadata texts
// apart, so chunk borders leave no trace in the comparison.
struct Collect : IcyDemuxer::Sink {
    std::string audio;
    std::vector<std::string> meta;
    void Audio(const uint8_t* data, size_t length) override { audio.append(reinterpret_cast<const char*>(data), length); }
    void Metadata(const std::string& text) override { meta.push_back(text); }
};

std::string Block(const std::string& text, int lengthByte = -1)
{
    // Rounds up to whole 16-byte units: the 20 characters of "StreamTitle='First';" give 2, so 12
    // zeros follow the text.
    const size_t blocks = (text.size() + 15) / 16;
    std::string b(1, static_cast<char>(lengthByte >= 0 ? lengthByte : static_cast<int>(blocks)));
    b += text;
    // A forced length byte gets no padding, so the block claims more than it holds and swallows
    // what comes next.
    if (lengthByte < 0)
        b.append(blocks * 16 - text.size(), '\0');
    return b;
}

// Feeds the stream in chunks of `chunk` bytes; returns the last Feed result.
bool FeedAll(IcyDemuxer& d, const std::string& stream, size_t chunk, Collect& out)
{
    // Only the last result is kept and feeding goes on after a failure, so false at the end also
    // means a stopped demuxer did not recover.
    bool ok = true;
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
        const std::string part = stream.substr(pos, chunk);
        ok = d.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(), out);
    }
    return ok;
}

TEST(IcyDemuxer, SeparatesAudioAndMetadataAtAnyChunking)
{
    const std::string stream = "abcd" + Block("StreamTitle='First';") + "efgh" + std::string(1, '\0') + "ijkl"
                              + Block("StreamTitle='It''s; two';StreamUrl='';") + "mn";
    // One-byte chunks part the length byte from its text; the last size delivers everything in a
    // single call.
    for (size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(16), stream.size()}) {
        SCOPED_TRACE(chunk);
        IcyDemuxer d(4);
        Collect out;
        EXPECT_TRUE(FeedAll(d, stream, chunk, out));
        EXPECT_EQ(out.audio, "abcdefghijklmn");
        EXPECT_EQ(out.meta, (std::vector<std::string>{"StreamTitle='First';", "StreamTitle='It''s; two';StreamUrl='';"}));
    }
}

TEST(IcyDemuxer, WithoutMetaintEverythingIsAudio)
{
    IcyDemuxer d(0);
    Collect out;
    // With interval 0 the length byte and padding must come through as audio too.
    const std::string stream = "ab" + Block("StreamTitle='x';");
    EXPECT_TRUE(FeedAll(d, stream, 5, out));
    EXPECT_EQ(out.audio, stream);
    EXPECT_TRUE(out.meta.empty());
}

TEST(IcyDemuxer, BlocksWithoutTextAreNotReported)
{
    IcyDemuxer d(2);
    Collect out;
    EXPECT_TRUE(FeedAll(d, "ab" + std::string(1, '\x02') + std::string(32, '\0') + "cd", 4, out));
    EXPECT_EQ(out.audio, "abcd");
    EXPECT_TRUE(out.meta.empty());
}

TEST(IcyDemuxer, LongestBlockIsKept)
{
    IcyDemuxer d(1);
    Collect out;
    // The fixed characters take 15 bytes, so the title fills 255 * 16 = 4080 bytes with no padding
    // to strip.
    const std::string title = "StreamTitle='" + std::string(IcyDemuxer::kMaxBlock - 15, 'x') + "';";
    ASSERT_EQ(title.size(), IcyDemuxer::kMaxBlock);
    EXPECT_TRUE(FeedAll(d, "a" + Block(title) + "b", 100, out));
    EXPECT_EQ(out.audio, "ab");
    ASSERT_EQ(out.meta.size(), 1u);
    EXPECT_EQ(out.meta[0], title);
}

TEST(IcyDemuxer, LostFramingStopsTheDemuxer)
{
    struct Case {
        const char* name;
        std::string stream;
    };
    // Compressed audio, as binary as it comes; more than the 4080 bytes the lying block claims.
    std::string audio;
    // The explicit length 8 keeps the zero byte inside the literal, which would otherwise end the
    // string there.
    while (audio.size() < 8000)
        audio += std::string("\xFF\xFB\x90\x64\x00\x01\x7F\x20", 8);
    const std::vector<Case> cases = {
        // The length byte claims 4080 bytes but only the text follows: audio after it lands in the block.
        {"lying length", "abcd" + Block("StreamTitle='x';", 255) + audio},
        {"control characters", "abcd" + Block(std::string("StreamTitle='\x01\x02';")) + audio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IcyDemuxer d(4);
        Collect out;
        EXPECT_FALSE(FeedAll(d, c.stream, 4096, out));
        EXPECT_TRUE(d.Damaged());
        EXPECT_EQ(out.audio, "abcd");
        EXPECT_TRUE(out.meta.empty());
        // Nothing more gets through.
        EXPECT_FALSE(d.Feed(reinterpret_cast<const uint8_t*>("zz"), 2, out));
        EXPECT_EQ(out.audio, "abcd");
    }
}

TEST(IcyDemuxer, ParsesTheMetaintHeader)
{
    // Surrounding whitespace is accepted; signs, trailing letters and values above 2147483647 give
    // 0, the interval that means no metadata.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"16000", 16000}, {" 8192\r\n", 8192}, {"0", 0}, {"-5", 0}, {"12a", 0}, {"", 0},
        {"2147483647", 2147483647u}, {"2147483648", 0}, {"99999999999999999999", 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(IcyDemuxer::ParseMetaint(text), value) << text;
}

} // namespace
