#pragma once
// The main window's taskbar entry. The settings may ask for a notification-area
// (tray) icon instead of the taskbar entry; the entry is only hidden where
// that can be done (X11: the skip-taskbar state of the window) and where a
// tray exists to hold the icon, so the window always stays reachable.
// Main thread only.
class QWidget;

namespace kelvoro {

// The rule: the entry stays unless the settings ask for the tray, a tray is
// available and the platform can hide the entry.
bool KeepTaskbarEntry(bool showButtonOnTaskbar, bool trayAvailable, bool canHideEntry);

// True on X11, where the entry can be hidden.
bool CanHideTaskbarEntry();

// Hides or shows the window's taskbar entry; false where this cannot be done.
bool SetTaskbarEntryHidden(QWidget* window, bool hidden);

// Applies the rule to the window with the real tray and platform; returns
// whether the window keeps its taskbar entry.
bool ApplyTaskbarEntry(QWidget* window, bool showButtonOnTaskbar);

} // namespace kelvoro
