#pragma once
// The plug-in binding the DSP chains use: whether the plug-in host is
// switched on (LoadVSTLibrary, VSTLibraryLoaded) and the system settings
// object whose switches the DSP code reads (PluginGlobals).
//
// The host itself (platform/plugins, LV2 through lilv) is part of the
// program, so nothing is searched for or loaded from outside when it is
// switched on: loading it installs the parameter access the chain entries
// use to save and restore a running plug-in's parameters. Main thread.
#include "core/settings/shared/settings_base.h"

namespace kelvoro {

// Switches the host on (every call again is harmless); true when it is on.
bool LoadVSTLibrary();
// Switches the host off: plug-in entries are skipped until the next load.
void UnloadVSTLibrary();
bool VSTLibraryLoaded();

// The system settings the DSP manager reads; null until the owner of the
// managers sets them (SetPluginGlobals) before starting a chain.
TSystemIniBase* PluginGlobals();
void SetPluginGlobals(TSystemIniBase* settings);

} // namespace kelvoro
