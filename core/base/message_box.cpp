/*
 * Hands each message box to one installed function pointer, held in an atomic so that one thread
 * can set it while another reads it.
 */
#include "core/base/message_box.h"

#include "core/threads/main_thread.h"

#include <atomic>
#include <cstdio>

namespace kelvoro {

namespace {

std::atomic<TMessageBoxPresenter> g_presenter{nullptr};

int Present(const QString& text, const QString& caption, int flags)
{
    if (const TMessageBoxPresenter p = g_presenter.load())
        return p(text, caption, flags);
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    return IDCANCEL;
}

} // namespace

void SetMessageBoxPresenter(TMessageBoxPresenter presenter)
{
    g_presenter.store(presenter);
}

int MyMessageBox(const QString& text, const QString& caption, int flags)
{
    if (IsMainThread())
        return Present(text, caption, flags);
    // The lambda copies both strings because the caller returns at once; the presenter is looked
    // up when the box runs.
    QueueToMainThread([text, caption, flags] { Present(text, caption, flags); });
    return -1;
}

} // namespace kelvoro
