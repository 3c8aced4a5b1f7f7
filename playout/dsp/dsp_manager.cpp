/*
 * Keeps each running effect inside its chain entry, as a plug-in handle or a built-in effect
 * object, so the manager itself holds no state per effect. StartDSP and StopDSP both go through
 * StopEntry, and StartAllDSPs and StopVST are loops over those two calls, so OnChange fires once
 * for each start or stop they make. The chain and the working channel have to be set before
 * entries are started; StartAllDSPs returns quietly when there is no chain.
 */
#include "playout/dsp/dsp_manager.h"

#include "core/base/general_routines.h"
#include "core/base/message_box.h"
#include "platform/audio/audio_errors.h"
#include "platform/audio/audio_types.h"
#include "platform/plugins/plugin_host.h"
#include "playout/dsp/integrated_dsp.h"
#include "playout/dsp/plugins.h"

#include <algorithm>

namespace kelvoro {

namespace {

constexpr int kChainPriority = 49;

// The function-local static is created on first use, so it exists for a manager built during
// static initialisation too. It holds borrowed pointers: constructors add them and destructors
// take them out.
std::vector<TDSPManager*>& ManagerList()
{
    static std::vector<TDSPManager*> list;
    return list;
}

const TSystemIniBase& Settings()
{
    // Asked anew on each call, so a later change of the global settings object is seen by the next
    // start.
    if (const TSystemIniBase* s = PluginGlobals())
        return *s;
    static const TSystemIniBase defaults;
    return defaults;
}

// The plug-in's name without its folder: the last segment of its URI or
// bundle path.
QString PluginFileName(const QString& path)
{
    QString p = path;
    // Trailing slashes go first, or the last segment would be empty: "x/eq.lv2/" gives "eq.lv2".
    // Without any slash lastIndexOf returns -1 and the whole string is kept.
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

bool OnSkipList(const QString& path)
{
    const QString name = PluginFileName(path);
    const QStringList skip = Settings().VSTSkipSettings.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return std::any_of(skip.begin(), skip.end(), [&](const QString& s) {
        return s.trimmed().compare(name, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

TDSPManager::TDSPManager(const QString& AName) : FName(AName) { ManagerList().push_back(this); }

TDSPManager::~TDSPManager()
{
    auto& list = ManagerList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<TDSPManager*>& TDSPManager::Managers() { return ManagerList(); }

void TDSPManager::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TDSPManager::StartAllDSPs()
{
    if (!FDSPList)
        return;
    // Has to come before the start loop, because StartDSP passes over plug-in entries while the
    // library is not loaded.
    if (Settings().AllowVstPlugins)
        LoadVSTLibrary();
    // The whole chain comes off before anything goes on, so the effects are added afresh in list
    // order. StopEntry leaves State alone, which is how the second loop still knows the active
    // entries.
    for (int i = 0; i < FDSPList->Count(); ++i)
        StopDSP(i);
    for (int i = 0; i < FDSPList->Count(); ++i)
        if ((*FDSPList)[i].State == psActive)
            StartDSP(i);
}

void TDSPManager::StartDSP(int idx)
{
    TDSPItemC& entry = FDSPList->Item(idx);
    // A running entry goes first, so it never runs twice on the channel.
    StopEntry(entry);
    if (entry.T == dspIntegrated) {
        entry.State = psActive;
        std::unique_ptr<TIntegratedDSP> fx = CreateIntegratedDSP(entry, FWorkChannel, Settings());
        if (fx) {
            // The effect must be on the channel before UpdateDSP, since the equaliser and the
            // compressor ignore their Params while they have no handle.
            fx->SetDSP(true);
            fx->UpdateDSP();
            entry.IntDsp = std::move(fx);
        }
    } else if (IsVST(entry) && VSTLibraryLoaded()) {
        const audio::Handle h =
            plugins::VstChannelSetDSP(FWorkChannel, entry.PluginPath.toStdString(), audio::AUDIO_UNICODE,
                                      kChainPriority);
        // On failure the entry keeps its previous State and a zero handle, so a later StopEntry
        // has nothing to remove.
        if (h == 0) {
            MyMessageBox(QStringLiteral("Unable to start VST plugin (%1): %2")
                             .arg(entry.PluginPath, BassErrorText(audio::LastError(), true)),
                         QString(), MB_ICONERROR);
        } else {
            entry.H = h;
            entry.State = psActive;
            if (!OnSkipList(entry.PluginPath))
                LoadVSTParams(entry);
        }
    }
    Changed();
}

void TDSPManager::StopEntry(TDSPItemC& entry)
{
    if (entry.T == dspPlugin) {
        if (entry.PluginType == ptVST && VSTLibraryLoaded() && entry.H != 0) {
            // Parameters are read while the plug-in is still on the channel; after the removal the
            // handle no longer leads to them. Clearing H then makes a second stop do nothing.
            SaveVSTParams(entry);
            // A copied entry may hold a handle that is gone already: the
            // host refuses it harmlessly.
            plugins::VstChannelRemoveDSP(FWorkChannel, audio::Handle(entry.H));
            entry.H = 0;
            delete entry.Frm.data();
        }
    } else if (entry.IntDsp) {
        if (auto* fx = dynamic_cast<TIntegratedDSP*>(entry.IntDsp.get()))
            fx->SetDSP(false);
        entry.IntDsp.reset();
    }
}

void TDSPManager::StopDSP(int idx)
{
    StopEntry(FDSPList->Item(idx));
    Changed();
}

void TDSPManager::StopVST()
{
    for (int i = 0; i < FDSPList->Count(); ++i)
        if (IsVST((*FDSPList)[i]))
            StopDSP(i);
}

void TDSPManager::SaveAllVSTParams()
{
    for (int i = 0; i < FDSPList->Count(); ++i)
        if (IsVST((*FDSPList)[i]))
            SaveVSTParams((*FDSPList)[i]);
}

} // namespace kelvoro
