/*
 * Keeps one process-wide record of boxes and a queue of answers behind a lock. The constructor
 * resets both before it installs Present, which then records each box and picks its answer; the
 * destructor takes Present out again.
 */
#include "tests/support/message_box_recorder.h"

#include <cstdlib>
#include <deque>
#include <mutex>

namespace kelvoro::test {

namespace {

// The presenter is a plain function, so the recorder's state is static.
std::mutex g_lock;
bool g_active = false;
int g_defaultAnswer = IDOK;
std::deque<int> g_queued;
QList<ShownBox> g_shown;

int Present(const QString& text, const QString& caption, int flags)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_shown.append({text, caption, flags});
    // Answers are used up in order: with IDNO queued and IDOK as the default, the first box gets
    // IDNO and the next one IDOK.
    if (g_queued.empty())
        return g_defaultAnswer;
    const int answer = g_queued.front();
    g_queued.pop_front();
    return answer;
}

} // namespace

MessageBoxRecorder::MessageBoxRecorder(int defaultAnswer)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_active)
            std::abort(); // two recorders would share one record
        g_active = true;
        g_defaultAnswer = defaultAnswer;
        g_queued.clear();
        g_shown.clear();
    }
    SetMessageBoxPresenter(&Present);
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    // The presenter goes before g_active is cleared, so a recorder constructed right afterwards
    // cannot have its own presenter removed here.
    SetMessageBoxPresenter(nullptr);
    std::lock_guard<std::mutex> g(g_lock);
    g_active = false;
}

void MessageBoxRecorder::SetDefaultAnswer(int answer)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_defaultAnswer = answer;
}

void MessageBoxRecorder::QueueAnswer(int answer)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_queued.push_back(answer);
}

QList<ShownBox> MessageBoxRecorder::Shown() const
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_shown;
}

void MessageBoxRecorder::Clear()
{
    std::lock_guard<std::mutex> g(g_lock);
    // Queued answers stay; only the record is emptied.
    g_shown.clear();
}

} // namespace kelvoro::test
