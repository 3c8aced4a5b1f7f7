/*
 * Keeps a process-wide on/off flag and a settings pointer, and copies plug-in parameters between a
 * running VST entry and its text lines. Both directions pass through the same test, so an entry of
 * another type, without a handle or not active is left as it is.
 */
#include "playout/dsp/plugins.h"

#include "core/settings/shared/dsp_items.h"
#include "platform/plugins/plugin_host.h"

namespace kelvoro {

namespace {

bool gLoaded = false;
TSystemIniBase* gGlobals = nullptr;

} // namespace

bool LoadVSTLibrary()
{
    gLoaded = true;
    return true;
}

void UnloadVSTLibrary() { gLoaded = false; }

bool VSTLibraryLoaded() { return gLoaded; }

namespace {

bool IsRunningVST(const TDSPItemC& entry)
{
    return entry.PluginType == ptVST && entry.H != 0 && entry.State == psActive;
}

} // namespace

void LoadVSTParams(TDSPItemC& entry)
{
    if (!IsRunningVST(entry))
        return;
    const audio::Handle h = audio::Handle(entry.H);
    const int count = plugins::VstGetParamCount(h);
    // Lines and parameters are paired by position, so with different counts the values could land
    // on the wrong parameters.
    if (count != entry.Params.size())
        return;
    for (int i = 0; i < count; ++i)
        plugins::VstSetParam(h, i, float(ParseDSPParam(entry.Params.at(i))));
}

void SaveVSTParams(TDSPItemC& entry)
{
    if (!gLoaded || !IsRunningVST(entry))
        return;
    const audio::Handle h = audio::Handle(entry.H);
    const int count = plugins::VstGetParamCount(h);
    // This return has to stay ahead of the clear, or a failed count would wipe the stored lines.
    if (count < 0)
        return;
    entry.Params.clear();
    for (int i = 0; i < count; ++i)
        entry.Params << FormatDSPParam(double(plugins::VstGetParam(h, i)));
}

TSystemIniBase* PluginGlobals() { return gGlobals; }

void SetPluginGlobals(TSystemIniBase* settings) { gGlobals = settings; }

} // namespace kelvoro
