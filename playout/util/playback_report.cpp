/*
 * Passes a report to the registered window as an event, choosing direct or queued delivery by the
 * calling thread. The window pointer is shared under a lock, which is released before anything is
 * sent, so a handler may itself report or change the window.
 */
#include "playout/util/playback_report.h"

#include "core/base/message_box.h"
#include "core/threads/main_thread.h"

#include <QCoreApplication>
#include <QPointer>

#include <mutex>
#include <stdexcept>

namespace kelvoro {

namespace {

std::mutex gWindowLock;
QPointer<QObject> gReportWindow;

QPointer<QObject> CurrentWindow()
{
    std::lock_guard lock(gWindowLock);
    return gReportWindow;
}

} // namespace

QEvent::Type TPlaybackReportEvent::EventType()
{
    // Qt may assign another number than the one asked for, so receivers must compare with
    // EventType().
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType(QEvent::User + WM_PLAYBACK_REPORT));
    return type;
}

void SetReportWindow(QObject* window)
{
    std::lock_guard lock(gWindowLock);
    gReportWindow = window;
}

QObject* ReportWindow() { return CurrentWindow().data(); }

void ReportPlayback(const QString& AMsg, int AType)
{
    const QPointer<QObject> window = CurrentWindow();
    if (!window) {
        if (AType != rtError)
            throw std::runtime_error("Report window handle is not valid.");
        MyMessageBox(AMsg, QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    QString text = AMsg;
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    if (IsMainThread()) {
        TPlaybackReportEvent event(AType, text);
        QCoreApplication::sendEvent(window.data(), &event);
        return;
    }
    QueueToMainThread([window, AType, text] {
        // The window may have been destroyed while the report waited; the captured QPointer is
        // then null. A window registered meanwhile does not get this report.
        if (!window)
            return;
        TPlaybackReportEvent event(AType, text);
        QCoreApplication::sendEvent(window.data(), &event);
    });
}

void ReportPlaybackError(const QString& AMsg) { ReportPlayback(AMsg, rtError); }

} // namespace kelvoro
