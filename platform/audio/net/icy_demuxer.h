#pragma once
// IcyDemuxer: takes the metadata blocks out of an ICY stream.
//
// A server that was asked for metadata ("Icy-MetaData: 1") and answered with
// "icy-metaint: N" sends N audio bytes, then one length byte L, then L × 16
// bytes of metadata text (padded with NULs), then N audio bytes again, and so
// on. A block is therefore never longer than 255 × 16 bytes, whatever the
// server claims; the demuxer keeps at most that much.
//
// A block that is not text padded with NULs means the server's count and
// ours no longer agree (a lying length byte, a miscounting server): from
// there on audio would be taken for metadata and metadata for audio, so the
// demuxer stops and says so.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvoro::audio::net {

class IcyDemuxer {
public:
    // metaint 0: the stream carries no metadata; every byte is audio.
    explicit IcyDemuxer(uint32_t metaint);

    struct Sink {
        virtual void Audio(const uint8_t* data, size_t length) = 0;
        // The text of a complete metadata block (up to its first NUL), when
        // it is not empty.
        virtual void Metadata(const std::string& text) = 0;

    protected:
        ~Sink() = default;
    };

    // Splits one chunk of the reply body. False once the framing is lost
    // (this chunk's rest and every later chunk are dropped).
    bool Feed(const uint8_t* data, size_t length, Sink& sink);
    bool Damaged() const { return damaged_; }

    // The value of an "icy-metaint" header: a decimal number from 1 to
    // 2^31 - 1; anything else gives 0 (no metadata).
    static uint32_t ParseMetaint(const std::string& value);

    static constexpr size_t kMaxBlock = 255 * 16;

private:
    bool FinishBlock(Sink& sink);

    const uint32_t metaint_;
    uint32_t audioLeft_;     // audio bytes until the next length byte
    size_t metaLeft_ = 0;    // metadata bytes still to come in this block
    bool inMeta_ = false;
    bool damaged_ = false;
    std::string block_;
};

} // namespace kelvoro::audio::net
