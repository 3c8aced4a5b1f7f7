#pragma once
// Keeping the machine awake: a systemd-logind inhibitor lock ("sleep:idle",
// mode "block") taken over the system D-Bus and held as long as this object
// holds its file descriptor.
#include <QString>

namespace kelvoro::os {

class SleepInhibitor {
public:
    SleepInhibitor() = default;
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Takes the lock unless it is held already. False when D-Bus or logind is
    // not there or refuses; ErrorText() then says why.
    bool Acquire(const QString& who, const QString& why);
    void Release();
    bool Held() const { return FFd >= 0; }
    const QString& ErrorText() const { return FError; }

private:
    int FFd = -1;
    QString FError;
};

} // namespace kelvoro::os
