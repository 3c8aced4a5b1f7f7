#pragma once
// Extended attributes of a file: the named side values some of the program's
// data lives in. Names are full attribute names ("user.something"). A
// symbolic link is followed (links cannot carry user attributes).
//
// Error convention: 0 or a negative errno. Notable ones: -ENODATA (no such
// attribute), -ENOTSUP (the file system has no user attributes), -E2BIG or
// -ENOSPC (the value does not fit the file system's limit).
#include <QByteArray>

namespace kelvoro::os {

// Reads the whole value.
int GetXattr(const QByteArray& nativePath, const char* name, QByteArray& value);
// Creates or replaces the value.
int SetXattr(const QByteArray& nativePath, const char* name, const QByteArray& value);
// Removes the attribute; -ENODATA when there was none.
int RemoveXattr(const QByteArray& nativePath, const char* name);

} // namespace kelvoro::os
