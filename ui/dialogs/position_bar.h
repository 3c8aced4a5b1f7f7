#pragma once
// TTBar: the position bar of the archive browser, a track bar that reports
// left-button presses and releases, mouse moves and right-button presses to
// its owner. Main thread only.
#include "ui/controls/accessible_controls.h"

#include <functional>

namespace kelvoro {

class TTBar : public TVXTrackBar {
    Q_OBJECT
public:
    using TMouseEvent = std::function<void(TTBar* sender, Qt::MouseButton button, int x, int y)>;
    using TMouseMoveEvent = std::function<void(TTBar* sender, int x, int y)>;
    using TNotifyEvent = std::function<void(TTBar* sender)>;

    explicit TTBar(QWidget* parent = nullptr);

    // Each fires after the bar's own handling of the press, release or move;
    // x and y are in the bar's coordinates.
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnMouseRight;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

} // namespace kelvoro
