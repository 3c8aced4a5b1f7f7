#include "platform/audio/encoder.h"

#include "platform/audio/audio_errors.h"
#include "platform/audio/channel.h"
#include "platform/audio/command_line.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelvoro::audio {

namespace {

constexpr int kStartGraceMs = 150;       // a program that refuses its options ends within this
constexpr double kQueueSeconds = 10.0;   // audio the queue holds before it drops
constexpr size_t kErrorTailBytes = 4096; // standard error kept for messages

thread_local std::string t_lastMessage;

int PidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int PidfdSendSignal(int pidfd, int sig)
{
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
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

void PutLE16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void PutLE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

std::vector<uint8_t> WavHeader(int rate, int chans, int sampleSize, bool isFloat)
{
    std::vector<uint8_t> h;
    auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    PutLE32(h, 0xFFFFFFFFu); // length unknown while streaming
    tag("WAVE");
    tag("fmt ");
    PutLE32(h, 16);
    PutLE16(h, isFloat ? 3 : 1);
    PutLE16(h, static_cast<uint16_t>(chans));
    PutLE32(h, static_cast<uint32_t>(rate));
    PutLE32(h, static_cast<uint32_t>(rate * chans * sampleSize));
    PutLE16(h, static_cast<uint16_t>(chans * sampleSize));
    PutLE16(h, static_cast<uint16_t>(sampleSize * 8));
    tag("data");
    PutLE32(h, 0xFFFFFFFFu);
    return h;
}

} // namespace

class Encoder : public AudioObject {
public:
    ~Encoder() override
    {
        if (thread.joinable())
            thread.detach(); // cannot happen after EncodeStopEx; never block here
        CloseFd(inFd);
        CloseFd(errFd);
        CloseFd(wakeFd);
        CloseFd(pidfd);
    }

    static void CloseFd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // ---- the pulling thread's side -----------------------------------------
    void Feed(const float* samples, size_t count)
    {
        if (!alive.load(std::memory_order_relaxed))
            return;
        const size_t bytes = count * sampleSize;
        const uint64_t w = wpos.load(std::memory_order_relaxed);
        const uint64_t r = rpos.load(std::memory_order_acquire);
        if (bytes > ring.size() - static_cast<size_t>(w - r)) {
            dropped.fetch_add(bytes, std::memory_order_relaxed);
            overflowPending.store(true, std::memory_order_relaxed);
            Wake();
            return;
        }
        size_t done = 0;
        uint64_t pos = w;
        while (done < count) {
            const size_t at = static_cast<size_t>(pos & mask);
            const size_t room = (ring.size() - at) / sampleSize;
            const size_t n = std::min(room, count - done);
            if (sampleSize == 2)
                FloatToS16(samples + done, reinterpret_cast<int16_t*>(ring.data() + at), n);
            else
                std::memcpy(ring.data() + at, samples + done, n * 4);
            done += n;
            pos += n * sampleSize;
        }
        wpos.store(pos, std::memory_order_release);
        Wake();
    }

    void Wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wakeFd, &one, sizeof one);
    }

    // ---- the encoder's thread ---------------------------------------------------
    void Run()
    {
        pthread_setname_np(pthread_self(), "AudioEncoder");
        bool killed = false;
        for (;;) {
            bool stopReq, drain;
            std::chrono::steady_clock::time_point deadline;
            {
                std::lock_guard lock(stopMutex);
                stopReq = stopRequested;
                drain = drainOnStop;
                deadline = stopDeadline;
            }
            const auto now = std::chrono::steady_clock::now();
            const bool pending = wpos.load(std::memory_order_acquire) != rpos.load(std::memory_order_relaxed);
            if (stopReq && inFd >= 0 && (!drain || !pending || now >= deadline))
                CloseFd(inFd); // end of input: the program finishes its file
            if (stopReq && now >= deadline && !killed && alive.load()) {
                killed = true;
                if (pidfd >= 0)
                    PidfdSendSignal(pidfd, SIGKILL);
                else if (pid > 1)
                    ::kill(pid, SIGKILL);
            }
            if (stopReq && killed && now >= deadline + std::chrono::seconds(2))
                return; // the kernel did not report the end; give up waiting

            pollfd fds[4];
            int n = 0;
            fds[n++] = {wakeFd, POLLIN, 0};
            const int pidIdx = pidfd >= 0 ? n : -1;
            if (pidfd >= 0)
                fds[n++] = {pidfd, POLLIN, 0};
            const int errIdx = errFd >= 0 ? n : -1;
            if (errFd >= 0)
                fds[n++] = {errFd, POLLIN, 0};
            const int inIdx = (inFd >= 0 && pending) ? n : -1;
            if (inIdx >= 0)
                fds[n++] = {inFd, POLLOUT, 0};
            int timeout = pidfd >= 0 ? 500 : 50;
            if (stopReq) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 1, 50));
            }
            const int pr = ::poll(fds, static_cast<nfds_t>(n), timeout);
            if (pr < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));

            if (fds[0].revents & POLLIN) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
            }
            if (overflowPending.exchange(false))
                Notify(ENCODE_NOTIFY_QUEUE_FULL);
            if (errIdx >= 0 && fds[errIdx].revents)
                ReadStderr();
            if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP)))
                WriteQueued();

            bool exited = false;
            if (pidIdx >= 0)
                exited = (fds[pidIdx].revents & POLLIN) != 0;
            if (exited || pidfd < 0) {
                siginfo_t info{};
                const int options = WEXITED | (exited ? 0 : WNOHANG);
                int wr;
                if (pidfd >= 0)
                    wr = ::waitid(static_cast<idtype_t>(3) /* P_PIDFD */, static_cast<id_t>(pidfd), &info, options);
                else
                    wr = ::waitid(P_PID, static_cast<id_t>(pid), &info, options);
                if (wr == 0 && info.si_pid != 0) {
                    while (errFd >= 0 && ReadStderr()) {
                    }
                    {
                        std::lock_guard lock(tailMutex);
                        exitCode = info.si_code == CLD_EXITED ? info.si_status : -1;
                        exitSignal = info.si_code == CLD_EXITED ? 0 : info.si_status;
                    }
                    alive.store(false);
                    CloseFd(inFd);
                    if (!deliberate.load() && !deathNotified.exchange(true))
                        Notify(ENCODE_NOTIFY_ENCODER);
                    return;
                }
            }
        }
    }

    // Reads what standard error holds; false at its end or when nothing is there.
    bool ReadStderr()
    {
        char buf[1024];
        const ssize_t n = ::read(errFd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            CloseFd(errFd);
            return false;
        }
        if (n < 0)
            return false;
        std::lock_guard lock(tailMutex);
        for (ssize_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(buf[i]);
            if (c == '\r')
                c = '\n';
            else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
                c = ' ';
            tail.push_back(static_cast<char>(c));
        }
        if (tail.size() > kErrorTailBytes)
            tail.erase(0, tail.size() - kErrorTailBytes);
        return true;
    }

    void WriteQueued()
    {
        for (;;) {
            const uint64_t r = rpos.load(std::memory_order_relaxed);
            const uint64_t w = wpos.load(std::memory_order_acquire);
            if (r == w)
                return;
            const size_t at = static_cast<size_t>(r & mask);
            const size_t n = std::min<size_t>(static_cast<size_t>(w - r), ring.size() - at);
            const ssize_t written = ::write(inFd, ring.data() + at, n);
            if (written > 0) {
                rpos.store(r + static_cast<uint64_t>(written), std::memory_order_release);
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && errno != EAGAIN) {
                // EPIPE: the program closed its input (it ended or is ending);
                // its end is reported through its process.
                CloseFd(inFd);
                rpos.store(w, std::memory_order_release);
            }
            return;
        }
    }

    void Notify(uint32_t status)
    {
        if (deliberate.load())
            return;
        std::lock_guard lock(notifyMutex);
        if (notify)
            notify(handle(), status, notifyUser);
    }

    std::string ErrorText()
    {
        std::lock_guard lock(tailMutex);
        std::string text = tail;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        // The last few lines say what went wrong.
        size_t cut = text.size();
        for (int lines = 0; lines < 5 && cut != std::string::npos && cut > 0; ++lines)
            cut = text.rfind('\n', cut - 1);
        if (cut != std::string::npos && cut < text.size())
            text.erase(0, cut + 1);
        if (!alive.load()) {
            const std::string how = exitSignal ? "killed by signal " + std::to_string(exitSignal)
                                               : "exit status " + std::to_string(exitCode);
            text = text.empty() ? how : how + ": " + text;
        }
        return text;
    }

    std::weak_ptr<Channel> channel;
    Handle dsp = 0;
    Handle freeSync = 0;
    pid_t pid = -1;
    int pidfd = -1;
    int inFd = -1;
    int errFd = -1;
    int wakeFd = -1;
    size_t sampleSize = 2;
    std::vector<uint8_t> ring;
    uint64_t mask = 0;
    std::atomic<uint64_t> wpos{0};
    std::atomic<uint64_t> rpos{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<bool> overflowPending{false};
    std::atomic<bool> alive{true};
    std::atomic<bool> deliberate{false};
    std::atomic<bool> deathNotified{false};
    std::atomic<bool> stopping{false};

    std::mutex stopMutex;
    bool stopRequested = false;
    bool drainOnStop = true;
    std::chrono::steady_clock::time_point stopDeadline{};

    std::recursive_mutex notifyMutex; // a notification may reset the notification
    EncodeNotifyProc notify = nullptr;
    void* notifyUser = nullptr;

    std::mutex tailMutex;
    std::string tail;
    int exitCode = 0;
    int exitSignal = 0;

    std::thread thread;
};

namespace {

void EncoderDsp(Handle, Handle, float* buffer, uint32_t length, void* user)
{
    static_cast<Encoder*>(user)->Feed(buffer, length / sizeof(float));
}

void EncoderChannelFreed(Handle, Handle, uint32_t, void* user)
{
    // The channel is going away: so does its encoder, without waiting long.
    EncodeStopEx(static_cast<Handle>(reinterpret_cast<uintptr_t>(user)), false, 1000);
}

} // namespace

std::string EncodeLastMessage() { return t_lastMessage; }

Handle EncodeStart(Handle channel, const std::string& commandLine, uint32_t flags,
                   const std::vector<std::pair<std::string, std::string>>& placeholders)
{
    std::vector<std::string> args = SplitCommandLine(commandLine);
    SubstitutePlaceholders(args, placeholders);
    return EncodeStartArgs(channel, std::move(args), flags);
}

Handle EncodeStartArgs(Handle channelHandle, std::vector<std::string> argv, uint32_t flags)
{
    t_lastMessage.clear();
    std::shared_ptr<Channel> ch = HandleTable::Instance().Lookup<Channel>(channelHandle);
    if (!ch) {
        t_lastMessage = "the channel does not exist";
        return 0;
    }
    if (argv.empty() || argv[0].empty()) {
        t_lastMessage = "the encoder command is empty";
        SetLastError(AUDIO_ERROR_ILLPARAM);
        return 0;
    }
    const std::string program = ResolveEncoderProgram(argv[0]);
    if (program.empty()) {
        t_lastMessage = "encoder program not found: " + argv[0];
        SetLastError(AUDIO_ERROR_FILEOPEN);
        return 0;
    }
    argv[0] = program;
    IgnoreSigpipeOnce();

    auto enc = std::make_shared<Encoder>();
    enc->channel = ch;
    enc->sampleSize = ((flags & ENCODE_FP_16BIT) || !ch->isFloat()) ? 2 : 4;
    const size_t bytesPerSecond = static_cast<size_t>(ch->freq()) * ch->chans() * enc->sampleSize;
    enc->ring.resize(NextPowerOfTwo(static_cast<size_t>(bytesPerSecond * kQueueSeconds)));
    enc->mask = enc->ring.size() - 1;
    if (!(flags & ENCODE_NOHEAD)) {
        const std::vector<uint8_t> header = WavHeader(ch->freq(), ch->chans(), static_cast<int>(enc->sampleSize), enc->sampleSize == 4);
        std::memcpy(enc->ring.data(), header.data(), header.size());
        enc->wpos.store(header.size());
    }

    int inPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    enc->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (enc->wakeFd < 0 || ::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        for (int fd : {inPipe[0], inPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0)
                ::close(fd);
        t_lastMessage = std::string("cannot create pipes: ") + std::strerror(errno);
        SetLastError(AUDIO_ERROR_FILEOPEN);
        return 0;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(inPipe[0]);
    ::close(errPipe[1]);
    if (spawnError != 0) {
        ::close(inPipe[1]);
        ::close(errPipe[0]);
        t_lastMessage = "cannot start " + program + ": " + std::strerror(spawnError);
        SetLastError(AUDIO_ERROR_FILEOPEN);
        return 0;
    }
    enc->pid = pid;
    enc->pidfd = PidfdOpen(pid);
    enc->inFd = inPipe[1];
    enc->errFd = errPipe[0];
    ::fcntl(enc->inFd, F_SETFL, ::fcntl(enc->inFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(enc->errFd, F_SETFL, ::fcntl(enc->errFd, F_GETFL) | O_NONBLOCK);

    const Handle handle = HandleTable::Instance().Add(enc);
    if (handle == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        t_lastMessage = "too many audio objects";
        return 0;
    }
    Encoder* raw = enc.get();
    // The thread keeps its encoder alive until it has finished with it.
    enc->thread = std::thread([self = enc] { self->Run(); });
    enc->dsp = ch->AddDsp(EncoderDsp, raw, -1000);
    enc->freeSync = ch->AddSync(SYNC_FREE, 0, EncoderChannelFreed, reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));

    // A program that refuses its options or its output file ends at once.
    for (int waited = 0; waited < kStartGraceMs && enc->alive.load(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!enc->alive.load()) {
        t_lastMessage = "the encoder ended at once (" + enc->ErrorText() + ")";
        EncodeStopEx(handle, false, 1000);
        SetLastError(AUDIO_ERROR_FILEOPEN);
        return 0;
    }
    SetLastError(AUDIO_OK);
    return handle;
}

bool EncodeSetNotify(Handle encoder, EncodeNotifyProc proc, void* user)
{
    std::shared_ptr<Encoder> enc = HandleTable::Instance().Lookup<Encoder>(encoder);
    if (!enc)
        return false;
    // Waits for a notification in progress, so after clearing none can follow.
    std::lock_guard lock(enc->notifyMutex);
    enc->notify = proc;
    enc->notifyUser = user;
    SetLastError(AUDIO_OK);
    return true;
}

int EncodeIsActive(Handle encoder)
{
    std::shared_ptr<Encoder> enc = HandleTable::Instance().Lookup<Encoder>(encoder);
    if (!enc)
        return ACTIVE_STOPPED;
    SetLastError(AUDIO_OK);
    return enc->alive.load() && !enc->deliberate.load() ? ACTIVE_PLAYING : ACTIVE_STOPPED;
}

bool EncodeStopEx(Handle encoder, bool queue, int waitMs)
{
    std::shared_ptr<Encoder> enc = HandleTable::Instance().Lookup<Encoder>(encoder);
    if (!enc)
        return false;
    enc->deliberate.store(true); // a deliberate stop is not a death to report
    if (enc->stopping.exchange(true)) {
        // Another thread is stopping it already.
        SetLastError(AUDIO_OK);
        return true;
    }
    if (std::shared_ptr<Channel> ch = enc->channel.lock()) {
        ch->RemoveDsp(enc->dsp); // returns once the DSP can no longer run
        ch->RemoveSync(enc->freeSync);
    }
    {
        std::lock_guard lock(enc->stopMutex);
        enc->stopRequested = true;
        enc->drainOnStop = queue;
        enc->stopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
    }
    enc->Wake();
    if (enc->thread.joinable()) {
        if (enc->thread.get_id() == std::this_thread::get_id())
            enc->thread.detach(); // stopped from its own notification
        else
            enc->thread.join();
    }
    HandleTable::Instance().Remove(encoder);
    SetLastError(AUDIO_OK);
    return true;
}

uint64_t EncodeGetDroppedBytes(Handle encoder)
{
    std::shared_ptr<Encoder> enc = HandleTable::Instance().Lookup<Encoder>(encoder);
    if (!enc)
        return 0;
    SetLastError(AUDIO_OK);
    return enc->dropped.load();
}

std::string EncodeGetErrorText(Handle encoder)
{
    std::shared_ptr<Encoder> enc = HandleTable::Instance().Lookup<Encoder>(encoder);
    if (!enc)
        return {};
    SetLastError(AUDIO_OK);
    return enc->ErrorText();
}

} // namespace kelvoro::audio
