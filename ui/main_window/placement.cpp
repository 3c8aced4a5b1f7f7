/*
 * Turns a stored placement into window geometry and back. The two Plan functions decide from plain
 * values alone, while RestorePlacement and SavePlacement gather those values from the real window
 * and screens and apply or return the outcome. What SavePlacement returns is what a later
 * RestorePlacement expects. The old placement travels through saving so that a maximised window
 * does not lose its normal bounds.
 */
#include "ui/main_window/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kelvoro {

namespace {

QRect StoredBounds(const TStoredPlacement& s, const QRect& designed)
{
    // One missing dimension discards both: W2 = 800 with H2 = 0 gives the whole designed size,
    // still at the stored X and Y.
    if (s.W2 <= 0 || s.H2 <= 0)
        return QRect(QPoint(s.X, s.Y), designed.size());
    return {s.X, s.Y, s.W2, s.H2};
}

} // namespace

TPlacementPlan PlanRestorePlacement(const TStoredPlacement& stored, const QRect& designed,
                                    const QList<QRect>& screens, const QRect& primary,
                                    const QRect& primaryAvailable)
{
    TPlacementPlan plan;
    plan.bounds = designed;
    switch (stored.State2) {
    case -1: {
        const QSize size = designed.size();
        // The outer max pins a window larger than the work area to its left edge: x 0, width 1000
        // and a window 1200 wide give 0 + 500 - 600 = -100, raised to 0. The top works the same
        // way.
        const int left = std::max(primaryAvailable.x(), primaryAvailable.x() + primaryAvailable.width() / 2 - size.width() / 2);
        const int top = std::max(primaryAvailable.y(), primaryAvailable.y() + primaryAvailable.height() / 2 - size.height() / 2);
        plan.bounds = QRect(QPoint(left, top), size);
        break;
    }
    case 0:
        plan.bounds = StoredBounds(stored, designed);
        break;
    case 1:
        // The stored bounds are where un-maximising leads.
        if (stored.W2 > 0 && stored.H2 > 0)
            plan.bounds = StoredBounds(stored, designed);
        // Without a stored size the designed bounds stay and X and Y are ignored, unlike state 0,
        // which still takes the position.
        plan.maximised = true;
        break;
    default:
        break;
    }
    // A partial overlap with one screen is enough to leave the window where it is. An empty screen
    // list counts as off screen.
    const bool onScreen = std::any_of(screens.begin(), screens.end(),
                                      [&](const QRect& s) { return s.intersects(plan.bounds); });
    // An invalid primary, as passed when there is no primary screen, leaves the bounds alone. Only
    // the position changes here, not the size.
    if (!onScreen && primary.isValid())
        plan.bounds.moveTopLeft(QPoint(primary.x() + (primary.width() - plan.bounds.width()) / 2,
                                       primary.y() + (primary.height() - plan.bounds.height()) / 2));
    return plan;
}

TStoredPlacement PlanSavePlacement(bool maximised, const QRect& current, const TStoredPlacement& old)
{
    TStoredPlacement s = old;
    if (maximised) {
        s.State2 = 1;
        return s;
    }
    s.State2 = 0;
    s.X = current.x();
    s.Y = current.y();
    s.W2 = current.width();
    s.H2 = current.height();
    return s;
}

void RestorePlacement(QWidget* window, const TStoredPlacement& stored)
{
    if (!window)
        return;
    QList<QRect> screens;
    for (QScreen* s : QGuiApplication::screens())
        screens << s->geometry();
    QScreen* primaryScreen = QGuiApplication::primaryScreen();
    const QRect primary = primaryScreen ? primaryScreen->geometry() : QRect();
    const QRect available = primaryScreen ? primaryScreen->availableGeometry() : QRect();
    // The window's client area, as it is saved: frame sizes differ between
    // window managers and are not known before the window is framed.
    const TPlacementPlan plan = PlanRestorePlacement(stored, window->geometry(), screens, primary, available);
    // The normal geometry is set before the maximised state, so that the window has these bounds
    // to return to.
    window->setGeometry(plan.bounds);
    if (plan.maximised)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

TStoredPlacement SavePlacement(const QWidget* window, const TStoredPlacement& old)
{
    if (!window)
        return old;
    const QRect normal = window->isMaximized() ? window->normalGeometry() : window->geometry();
    return PlanSavePlacement(window->isMaximized(), normal, old);
}

} // namespace kelvoro
