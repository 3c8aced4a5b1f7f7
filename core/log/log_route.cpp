#include "core/log/log_route.h"

#include "core/log/program_log.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace kelvoro {

namespace {

std::atomic<QtMessageHandler> gPrevious{nullptr};
std::atomic<bool> gInstalled{false};

void Route(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Nothing here may raise a Qt message of its own: Qt would print it past
    // every handler.
    if ((type == QtWarningMsg || type == QtCriticalMsg) && IsRoutedLogCategory(context.category) &&
        TryLogFromAnyThread(message))
        return;
    if (QtMessageHandler previous = gPrevious.load())
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

bool IsRoutedLogCategory(const char* category)
{
    return category && std::strncmp(category, "kelvoro.", 8) == 0 && std::strcmp(category, "kelvoro.log") != 0;
}

void InstallLogRoute()
{
    if (gInstalled.exchange(true))
        return;
    gPrevious.store(qInstallMessageHandler(&Route));
}

} // namespace kelvoro
