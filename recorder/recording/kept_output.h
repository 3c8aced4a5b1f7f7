#pragma once
// KeptOutput: a second, hidden name for an encoder's output file, so that
// what the encoder wrote survives the encoder itself removing the file (flac
// deletes its unfinished output when a write fails, on a full disk for
// example). The hidden name is a hard link beside the file
// (".<name>.keep"); once the encoder has ended, the file is put back under
// its own name when it is missing, and the hidden name goes.
//
// Threads: one thread at a time: the main thread while the file records,
// then the worker that finishes the file.
#include <QString>

#include <sys/types.h>

namespace kelvoro {

class KeptOutput {
public:
    KeptOutput() = default;
    explicit KeptOutput(const QString& fileName) : file_(fileName) {}

    // Makes the hidden name once the file exists; true when it exists now.
    bool TryLink();
    bool Linked() const { return linked_; }
    const QString& LinkName() const { return link_; }

    // True while a child process of ours still has the file open.
    bool OpenByChild() const;
    // Waits (up to timeoutMs) until no child process of ours has the file
    // open; true when none has. Worker threads only.
    bool WaitClosedByChildren(int timeoutMs) const;

    // Puts the file back under its name when it is missing (the hidden name
    // stays); true when it did. For an encoder known to have ended.
    bool RestoreIfMissing();
    // Restores a missing file, then removes the hidden name; true when the
    // file had to be put back.
    bool Finish();

private:
    QString file_;
    QString link_;
    bool linked_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

} // namespace kelvoro
