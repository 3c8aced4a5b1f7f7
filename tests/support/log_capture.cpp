/*
 * Qt calls the message handler as a plain function, so the captured lines and the replaced handler
 * are statics behind one lock. Capture stores the matching messages and hands each message on.
 */
#include "tests/support/log_capture.h"

#include <QtGlobal>

#include <cstring>
#include <mutex>

namespace kelvoro::test {

namespace {

std::mutex gLock;
QStringList gLines;
QtMessageHandler gPrevious = nullptr;

void Capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // QtInfoMsg has the highest enum value, so severity cannot be compared by order. The eight
    // characters include the dot: "kelvoro.x" matches, "kelvoro" does not.
    if (type != QtDebugMsg && type != QtInfoMsg && context.category &&
        std::strncmp(context.category, "kelvoro.", 8) == 0) {
        std::lock_guard<std::mutex> g(gLock);
        gLines << message;
    }
    QtMessageHandler previous;
    {
        std::lock_guard<std::mutex> g(gLock);
        previous = gPrevious;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

TestLogCapture::TestLogCapture()
{
    std::lock_guard<std::mutex> g(gLock);
    gLines.clear();
    // A message from another thread waits in Capture for the lock until gPrevious is set.
    gPrevious = qInstallMessageHandler(&Capture);
}

TestLogCapture::~TestLogCapture()
{
    std::lock_guard<std::mutex> g(gLock);
    qInstallMessageHandler(gPrevious);
    gPrevious = nullptr;
}

QStringList TestLogCapture::Lines() const
{
    std::lock_guard<std::mutex> g(gLock);
    return gLines;
}

void TestLogCapture::Clear()
{
    std::lock_guard<std::mutex> g(gLock);
    gLines.clear();
}

} // namespace kelvoro::test
