#pragma once
// TDSPItemC and TDSPItemsC: the entries of a DSP chain (an external plug-in
// or one of the built-in equaliser, compressor and gain effects) and their
// list, as player.ini keeps them (DSPList and MicDSPList). Starting and
// stopping the effects is the playout engine's; an entry carries the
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
#include <functional>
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

    // Puts the stored Params into the running plug-in: only for an active VST
    // entry with a handle, and only when the plug-in has exactly as many
    // parameters as there are lines (malformed numbers give 0).
    void LoadVSTParams();
    // Reads the running plug-in's parameters into Params (15 significant
    // digits, "." as separator): only while the plug-in host is loaded and
    // the entry is an active VST entry with a handle.
    void SaveVSTParams();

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

// What the entries need of the plug-in host: whether it is loaded and a
// plug-in's parameters (values 0..1). Until the host installs these, nothing
// is loaded and no plug-in has parameters.
struct VSTParamAccess {
    std::function<bool()> libraryLoaded;
    std::function<int(std::uint64_t handle)> paramCount;  // -1 for a plug-in that is gone
    std::function<float(std::uint64_t handle, int index)> getParam;
    std::function<bool(std::uint64_t handle, int index, float value)> setParam;
};
void SetVSTParamAccess(VSTParamAccess access);

} // namespace kelvoro
