#pragma once
// KeptOutput: a second, hidden name for an encoder's output file, so that
// what the encoder wrote survives the encoder itself removing the file (flac
// deletes its unfinished output when a write fails, on a full disk for
// example). The hidden name is a hard link beside the file
// (".<name>.keep"), made by a short-lived thread as soon as the encoder has
// created the file; once the encoder has ended, the file is put back under
// its own name when it is missing, and the hidden name goes.
//
// Threads: any thread; the object may be copied, and copies share the file.
#include <QString>

#include <memory>

namespace kelvoro {

// The hidden names a recording may give `file`, in the order they are tried:
// ".<name>.keep" for n = 0, then ".<name>.<n>.keep" (n < kKeepLinkNames).
inline constexpr int kKeepLinkNames = 100;
QString KeepLinkName(const QString& file, int n);

class KeptOutput {
public:
    KeptOutput() = default;
    explicit KeptOutput(const QString& fileName);

    // Starts the thread that makes the hidden name once the file exists
    // (it looks every 10 ms, for at most timeoutMs). Any thread.
    void StartLinking(int timeoutMs = 30000);
    // Makes the hidden name now when the file exists; true when it is made.
    // Any thread.
    bool TryLink();
    // Any thread.
    bool Linked() const;

    // True while a child process of ours still has the file open. Any thread.
    bool OpenByChild() const;
    // Waits (up to timeoutMs) until no child process of ours has the file
    // open; true when none has. Worker threads only.
    bool WaitClosedByChildren(int timeoutMs) const;

    // Puts the file back under its name when it is missing (the hidden name
    // stays); true when it did. Any thread.
    bool RestoreIfMissing();
    // Stops the linking, restores a missing file, then removes the hidden
    // name; true when the file had to be put back. Any thread.
    bool Finish();

private:
    struct State;
    std::shared_ptr<State> s_;
};

} // namespace kelvoro
