#pragma once
// ApplicationTag: the program-wide tag word of the application. Bit 0 is set
// while a screen-reader mode is on: the shared system settings set it for
// their ScreenReaderMode key, the main window sets the word for the
// recorder's own switch, and the windows read it. Any thread.
#include <atomic>

namespace kelvoro {

inline constexpr int kScreenReaderTagBit = 1;

extern std::atomic<int> ApplicationTag;

} // namespace kelvoro
