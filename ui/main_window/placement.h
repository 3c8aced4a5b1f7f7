#pragma once
// Where the main window opens and what is stored when it closes. The settings
// keep the state (State2: -1 first start, 0 normal, 1 maximised) and the
// normal bounds of the window's client area (X, Y, W2, H2), without the
// frame: what the window manager adds is not known before the window is
// framed, and saving the frame but restoring the client moved the window by
// its title bar at every start. Restoring: -1 centres the window on the primary screen's work area,
// 0 puts it at the stored bounds, 1 maximises it (un-maximising returns to
// the stored bounds), anything else keeps the designed placement; a window
// that would lie on no screen is centred on the primary screen.
// Saving while maximised keeps the stored bounds.
#include <QList>
#include <QRect>

class QWidget;

namespace kelvoro {

struct TStoredPlacement {
    int State2 = -1;
    int X = 0;
    int Y = 0;
    int W2 = 0;
    int H2 = 0;
};

struct TPlacementPlan {
    QRect bounds;           // position (with frame) and size of the normal window
    bool maximised = false;
};

// The rules alone: designed is the window's own placement, screens the
// screens' geometries, primary the primary screen's geometry and
// primaryAvailable its work area.
TPlacementPlan PlanRestorePlacement(const TStoredPlacement& stored, const QRect& designed,
                                    const QList<QRect>& screens, const QRect& primary,
                                    const QRect& primaryAvailable);
TStoredPlacement PlanSavePlacement(bool maximised, const QRect& current, const TStoredPlacement& old);

// The same on a real window and the real screens. RestorePlacement is called
// before the window is shown.
void RestorePlacement(QWidget* window, const TStoredPlacement& stored);
TStoredPlacement SavePlacement(const QWidget* window, const TStoredPlacement& old);

} // namespace kelvoro
