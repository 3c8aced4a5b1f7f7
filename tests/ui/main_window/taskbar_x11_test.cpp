// Runs under Xvfb on the X11 platform (see CMakeLists.txt).
#include "ui/main_window/taskbar.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvoro;

namespace {

// Null on any platform other than X11. The connection belongs to Qt and must not be closed here.
xcb_connection_t* Connection()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The 0 asks the server to create the atom if it does not exist yet. Replies from xcb are
// allocated with malloc, hence the free, which also accepts the null of a failed request.
xcb_atom_t Atom(const char* name)
{
    auto* reply =
        xcb_intern_atom_reply(Connection(), xcb_intern_atom(Connection(), 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Calling winId() creates the native window if there is none, so the states can be read before the
// first show.
std::vector<xcb_atom_t> WindowStates(QWidget* w)
{
    std::vector<xcb_atom_t> atoms;
    // The length counts 32-bit units, so up to 64 atoms are read.
    auto cookie = xcb_get_property(Connection(), 0, xcb_window_t(w->winId()), Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64);
    if (auto* reply = xcb_get_property_reply(Connection(), cookie, nullptr)) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The value's length is in bytes and an atom takes four. A missing property has length 0
        // and gives an empty list.
        atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
        std::free(reply);
    }
    return atoms;
}

bool Has(const std::vector<xcb_atom_t>& atoms, xcb_atom_t a)
{
    return std::find(atoms.begin(), atoms.end(), a) != atoms.end();
}

TEST(TaskbarEntryX11, SetsAndClearsTheSkipTaskbarStateKeepingOtherStates)
{
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
    ASSERT_NE(Connection(), nullptr);
    const xcb_atom_t skip = Atom("_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t above = Atom("_NET_WM_STATE_ABOVE");

    QWidget window;
    // Makes Qt set a second state, which shows whether the two survive side by side.
    window.setWindowFlag(Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(CanHideTaskbarEntry());
    ASSERT_TRUE(SetTaskbarEntryHidden(&window, true));
    EXPECT_TRUE(Has(WindowStates(&window), skip));

    // Qt adds its own states when it maps the window and keeps ours.
    window.show();
    // Lets Qt and the server finish with the mapping before the property is read.
    QGuiApplication::sync();
    const auto shown = WindowStates(&window);
    EXPECT_TRUE(Has(shown, skip));
    EXPECT_TRUE(Has(shown, above));

    window.hide();
    QGuiApplication::sync();
    ASSERT_TRUE(SetTaskbarEntryHidden(&window, false));
    const auto cleared = WindowStates(&window);
    EXPECT_FALSE(Has(cleared, skip));
}

} // namespace
