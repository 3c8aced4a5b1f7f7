#include "ui/dialogs/position_bar.h"

#include <QMouseEvent>
#include <QProxyStyle>

namespace kelvoro {

namespace {

// A left press on the groove grabs the thumb at the pressed point (instead
// of paging towards it), so the thumb follows the mouse from the press on.
class TBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(
        StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TTBar::TTBar(QWidget* parent)
    : TVXTrackBar(Qt::Horizontal, parent)
{
    auto* barStyle = new TBarStyle(style()->name());
    barStyle->setParent(this);
    setStyle(barStyle);
}

void TTBar::mousePressEvent(QMouseEvent* event)
{
    TVXTrackBar::mousePressEvent(event);
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton && OnMouseDown)
        OnMouseDown(this, Qt::LeftButton, p.x(), p.y());
    else if (event->button() == Qt::RightButton && OnMouseRight)
        OnMouseRight(this);
}

void TTBar::mouseReleaseEvent(QMouseEvent* event)
{
    TVXTrackBar::mouseReleaseEvent(event);
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton && OnMouseUp)
        OnMouseUp(this, Qt::LeftButton, p.x(), p.y());
}

void TTBar::mouseMoveEvent(QMouseEvent* event)
{
    TVXTrackBar::mouseMoveEvent(event);
    const QPoint p = event->position().toPoint();
    if (OnMouseMove)
        OnMouseMove(this, p.x(), p.y());
}

} // namespace kelvoro
