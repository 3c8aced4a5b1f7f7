#include "recorder/recording/encoder_pipeline.h"

#include "core/threads/main_thread.h"
#include "core/threads/threads.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_repair.h"
#include "recorder/recording/recorder.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kelvoro {

namespace {
// How long a retire worker waits for an encoder program to let go of its
// file: the audio layer's own stop bound and a margin for the kill.
constexpr int kFileReleaseWaitMs = audio::kEncoderStopWaitMs + 5000;
} // namespace

EncoderPipeline::~EncoderPipeline()
{
    for (Worker& w : workers_)
        if (w.thread.joinable())
            w.thread.detach(); // process exit: never block here
}

std::shared_ptr<TSegment> EncoderPipeline::Switch(std::shared_ptr<TSegment> seg)
{
    std::lock_guard lock(switchLock_);
    std::shared_ptr<TSegment> old = std::move(current_);
    current_ = std::move(seg);
    state_.RecordedBytes.store(0);
    return old;
}

std::shared_ptr<TSegment> EncoderPipeline::Current() const
{
    std::lock_guard lock(switchLock_);
    return current_;
}

void EncoderPipeline::Feed(const float* buffer, uint32_t length)
{
    std::shared_ptr<TSegment> first;
    {
        std::lock_guard lock(switchLock_);
        TSegment* seg = current_.get();
        if (!seg || length == 0)
            return;
        audio::EncodeWrite(seg->Encoder, buffer, length);
        const int64_t before = seg->Bytes.fetch_add(length);
        state_.RecordedBytes.store(before + length);
        if (before == 0) {
            // The block's first sample was taken one block's length ago.
            const double bytesPerSecond = 4.0 * std::max(seg->Chans, 1) * std::max(seg->Rate, 1);
            seg->FirstSampleUtcMs.store(clock_.UtcMs() - std::llround(double(length) / bytesPerSecond * 1000.0));
            first = current_;
        }
    }
    if (first && first->Owner)
        QueueToMainThread([owner = QPointer<Recorder>(first->Owner), seg = std::weak_ptr<TSegment>(first)] {
            const std::shared_ptr<TSegment> s = seg.lock();
            if (owner && s)
                owner->StampFileStart(*s);
        });
}

void EncoderPipeline::Retire(std::shared_ptr<TSegment> seg, std::function<void(const QString&, int)> onLength)
{
    if (!seg)
        return;
    JoinFinished();
    // From here on its stop is not reported as a death (this waits for a
    // notification that is running).
    if (seg->Encoder)
        audio::EncodeSetNotify(seg->Encoder, nullptr, nullptr);
    auto done = std::make_shared<std::atomic<bool>>(false);
    Worker w;
    w.done = done;
    w.thread = std::thread([seg, done, onLength = std::move(onLength)] {
        TVXThread::NameThreadForDebugging("RecRetire");
        if (seg->Encoder) {
            // The stop returns at once; the encoder's own thread hands the
            // program what is queued and waits for its end, which this waits
            // for in turn (with the encoders of other files being finished).
            audio::EncodeStopEx(seg->Encoder, true);
            audio::EncodeWaitStopped(kFileReleaseWaitMs);
        }
        // The file is settled only once no encoder of ours holds it any more.
        if (seg->Kept.Linked())
            seg->Kept.WaitClosedByChildren(kFileReleaseWaitMs);
        const bool restored = seg->Kept.Finish();
        if (restored)
            ReportError(QStringLiteral("The encoder removed its unfinished file %1; what it had written was kept.")
                            .arg(seg->FileName()));
        const QString file = seg->FileName();
        // An empty file (an encoder stopped before it wrote anything, as in
        // a start cut short) goes with its entry, like a missing one; so does
        // a file that was never handed any audio (begun on a source's last
        // block, say), whatever header its encoder wrote.
        const bool written = QFileInfo(file).size() > 0;
        const bool fed = seg->Bytes.load() > 0;
        if ((!written || !fed || restored || seg->Died.load()) && onLength) {
            // A file cut short that holds no audio (a bare header) goes too.
            const int seconds = written && fed ? SettledLength(file) : -1;
            QueueToMainThread([onLength, file, seconds] { onLength(file, seconds); });
        }
        done->store(true);
        NotifyMainThreadWaiters();
    });
    workers_.push_back(std::move(w));
}

void EncoderPipeline::JoinFinished()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

int EncoderPipeline::RetiringCount()
{
    JoinFinished();
    return int(workers_.size());
}

bool EncoderPipeline::WaitRetired(int timeoutMs)
{
    const bool all = WaitOnMainThread(
        [this] {
            for (const Worker& w : workers_)
                if (!w.done->load())
                    return false;
            return true;
        },
        std::chrono::milliseconds(timeoutMs));
    JoinFinished();
    return all;
}

void EncoderPipeline::JoinRetired()
{
    // A wait on encoder programs, not a rule: a deadline of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFileReleaseWaitMs);
    for (Worker& w : workers_)
        while (!w.done->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    JoinFinished();
}

} // namespace kelvoro
