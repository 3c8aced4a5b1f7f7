/*
 * Hides or restores a window's taskbar entry by adding or removing the skip-taskbar atom in its
 * X11 window state. ApplyTaskbarEntry asks KeepTaskbarEntry for the decision and
 * SetTaskbarEntryHidden to carry it out. That function takes one of two ways: a visible window
 * sends a request to the window manager, any other has its state property edited directly.
 */
#include "ui/main_window/taskbar.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QSystemTrayIcon>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvoro {

namespace {

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name)
{
    // The 0 asks the server to create the atom if it does not exist yet. Waiting for the reply is
    // a round trip, and the reply must be freed here.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// An unmapped window carries its state in the property itself (Qt merges it
// with its own when it maps the window).
void EditStateProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t state, xcb_atom_t skip, bool add)
{
    std::vector<xcb_atom_t> atoms;
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        // A missing property or one of another type leaves the list empty, as if no state were
        // set.
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            // The value length is in bytes and an atom takes four, so 12 bytes are 3 atoms.
            atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    // Erasing before adding keeps the atom from appearing twice when the entry is hidden
    // repeatedly. The other states in the list survive the rewrite.
    std::erase(atoms, skip);
    if (add)
        atoms.push_back(skip);
    if (atoms.empty())
        xcb_delete_property(c, w, state);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                            atoms.data());
}

// A mapped window asks the window manager, as the desktop standard says.
void RequestState(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, xcb_atom_t state, xcb_atom_t skip,
                  bool add)
{
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = state;
    ev.data.data32[0] = add ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    ev.data.data32[1] = skip;
    ev.data.data32[3] = 1;  // from a normal application
    // The event goes to the root window with the substructure masks, because that is where a
    // window manager listens for such requests.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

} // namespace

bool KeepTaskbarEntry(bool showButtonOnTaskbar, bool trayAvailable, bool canHideEntry)
{
    return showButtonOnTaskbar || !trayAvailable || !canHideEntry;
}

bool CanHideTaskbarEntry()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool SetTaskbarEntryHidden(QWidget* window, bool hidden)
{
    if (!window || !CanHideTaskbarEntry())
        return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    // winId creates the native window if there is none yet, so this also works before the first
    // show. The state belongs to the top-level window, hence window().
    const auto w = xcb_window_t(window->window()->winId());
    const xcb_atom_t state = InternAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = InternAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return false;
    if (window->window()->isVisible()) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        if (!screen)
            return false;
        RequestState(c, screen->root, w, state, skip, hidden);
    } else {
        EditStateProperty(c, w, state, skip, hidden);
    }
    // xcb buffers its requests, so without the flush the change could wait for some later call.
    // The true returned below means the request went out, not that the window manager followed it.
    xcb_flush(c);
    return true;
}

bool ApplyTaskbarEntry(QWidget* window, bool showButtonOnTaskbar)
{
    const bool keep =
        KeepTaskbarEntry(showButtonOnTaskbar, QSystemTrayIcon::isSystemTrayAvailable(), CanHideTaskbarEntry());
    // Called also when the entry is kept, so that one hidden earlier comes back after the setting
    // changes.
    if (!SetTaskbarEntryHidden(window, !keep))
        return true;  // nothing could be hidden: the entry is there
    return keep;
}

} // namespace kelvoro
