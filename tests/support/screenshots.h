#pragma once
// What the screenshot programs (ui_gallery, dialog_screenshots) share:
// grabbing a window as the X server shows it, and writing the picture.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>

namespace kelvoro::test {

// Runs the event loop for ms milliseconds, so that a window settles.
inline void RunEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// What the X server shows of the window after settleMs, with belowPx more
// below its frame (for tool tips that hang below it); the widget's own
// drawing where the screen cannot be read.
inline QPixmap GrabShown(QWidget* w, int settleMs, int belowPx = 0)
{
    RunEventsFor(settleMs);
    const QRect r = w->frameGeometry().adjusted(0, 0, 0, belowPx);
    QPixmap p = w->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    if (p.isNull())
        p = w->grab();
    return p;
}

// Shows, raises and activates the window, then grabs it.
inline QPixmap ShowAndGrab(QWidget* w, int settleMs = 400, int belowPx = 0)
{
    w->show();
    w->raise();
    w->activateWindow();
    return GrabShown(w, settleMs, belowPx);
}

// Writes the picture as folder/name and prints what it did.
inline bool SavePicture(const QPixmap& p, const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    const bool ok = p.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace kelvoro::test
