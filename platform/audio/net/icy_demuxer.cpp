/*
 * Splits the incoming bytes between audio and metadata by moving through three states: a run of
 * audio, a length byte, a block of text. The counters are kept between calls to Feed, so a chunk
 * may break off anywhere, even inside a block. Audio goes to the sink straight from the caller's
 * buffer, while text is gathered in block_ until FinishBlock can check it whole. When that check
 * fails, damaged_ is set and stays set.
 */
#include "platform/audio/net/icy_demuxer.h"

#include <algorithm>
#include <cstring>

namespace kelvoro::audio::net {

IcyDemuxer::IcyDemuxer(uint32_t metaint) : metaint_(metaint), audioLeft_(metaint)
{
    block_.reserve(kMaxBlock);
}

uint32_t IcyDemuxer::ParseMetaint(const std::string& value)
{
    size_t b = 0, e = value.size();
    while (b < e && (value[b] == ' ' || value[b] == '\t'))
        ++b;
    while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t' || value[e - 1] == '\r' || value[e - 1] == '\n'))
        --e;
    if (b == e)
        return 0;
    uint64_t n = 0;
    for (size_t i = b; i < e; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return 0;
        n = n * 10 + static_cast<uint64_t>(value[i] - '0');
        // Tested after each digit, so n is below 2^31 before the next multiplication and cannot
        // overflow 64 bits, however long the header is.
        if (n > 0x7FFFFFFF)
            return 0;
    }
    return static_cast<uint32_t>(n);
}

bool IcyDemuxer::FinishBlock(Sink& sink)
{
    inMeta_ = false;
    audioLeft_ = metaint_;
    size_t end = block_.find('\0');
    if (end == std::string::npos)
        end = block_.size();
    for (size_t i = end; i < block_.size(); ++i)
        if (block_[i] != '\0')
            return false; // audio bytes after the text: the length byte lied
    for (size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(block_[i]);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            return false; // not text: we are reading audio as metadata
    }
    if (end > 0)
        sink.Metadata(block_.substr(0, end));
    return true;
}

bool IcyDemuxer::Feed(const uint8_t* data, size_t length, Sink& sink)
{
    if (damaged_)
        return false;
    if (metaint_ == 0) {
        if (length > 0)
            sink.Audio(data, length);
        return true;
    }
    size_t pos = 0;
    while (pos < length) {
        if (inMeta_) {
            const size_t n = std::min(metaLeft_, length - pos);
            block_.append(reinterpret_cast<const char*>(data + pos), n);
            pos += n;
            metaLeft_ -= n;
            if (metaLeft_ == 0 && !FinishBlock(sink)) {
                damaged_ = true;
                return false;
            }
        } else if (audioLeft_ > 0) {
            const size_t n = std::min<size_t>(audioLeft_, length - pos);
            // A run may be passed on in pieces: with 100 bytes left and a 40-byte chunk, the sink
            // gets 40 and 60 remain.
            sink.Audio(data + pos, n);
            pos += n;
            audioLeft_ -= static_cast<uint32_t>(n);
        } else {
            // The length byte.
            metaLeft_ = static_cast<size_t>(data[pos++]) * 16;
            // A length byte of 3 announces 48 bytes; 0 means no block, and the next audio run
            // starts at once.
            block_.clear();
            if (metaLeft_ == 0)
                audioLeft_ = metaint_;
            else
                inMeta_ = true;
        }
    }
    return true;
}

} // namespace kelvoro::audio::net
