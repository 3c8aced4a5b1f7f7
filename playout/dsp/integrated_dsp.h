#pragma once
// TIntegratedDSP and its three kinds: the built-in equaliser, compressor
// and gain of a DSP chain, each applying one chain entry's Params to one
// channel at priority 49.
//
// - TIntegratedDSPEq: the layer's peaking equaliser with BandsNum bands at
//   the centre frequencies of EQBands, Bandwidth octaves wide; Params hold
//   the band gains in whole dB (BandsNum lines).
// - TIntegratedDSPCompressor: the layer's compressor; Params hold output
//   gain dB, threshold dB, ratio, attack ms and release ms (5 lines).
// - TIntegratedDSPGain: a gain of its own; Params hold the gain in dB
//   (1 line), limited to -60 .. +50 dB.
// Other line counts leave the effect as it was set up. An effect takes
// itself off its channel when it is destroyed. Main thread (the DSPs
// themselves run on the channel's pull thread).
#include "core/settings/shared/dsp_items.h"
#include "platform/audio/handles.h"

#include <atomic>
#include <memory>
#include <vector>

namespace kelvoro {

class TSystemIniBase;

class TIntegratedDSP : public DSPEffectBase {
public:
    TIntegratedDSP(TDSPItemC& inD, audio::Handle inChan) : FD(inD), Chan(inChan) {}
    // Puts the effect on the channel (true) or takes it off (false).
    virtual void SetDSP(bool A) = 0;
    // Applies the entry's Params.
    virtual void UpdateDSP() = 0;

    audio::Handle HFX = 0;  // the effect or DSP on the channel, 0 while none

protected:
    TDSPItemC& FD;
    audio::Handle Chan;
};

class TIntegratedDSPEq final : public TIntegratedDSP {
public:
    // settings: BandsNum, Bandwidth and EQBands (borrowed, read at SetDSP).
    TIntegratedDSPEq(TDSPItemC& inD, audio::Handle inChan, const TSystemIniBase& settings);
    ~TIntegratedDSPEq() override;
    // Bands past the end of EQBands, and bands at or above half the
    // channel's sample rate, are left out; their lines are ignored.
    void SetDSP(bool A) override;
    void UpdateDSP() override;

private:
    const TSystemIniBase& settings_;
    std::vector<bool> bandSet_;  // which band numbers run on the channel
};

class TIntegratedDSPCompressor final : public TIntegratedDSP {
public:
    using TIntegratedDSP::TIntegratedDSP;
    ~TIntegratedDSPCompressor() override;
    void SetDSP(bool A) override;
    void UpdateDSP() override;
};

struct TGainData {
    std::atomic<double> Level{0.0};  // dB; read by the DSP without a lock
};

class TIntegratedDSPGain final : public TIntegratedDSP {
public:
    TIntegratedDSPGain(TDSPItemC& inD, audio::Handle inChan);
    ~TIntegratedDSPGain() override;
    void SetDSP(bool A) override;
    void UpdateDSP() override;

private:
    std::unique_ptr<TGainData> FData;
};

// The built-in effect for an entry's IntDSPKind (null for an unknown kind).
std::unique_ptr<TIntegratedDSP> CreateIntegratedDSP(TDSPItemC& entry, audio::Handle chan,
                                                    const TSystemIniBase& settings);

} // namespace kelvoro
