#pragma once
// Small POSIX file helpers shared by the writers of settings, logs and copies.
#include <cstddef>

namespace kelvoro::os {

// write() until everything is written, retrying interrupted and short writes.
// False with errno set on failure (a write of 0 bytes counts as ENOSPC).
bool WriteAll(int fd, const void* data, size_t size);

} // namespace kelvoro::os
