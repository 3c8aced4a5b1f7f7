#pragma once
// Small POSIX file helpers shared by the writers of settings, logs and copies.
#include "platform/os/regular_file.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace kelvoro::os {

// OpenRegularFile (regular_file.h) for the paths the Qt side holds.
inline int OpenRegularFile(const QByteArray& nativePath, int extraFlags = 0)
{
    return OpenRegularFile(nativePath.constData(), extraFlags);
}

// write() until everything is written, retrying interrupted and short writes.
// False with errno set on failure (a write of 0 bytes counts as ENOSPC).
bool WriteAll(int fd, const void* data, size_t size);

// Makes a rename or a new file in the folder of nativePath durable.
void SyncFolderOf(const QByteArray& nativePath);

// Copies source over target atomically: the data is streamed into a
// temporary file beside the target (".<name>.copy-XXXXXX", locked while the
// copy runs), synced, given the source's permission bits and times, and
// renamed over the target. The target is never left half-written. Returns 0
// or the errno of the failing step.
int CopyFileAtomically(const QString& source, const QString& target);

// Removes the temporary files that copies to target were killed before
// renaming (see CopyFileAtomically); a copy still running keeps its file.
void RemoveLeftoverCopies(const QString& target);

// Removes the file unless a running writer holds it locked (flock). A writer
// of a temporary file locks it from its creation until it has been renamed,
// so a file found unlocked was left behind by a writer that died.
void RemoveUnlessLocked(const QByteArray& nativePath);

} // namespace kelvoro::os
