#pragma once
// TTerminationSignals: SIGTERM and SIGINT (a service manager, a logout, the
// terminal) reach the event loop as a call of onSignal on the main thread,
// through a pipe the signal handler writes one byte into. The program then
// closes as its Exit command does, without asking. Main thread only; one
// instance at a time.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kelvoro {

class TTerminationSignals : public QObject {
public:
    explicit TTerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~TTerminationSignals() override;
    // False when the pipe or the handlers could not be set up.
    bool Installed() const { return FNotifier != nullptr; }

private:
    void Drain();
    std::function<void(int)> FOnSignal;
    QSocketNotifier* FNotifier = nullptr;
};

} // namespace kelvoro
