#pragma once
// The thread-aware message box with the numeric style flags and button codes
// used throughout the program: flags 16 error, 32 question, 48 warning,
// 64 information icon; low nibble the buttons (0 OK, 1 OK/Cancel,
// 2 Abort/Retry/Ignore, 3 Yes/No/Cancel, 4 Yes/No, 5 Retry/Cancel).
// Results: 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No.
#include <QString>

namespace kelvoro {

enum MessageBoxFlags : int {
    MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3, MB_YESNO = 4, MB_RETRYCANCEL = 5,
    MB_ICONERROR = 16, MB_ICONQUESTION = 32, MB_ICONWARNING = 48, MB_ICONINFORMATION = 64,
};
enum MessageBoxResult : int {
    IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7,
};

// On the main thread: shows a modal box (owned by the active window) and
// returns the button chosen. On any other thread: queues the box to the main
// thread and returns -1 at once; the box's answer is discarded.
// Without a presenter (a program or test without windows) the text goes to
// standard error and the result is IDCANCEL.
int MyMessageBox(const QString& text, const QString& caption, int flags);

// Shows one box on the main thread and returns the button chosen. The
// window side installs the real one (InstallWidgetMessageBox) at start-up.
using TMessageBoxPresenter = int (*)(const QString& text, const QString& caption, int flags);
void SetMessageBoxPresenter(TMessageBoxPresenter presenter);

} // namespace kelvoro
