#pragma once
// TDSPItemC and TDSPItemsC: the entries of a DSP chain (an external plug-in
// or one of the built-in equaliser, compressor and gain effects) and their
// list, as player.ini keeps them (DSPList and MicDSPList). Starting and
// stopping the effects, and moving a plug-in's parameters between it and
// Params, is the playout engine's (playout/dsp); an entry carries the
// handles of a running one. Main thread.
//
// Parameter lines (Params), one value a line, decimal numbers always with
// "." whatever the locale: a VST plug-in's parameters in order; the
// equaliser's band gains in whole dB; the compressor's output gain,
// threshold, ratio, attack and release; the gain effect's gain in dB. Any
// other line count counts as no stored parameters.
#include "core/persist/object_text.h"
#include "core/settings/shared/item_collection.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace kelvoro {

enum TDSPType { dspPlugin, dspIntegrated };
enum TPluginType { ptDSP, ptGEN, ptVST };
enum TPluginState { psOff, psActive };
enum TIntDSPKind { dspEqualizer, dspCompressor, dspGain };

// A built-in effect while it runs on a channel; the playout engine's effect
// classes derive from it.
class DSPEffectBase {
public:
    virtual ~DSPEffectBase() = default;
};

class TDSPItemC : public TPersistentObject {
public:
    TDSPItemC() = default;
    ~TDSPItemC() override;
    const TPropertyTable& PropertyTable() const override;

    // Copies T, DispName, PluginPath, PluginType, IntDSPKind and H; dest
    // keeps its Params, State, PresetName, window and running effect.
    void AssignTo(TDSPItemC& dest) const;

    TDSPType T = dspPlugin;
    QStringList Params;
    QString DispName;
    QString PluginPath;
    TPluginType PluginType = ptDSP;
    TPluginState State = psOff;
    TIntDSPKind IntDSPKind = dspEqualizer;
    QString PresetName;  // stored and copied, not interpreted

    // Not stored.
    QPointer<QObject> Frm;                  // the parameter window while one is open (owned)
    std::uint64_t H = 0;                    // the running plug-in's handle, 0 when none
    std::unique_ptr<DSPEffectBase> IntDsp;  // the running built-in effect
};
using TDSPItemsC = TItemCollection<TDSPItemC>;

// One parameter line: the general number form with at most 15 significant
// digits, "." as separator, no trailing zeros, an exponent as "E-5".
QString FormatDSPParam(double value);
// The value of a parameter line (spaces around it allowed); a malformed or
// infinite number gives 0.
double ParseDSPParam(const QString& line);

} // namespace kelvoro
