#pragma once
// The window side of MyMessageBox: a QMessageBox with the numeric flags'
// icon and buttons, its text always shown as plain text.
namespace kelvoro {

// Makes MyMessageBox show real boxes. Called once at start-up by programs
// with windows (and by the tests' main).
void InstallWidgetMessageBox();

} // namespace kelvoro
