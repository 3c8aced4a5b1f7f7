#pragma once
// TDSPManager: runs one DSP chain (TDSPItemsC) on one channel. It starts
// and stops the chain's entries in list order, all at priority 49: LV2
// plug-in entries through the plug-in host, built-in entries as the
// effects of integrated_dsp.h. It saves a plug-in's parameters into its
// entry when the plug-in stops and tells its owner (OnChange) after every
// start or stop.
//
// Switches come from PluginGlobals() (plugins.h): AllowVstPlugins,
// VSTSkipSettings (";"-separated plug-in names whose stored parameters are
// not restored), BandsNum, Bandwidth and EQBands; the defaults when none
// are set. Every existing manager is in Managers(). Main thread.
//
// An entry that runs already is stopped before it starts again, so an
// entry never has two effects on the channel. A plug-in that the host
// cannot start is reported in a message box and skipped.
#include "core/settings/shared/dsp_items.h"
#include "platform/audio/handles.h"

#include <QString>

#include <functional>
#include <vector>

namespace kelvoro {

class TDSPManager {
public:
    explicit TDSPManager(const QString& AName);
    virtual ~TDSPManager();  // neither stops the entries nor frees the chain
    TDSPManager(const TDSPManager&) = delete;
    TDSPManager& operator=(const TDSPManager&) = delete;

    TDSPItemsC* DSPList() const { return FDSPList; }
    void SetDSPList(TDSPItemsC* list) { FDSPList = list; }  // borrowed
    audio::Handle WorkChannel() const { return FWorkChannel; }
    void SetWorkChannel(audio::Handle channel) { FWorkChannel = channel; }
    std::function<void(TDSPManager*)> OnChange;
    QString SongTitle;  // kept for the owner; nothing here reads it
    const QString& Name() const { return FName; }

    // Stops every entry, then starts the active ones in list order.
    void StartAllDSPs();
    void StartDSP(int idx);
    void StopDSP(int idx);
    // Stops every plug-in entry.
    void StopVST();
    // Reads every running plug-in's parameters into its entry's Params.
    void SaveAllVSTParams();
    void Changed();

    static const std::vector<TDSPManager*>& Managers();

private:
    void StopEntry(TDSPItemC& entry);
    static bool IsVST(const TDSPItemC& entry) { return entry.T == dspPlugin && entry.PluginType == ptVST; }

    TDSPItemsC* FDSPList = nullptr;
    audio::Handle FWorkChannel = 0;
    QString FName;
};

} // namespace kelvoro
