// Kelvoro_guard: the watchdog program that keeps Kelvoro running. It has no
// window, settings, log or lock of its own and speaks only through message
// boxes (on standard error when no one could see a box).
#include "guard/guard_main.h"

#include "core/gui/message_box_widget.h"
#include "core/threads/main_thread.h"
#include "platform/os/watchdog_socket.h"

#include <QApplication>
#include <QCoreApplication>

#include <signal.h>

#include <memory>

int main(int argc, char** argv)
{
    using namespace kelvoro;
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args = os::ProgramArguments();
    const guard::GuardContext ctx = guard::GuardContext::ForThisProcess();

    std::unique_ptr<QCoreApplication> app;
    if (guard::CanShowWindows(ctx.session)) {
        auto gui = std::make_unique<QApplication>(argc, argv);
        gui->setQuitOnLastWindowClosed(false);
        app = std::move(gui);
        InstallWidgetMessageBox();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Kelvoro_guard"));

    const int rc = guard::GuardMain(args, ctx);
    ReleaseMainThreadQueue();
    return rc;
}
