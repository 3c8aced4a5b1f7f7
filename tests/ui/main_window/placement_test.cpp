/*
 * Checks how a stored window placement turns into bounds and a maximised flag, and back into
 * stored values. The first two tests pass plain rectangles to the planning functions, so screens
 * and work area are made up and no window is needed. The last one sends a real widget through
 * RestorePlacement and SavePlacement, which work on whatever screens the test platform has.
 */
#include "ui/main_window/placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

using namespace kelvoro;

namespace {

// State -1 is a first start, 0 a normal window, 1 a maximised one; 7 stands for any unknown value.
// The two centred cases use different areas: a first start takes the work area, (1040 - 300) / 2 =
// 370, while a lost screen takes the whole primary screen, (1080 - 400) / 2 = 340.
TEST(Placement, RestoreFollowsTheStoredStateAndKeepsTheWindowOnAScreen)
{
    const QRect primary(0, 0, 1920, 1080);
    const QRect available(0, 0, 1920, 1040);
    const QRect second(1920, 0, 1280, 1024);
    const QList<QRect> screens{primary, second};
    const QRect designed(10, 10, 534, 300);
    struct Case {
        const char* what;
        TStoredPlacement stored;
        QRect bounds;
        bool maximised;
    };
    const Case cases[] = {
        {"first start: centred in the work area", {-1, 0, 0, 0, 0}, QRect(693, 370, 534, 300), false},
        {"stored bounds", {0, 100, 80, 600, 400}, QRect(100, 80, 600, 400), false},
        {"stored on the second screen", {0, 2000, 100, 600, 400}, QRect(2000, 100, 600, 400), false},
        {"stored on a screen that is gone: centred", {0, 5000, 100, 600, 400}, QRect(660, 340, 600, 400), false},
        {"maximised, un-maximising to the stored bounds", {1, 100, 80, 600, 400}, QRect(100, 80, 600, 400), true},
        {"maximised, never saved normal", {1, 0, 0, 0, 0}, designed, true},
        {"any other state keeps the design", {7, 100, 80, 600, 400}, designed, false},
        {"no size stored: the designed size", {0, 100, 80, 0, 0}, QRect(100, 80, 534, 300), false},
    };
    for (const auto& c : cases) {
        const TPlacementPlan plan = PlanRestorePlacement(c.stored, designed, screens, primary, available);
        EXPECT_EQ(plan.bounds, c.bounds) << c.what;
        EXPECT_EQ(plan.maximised, c.maximised) << c.what;
    }
    // A window larger than the work area is not pushed above or left of it.
    EXPECT_EQ(PlanRestorePlacement({-1}, QRect(0, 0, 2500, 1200), screens, primary, QRect(0, 30, 1920, 1010)).bounds,
              QRect(0, 30, 2500, 1200));
}

TEST(Placement, SavingWhileMaximisedKeepsTheNormalBounds)
{
    const TStoredPlacement old{0, 100, 80, 600, 400};
    // The maximised rectangle passed in must not reach the result, or un-maximising after the next
    // start would fill the screen.
    const TStoredPlacement max = PlanSavePlacement(true, QRect(0, 0, 1920, 1040), old);
    EXPECT_EQ(max.State2, 1);
    EXPECT_EQ(QRect(max.X, max.Y, max.W2, max.H2), QRect(100, 80, 600, 400));
    const TStoredPlacement normal = PlanSavePlacement(false, QRect(30, 40, 700, 500), max);
    EXPECT_EQ(normal.State2, 0);
    EXPECT_EQ(QRect(normal.X, normal.Y, normal.W2, normal.H2), QRect(30, 40, 700, 500));
}

TEST(Placement, AWindowRoundTripsThroughTheSettings)
{
    QWidget window;
    // The minimum lies below the restored 640 x 360, so it cannot alter the size compared further
    // down.
    window.setMinimumSize(450, 230);
    RestorePlacement(&window, {0, 120, 90, 640, 360});
    EXPECT_EQ(window.pos(), QPoint(120, 90));
    EXPECT_EQ(window.size(), QSize(640, 360));
    const TStoredPlacement saved = SavePlacement(&window, {});
    EXPECT_EQ(saved.State2, 0);
    EXPECT_EQ(QRect(saved.X, saved.Y, saved.W2, saved.H2), QRect(120, 90, 640, 360));

    QWidget maximised;
    RestorePlacement(&maximised, {1, 120, 90, 640, 360});
    // The widget is never shown, so this checks the state asked for, not what a window system made
    // of it.
    EXPECT_TRUE(maximised.windowState() & Qt::WindowMaximized);
}

} // namespace
