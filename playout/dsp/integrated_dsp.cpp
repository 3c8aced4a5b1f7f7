/*
 * Turns the text lines of a chain entry into effects on a channel: SetDSP adds or removes the
 * effect and UpdateDSP parses Params and applies them. For the equaliser and the compressor
 * SetDSP(true) must come first, while the gain stores its level at any time and its callback picks
 * it up. Effects refer to the entry, and the equaliser to the settings as well, without owning
 * them, so both must outlive the effect.
 */
#include "playout/dsp/integrated_dsp.h"

#include "core/settings/shared/settings_base.h"
#include "platform/audio/channel.h"
#include "platform/audio/effects.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kelvoro {

namespace {

constexpr int kChainPriority = 49;

// A decimal number with "." whatever the locale; anything else is 0.
double ParseDecimal(const QString& line)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(line.trimmed(), &ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

int ParseWholeDb(const QString& line)
{
    bool ok = false;
    // Whole numbers only: "3" gives 3, while "3.5" fails to parse and gives 0.
    const int v = line.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// DSP: multiplies every float sample by the level's factor.
void GainProc(audio::Handle, audio::Handle, float* buffer, uint32_t length, void* user)
{
    if (!user)
        return;
    // The limit is applied here and not when the level is stored, so any stored value is usable. 0
    // dB gives a factor of exactly 1 and the samples stay untouched; -60 dB gives 0.001.
    const double level = std::clamp(static_cast<TGainData*>(user)->Level.load(std::memory_order_relaxed), -60.0, 50.0);
    const double factor = std::pow(10.0, level / 20.0);
    if (factor == 1.0)
        return;
    // length counts bytes, four to a float.
    const uint32_t count = length / 4;
    for (uint32_t i = 0; i < count; ++i)
        buffer[i] = float(double(buffer[i]) * factor);
}

} // namespace

// ---- equaliser ---------------------------------------------------------------

TIntegratedDSPEq::TIntegratedDSPEq(TDSPItemC& inD, audio::Handle inChan, const TSystemIniBase& settings)
    : TIntegratedDSP(inD, inChan), settings_(settings)
{
}

// Each derived destructor has to make this call itself: once the base destructor runs, SetDSP is
// pure virtual again.
TIntegratedDSPEq::~TIntegratedDSPEq() { SetDSP(false); }

void TIntegratedDSPEq::SetDSP(bool A)
{
    // Unlike the other two effects, the equaliser is rebuilt even when it is on, so SetDSP(true)
    // takes up changed band settings. All gains are 0 dB again until UpdateDSP runs.
    if (HFX != 0)
        audio::ChannelRemoveFX(Chan, HFX);
    HFX = 0;
    bandSet_.clear();
    if (!A)
        return;
    HFX = audio::ChannelSetFX(Chan, audio::FX_BFX_PEAKEQ, kChainPriority);
    if (HFX == 0)
        return;
    audio::ChannelInfo info;
    // If the channel cannot be queried the limit is 0 and no band passes the test below. At 44100
    // Hz it is 22050, so a band centred on 22050 Hz is left out.
    const double nyquist = audio::ChannelGetInfo(Chan, &info) ? info.freq / 2.0 : 0.0;
    // BandsNum 10 with 8 entries in EQBands gives at most 8 bands; a negative BandsNum gives none.
    const int bands = std::clamp(settings_.BandsNum, 0, std::min(settings_.EQBands.Count(), audio::kPeakEqMaxBands));
    bandSet_.assign(size_t(bands), false);
    for (int i = 0; i < bands; ++i) {
        const double center = settings_.EQBands[i].CenterFreq;
        if (!(center > 0.0 && center < nyquist))
            continue;
        audio::FxPeakEq band;
        band.band = i;
        band.bandwidth = settings_.Bandwidth;
        band.q = 0.0f;
        band.center = float(center);
        band.gain = 0.0f;
        band.channel = audio::FX_CHANALL;
        // Remembers whether the layer accepted the band, because UpdateDSP touches accepted bands
        // only.
        bandSet_[size_t(i)] = audio::FXSetParameters(HFX, &band);
    }
}

void TIntegratedDSPEq::UpdateDSP()
{
    if (HFX == 0 || FD.Params.size() != settings_.BandsNum)
        return;
    for (int i = 0; i < int(bandSet_.size()); ++i) {
        if (!bandSet_[size_t(i)])
            continue;
        audio::FxPeakEq band;
        band.band = i;
        // The band is read back first so that its centre and width survive; only the gain changes
        // before it is written again.
        if (!audio::FXGetParameters(HFX, &band))
            continue;
        band.gain = float(ParseWholeDb(FD.Params.at(i)));
        audio::FXSetParameters(HFX, &band);
    }
}

// ---- compressor --------------------------------------------------------------

TIntegratedDSPCompressor::~TIntegratedDSPCompressor() { SetDSP(false); }

void TIntegratedDSPCompressor::SetDSP(bool A)
{
    if (A) {
        // An effect that is on already is kept, together with its current parameters.
        if (HFX == 0)
            HFX = audio::ChannelSetFX(Chan, audio::FX_BFX_COMPRESSOR2, kChainPriority);
        return;
    }
    if (HFX != 0)
        audio::ChannelRemoveFX(Chan, HFX);
    HFX = 0;
}

void TIntegratedDSPCompressor::UpdateDSP()
{
    if (HFX == 0 || FD.Params.size() != 5)
        return;
    audio::FxCompressor2 p;
    p.gain = float(ParseDecimal(FD.Params.at(0)));
    p.threshold = float(ParseDecimal(FD.Params.at(1)));
    p.ratio = float(ParseDecimal(FD.Params.at(2)));
    p.attack = float(ParseDecimal(FD.Params.at(3)));
    p.release = float(ParseDecimal(FD.Params.at(4)));
    p.channel = audio::FX_CHANALL;
    // Values out of the compressor's limits are refused: it keeps what it had.
    audio::FXSetParameters(HFX, &p);
}

// ---- gain --------------------------------------------------------------------

TIntegratedDSPGain::TIntegratedDSPGain(TDSPItemC& inD, audio::Handle inChan)
    : TIntegratedDSP(inD, inChan), FData(std::make_unique<TGainData>())
{
}

TIntegratedDSPGain::~TIntegratedDSPGain() { SetDSP(false); }

void TIntegratedDSPGain::SetDSP(bool A)
{
    if (A) {
        // The callback gets the address of FData, which stays the same for the object's whole
        // life, so level changes need no restart of the DSP.
        if (HFX == 0)
            HFX = audio::ChannelSetDSP(Chan, &GainProc, FData.get(), kChainPriority);
        return;
    }
    // Returns once the DSP can no longer run, so FData may go after it.
    if (HFX != 0)
        audio::ChannelRemoveDSP(Chan, HFX);
    HFX = 0;
}

void TIntegratedDSPGain::UpdateDSP()
{
    // Relaxed order is enough because the level is a single value and no other data depends on it.
    if (FD.Params.size() == 1)
        FData->Level.store(ParseDecimal(FD.Params.at(0)), std::memory_order_relaxed);
}

std::unique_ptr<TIntegratedDSP> CreateIntegratedDSP(TDSPItemC& entry, audio::Handle chan,
                                                    const TSystemIniBase& settings)
{
    switch (entry.IntDSPKind) {
    case dspEqualizer:
        return std::make_unique<TIntegratedDSPEq>(entry, chan, settings);
    case dspCompressor:
        return std::make_unique<TIntegratedDSPCompressor>(entry, chan);
    case dspGain:
        return std::make_unique<TIntegratedDSPGain>(entry, chan);
    }
    return nullptr;
}

} // namespace kelvoro
