#pragma once
// OpenRegularFile: the one way data files (settings, playlists, tags) are
// opened for reading or writing. Plain POSIX, so that the tag library and
// its helper, which link nothing else of ours, use it too.
namespace kelvoro::os {

// Opens a file for reading (or, with O_RDWR / O_WRONLY in extraFlags, for
// writing) only when it is a regular file. The open itself never blocks: a
// FIFO without a writer, a device node or a socket is opened with O_NONBLOCK,
// seen not to be a regular file and closed at once. Such a file is refused
// as missing (-ENOENT), so every reader reports it as it reports a file that
// is not there. Returns the descriptor (close-on-exec, blocking mode restored
// for the reads that follow) or a negative errno.
int OpenRegularFile(const char* nativePath, int extraFlags = 0);

} // namespace kelvoro::os
