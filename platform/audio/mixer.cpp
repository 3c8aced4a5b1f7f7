/*
 * Mixes any number of decoding channels into one stream at the mixer's rate and channel count.
 * Each source has a FIFO: a pull first fills the FIFOs, mapping channels and resampling where
 * needed, then applies the envelopes and adds the frames up. The source lists are shared between
 * pulls and the public calls under the pull lock. While a pull walks the list, additions wait in a
 * second list and removals are only marked; Compact carries out both when the walk is over. The
 * public calls check handles and turn byte positions into frames before they reach the mixer.
 */
#include "platform/audio/mixer.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/mixer.h"
#include "platform/audio/detail/sample_convert.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvoro::audio {

// The mixer's state for one source. map is built from channel, not from the parameter c, which has
// been moved from by then, so channel must stay declared above map.
struct Mixer::Source {
    Source(std::shared_ptr<Channel> c, uint32_t f, int outChannels)
        : channel(std::move(c)), flags(f), map(channel->chans(), outChannels, (f & MIXER_CHAN_DOWNMIX) != 0)
    {
    }
    std::shared_ptr<Channel> channel;
    uint32_t flags = 0;
    ChannelMap map;                // the source's channels onto the mixer's
    bool removed = false;
    bool ended = false;
    SwrContext* swr = nullptr;     // null when the rates match
    std::vector<float> in;         // source frames as read
    std::vector<float> mapped;     // source frames at the mixer's channel count
    std::vector<float> fifo;       // mixer-rate frames waiting to be mixed
    // The valid part of fifo; the vector's size is only its capacity for the mixer, as it grows
    // and is not cut back.
    int64_t fifoFrames = 0;
    // Start delay, length limit, seeks and envelope (the playout calls at the end).
    int64_t delayFrames = 0;       // silence still to give before the source's audio
    int64_t lengthLeft = -1;       // frames of the source's audio still allowed, -1 = no limit
    int64_t fifoBefore = 0;        // FIFO frames before this pull's fill
    uint32_t seeksSeen = 0;        // the source's seek count the FIFO belongs to
    bool paused = false;           // paused during this pull
    std::vector<std::pair<int64_t, float>> envelope; // (frame, gain), ascending
    int64_t envelopePos = 0;       // frames of the source's audio mixed so far
    int64_t delayLeftInFifo = 0;   // delay frames in the FIFO not yet mixed

    ~Source()
    {
        if (swr)
            swr_free(&swr);
    }
};

namespace {

// Grows only, so once the buffers have reached the largest block, pulls stop allocating. Growing
// keeps the contents, which the FIFO relies on, but may move the storage: take pointers after this
// call, not before.
template <class T>
void Reserve(std::vector<T>& v, size_t n)
{
    if (v.size() < n)
        v.resize(n);
}

// Both sides use the same layout because the channels are mapped before resampling; only the rate
// changes here. Returns null on failure, and the caller owns the result.
SwrContext* MakeResampler(int chans, int inRate, int outRate)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, chans);
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, outRate, &layout, AV_SAMPLE_FMT_FLT,
                            inRate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
        swr = nullptr;
    }
    av_channel_layout_uninit(&layout);
    return swr;
}

} // namespace

Mixer::Mixer(int freq, int chans, uint32_t flags)
    : Channel(freq, chans, flags, CTYPE_STREAM_MIXER)
{
}

Mixer::~Mixer() = default;

// Builds the source's state, resampler included, before taking the lock, so a running pull is held
// up only for the insertion. A failed resampler leaves the lists untouched. A lengthFrames of -1
// means no limit, while 0 lets no audio through.
bool Mixer::AddSource(const std::shared_ptr<Channel>& source, uint32_t flags, int64_t delayFrames,
                      int64_t lengthFrames)
{
    auto s = std::make_unique<Source>(source, flags, chans());
    s->delayFrames = delayFrames;
    s->lengthLeft = lengthFrames;
    s->seeksSeen = source->seeks.load();
    source->mixerPaused.store((flags & MIXER_CHAN_PAUSE) != 0);
    if (source->freq() != freq()) {
        s->swr = MakeResampler(chans(), source->freq(), freq());
        if (!s->swr) {
            return Fail(AUDIO_ERROR_FREQ, false);
        }
    }
    std::lock_guard lock(pullMutex());
    // Inside a pull the list is being walked: the source joins at its end.
    (InsidePull() ? added_ : sources_).push_back(std::move(s));
    stalled_ = false;
    return true;
}

void Mixer::RemoveSource(Channel* source)
{
    std::lock_guard lock(pullMutex());
    // Entries are only marked here: erasing one during a pull would destroy the Source that Fill
    // or Read is still working on. Both lists are searched because the source may have been added
    // during this same pull.
    for (auto* list : {&sources_, &added_}) {
        for (auto& s : *list) {
            if (s->channel.get() == source && !s->removed) {
                s->removed = true;
                removedPending_ = true;
            }
        }
    }
    if (!InsidePull())
        Compact();
}

// Call with the pull lock held and no walk over sources_ in progress. Removed entries are dropped
// before added_ is moved over, so a source added and removed within one pull never joins the mix.
// Dropping an entry also gives up its reference to the channel.
void Mixer::Compact()
{
    if (removedPending_) {
        for (auto* list : {&sources_, &added_})
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [](const std::unique_ptr<Source>& s) { return s->removed; }),
                        list->end());
        removedPending_ = false;
    }
    for (auto& s : added_)
        sources_.push_back(std::move(s));
    added_.clear();
}

std::vector<Handle> Mixer::SourceHandles()
{
    std::lock_guard lock(pullMutex());
    std::vector<Handle> out;
    for (auto* list : {&sources_, &added_})
        for (auto& s : *list)
            if (!s->removed)
                out.push_back(s->channel->handle());
    return out;
}

// Brings the source's FIFO up to the wanted frames, or as near as the source can. PrepareSource
// must come first, since it handles seeks and notes where the source's own audio begins, and
// LimitSource last, since it counts what was added after that mark. The result tells whether the
// source gave any frames.
bool Mixer::Fill(Source& s, int64_t frames)
{
    PrepareSource(s, frames);
    const int outCh = chans();
    const int inCh = s.channel->chans();
    bool pulled = false;
    while (s.fifoFrames < frames && !s.ended) {
        const int64_t missing = frames - s.fifoFrames;
        int64_t want = missing;
        if (s.swr) {
            // Converts the missing frames to the source's rate with a margin: 480 missing at 48000
            // Hz from a 44100 Hz source ask for 441 + 16 = 457. For 10 missing, 9 + 16 = 25 is
            // raised to 64. Surplus stays in the FIFO for the next pull, and a shortfall costs
            // another turn of the loop.
            want = static_cast<int64_t>(static_cast<double>(missing) * s.channel->freq() / freq()) + 16;
            want = std::max<int64_t>(want, 64);
        }
        // A source already in the mixer's layout and rate is pulled straight
        // into its FIFO.
        const bool direct = !s.swr && s.map.Identity();
        float* into = nullptr;
        if (direct) {
            Reserve(s.fifo, static_cast<size_t>(s.fifoFrames + want) * outCh);
            into = s.fifo.data() + s.fifoFrames * outCh;
        } else {
            Reserve(s.in, static_cast<size_t>(want) * inCh);
            into = s.in.data();
        }
        const int64_t got = s.channel->PullFloat(into, want);
        if (got < 0) {
            s.ended = true;
            if (s.swr) {
                // Hand out what the resampler still holds.
                const int pending = swr_get_out_samples(s.swr, 0);
                // pending is an upper bound, so the FIFO grows by n, the frames really written.
                // Null input tells the resampler to flush; without this the last moments of a
                // resampled source would be lost. The break below still leads to LimitSource, so
                // this tail counts towards the length limit too.
                if (pending > 0) {
                    Reserve(s.fifo, static_cast<size_t>(s.fifoFrames + pending) * outCh);
                    uint8_t* outPtr = reinterpret_cast<uint8_t*>(s.fifo.data() + s.fifoFrames * outCh);
                    const int n = swr_convert(s.swr, &outPtr, pending, nullptr, 0);
                    if (n > 0)
                        s.fifoFrames += n;
                }
            }
            break;
        }
        // Nothing available now, but not the end: the FIFO stays short and the next pull tries
        // again. Going round once more could spin here for as long as the source has nothing.
        if (got == 0)
            break;
        pulled = true;
        // The frames in the mixer's layout: pulled there already, or mapped
        // into the FIFO, or (to be resampled) into the resampler's input.
        float* mapped = into;
        if (!direct) {
            if (s.swr) {
                Reserve(s.mapped, static_cast<size_t>(got) * outCh);
                mapped = s.mapped.data();
            } else {
                Reserve(s.fifo, static_cast<size_t>(s.fifoFrames + got) * outCh);
                mapped = s.fifo.data() + s.fifoFrames * outCh;
            }
            s.map.Apply(s.in.data(), mapped, got);
        }
        // Done once for each pulled block, before resampling. Frames waiting in the FIFO have been
        // through this already and must not go through it again.
        AttributeSlides::ApplyLevels(*s.channel, mapped, got, outCh);
        if (!s.swr) {
            s.fifoFrames += got;
        } else {
            // An upper bound that includes what the resampler still holds from earlier blocks, so
            // the output always fits and no input has to be left over.
            const int room = swr_get_out_samples(s.swr, static_cast<int>(got));
            Reserve(s.fifo, static_cast<size_t>(s.fifoFrames + room) * outCh);
            uint8_t* outPtr = reinterpret_cast<uint8_t*>(s.fifo.data() + s.fifoFrames * outCh);
            const uint8_t* inPtr = reinterpret_cast<const uint8_t*>(s.mapped.data());
            const int n = swr_convert(s.swr, &outPtr, room, &inPtr, static_cast<int>(got));
            if (n > 0)
                s.fifoFrames += n;
        }
    }
    LimitSource(s);
    return pulled;
}

// The first pass fills the FIFOs and settles how many frames go out, the second mixes them. With
// FIFOs of 300 and 480 frames and a pull of 480, 480 go out and the first source is followed by
// silence. If the first has MIXER_CHAN_LIMIT, 300 go out and the second keeps 180 for the next
// pull.
int64_t Mixer::Read(float* dst, int64_t frames)
{
    const int ch = chans();
    bool haveLimit = false;
    int64_t limitFrames = INT64_MAX;
    int64_t maxFrames = 0;
    bool anyLive = false;
    for (size_t i = 0; i < sources_.size(); ++i) {
        Source& s = *sources_[i];
        if (s.removed)
            continue;
        // Read once per pull and kept, so both passes agree. Otherwise a source resumed between
        // them would be mixed without having been filled.
        s.paused = s.channel->mixerPaused.load(std::memory_order_relaxed);
        if (s.paused) {
            anyLive = true; // waits to go on
            continue;
        }
        Fill(s, frames);
        if (s.flags & MIXER_CHAN_LIMIT) {
            haveLimit = true;
            limitFrames = std::min(limitFrames, s.fifoFrames);
        }
        maxFrames = std::max(maxFrames, s.fifoFrames);
        // An ended source still counts as live while its FIFO holds frames, so MIXER_END cannot
        // cut off its tail.
        if (!s.ended || s.fifoFrames > 0)
            anyLive = true;
    }
    int64_t out = haveLimit ? limitFrames : maxFrames;
    if ((flags() & MIXER_NONSTOP) && !haveLimit)
        out = frames;
    // A FIFO can hold more than was asked for, because resampling overshoots; dst has room for
    // frames only.
    out = std::min(out, frames);

    if (out > 0) {
        // The first source is copied and the rest added on top, so a
        // recording's single source costs one pass over the block.
        const size_t total = static_cast<size_t>(out) * ch;
        bool firstSource = true;
        for (auto& sp : sources_) {
            Source& s = *sp;
            if (s.removed || s.paused)
                continue;
            const int64_t take = std::min(s.fifoFrames, out);
            // Only the frames leaving now get their gain. Those that stay behind get theirs when
            // they are taken, so none is scaled twice.
            ApplyEnvelope(s, take);
            const size_t n = static_cast<size_t>(take) * ch;
            const float* src = s.fifo.data();
            if (firstSource) {
                // A source with nothing buffered yet has no storage at all.
                if (n > 0)
                    std::memcpy(dst, src, n * sizeof(float));
                // Clears the rest of the block even when the first source gave nothing, because
                // the later sources add onto what is there.
                std::memset(dst + n, 0, (total - n) * sizeof(float));
                firstSource = false;
            } else {
                for (size_t i = 0; i < n; ++i)
                    dst[i] += src[i];
            }
            s.fifoFrames -= take;
            if (s.fifoFrames > 0)
                std::memmove(s.fifo.data(), s.fifo.data() + n, static_cast<size_t>(s.fifoFrames) * ch * sizeof(float));
        }
        // No source was mixed, as when MIXER_NONSTOP runs with no sources or all of them paused,
        // so the block still has to be filled with silence.
        if (firstSource)
            std::memset(dst, 0, total * sizeof(float));
    }

    // Sources that ended and asked for it are freed once their audio is out.
    for (auto& sp : sources_) {
        Source& s = *sp;
        if (!s.removed && !s.paused && s.ended && s.fifoFrames == 0 && (s.flags & STREAM_AUTOFREE)) {
            s.removed = true;
            removedPending_ = true;
            const Handle h = s.channel->handle();
            // The channel is closed only if its handle was still in the table; otherwise it has
            // been freed elsewhere. The Source keeps its reference until Compact, so the channel
            // outlives these calls.
            if (HandleTable::Instance().Remove(h)) {
                s.channel->setMixer(nullptr);
                s.channel->Close();
            }
        }
    }
    Compact();

    stalled_ = out == 0;
    // The end needs all three: no output, MIXER_END set and no live source. A paused source or one
    // that is merely short of data gives 0 instead, and the mixer can go on later.
    if (out == 0 && (flags() & MIXER_END) && !anyLive)
        return -1;
    return out;
}

bool Mixer::IsStalled()
{
    std::lock_guard lock(pullMutex());
    return stalled_;
}

void Mixer::OnClose()
{
    // References are copied because Compact destroys the entries that hold them. The links to this
    // mixer are cleared only after the lock is released.
    std::vector<std::shared_ptr<Channel>> detached;
    {
        std::lock_guard lock(pullMutex());
        for (auto* list : {&sources_, &added_}) {
            for (auto& s : *list) {
                if (!s->removed) {
                    detached.push_back(s->channel);
                    s->removed = true;
                }
            }
        }
        removedPending_ = true;
        // Freed from inside its own pull (a DSP of a source, say): the list
        // is being walked and is emptied when that pull ends.
        if (!InsidePull())
            Compact();
    }
    // The sources live on as free channels.
    for (auto& c : detached)
        c->setMixer(nullptr);
}

// ---- public calls -------------------------------------------------------------

Handle MixerStreamCreate(int freq, int chans, uint32_t flags)
{
    if (!CheckStreamFormat(freq, chans))
        return 0;
    return RegisterChannel(std::make_shared<Mixer>(freq, chans, flags));
}

bool MixerStreamAddChannel(Handle mixerHandle, Handle channelHandle, uint32_t flags)
{
    return MixerStreamAddChannelEx(mixerHandle, channelHandle, flags, 0, 0);
}

bool MixerChannelRemove(Handle channelHandle)
{
    std::shared_ptr<Channel> source = HandleTable::Instance().Lookup<Channel>(channelHandle);
    if (!source)
        return false;
    std::shared_ptr<Mixer> mixer = source->mixer();
    if (!mixer) {
        return Fail(AUDIO_ERROR_HANDLE, false);
    }
    // Taken out of the list before the link is cleared. The other way round, another thread could
    // add the source to a second mixer while this one still pulls it.
    mixer->RemoveSource(source.get());
    source->setMixer(nullptr);
    SetLastError(AUDIO_OK);
    return true;
}

Handle MixerChannelGetMixer(Handle channelHandle)
{
    std::shared_ptr<Channel> source = HandleTable::Instance().Lookup<Channel>(channelHandle);
    if (!source)
        return 0;
    std::shared_ptr<Mixer> mixer = source->mixer();
    SetLastError(mixer ? AUDIO_OK : AUDIO_ERROR_HANDLE);
    return mixer ? mixer->handle() : 0;
}

} // namespace kelvoro::audio

// ---- start delays, length limits, pauses, seeks and envelopes ------------------

namespace kelvoro::audio {

void Mixer::PrepareSource(Source& s, int64_t frames)
{
    const uint32_t seeks = s.channel->seeks.load();
    // A seek drops the waiting frames, including delay silence already put in the FIFO, and lets
    // an ended source play again. The length still allowed and the envelope position are not
    // reset; they run on across the seek.
    if (s.seeksSeen != seeks) {
        // The source moved: what waits of its old place must not follow.
        s.seeksSeen = seeks;
        s.fifoFrames = 0;
        s.delayLeftInFifo = 0;
        s.ended = false;
        if (s.swr) {
            // Closing and initialising again empties the resampler but keeps its settings, so no
            // sound from before the seek leaks into the new place.
            swr_close(s.swr);
            swr_init(s.swr);
        }
    }
    if (s.delayFrames > 0 && s.fifoFrames < frames) {
        // The delay is paid out in pieces no larger than the pull needs. A delay of 1000 frames
        // with pulls of 480 gives 480, 480 and 40 frames of silence, and the source's audio
        // supplies the remaining 440 of the third pull.
        const int64_t pad = std::min(s.delayFrames, frames - s.fifoFrames);
        const size_t at = static_cast<size_t>(s.fifoFrames) * chans();
        Reserve(s.fifo, at + static_cast<size_t>(pad) * chans());
        std::fill(s.fifo.begin() + long(at), s.fifo.begin() + long(at + size_t(pad) * chans()), 0.0f);
        s.fifoFrames += pad;
        s.delayFrames -= pad;
        s.delayLeftInFifo += pad;
    }
    // What enters the FIFO from here on is the source's own audio.
    s.fifoBefore = s.delayFrames > 0 ? INT64_MAX : s.fifoFrames;
}

void Mixer::LimitSource(Source& s)
{
    // INT64_MAX marks a pull that did not use up the delay. The FIFO was then already full enough
    // without the source, so there is nothing to count.
    if (s.lengthLeft < 0 || s.fifoBefore == INT64_MAX)
        return;
    // With 100 frames allowed, 40 of silence before the fill and 480 after it, 440 were added. The
    // FIFO is cut by 340 to 140: the silence and exactly 100 frames of audio.
    const int64_t added = s.fifoFrames - s.fifoBefore;
    if (added > s.lengthLeft) {
        s.fifoFrames -= added - s.lengthLeft;
        s.lengthLeft = 0;
    } else {
        s.lengthLeft -= added;
    }
    // Reaching the limit counts as the source's end, so Fill stops pulling it and STREAM_AUTOFREE
    // and MIXER_END take effect once the FIFO is empty.
    if (s.lengthLeft == 0)
        s.ended = true;
}

void Mixer::ApplyEnvelope(Source& s, int64_t frames)
{
    // The start delay's silence is skipped: the envelope counts the source's audio.
    const auto& nodes = s.envelope;
    // The position is counted even without nodes, because an envelope set later is measured from
    // the source's start. Of 480 frames with 40 of delay left, 40 are skipped and the position
    // moves on by 440.
    if (nodes.empty()) {
        const int64_t skip = std::min(frames, s.delayLeftInFifo);
        s.delayLeftInFifo -= skip;
        s.envelopePos += frames - skip;
        return;
    }
    const int ch = chans();
    for (int64_t f = 0; f < frames; ++f) {
        if (s.delayLeftInFifo > 0) {
            --s.delayLeftInFifo;
            continue;
        }
        const int64_t pos = s.envelopePos++;
        float gain;
        // Outside the nodes the gain is held: the first node's value before it, the last node's
        // after it. This also guarantees the search below a node on each side of pos.
        if (pos <= nodes.front().first) {
            gain = nodes.front().second;
        } else if (pos >= nodes.back().first) {
            gain = nodes.back().second;
        } else {
            // Finds the first node beyond pos, so the distance to prev is never zero, and of
            // several nodes at one frame the last one counts, which makes a jump. Between (0, 1.0)
            // and (100, 0.0), pos 25 gives t = 0.25 and a gain of 0.75.
            auto next = std::upper_bound(nodes.begin(), nodes.end(), pos,
                                         [](int64_t p, const std::pair<int64_t, float>& n) { return p < n.first; });
            auto prev = next - 1;
            const double t = double(pos - prev->first) / double(next->first - prev->first);
            gain = float(prev->second + (next->second - prev->second) * t);
        }
        float* frame = s.fifo.data() + f * ch;
        for (int c = 0; c < ch; ++c)
            frame[c] *= gain;
    }
}

// Changes only the bits that are both in mask and in kChangeable, and returns the resulting flags;
// a mask of 0 therefore just reads them. The 64-bit result keeps -1, for a source not found here,
// apart from every possible flag value.
int64_t Mixer::SetSourceFlags(Channel* source, uint32_t flags, uint32_t mask)
{
    constexpr uint32_t kChangeable = MIXER_CHAN_PAUSE | STREAM_AUTOFREE | MIXER_CHAN_LIMIT | MIXER_CHAN_NORAMPIN;
    mask &= kChangeable;
    std::lock_guard lock(pullMutex());
    for (auto* list : {&sources_, &added_}) {
        for (auto& s : *list) {
            if (s->channel.get() != source || s->removed)
                continue;
            s->flags = (s->flags & ~mask) | (flags & mask);
            // Read looks at this copy and not at the flag, so the two must be changed together.
            source->mixerPaused.store((s->flags & MIXER_CHAN_PAUSE) != 0);
            return s->flags;
        }
    }
    return -1;
}

bool Mixer::SetSourceEnvelope(Channel* source, std::vector<std::pair<int64_t, float>> nodes)
{
    std::lock_guard lock(pullMutex());
    for (auto* list : {&sources_, &added_}) {
        for (auto& s : *list) {
            if (s->channel.get() != source || s->removed)
                continue;
            // Replaces the whole envelope; an empty list removes it and leaves the source at its
            // own level.
            s->envelope = std::move(nodes); // positions count from the source's start, not from now
            return true;
        }
    }
    return false;
}

bool MixerStreamAddChannelEx(Handle mixerHandle, Handle channelHandle, uint32_t flags, uint64_t start,
                             uint64_t length)
{
    std::shared_ptr<Mixer> mixer = HandleTable::Instance().Lookup<Mixer>(mixerHandle);
    if (!mixer)
        return false;
    std::shared_ptr<Channel> source = HandleTable::Instance().Lookup<Channel>(channelHandle);
    if (!source)
        return false;
    const uint64_t bpf = static_cast<uint64_t>(mixer->bytesPerFrame());
    // Bytes in the mixer's format become whole frames, rounded down: at 8 bytes per frame, 384000
    // bytes are 48000 frames. The cap keeps huge values positive as signed numbers and leaves room
    // to add to them.
    const int64_t delay = static_cast<int64_t>(std::min<uint64_t>(start / bpf, INT64_MAX / 2));
    // Zero is tested in bytes, before the division: a length of 4 at 8 bytes per frame becomes a
    // limit of 0 frames, not an unlimited source.
    const int64_t limit = length == 0 ? -1 : static_cast<int64_t>(std::min<uint64_t>(length / bpf, INT64_MAX / 2));
    if (!source->isDecode()) {
        return Fail(AUDIO_ERROR_DECODE, false);
    }
    if (source->mixer() || source->wrapped.load()) {
        return Fail(AUDIO_ERROR_ALREADY, false);
    }
    // Walks from the mixer up through the mixers it feeds. Finding the source there, or the mixer
    // itself, would close a circle in which a pull ends up pulling itself without end.
    for (std::shared_ptr<Channel> up = mixer; up; up = up->mixer()) {
        if (up == source) {
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        }
    }
    if (!mixer->AddSource(source, flags, delay, limit))
        return false;
    source->setMixer(mixer);
    SetLastError(AUDIO_OK);
    return true;
}

namespace {

// The mixer a source is in; null with AUDIO_ERROR_HANDLE when the handle is
// bad or names no mixer source.
std::shared_ptr<Mixer> MixerOfSource(Handle channelHandle, std::shared_ptr<Channel>* source)
{
    *source = HandleTable::Instance().Lookup<Channel>(channelHandle);
    std::shared_ptr<Mixer> mixer = *source ? (*source)->mixer() : nullptr;
    if (*source && !mixer)
        SetLastError(AUDIO_ERROR_HANDLE);
    return mixer;
}

} // namespace

int64_t MixerChannelFlags(Handle channelHandle, uint32_t flags, uint32_t mask)
{
    std::shared_ptr<Channel> source;
    std::shared_ptr<Mixer> mixer = MixerOfSource(channelHandle, &source);
    // Also -1 when the source left the mixer between the lookup and this call.
    const int64_t now = mixer ? mixer->SetSourceFlags(source.get(), flags, mask) : -1;
    if (now < 0) {
        return Fail(AUDIO_ERROR_HANDLE, -1);
    }
    SetLastError(AUDIO_OK);
    return now;
}

int MixerStreamGetChannels(Handle mixerHandle, Handle* channels, int count)
{
    std::shared_ptr<Mixer> mixer = HandleTable::Instance().Lookup<Mixer>(mixerHandle);
    if (!mixer)
        return -1;
    if (count < 0 || (count > 0 && !channels)) {
        return Fail(AUDIO_ERROR_ILLPARAM, -1);
    }
    // A copy taken under the mixer's lock, so the array is filled without holding it. The result
    // is the full number even if the array is smaller: with 5 sources and count 2, two handles are
    // written and 5 is returned. A count of 0 just asks for the number.
    const std::vector<Handle> all = mixer->SourceHandles();
    for (int i = 0; i < count && size_t(i) < all.size(); ++i)
        channels[i] = all[size_t(i)];
    SetLastError(AUDIO_OK);
    return static_cast<int>(all.size());
}

bool MixerChannelSetEnvelope(Handle channelHandle, uint32_t type, const MixerNode* nodes, uint32_t count)
{
    std::shared_ptr<Channel> source;
    std::shared_ptr<Mixer> mixer = MixerOfSource(channelHandle, &source);
    if (!mixer)
        return false;
    if (type != MIXER_ENV_VOL) {
        return Fail(AUDIO_ERROR_ILLTYPE, false);
    }
    std::vector<std::pair<int64_t, float>> list;
    const uint64_t bpf = static_cast<uint64_t>(mixer->bytesPerFrame());
    // Null nodes or a count of 0 leave the list empty, which removes the envelope.
    for (uint32_t i = 0; nodes && i < count; ++i) {
        const int64_t frame = static_cast<int64_t>(std::min<uint64_t>(nodes[i].pos / bpf, INT64_MAX / 2));
        // Equal frames are allowed and make a jump. Order is checked after the conversion, so at 8
        // bytes per frame positions 12 and 8 both become frame 1 and pass. A bad node returns
        // before anything is stored, so the old envelope stays.
        if (!std::isfinite(nodes[i].value) || nodes[i].value < 0.0f || (!list.empty() && frame < list.back().first)) {
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        }
        list.emplace_back(frame, nodes[i].value);
    }
    mixer->SetSourceEnvelope(source.get(), std::move(list));
    SetLastError(AUDIO_OK);
    return true;
}

} // namespace kelvoro::audio
