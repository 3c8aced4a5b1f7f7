/*
 * Carries a signal from its handler into the event loop. The handler can reach no object, so it
 * writes the signal number to a global pipe, and a notifier on the read end makes Drain() run the
 * callback. The constructor opens the pipe before it installs the handlers.
 */
#include "ui/app/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kelvoro {

namespace {

int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT};
struct sigaction gOld[2];

void OnSignal(int signal)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (gPipe[1] >= 0)
        [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TTerminationSignals::TTerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent)
    , FOnSignal(std::move(onSignal))
{
    // An open pipe belongs to a live instance; this one then gets no notifier, and its destructor
    // changes nothing.
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction sa = {};
        sa.sa_handler = &OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &sa, &gOld[i]);
    }
    FNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
}

TTerminationSignals::~TTerminationSignals()
{
    if (!FNotifier)
        return;
    // The old handlers return before the pipe closes, so OnSignal cannot write to a closed
    // descriptor.
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &gOld[i], nullptr);
    delete FNotifier;
    FNotifier = nullptr;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TTerminationSignals::Drain()
{
    unsigned char bytes[16];
    int last = 0;
    ssize_t n;
    while ((n = ::read(gPipe[0], bytes, sizeof bytes)) > 0)
        last = bytes[n - 1];
    if (last && FOnSignal)
        FOnSignal(last);
}

} // namespace kelvoro
