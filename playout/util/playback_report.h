#pragma once
// ReportPlayback: how the playout engine tells its owner about errors and
// notices (a skipped track, a failure to store track information), from any
// thread, to one registered report window.
//
// The report arrives at the window as a TPlaybackReportEvent (the message
// WM_PLAYBACK_REPORT), sent directly on the main thread and queued from any
// other, always handled on the main thread. Without a window an error is
// shown in a message box captioned "Error" and a notice is refused.
#include <QEvent>
#include <QObject>
#include <QString>

namespace kelvoro {

inline constexpr int WM_PLAYBACK_REPORT = 0x8086;

// Report types.
enum TPlaybackReportType : int { rtError = 0, rtInfo = 1 };

class TPlaybackReportEvent : public QEvent {
public:
    TPlaybackReportEvent(int type, const QString& text) : QEvent(EventType()), ReportType(type), Text(text) {}
    static QEvent::Type EventType();

    const int ReportType;  // rtError, rtInfo, or the sender's own number
    const QString Text;    // without CR and LF
};

// Registers the window that receives reports (nullptr: none). None is
// registered in this program. Main thread.
void SetReportWindow(QObject* window);
// Any thread.
QObject* ReportWindow();

// Delivers the text without its CR and LF characters. On the main thread the
// window has handled the report when the call returns; from another thread
// the report is queued with a copy of the text taken at the call and the
// caller goes on. Without a window: rtError shows the unchanged text in a
// box captioned "Error" (queued to the main thread from other threads), any
// other type raises std::runtime_error "Report window handle is not valid.".
// Any thread.
void ReportPlayback(const QString& AMsg, int AType);
// ReportPlayback(AMsg, rtError).
void ReportPlaybackError(const QString& AMsg);

} // namespace kelvoro
