#pragma once
// A stand-in report window for tests of what reaches the playback report:
// it keeps every report's type and text, and whether each arrived on the
// main thread.
#include "playout/util/playback_report.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>

namespace kelvoro::test {

class ReportReceiver : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != TPlaybackReportEvent::EventType())
            return QObject::event(e);
        const auto* report = static_cast<TPlaybackReportEvent*>(e);
        types << report->ReportType;
        texts << report->Text;
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        return true;
    }
    QList<int> types;
    QStringList texts;
    bool onMainThread = true;
};

} // namespace kelvoro::test
