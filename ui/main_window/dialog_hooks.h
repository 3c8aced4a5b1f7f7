#pragma once
// TMainFormDialogs: the windows the main window opens, as calls that the
// program's start fills in. A call left empty means that window is not part
// of this build: its menu item and button stay, and choosing them says so.
// Every call gets the main window as parent. Main thread only.
#include <QString>

#include <functional>

class QWidget;

namespace kelvoro {

struct TMainFormDialogs {
    std::function<void(QWidget*)> Settings;        // the settings dialog (modal)
    std::function<void(QWidget*)> Scheduler;       // the scheduler window
    std::function<void(QWidget*)> Archive;         // the archive browser
    std::function<void(QWidget*)> Prelisten;       // the input monitor
    std::function<void()> FocusPrelisten;          // brings an open input monitor to the front
    std::function<void(QWidget*)> About;           // About (modal)
    // The update check window (modal), with the main window's close for an
    // install.
    std::function<void(QWidget*, std::function<void()> closeProgram)> CheckForUpdates;
    // Starts a silent update check; done gets the installed and the latest
    // version on the main thread.
    std::function<void(std::function<void(const QString& installed, const QString& latest)> done)>
        SilentUpdateCheck;
    // Translates the archive and scheduler windows again (language change).
    std::function<void()> TranslateChildWindows;
};

} // namespace kelvoro
