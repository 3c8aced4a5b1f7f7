#include "platform/audio/detail/encoder.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/detail/loss_report.h"
#include "platform/audio/detail/sample_convert.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <thread>

namespace kelvoro::audio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kQueueSeconds = 10.0;    // audio the queue holds before it drops
constexpr double kBatchSeconds = 0.5;     // audio that waits before the thread writes it out
constexpr size_t kErrorTailBytes = 8192;  // standard error kept for messages
constexpr int kPipeBytes = 1 << 20;       // the program's input pipe, when the system allows
constexpr int kReapGraceMs = 2000;        // after a kill, how long the kernel gets to report the end

// Encoders asked to stop whose thread has not finished yet. Never destroyed:
// an encoder's thread is detached and may finish while the process exits,
// after every static object is gone.
struct StopRegistry {
    std::mutex lock;
    std::condition_variable cv;
    int stopping = 0; // guarded by lock
};

StopRegistry& Stops()
{
    static StopRegistry* registry = new StopRegistry;
    return *registry;
}

void IgnoreSigpipeOnce()
{
    // A write to an encoder that died must give EPIPE, not end the program.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

size_t NextPowerOfTwo(size_t n)
{
    size_t p = 4096;
    while (p < n)
        p <<= 1;
    return p;
}

void PutLE(std::vector<uint8_t>& v, uint32_t x, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

std::vector<uint8_t> WavHeader(int rate, int chans, int sampleSize, bool isFloat)
{
    std::vector<uint8_t> h;
    auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    PutLE(h, 0xFFFFFFFFu, 4); // length unknown while streaming
    tag("WAVE");
    tag("fmt ");
    PutLE(h, 16, 4);
    PutLE(h, isFloat ? 3 : 1, 2);
    PutLE(h, static_cast<uint32_t>(chans), 2);
    PutLE(h, static_cast<uint32_t>(rate), 4);
    PutLE(h, static_cast<uint32_t>(rate * chans * sampleSize), 4);
    PutLE(h, static_cast<uint32_t>(chans * sampleSize), 2);
    PutLE(h, static_cast<uint32_t>(sampleSize * 8), 2);
    tag("data");
    PutLE(h, 0xFFFFFFFFu, 4);
    return h;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int MsUntil(Clock::time_point t, Clock::time_point now)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, 60000));
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::string EncoderErrorLines(const std::string& standardError)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= standardError.size()) {
        size_t end = standardError.find('\n', start);
        if (end == std::string::npos)
            end = standardError.size();
        std::string line = standardError.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t");
        const size_t last = line.find_last_not_of(" \t");
        if (first != std::string::npos)
            lines.push_back(line.substr(first, last - first + 1));
        start = end + 1;
    }
    static const char* const kTrouble[] = {"error",    "unrecognized", "unrecognised", "unknown",   "invalid",
                                          "cannot",   "can't",        "could not",    "couldn't",  "failed",
                                          "failure",  "not found",    "no such",      "denied",    "not supported",
                                          "unsupported", "illegal",   "unable",       "missing",   "bad "};
    static const char* const kBanner[] = {"copyright", "warranty", "free software", "redistribute", "version",
                                          "libsndfile", "compile without"};
    auto has = [](const std::string& lower, const auto& words) {
        for (const char* w : words)
            if (lower.find(w) != std::string::npos)
                return true;
        return false;
    };
    constexpr size_t kMaxLines = 8;
    std::vector<std::string> kept;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (has(Lower(lines[i]), kTrouble)) {
            // The first troubled line and what follows it (the explanation).
            for (size_t j = i; j < lines.size() && kept.size() < kMaxLines; ++j)
                if (j == i || !has(Lower(lines[j]), kBanner))
                    kept.push_back(lines[j]);
            break;
        }
    }
    if (kept.empty()) {
        for (size_t i = lines.size(); i-- > 0 && kept.size() < 5;)
            if (!has(Lower(lines[i]), kBanner))
                kept.insert(kept.begin(), lines[i]);
    }
    std::string out;
    for (const std::string& l : kept)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

Encoder::Encoder(const Format& format)
    : format_(format),
      // Its pages come in as the queue first fills, on the pulling thread,
      // rather than all at once on the thread that starts the encoder.
      ring_(NextPowerOfTwo(static_cast<size_t>(format.rate * format.chans * format.sampleSize * kQueueSeconds)),
            false),
      batchBytes_(std::max<size_t>(
          4096, std::min(ring_.Capacity() / 4,
                         static_cast<size_t>(format.rate * format.chans * format.sampleSize * kBatchSeconds))))
{
}

std::shared_ptr<Encoder> Encoder::Launch(const std::vector<std::string>& argv, const Format& format,
                                         std::string* message)
{
    IgnoreSigpipeOnce();
    std::shared_ptr<Encoder> enc(new Encoder(format));
    if (format.header) {
        const std::vector<uint8_t> header =
            WavHeader(format.rate, format.chans, static_cast<int>(format.sampleSize), format.sampleSize == 4);
        enc->ring_.Write(header.data(), header.size());
    }
    enc->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (enc->wakeFd_ < 0) {
        *message = std::string("cannot create an event: ") + std::strerror(errno);
        return nullptr;
    }
    os::SpawnOptions options;
    options.in = os::StdStream::Pipe;
    options.out = os::StdStream::Null; // neither output can block the program
    options.err = os::StdStream::Pipe;
    options.searchPath = false;
    const int rc = os::Spawn(argv, options, enc->child_);
    if (rc != 0) {
        *message = "cannot start " + argv[0] + ": " + std::strerror(-rc);
        return nullptr;
    }
    enc->inFd_ = enc->child_.TakeStdin();
    enc->errFd_ = enc->child_.TakeStderr();
    if (enc->child_.Pidfd() < 0) {
        // Without a pidfd the program can be neither watched nor ended safely.
        *message = "cannot watch " + argv[0] + " (no pidfd)";
        CloseFd(enc->inFd_); // its input ends, so it ends
        enc->child_.Detach();
        return nullptr;
    }
    ::fcntl(enc->inFd_, F_SETFL, ::fcntl(enc->inFd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(enc->errFd_, F_SETFL, ::fcntl(enc->errFd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(enc->inFd_, F_SETPIPE_SZ, kPipeBytes); // larger writes and reads; the default size serves too
    return enc;
}

Encoder::~Encoder()
{
    if (child_.Valid() && !child_.HasExited()) {
        child_.Signal(SIGKILL); // never handed to a thread (the handle table was full)
        child_.Detach();
    }
    CloseFd(inFd_);
    CloseFd(errFd_);
    CloseFd(wakeFd_);
}

void Encoder::StartThread(const std::shared_ptr<Encoder>& self)
{
    // The thread keeps its encoder alive until it has finished with it.
    std::thread([self] { self->Run(); }).detach();
}

void Encoder::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

void Encoder::Feed(const float* samples, size_t count)
{
    if (!alive_.load(std::memory_order_relaxed) || count == 0)
        return;
    const size_t bytes = count * format_.sampleSize;
    const auto spans = ring_.WriteSpans(bytes);
    if (spans.firstCount + spans.secondCount < bytes) {
        dropped_.fetch_add(bytes, std::memory_order_relaxed);
        droppedUntold_.fetch_add(bytes, std::memory_order_relaxed);
        if (!overflowPending_.exchange(true))
            Wake();
        return;
    }
    // Positions stay multiples of the sample size, so no sample straddles
    // the end of the storage.
    const size_t firstSamples = spans.firstCount / format_.sampleSize;
    if (format_.sampleSize == 2) {
        FloatToS16(samples, reinterpret_cast<int16_t*>(spans.first), firstSamples);
        FloatToS16(samples + firstSamples, reinterpret_cast<int16_t*>(spans.second), count - firstSamples);
    } else {
        std::memcpy(spans.first, samples, spans.firstCount);
        if (spans.secondCount)
            std::memcpy(spans.second, samples + firstSamples, spans.secondCount);
    }
    ring_.CommitWrite(bytes);
    // The exchange pairs with the one in Run: either it sees the thread's
    // reset and wakes it, or the thread's reset sees it (and with it this
    // block) and does not go to sleep.
    if (ring_.ReadAvailable() >= Batch() && !wakePending_.exchange(true))
        Wake();
}

void Encoder::SetNotify(EncodeNotifyProc proc, void* user)
{
    {
        // Waits for a notification in progress, so after clearing none can follow.
        std::lock_guard lock(notifyMutex_);
        notify_ = proc;
        notifyUser_ = user;
    }
    Wake(); // a death that came before the notification is told now
}

bool Encoder::Active() const
{
    return alive_.load() && !deliberate_.load();
}

std::string Encoder::ErrorText() const
{
    std::lock_guard lock(tailMutex_);
    std::string text = EncoderErrorLines(tail_);
    if (!alive_.load()) {
        const std::string how = exitSignal_ ? "killed by signal " + std::to_string(exitSignal_)
                                            : "exit status " + std::to_string(exitCode_);
        text = text.empty() ? how : how + ": " + text;
    }
    return text;
}

void Encoder::RequestStop(bool drain, int waitMs)
{
    deliberate_.store(true);
    drainOnStop_.store(drain);
    stopWaitMs_.store(std::max(0, waitMs));
    {
        std::lock_guard<std::mutex> g(Stops().lock);
        if (!threadDone_ && !countedStop_) {
            countedStop_ = true;
            ++Stops().stopping;
        }
    }
    stopRequested_.store(true);
    Wake();
}

bool Encoder::WaitAllStopped(int timeoutMs)
{
    StopRegistry& stops = Stops();
    std::unique_lock<std::mutex> g(stops.lock);
    return stops.cv.wait_for(g, std::chrono::milliseconds(std::max(0, timeoutMs)),
                             [&stops] { return stops.stopping == 0; });
}

void Encoder::Notify(uint32_t status)
{
    if (deliberate_.load())
        return;
    std::lock_guard lock(notifyMutex_);
    if (notify_)
        notify_(handle(), status, notifyUser_);
}

void Encoder::ReportLost(uint64_t bytes, const char* reason)
{
    LossReport report;
    report.source = LossSource::Encoder;
    report.handle = handle();
    report.frames = bytes / (format_.sampleSize * static_cast<size_t>(std::max(format_.chans, 1)));
    report.reason = reason;
    detail::ReportLoss(report);
}

void Encoder::DropQueued(const char* reason)
{
    const size_t queued = ring_.ReadAvailable();
    ring_.CommitRead(queued);
    ReportLost(queued, reason);
}

bool Encoder::WriteQueued(bool draining)
{
    bool progress = false;
    while (inFd_ >= 0) {
        const auto spans = ring_.ReadSpans(ring_.ReadAvailable());
        const size_t queued = spans.firstCount + spans.secondCount;
        if (queued == 0 || (!draining && !progress && queued < Batch()))
            break;
        iovec iov[2] = {{spans.first, spans.firstCount}, {spans.second, spans.secondCount}};
        const ssize_t written = ::writev(inFd_, iov, spans.secondCount ? 2 : 1);
        if (written > 0) {
            ring_.CommitRead(static_cast<size_t>(written));
            fed_.store(true, std::memory_order_relaxed);
            progress = true;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            CloseFd(inFd_); // EPIPE: the program closed its input; its end comes through its pidfd
        break;
    }
    return progress;
}

bool Encoder::ReadStderr()
{
    char buf[4096];
    const ssize_t n = ::read(errFd_, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseFd(errFd_);
        return false;
    }
    if (n < 0)
        return false;
    std::lock_guard lock(tailMutex_);
    for (ssize_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if (c == '\r')
            c = '\n';
        else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
            c = ' ';
        tail_.push_back(static_cast<char>(c));
    }
    if (tail_.size() > kErrorTailBytes)
        tail_.erase(0, tail_.size() - kErrorTailBytes);
    return true;
}

void Encoder::Run()
{
    pthread_setname_np(pthread_self(), "AudioEncoder");
    enum class Phase { Recording, Draining, Closing };
    Phase phase = Phase::Recording;
    Clock::time_point lastProgress{}, closedAt{}, killedAt{};
    bool killed = false;
    bool exited = false;

    auto closeInput = [&](Clock::time_point now) {
        CloseFd(inFd_); // end of input: the program finishes its file
        phase = Phase::Closing;
        closedAt = now;
    };

    while (!exited) {
        const auto now = Clock::now();
        const int waitMs = stopWaitMs_.load();
        if (phase == Phase::Recording && stopRequested_.load()) {
            lastProgress = now;
            phase = Phase::Draining;
            if (!drainOnStop_.load())
                DropQueued("the encoder was stopped without its queued audio");
        }
        if (phase == Phase::Draining) {
            if (WriteQueued(true))
                lastProgress = Clock::now();
            if (ring_.ReadAvailable() == 0 || inFd_ < 0) {
                closeInput(now);
            } else if (now - lastProgress >= std::chrono::milliseconds(kEncoderStopStallMs)) {
                DropQueued("the encoder program stopped reading: queued audio was not written");
                closeInput(now);
            }
        } else if (phase == Phase::Recording) {
            WriteQueued(false);
        }
        if (phase == Phase::Closing && !killed && now - closedAt >= std::chrono::milliseconds(waitMs)) {
            child_.Signal(SIGKILL);
            killed = true;
            killedAt = now;
        }
        if (killed && now - killedAt >= std::chrono::milliseconds(kReapGraceMs)) {
            child_.Detach(); // the kernel did not report the end; a background reaper waits for it
            break;
        }

        // Sleep until something happens: no polling.
        pollfd fds[4];
        nfds_t n = 0;
        fds[n++] = {wakeFd_, POLLIN, 0};
        const nfds_t pidIdx = n;
        fds[n++] = {child_.Pidfd(), POLLIN, 0};
        const nfds_t errIdx = errFd_ >= 0 ? n : 0;
        if (errFd_ >= 0)
            fds[n++] = {errFd_, POLLIN, 0};
        const size_t queued = ring_.ReadAvailable();
        const bool wantOut = inFd_ >= 0 && (phase == Phase::Draining ? queued > 0 : queued >= Batch());
        if (wantOut)
            fds[n++] = {inFd_, POLLOUT, 0}; // the pipe is full: wait for room
        int timeout = -1;
        if (phase == Phase::Draining)
            timeout = MsUntil(lastProgress + std::chrono::milliseconds(kEncoderStopStallMs), now);
        else if (phase == Phase::Closing)
            timeout = killed ? MsUntil(killedAt + std::chrono::milliseconds(kReapGraceMs), now)
                             : MsUntil(closedAt + std::chrono::milliseconds(waitMs), now);
        // From here on a block that fills the batch wakes us again. An
        // exchange, not a store: a read-modify-write that comes after Feed's
        // own exchange sees every block committed before it, so the check
        // below cannot miss a batch whose wake-up was left out.
        wakePending_.exchange(false);
        if (phase == Phase::Recording && inFd_ >= 0 && !wantOut && ring_.ReadAvailable() >= Batch())
            continue;
        if (::poll(fds, n, timeout) < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        if (fds[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &v, sizeof v);
        }
        if (overflowPending_.exchange(false)) {
            ReportLost(droppedUntold_.exchange(0), "encoder queue full: the encoder program reads too slowly");
            Notify(ENCODE_NOTIFY_QUEUE_FULL);
        }
        if (errIdx && fds[errIdx].revents)
            ReadStderr();
        exited = (fds[pidIdx].revents & POLLIN) != 0;
    }

    if (exited) {
        while (errFd_ >= 0 && ReadStderr()) {
        }
        int status = 0;
        child_.Wait(0, &status);
        {
            std::lock_guard lock(tailMutex_);
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            exitSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    }
    alive_.store(false);
    CloseFd(inFd_);
    if (ring_.ReadAvailable() > 0)
        DropQueued("the encoder program ended with audio still queued");
    if (const uint64_t untold = droppedUntold_.exchange(0))
        ReportLost(untold, "encoder queue full: the encoder program reads too slowly");

    // A death nobody asked for is told once, as soon as someone listens or
    // the encoder is stopped (then it is no death to tell).
    while (!deliberate_.load()) {
        {
            std::lock_guard lock(notifyMutex_);
            if (notify_ && !deathTold_) {
                deathTold_ = true;
                notify_(handle(), ENCODE_NOTIFY_ENCODER, notifyUser_);
                break;
            }
        }
        pollfd p{wakeFd_, POLLIN, 0};
        if (::poll(&p, 1, -1) > 0) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &v, sizeof v);
        }
    }
    Finish();
}

void Encoder::Finish()
{
    StopRegistry& stops = Stops();
    std::lock_guard<std::mutex> g(stops.lock);
    threadDone_ = true;
    if (countedStop_) {
        --stops.stopping;
        stops.cv.notify_all();
    }
}

} // namespace kelvoro::audio
