/*
 * Implements the effects as handle-table objects that a channel's DSP chain runs over its float
 * blocks in place. ChannelSetFX makes the effect, gives it a handle, attaches it to the channel
 * and adds Effect::Run as its DSP; ChannelRemoveFX undoes this. The parameter calls go through
 * WithFx, which takes the channel's pull lock so that Set, Get and Reset do not overlap Process.
 * An effect refers to its channel weakly, so parameter calls fail once the channel is gone.
 */
#include "platform/audio/effects.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/channel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kelvoro::audio {

namespace {

// Sizes the filter memory in PeakEq::Band. ChannelSetFX refuses channels with more, so indexing z1
// and z2 by channel stays in range.
constexpr int kMaxChannels = 32;

bool Within(float v, float lo, float hi) { return v >= lo && v <= hi; } // false for NaN

// The bits reach channels 0 to 30; later ones are selected by FX_CHANALL alone. Mask 2 gives 2 >>
// 1 = 1 for channel 1, so it picks just the second channel.
bool Selected(int mask, int channel) { return mask == FX_CHANALL || (channel < 31 && (mask >> channel) & 1); }

// An effect on one channel; parameters change only under the channel's pull
// lock, so processing sees one consistent set and allocates nothing.
class Effect : public AudioObject {
public:
    Effect(std::weak_ptr<Channel> channel, int freq, int chans) : channel_(std::move(channel)), freq_(freq), chans_(chans) {}
    // Pull thread, pull lock held.
    virtual void Process(float* buffer, int64_t frames) = 0;
    // Any thread, pull lock held.
    virtual bool Set(const void* params) = 0;
    virtual bool Get(void* params) const = 0;
    virtual void Reset() = 0;

    // Null once the channel is destroyed, so callers have to test the result.
    std::shared_ptr<Channel> channel() const { return channel_.lock(); }
    Handle dsp = 0;

    // The length is in bytes: 4096 bytes of stereo float are 4096 / 4 / 2 = 512 frames. user is
    // the raw pointer given to AddDsp, so the effect must outlive its DSP entry.
    static void Run(Handle, Handle, float* buffer, uint32_t length, void* user)
    {
        auto* fx = static_cast<Effect*>(user);
        fx->Process(buffer, length / 4 / fx->chans_);
    }

protected:
    std::weak_ptr<Channel> channel_;
    const int freq_;
    const int chans_;
};

// ---- peaking equaliser -------------------------------------------------------

class PeakEq final : public Effect {
public:
    PeakEq(std::weak_ptr<Channel> ch, int freq, int chans) : Effect(std::move(ch), freq, chans)
    {
        FxPeakEq first;
        // At a rate of 2000 Hz this gives 500 Hz; 1000 would sit exactly at half the rate, which
        // Set refuses.
        first.center = std::min(1000.0f, float(freq) / 4.0f);
        // From here on bands_ is never empty, which Set relies on when it copies bands_.front().
        bands_.push_back(Band{first});
        Design(bands_[0]);
    }

    void Process(float* buffer, int64_t frames) override
    {
        for (Band& b : bands_) {
            // At 0 dB Design gives A = 1, so the b and a coefficients match and the filter would
            // return its input.
            if (b.p.gain == 0.0f)
                continue; // unity
            for (int c = 0; c < chans_; ++c) {
                if (!Selected(b.p.channel, c))
                    continue;
                // Each channel has its own two state values, carried from block to block so the
                // filter runs on without a break. Working on local copies keeps the inner loop off
                // the arrays; they are stored back afterwards.
                double z1 = b.z1[size_t(c)], z2 = b.z2[size_t(c)];
                float* x = buffer + c;
                for (int64_t f = 0; f < frames; ++f, x += chans_) {
                    const double in = *x;
                    const double out = b.b0 * in + z1;
                    z1 = b.b1 * in - b.a1 * out + z2;
                    z2 = b.b2 * in - b.a2 * out;
                    *x = static_cast<float>(out);
                }
                b.z1[size_t(c)] = z1;
                b.z2[size_t(c)] = z2;
            }
        }
    }

    bool Set(const void* params) override
    {
        const auto& p = *static_cast<const FxPeakEq*>(params);
        const bool widthOk = p.q == 0.0f ? Within(p.bandwidth, 1e-3f, 10.0f) : Within(p.q, 0.1f, 100.0f);
        // Everything is checked before anything is stored, so a refused record leaves the bands as
        // they were. The centre tests are written negated so that NaN fails them too.
        if (p.band < 0 || p.band >= kPeakEqMaxBands || !widthOk || !(p.center > 0.0f) ||
            !(p.center < float(freq_) / 2.0f) || !Within(p.gain, -60.0f, 60.0f)) {
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        }
        // Fills any gap with flat bands: setting band 3 when just band 0 exists adds 1, 2 and 3.
        // The fillers need no Design because Process skips a gain of 0.
        while (bands_.size() <= size_t(p.band)) {
            FxPeakEq unity = bands_.front().p;
            unity.band = int(bands_.size());
            unity.gain = 0.0f;
            bands_.push_back(Band{unity});
        }
        // Taken after the loop, since growing bands_ can move its elements and leave an earlier
        // reference dangling.
        Band& b = bands_[size_t(p.band)];
        // Only the parameters and coefficients change; z1 and z2 stay, so a running filter
        // continues from its memory.
        b.p = p;
        Design(b);
        return true;
    }

    bool Get(void* params) const override
    {
        auto& p = *static_cast<FxPeakEq*>(params);
        if (p.band < 0 || size_t(p.band) >= bands_.size()) {
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        }
        p = bands_[size_t(p.band)].p;
        return true;
    }

    void Reset() override
    {
        for (Band& b : bands_) {
            b.z1.fill(0.0);
            b.z2.fill(0.0);
        }
    }

private:
    struct Band {
        FxPeakEq p;
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::array<double, kMaxChannels> z1{}, z2{};
    };

    // The peaking filter of the usual audio-EQ design: exactly `gain` dB at
    // the centre, unity far from it.
    void Design(Band& b) const
    {
        // Divides by 40, not 20, because A is the square root of the linear gain. For +12 dB, A is
        // about 2.0 and the gain at the centre is A * A, about 4.
        const double A = std::pow(10.0, double(b.p.gain) / 40.0);
        const double w0 = 2.0 * M_PI * double(b.p.center) / double(freq_);
        const double sn = std::sin(w0), cs = std::cos(w0);
        // The centre lies strictly between 0 and half the rate, so w0 is between 0 and pi and sn
        // is above 0, which the division by sn in the bandwidth form needs.
        const double alpha = b.p.q > 0.0f ? sn / (2.0 * double(b.p.q))
                                          : sn * std::sinh(std::log(2.0) / 2.0 * double(b.p.bandwidth) * w0 / sn);
        // Dividing all coefficients by a0 here spares Process that term for each sample.
        const double a0 = 1.0 + alpha / A;
        b.b0 = (1.0 + alpha * A) / a0;
        b.b1 = (-2.0 * cs) / a0;
        b.b2 = (1.0 - alpha * A) / a0;
        b.a1 = (-2.0 * cs) / a0;
        b.a2 = (1.0 - alpha / A) / a0;
    }

    std::vector<Band> bands_;
};

// ---- compressor ------------------------------------------------------------------

class Compressor final : public Effect {
public:
    Compressor(std::weak_ptr<Channel> ch, int freq, int chans) : Effect(std::move(ch), freq, chans) { Derive(); }

    // One gain is worked out per frame from the loudest selected channel and applied to all
    // selected ones, so the balance between them is kept.
    void Process(float* buffer, int64_t frames) override
    {
        const float makeup = float(makeup_);
        for (int64_t f = 0; f < frames; ++f) {
            float* frame = buffer + f * chans_;
            float peak = 0.0f;
            for (int c = 0; c < chans_; ++c)
                if (Selected(p_.channel, c))
                    peak = std::max(peak, std::fabs(frame[c]));
            // Peak held with the release decay.
            level_ = std::max(double(peak), level_ * holdDecay_);
            // The floor of 1e-9 stops at -180 dB, so silence never reaches the logarithm of 0.
            const double levelDb = 20.0 * std::log10(std::max(level_, 1e-9));
            const double over = levelDb - double(p_.threshold);
            // With threshold -15 and ratio 3, a level of -3 dB is 12 over, so 12 * (1 - 1/3) = 8
            // dB is taken off and the result is 4 dB above the threshold.
            const double wanted = over > 0.0 ? over * (1.0 - 1.0 / double(p_.ratio)) : 0.0;
            // The reduction follows a rise at the attack rate, a fall at the release rate.
            const double k = wanted > reduction_ ? attackCoef_ : releaseCoef_;
            reduction_ = wanted + (reduction_ - wanted) * k;
            const float g = float(std::pow(10.0, -reduction_ / 20.0)) * makeup;
            for (int c = 0; c < chans_; ++c)
                if (Selected(p_.channel, c))
                    frame[c] *= g;
        }
    }

    bool Set(const void* params) override
    {
        const auto& p = *static_cast<const FxCompressor2*>(params);
        if (!Within(p.gain, -60.0f, 60.0f) || !Within(p.threshold, -60.0f, 0.0f) || !Within(p.ratio, 1.0f, 100.0f) ||
            !Within(p.attack, 0.01f, 1000.0f) || !Within(p.release, 0.01f, 5000.0f)) {
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        }
        // The held level and the current reduction are kept, so the gain moves to the new settings
        // at the attack or release rate; only the makeup gain jumps.
        p_ = p;
        Derive();
        return true;
    }

    bool Get(void* params) const override
    {
        *static_cast<FxCompressor2*>(params) = p_;
        return true;
    }

    void Reset() override
    {
        level_ = 0.0;
        reduction_ = 0.0;
    }

private:
    void Derive()
    {
        // The share of the remaining distance kept per frame. An attack of 20 ms at 48000 Hz spans
        // 960 frames, giving exp(-1/960); after 960 frames about 37% of the distance is left.
        attackCoef_ = std::exp(-1000.0 / (double(p_.attack) * freq_));
        releaseCoef_ = std::exp(-1000.0 / (double(p_.release) * freq_));
        holdDecay_ = releaseCoef_;
        makeup_ = std::pow(10.0, double(p_.gain) / 20.0);
    }

    FxCompressor2 p_;
    double attackCoef_ = 0, releaseCoef_ = 0, holdDecay_ = 0, makeup_ = 1;
    double level_ = 0.0;     // held peak
    double reduction_ = 0.0; // dB
};

std::shared_ptr<Effect> FindFx(Handle fx) { return HandleTable::Instance().Lookup<Effect>(fx); }

} // namespace

Handle ChannelSetFX(Handle handle, uint32_t type, int priority)
{
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(handle);
    if (!ch)
        return 0;
    if (ch->chans() > kMaxChannels) {
        return Fail(AUDIO_ERROR_FORMAT, 0);
    }
    std::shared_ptr<Effect> fx;
    if (type == FX_BFX_PEAKEQ)
        fx = std::make_shared<PeakEq>(ch, ch->freq(), ch->chans());
    else if (type == FX_BFX_COMPRESSOR2)
        fx = std::make_shared<Compressor>(ch, ch->freq(), ch->chans());
    if (!fx) {
        return Fail(AUDIO_ERROR_ILLTYPE, 0);
    }
    // The handle comes first because this step can fail while the channel is still untouched.
    const Handle h = HandleTable::Instance().Add(fx);
    if (h == 0)
        return 0;
    // The DSP entry has only a raw pointer to the effect, so the attachment is made before it and
    // undone after it in ChannelRemoveFX.
    ch->Attach(fx);
    fx->dsp = ch->AddDsp(&Effect::Run, fx.get(), priority);
    SetLastError(AUDIO_OK);
    return h;
}

bool ChannelRemoveFX(Handle handle, Handle fxHandle)
{
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(handle);
    if (!ch)
        return false;
    std::shared_ptr<Effect> fx = FindFx(fxHandle);
    if (!fx)
        return false;
    // Also catches an effect whose channel is gone, since null never equals ch.
    if (fx->channel() != ch) {
        FailHandle();
        return false;
    }
    ch->RemoveDsp(fx->dsp); // waits for a pull in progress
    // The local fx keeps the object alive through the remaining steps.
    HandleTable::Instance().Remove(fxHandle);
    ch->Detach(fx.get());
    SetLastError(AUDIO_OK);
    return true;
}

namespace {

// Runs f on an effect with its channel's pull lock held.
template <class F>
bool WithFx(Handle fxHandle, F f)
{
    std::shared_ptr<Effect> fx = FindFx(fxHandle);
    if (!fx)
        return false;
    // This strong reference keeps the channel, and with it the mutex, alive; the lock is declared
    // later and so is released first.
    std::shared_ptr<Channel> ch = fx->channel();
    if (!ch) {
        FailHandle();
        return false;
    }
    std::lock_guard lock(ch->pullMutex());
    if (!f(*fx))
        return false;
    SetLastError(AUDIO_OK);
    return true;
}

} // namespace

bool FXSetParameters(Handle fx, const void* params)
{
    // Still goes through WithFx, so a handle that finds no effect is refused before the null
    // pointer is looked at.
    if (!params)
        return WithFx(fx, [](Effect&) { return Fail(AUDIO_ERROR_ILLPARAM, false); });
    return WithFx(fx, [&](Effect& e) { return e.Set(params); });
}

bool FXGetParameters(Handle fx, void* params)
{
    if (!params)
        return WithFx(fx, [](Effect&) { return Fail(AUDIO_ERROR_ILLPARAM, false); });
    return WithFx(fx, [&](Effect& e) { return e.Get(params); });
}

bool FXReset(Handle fx)
{
    // Leaves the parameters and coefficients alone.
    return WithFx(fx, [](Effect& e) {
        e.Reset();
        return true;
    });
}

} // namespace kelvoro::audio
