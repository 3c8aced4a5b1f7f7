/*
 * Paints the program's icons with QPainter, so they need no image files. Each public function
 * hands Drawn a small painting function, which Drawn runs once for each pixmap size. Nothing is
 * cached: a further call paints anew.
 */
#include "ui/main_window/main_form_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace kelvoro {

namespace {

QIcon Drawn(const std::function<void(QPainter&, int size)>& draw)
{
    QIcon icon;
    // The shapes scale with size, so QIcon can pick a pixmap painted for about the size it needs
    // instead of stretching one.
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, size);
        // Painting has to be finished before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void RedDot(QPainter& p, double x, double y, double d)
{
    p.setPen(QPen(QColor(120, 0, 0), d / 12));
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QRectF(x, y, d, d));
}

} // namespace

QIcon ProgramIcon()
{
    return Drawn([](QPainter& p, int s) {
        // A dark disc with the red recording dot.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(44, 44, 44));
        p.drawEllipse(QRectF(0.5, 0.5, s - 1.0, s - 1.0));
        // At size 32 the dot starts at 8 and is 16 wide, which centres it.
        RedDot(p, s * 0.25, s * 0.25, s * 0.5);
    });
}

QIcon RecordIcon()
{
    return Drawn([](QPainter& p, int s) { RedDot(p, s * 0.15, s * 0.15, s * 0.7); });
}

QIcon StopIcon()
{
    return Drawn([](QPainter& p, int s) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 40));
        p.drawRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
    });
}

QIcon PlayIcon()
{
    return Drawn([](QPainter& p, int s) {
        QPainterPath path;
        path.moveTo(s * 0.25, s * 0.15);
        path.lineTo(s * 0.85, s * 0.5);
        path.lineTo(s * 0.25, s * 0.85);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 140, 60));
        p.drawPath(path);
    });
}

} // namespace kelvoro
