/*
 * Turns frames, records and numbers into bytes and back for the socket between the program and the
 * tag helper. Outgoing data is built by appending records to a string, which WriteFrame sends
 * behind a header; ReadFrame fills a payload that SplitRecords, RecordText and RecordNumber then
 * take apart. Each frame call fixes one deadline at its start and shares it between header and
 * payload. No state is kept between calls, so matching ids and giving up a broken connection are
 * left to the caller.
 */
#include "platform/taglib/helper_protocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvoro::taglib {

namespace {

void PutLE32(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>((v >> 24) & 0xFF);
}

uint32_t GetLE32(const char* p)
{
    // Read as unsigned bytes: where char is signed, a byte of 0x80 or more would otherwise spread
    // its sign over the higher bits.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until the deadline (-1: none); 0 once it has passed.
int Remaining(bool limited, SteadyClock::time_point deadline)
{
    if (!limited)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // Less than a whole millisecond left rounds down to 0 and counts as run out.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the descriptor to be ready; 0, -ETIMEDOUT or a negative errno.
int WaitReady(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        // A hang-up or socket error also ends the wait here; the send or recv that follows reports
        // it.
        if (n > 0)
            return 0;
        if (n == 0)
            return -ETIMEDOUT;
        if (errno != EINTR)
            return -errno;
    }
}

int WriteBytes(int fd, const char* data, size_t size, bool limited, SteadyClock::time_point deadline)
{
    while (size > 0) {
        // MSG_DONTWAIT keeps a blocking descriptor from stalling past the deadline, and
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -errno;
        const int left = Remaining(limited, deadline);
        if (left == 0)
            return -ETIMEDOUT;
        if (const int rc = WaitReady(fd, POLLOUT, left); rc < 0)
            return rc;
    }
    return 0;
}

int ReadBytes(int fd, char* data, size_t size, bool limited, SteadyClock::time_point deadline)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        // size is above 0 here, so 0 bytes can only mean that the other end closed, even in the
        // middle of a frame.
        if (n == 0)
            return -EPIPE;
        if (errno == EINTR)
            continue;
        // A reset is reported like a close, so callers test one code for a peer that is gone.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno == ECONNRESET ? -EPIPE : -errno;
        const int left = Remaining(limited, deadline);
        if (left == 0)
            return -ETIMEDOUT;
        if (const int rc = WaitReady(fd, POLLIN, left); rc < 0)
            return rc;
    }
    return 0;
}

} // namespace

void AppendInt32(std::string& out, int32_t value)
{
    char b[4];
    PutLE32(b, static_cast<uint32_t>(value));
    out.append(b, 4);
}

bool ReadInt32(std::string_view data, size_t offset, int32_t& value)
{
    // The offset is compared first because the unsigned subtraction would wrap round for one past
    // the end.
    if (offset > data.size() || data.size() - offset < 4)
        return false;
    value = static_cast<int32_t>(GetLE32(data.data() + offset));
    return true;
}

void AppendRecord(std::string& out, std::string_view bytes)
{
    AppendInt32(out, static_cast<int32_t>(bytes.size()));
    out.append(bytes);
}

void AppendTextRecord(std::string& out, std::u16string_view text)
{
    // The count is in bytes, not units: "ab" is written as 4, then 61 00 62 00.
    AppendInt32(out, static_cast<int32_t>(text.size() * 2));
    for (const char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
}

// The records are views into data, which must outlive them. Empty data gives true and no records;
// after false, the records split so far remain in the vector.
bool SplitRecords(std::string_view data, std::vector<std::string_view>& records)
{
    records.clear();
    size_t pos = 0;
    while (pos < data.size()) {
        int32_t count = 0;
        if (!ReadInt32(data, pos, count) || count < 0)
            return false;
        pos += 4;
        // Compared with what is left rather than by adding to pos, so a huge count cannot
        // overflow.
        if (static_cast<size_t>(count) > data.size() - pos)
            return false;
        records.push_back(data.substr(pos, static_cast<size_t>(count)));
        pos += static_cast<size_t>(count);
    }
    return true;
}

std::u16string RecordText(std::string_view record)
{
    std::u16string text;
    text.reserve(record.size() / 2);
    for (size_t i = 0; i + 1 < record.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(record[i]);
        const auto hi = static_cast<unsigned char>(record[i + 1]);
        text.push_back(static_cast<char16_t>(lo | hi << 8));
    }
    return text;
}

int64_t RecordNumber(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return 0;
    // Checked before each step, so that no number wraps round to a small one.
    constexpr uint64_t kLimit = uint64_t(1) << 63;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        // Anything after the digits voids the whole number: "12 " gives 0, not 12.
        if (text[i] < u'0' || text[i] > u'9')
            return 0;
        const auto digit = static_cast<uint64_t>(text[i] - u'0');
        // Lets value grow to 2^63 = 9223372036854775808 and no further: after 922337203685477580 a
        // digit 8 passes, while 9 lowers the bound to 922337203685477579 and fails.
        if (value > (kLimit - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    // The magnitude 2^63 exists only as a negative number, so it becomes INT64_MIN with a minus
    // sign and 0 without.
    if (negative)
        return value == (uint64_t(1) << 63) ? INT64_MIN : -static_cast<int64_t>(value);
    return value == (uint64_t(1) << 63) ? 0 : static_cast<int64_t>(value);
}

std::u16string NumberText(uint64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string NumberText(int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::string FileNameData(std::u16string_view fileName)
{
    std::string out;
    out.reserve(fileName.size() * 2 + 2);
    for (const char16_t c : fileName) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    out.append(2, '\0');
    return out;
}

std::u16string FileNameFromData(std::string_view data)
{
    std::u16string text = RecordText(data);
    // Without a 0 unit the whole text is the name.
    if (const size_t nul = text.find(u'\0'); nul != std::u16string::npos)
        text.resize(nul);
    return text;
}

int WriteFrame(int fd, FrameKind kind, uint32_t id, std::string_view payload, int timeoutMs)
{
    // Refused before a byte is sent, so the connection stays in step.
    if (payload.size() > kMaxFramePayload)
        return -EMSGSIZE;
    const bool limited = timeoutMs >= 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    char header[kFrameHeaderSize];
    PutLE32(header, static_cast<uint32_t>(kind));
    PutLE32(header + 4, id);
    PutLE32(header + 8, static_cast<uint32_t>(payload.size()));
    if (const int rc = WriteBytes(fd, header, sizeof header, limited, deadline); rc < 0)
        return rc;
    return WriteBytes(fd, payload.data(), payload.size(), limited, deadline);
}

int ReadFrame(int fd, FrameHeader& header, std::string& payload, int timeoutMs, uint32_t maxPayload)
{
    const bool limited = timeoutMs >= 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    // Nothing is read until a frame has begun to arrive, so a time-out here
    // leaves the connection usable.
    if (const int rc = WaitReady(fd, POLLIN, Remaining(limited, deadline)); rc < 0)
        return rc;
    char raw[kFrameHeaderSize];
    int rc = ReadBytes(fd, raw, sizeof raw, limited, deadline);
    if (rc == 0) {
        header.kind = GetLE32(raw);
        header.id = GetLE32(raw + 4);
        header.length = GetLE32(raw + 8);
        // Checked before the resize, so a length from the wire cannot force an allocation above
        // maxPayload.
        if (header.length > maxPayload)
            return -EMSGSIZE;
        payload.resize(header.length);
        rc = ReadBytes(fd, payload.data(), payload.size(), limited, deadline);
    }
    // Bytes of the frame may already be consumed, so a time-out here must differ from the harmless
    // one above, after which the caller may simply read again.
    return rc == -ETIMEDOUT ? -EBADMSG : rc;
}

} // namespace kelvoro::taglib
