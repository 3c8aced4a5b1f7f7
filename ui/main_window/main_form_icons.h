#pragma once
// The main window's small images, drawn by the program: its icon (also the
// tray icon), the record, stop and play symbols of its buttons.
// Main thread only.
#include <QIcon>

namespace kelvoro {

QIcon ProgramIcon();
QIcon RecordIcon();
QIcon StopIcon();
QIcon PlayIcon();

} // namespace kelvoro
