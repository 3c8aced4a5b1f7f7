/*
 * Passes loss reports to the one installed handler and, separately, thins a flow of reports to at
 * most one log line per source and interval. Offer either gives a line at once or folds the report
 * into its source's slot, and Due gives out what has been held long enough. Both work on the same
 * slot table under one mutex and drop idle slots from it.
 */
#include "platform/audio/loss.h"

#include "platform/audio/detail/handler_slot.h"
#include "platform/audio/detail/loss_report.h"

namespace kelvoro::audio {

namespace {
detail::HandlerSlot<const LossReport&> g_loss;
} // namespace

void SetLossHandler(LossHandler handler) { g_loss.Set(std::move(handler)); }

namespace detail {
void ReportLoss(const LossReport& report)
{
    if (report.frames > 0)
        g_loss.Call(report);
}
} // namespace detail

bool LossRateLimiter::Offer(const LossReport& report, int64_t nowMs, Line* line)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Done before the slot is looked up, since erasing afterwards could remove the very slot that
    // s refers to.
    if (slots_.size() >= 64)
        ForgetIdle(nowMs);
    const Key key{static_cast<int>(report.source), report.device, report.handle};
    auto [it, fresh] = slots_.try_emplace(key);
    Slot& s = it->second;
    uint64_t frames = report.frames;
    uint64_t suppressed = 0;
    if (s.havePending) {
        // Reports of 100, 50 and 30 frames within one interval: the first becomes a line, the
        // other two are held as 80 frames with 1 suppressed.
        frames += s.pending.report.frames;
        suppressed = s.pending.suppressed + 1;
    }
    // A new slot's lastLineMs is 0, so without fresh a first report would be held back while nowMs
    // is still below the interval.
    if (fresh || nowMs - s.lastLineMs >= intervalMs_) {
        s.lastLineMs = nowMs;
        s.havePending = false;
        if (line) {
            line->report = report;
            line->report.frames = frames;
            line->suppressed = suppressed;
        }
        return true;
    }
    s.pending.report = report;
    s.pending.report.frames = frames;
    s.pending.suppressed = s.havePending ? suppressed : 0;
    s.havePending = true;
    return false;
}

std::vector<LossRateLimiter::Line> LossRateLimiter::Due(int64_t nowMs)
{
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Line> out;
    for (auto& [key, s] : slots_) {
        if (s.havePending && nowMs - s.lastLineMs >= intervalMs_) {
            out.push_back(s.pending);
            s.havePending = false;
            s.lastLineMs = nowMs;
        }
    }
    ForgetIdle(nowMs);
    return out;
}

void LossRateLimiter::ForgetIdle(int64_t nowMs)
{
    // Sources with nothing held back and no line for a whole interval start
    // afresh anyway; forgetting them keeps the table small (encoder handles
    // are new at every split).
    std::erase_if(slots_, [&](const auto& kv) {
        return !kv.second.havePending && nowMs - kv.second.lastLineMs >= intervalMs_;
    });
}

} // namespace kelvoro::audio
