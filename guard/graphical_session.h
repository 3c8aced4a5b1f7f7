#pragma once
// GraphicalSession: whether the user's graphical session that Kelvoro_guard
// was started in still exists, so that the guard ends with it and never
// starts Kelvoro into a session that is gone.
//
// The session is judged by what the guard can reach without any service:
// the display server's socket (Wayland: $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY;
// X11 ":n": /tmp/.X11-unix/Xn, also in the abstract namespace) must still
// accept a connection, and the user's runtime folder ($XDG_RUNTIME_DIR,
// removed at the user's last logout) must still exist. A display that could
// not be reached at start (none, or a remote one) is not judged.
#include <string>
#include <vector>

namespace kelvoro::guard {

class GraphicalSession {
public:
    // Reads the session from the environment and keeps what is reachable now.
    static GraphicalSession FromEnvironment();

    // False once the display stopped accepting connections or the runtime
    // folder is gone.
    bool Alive() const;
    // True when a local display was reachable at start.
    bool HasDisplay() const { return !displaySockets_.empty(); }

private:
    // Socket addresses; a leading '@' marks the abstract namespace.
    std::vector<std::string> displaySockets_;
    std::string runtimeFolder_;
};

// True when message boxes can be shown to someone: a reachable local display
// and a window platform that draws on it (not "offscreen" or "minimal").
bool CanShowWindows(const GraphicalSession& session);

} // namespace kelvoro::guard
