/*
 * Checks when the window may give up its taskbar entry, first as a plain decision over three
 * flags, then with a widget on a platform that cannot hide entries.
 */
#include "ui/main_window/taskbar.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>

using namespace kelvoro;

namespace {

TEST(TaskbarEntry, IsHiddenOnlyWhenATrayCanTakeOverAndThePlatformCanHideIt)
{
    const struct {
        bool showOnTaskbar, trayAvailable, canHide, keep;
    } cases[] = {
        {true, true, true, true},
        {false, true, true, false},
        {false, false, true, true},   // no tray: the entry is the only way back
        {false, true, false, true},   // cannot hide here: it stays
        {false, false, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeepTaskbarEntry(c.showOnTaskbar, c.trayAvailable, c.canHide), c.keep)
            << c.showOnTaskbar << c.trayAvailable << c.canHide;
}

TEST(TaskbarEntry, StaysWhereItCannotBeHidden)
{
    // The expectations below hold off X11 only; on xcb hiding can succeed.
    ASSERT_NE(QGuiApplication::platformName(), QLatin1String("xcb"));
    QWidget window;
    EXPECT_FALSE(CanHideTaskbarEntry());
    EXPECT_FALSE(SetTaskbarEntryHidden(&window, true));
    // The setting asks for no entry, yet true comes back because the entry stays.
    EXPECT_TRUE(ApplyTaskbarEntry(&window, false));
}

} // namespace
