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
    if (gLoaded)
        return true;
    VSTParamAccess access;
    access.libraryLoaded = [] { return gLoaded; };
    access.paramCount = [](std::uint64_t h) { return plugins::VstGetParamCount(audio::Handle(h)); };
    access.getParam = [](std::uint64_t h, int i) { return plugins::VstGetParam(audio::Handle(h), i); };
    access.setParam = [](std::uint64_t h, int i, float v) { return plugins::VstSetParam(audio::Handle(h), i, v); };
    SetVSTParamAccess(std::move(access));
    gLoaded = true;
    return true;
}

void UnloadVSTLibrary() { gLoaded = false; }

bool VSTLibraryLoaded() { return gLoaded; }

TSystemIniBase* PluginGlobals() { return gGlobals; }

void SetPluginGlobals(TSystemIniBase* settings) { gGlobals = settings; }

} // namespace kelvoro
