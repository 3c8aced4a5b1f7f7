#pragma once
// The wire format between the program and the tag helper program.
//
// The two speak over one connected stream socket: the program creates a
// socket pair and hands one end to the helper as a descriptor (its number is
// the argument of "--info"); nothing else can reach it. Every message is a
// frame: a 12-byte header (kind, request id, payload length; little-endian
// 32-bit values) and the payload.
//
//   helper  → program  Announce  once, when the helper is ready
//   program → helper   Ping      the helper answers Pong with an Int32 1 while healthy
//   program → helper   Request   Int32 request code, then the request's data
//   helper  → program  Accept    Int32 result for the request with that id (0 = accepted)
//   helper  → program  Reply     the reply's record sequence for the request with that id
//
// Pongs, Accepts and Replies carry the id of the Ping or Request they answer,
// so an answer that comes too late is told apart from the next one.
//
// Request data: for the codes 1, 9 and 4 the file name as UTF-16LE units and
// one 0 unit; for the code 2 a record sequence. A record sequence is records
// one after the other, each an Int32 byte count and that many bytes; a text
// record holds UTF-16LE units without a terminator, numbers travel as
// decimal text.
//
//   code 1  read tags                 reply: 16 records (15 texts, then the picture's bytes)
//   code 9  read tags with picture    reply: as code 1
//   code 2  write tags (12 texts)     reply: 1 record when written, none when not
//   code 4  read audio properties     reply: 4 texts (length, bitrate, sample rate, channels)
//
// No Qt here: the helper program links only this and the tag library.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::taglib {

enum class FrameKind : uint32_t {
    Announce = 0xE0,
    Ping = 0x6A,
    Pong = 0x6B,
    Request = 0x4A,
    Accept = 0x4B,
    Reply = 0x4C,
};

struct FrameHeader {
    uint32_t kind = 0;
    uint32_t id = 0;
    uint32_t length = 0;
};

inline constexpr size_t kFrameHeaderSize = 12;
// The largest payload either side accepts (a reply with a big picture fits).
inline constexpr uint32_t kMaxFramePayload = 64u << 20;

// Request codes.
inline constexpr int32_t kRequestReadTag = 1;
inline constexpr int32_t kRequestPictureBit = 8;
inline constexpr int32_t kRequestWriteTag = 2;
inline constexpr int32_t kRequestReadProperties = 4;

// Record counts of the replies and of the write request.
inline constexpr size_t kReadTagRecords = 16;
inline constexpr size_t kWriteTagRecords = 12;
inline constexpr size_t kReadPropertiesRecords = 4;

void AppendInt32(std::string& out, int32_t value);
// Reads an Int32 at offset; false when fewer than 4 bytes are left.
bool ReadInt32(std::string_view data, size_t offset, int32_t& value);

void AppendRecord(std::string& out, std::string_view bytes);
void AppendTextRecord(std::string& out, std::u16string_view text);
// Splits a record sequence. False when a byte count is negative, runs past
// the end, or the sequence ends inside a byte count.
bool SplitRecords(std::string_view data, std::vector<std::string_view>& records);
// The UTF-16LE units of a text record (an odd last byte is dropped).
std::u16string RecordText(std::string_view record);
// Decimal text as a number; 0 when the text is not an integer that fits
// (however many digits it has).
int64_t RecordNumber(std::u16string_view text);
// The decimal text of a number.
std::u16string NumberText(int64_t value);
std::u16string NumberText(uint64_t value);

// The zero-terminated UTF-16LE bytes of a file name.
std::string FileNameData(std::u16string_view fileName);
// The file name in such data (up to its first 0 unit).
std::u16string FileNameFromData(std::string_view data);

// Writes one frame within timeoutMs (negative: no limit). Returns 0,
// -ETIMEDOUT, -EMSGSIZE for a payload above the limit, or another negative
// errno (-EPIPE once the other end is gone).
int WriteFrame(int fd, FrameKind kind, uint32_t id, std::string_view payload, int timeoutMs);
// Reads one whole frame within timeoutMs (negative: no limit). Returns 0;
// -ETIMEDOUT when no frame began to arrive (the connection stays usable);
// -EBADMSG when the time ran out inside a frame, -EMSGSIZE for a payload
// above maxPayload, -EPIPE when the other end closed, or another negative
// errno: after these the connection is out of step and must be dropped.
int ReadFrame(int fd, FrameHeader& header, std::string& payload, int timeoutMs,
              uint32_t maxPayload = kMaxFramePayload);

} // namespace kelvoro::taglib
