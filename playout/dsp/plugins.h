#pragma once
// The plug-in binding the DSP chains use: whether the plug-in host is
// switched on (LoadVSTLibrary, VSTLibraryLoaded) and the system settings
// object whose switches the DSP code reads (PluginGlobals).
//
// The host itself (platform/plugins, LV2 through lilv) is part of the
// program, so nothing is searched for or loaded from outside when it is
// switched on. A chain entry's plug-in parameters go between the running
// plug-in and the entry's stored lines (LoadVSTParams, SaveVSTParams).
// Main thread.
#include "core/settings/shared/settings_base.h"

namespace kelvoro {

class TDSPItemC;

// Switches the host on (every call again is harmless); true when it is on.
bool LoadVSTLibrary();
// Switches the host off: plug-in entries are skipped until the next load.
void UnloadVSTLibrary();
bool VSTLibraryLoaded();

// Puts the entry's stored Params into its running plug-in: only for an
// active VST entry with a handle, and only when the plug-in has exactly as
// many parameters as there are lines (malformed numbers give 0).
void LoadVSTParams(TDSPItemC& entry);
// Reads the running plug-in's parameters into the entry's Params (see
// FormatDSPParam): only while the host is switched on and the entry is an
// active VST entry with a handle. A plug-in that is gone (a copied entry's
// handle after the other copy stopped it) leaves the stored lines alone.
void SaveVSTParams(TDSPItemC& entry);

// The system settings the DSP manager reads; null until the owner of the
// managers sets them (SetPluginGlobals) before starting a chain.
TSystemIniBase* PluginGlobals();
void SetPluginGlobals(TSystemIniBase* settings);

} // namespace kelvoro
