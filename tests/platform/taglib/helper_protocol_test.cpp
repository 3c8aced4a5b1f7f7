/*
 * Checks a length-prefixed record format, its number and file name text, and the framed messages
 * carried over a socket. The first two tests work purely in memory, building bytes with the append
 * calls and reading them back. The last one keeps a single socket pair through all its steps, so
 * their order matters: each read starts from whatever the earlier steps left in the stream.
 */
#include "platform/taglib/helper_protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using namespace kelvoro::taglib;

namespace {

TEST(HelperProtocolTest, RecordSequencesSplitOnlyWhenWhole)
{
    std::string two;
    AppendTextRecord(two, u"Ab");
    // The explicit length keeps the leading zero byte, which would otherwise end the C string at
    // once and leave nothing to store.
    AppendRecord(two, std::string("\x00\xFF", 2));
    std::vector<std::string_view> records;
    ASSERT_TRUE(SplitRecords(two, records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(RecordText(records[0]), u"Ab");
    EXPECT_EQ(records[1], std::string_view("\x00\xFF", 2));

    std::string empty;
    AppendRecord(empty, {});
    ASSERT_TRUE(SplitRecords(empty, records));
    EXPECT_EQ(records.size(), 1u);

    std::string negative;
    AppendInt32(negative, -4);
    negative += "abcd";
    std::string pastEnd;
    AppendInt32(pastEnd, 10);
    pastEnd += "abc";
    const std::string cutCount = two + std::string("\x01\x00", 2);
    // A count of -4, a count of 10 with three bytes behind it, and two good records followed by a
    // count cut after two bytes: one bad piece refuses the whole sequence.
    for (const std::string& bad : {negative, pastEnd, cutCount})
        EXPECT_FALSE(SplitRecords(bad, records));
}

TEST(HelperProtocolTest, NumbersAreDecimalTextWithZeroForAnythingElse)
{
    const struct {
        std::u16string text;
        int64_t value;
    } cases[] = {{u"2024", 2024},
                 {u"-5", -5},
                 {u"", 0},
                 {u"12a", 0},
                 {u"-", 0},
                 {u"99999999999999999999", 0},
                 // Out of range, whatever a wrapped 64-bit sum would say.
                 {u"18446744073709551626", 0},
                 {u"18446744073709551616", 0},
                 {u"9223372036854775808", 0},
                 {u"9223372036854775807", INT64_MAX},
                 {u"-9223372036854775808", INT64_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(RecordNumber(c.text), c.value) << std::string(c.text.begin(), c.text.end());
    // The largest unsigned value, 2^64 - 1, would read "-1" if it passed through a signed 64-bit
    // number.
    EXPECT_EQ(NumberText(uint64_t(18446744073709551615u)), u"18446744073709551615");
    EXPECT_EQ(FileNameFromData(FileNameData(u"/a/b.mp3")), u"/a/b.mp3");
}

TEST(HelperProtocolTest, FramesTravelWholeAndTimeOutsSayWhetherTheStreamIsStillInStep)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    FrameHeader header;
    std::string payload;
    EXPECT_EQ(ReadFrame(sv[0], header, payload, 20), -ETIMEDOUT);

    // A frame written in pieces arrives whole.
    std::thread writer([fd = sv[1]] {
        // A payload this large can exceed the socket's buffer, so the write may have to wait for
        // the reader and needs its own thread.
        const std::string big(300000, 'x');
        EXPECT_EQ(WriteFrame(fd, FrameKind::Reply, 7, big, 5000), 0);
    });
    ASSERT_EQ(ReadFrame(sv[0], header, payload, 5000), 0);
    writer.join();
    EXPECT_EQ(header.kind, uint32_t(FrameKind::Reply));
    EXPECT_EQ(header.id, 7u);
    EXPECT_EQ(payload.size(), 300000u);

    // Half a frame, then nothing: out of step.
    ASSERT_EQ(::write(sv[1], "\x4C\0\0\0\x01\0\0\0\x10\0\0\0abc", 15), 15);
    EXPECT_EQ(ReadFrame(sv[0], header, payload, 50), -EBADMSG);

    // A frame above the limit is refused before its payload is read.
    ASSERT_EQ(::write(sv[1], "\x4C\0\0\0\x01\0\0\0\xFF\xFF\xFF\x7F", 12), 12);
    // Only a header was sent, so a reader that waited for the payload first could not answer
    // -EMSGSIZE here.
    EXPECT_EQ(ReadFrame(sv[0], header, payload, 50, 1024), -EMSGSIZE);

    ::close(sv[1]);
    EXPECT_EQ(ReadFrame(sv[0], header, payload, 50), -EPIPE);
    ::close(sv[0]);
}

} // namespace
