#include "ui/dialogs/encoder_builder.h"

#include "core/base/paths.h"
#include "core/settings/data_folders.h"
#include "core/threads/main_thread.h"
#include "core/threads/threads.h"
#include "platform/audio/command_line.h"
#include "platform/os/file_io.h"
#include "platform/os/process.h"
#include "recorder/encoding/encoder_command.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace kelvoro {

namespace {

QString AacPlusOptions(int Bitrate, int Channels)
{
    if (Bitrate >= 128)
        return QStringLiteral(" -c:a aac");
    QString options = QStringLiteral(" -c:a libfdk_aac");
    if (Bitrate >= 80)
        options += QStringLiteral(" -cutoff 18000");
    if (Bitrate <= 56 && Channels == 2)
        options += QStringLiteral(" -profile:a aac_he_v2");
    else if (Bitrate <= 96)
        options += QStringLiteral(" -profile:a aac_he");
    return options;
}

QString OpusOptions(int Bitrate, int Channels)
{
    QString options;
    if (Channels == 1)
        options = QStringLiteral("--downmix-mono ");
    if (Bitrate <= 32)
        options += QStringLiteral("--framesize 60");
    return options;
}

} // namespace

int EncoderInputChannels(const QString& line)
{
    const QString cmd = line.toLower();
    if (cmd.startsWith(QLatin1String("ffmpeg")))
        return cmd.contains(QLatin1String(" -ac 1")) ? 1 : 2;
    if (cmd.startsWith(QLatin1String("flac")))
        return cmd.contains(QLatin1String("--channels=1")) ? 1 : 2;
    return 2;
}

namespace {

// The last non-empty line of an encoder's error output.
QString LastLine(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromUtf8(*it).trimmed();
        if (!line.isEmpty())
            return line;
    }
    return QString();
}

// What the program writes to fd until it closes it (at most 256 KiB), or
// until the deadline: a program that hangs with the pipe open cannot hold
// the trial past it.
QByteArray ReadAllUntil(int fd, const QDeadlineTimer& deadline)
{
    QByteArray text;
    char buffer[4096];
    while (text.size() <= 256 * 1024) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return text;
}

// The answers so far. Never destroyed: a trial may still run on its worker
// while the program exits.
struct TTrialCache {
    std::mutex lock;
    QHash<QString, TEncoderTrial> trials;
};

TTrialCache& TrialCache()
{
    static auto* cache = new TTrialCache;
    return *cache;
}

// The trials under way: their folders and encoder programs. The threads that
// run trials are not waited for when the program ends, so on its way out the
// program ends their encoders and removes their folders itself; a trial cut
// off by the end of the program leaves nothing behind in the temporary folder.
struct TTrialsUnderWay {
    std::mutex lock;
    std::map<QString, os::ForeignProcess> trials; // folder -> its encoder, once started
    bool ended = false;
};

TTrialsUnderWay& TrialsUnderWay()
{
    // Never destroyed: a trial thread may still reach it after the end.
    static auto* const under = [] {
        auto* u = new TTrialsUnderWay;
        std::atexit([] {
            TTrialsUnderWay& u = TrialsUnderWay();
            std::lock_guard lock(u.lock);
            u.ended = true;
            for (const auto& [folder, encoder] : u.trials) {
                encoder.Signal(SIGKILL);
                QDir(folder).removeRecursively();
            }
        });
        return u;
    }();
    return *under;
}

// One trial's entry among those under way, for as long as it runs.
class TTrialUnderWay {
public:
    explicit TTrialUnderWay(const QString& folder)
        : folder_(folder)
    {
        std::lock_guard lock(TrialsUnderWay().lock);
        held_ = !TrialsUnderWay().ended;
        if (held_)
            TrialsUnderWay().trials.emplace(folder_, os::ForeignProcess());
    }
    ~TTrialUnderWay()
    {
        std::lock_guard lock(TrialsUnderWay().lock);
        TrialsUnderWay().trials.erase(folder_);
    }
    TTrialUnderWay(const TTrialUnderWay&) = delete;
    TTrialUnderWay& operator=(const TTrialUnderWay&) = delete;

    // False once the program is ending: the trial does not begin.
    bool Held() const { return held_; }
    // The encoder the trial started, to be ended with the program. False
    // when the program is already ending: the caller ends it at once.
    bool Started(const os::ChildProcess& encoder)
    {
        os::ForeignProcess process;
        process.Open(encoder.Pid());
        std::lock_guard lock(TrialsUnderWay().lock);
        if (TrialsUnderWay().ended)
            return false;
        TrialsUnderWay().trials[folder_] = std::move(process);
        return true;
    }

private:
    QString folder_;
    bool held_ = false;
};

} // namespace

QString BuildEncoderCommandLine(int FormatIdx, int Bitrate, int Channels)
{
    switch (FormatIdx) {
    case 0:
        return QStringLiteral("lame -r -s %SR -b %1 -a -m %2 - ::s")
            .arg(Bitrate)
            .arg(Channels == 1 ? QStringLiteral("m") : QStringLiteral("s"));
    case 1:
        return QStringLiteral("oggenc -Q --raw --raw-rate=%SRh --raw-chan=2 --raw-bits=16 %1-b %2 - -o ::s")
            .arg(Channels == 1 ? QStringLiteral("--downmix ") : QString())
            .arg(Bitrate);
    case 2:
        return QStringLiteral("ffmpeg -loglevel -8 -f s16le -ac %1 -ar %SRh -i pipe: -f adts -b:a %2k %3 ::s")
            .arg(Channels)
            .arg(Bitrate)
            .arg(AacPlusOptions(Bitrate, Channels));
    case 3:
        return QStringLiteral("flac -s -f --channels=%1 --bps=16 --sample-rate=%SRh --force-raw-format "
                              "--sign=signed --endian=little -o ::s -")
            .arg(Channels);
    case 4:
        return QStringLiteral("opusenc %1 --bitrate %2 --raw --raw-bits=16 --raw-rate=%SRh --raw-chan=2 "
                              "--ignorelength --raw-endianness 0 - ::s")
            .arg(OpusOptions(Bitrate, Channels))
            .arg(Bitrate);
    default:
        return QString();
    }
}

TEncoderTrial TryEncoderCommand(const QString& line, int rate, const QString& programFolder, int deadlineMs)
{
    TEncoderTrial trial;
    std::vector<std::string> args = audio::SplitCommandLine(line.toStdString());
    if (args.empty() || rate <= 0) {
        trial.message = QStringLiteral("No encoder command.");
        return trial;
    }
    const QString plugins = JoinPath(programFolder, QStringLiteral("Plugins"));
    const QString program = FindEncoderProgram(QString::fromStdString(args[0]), plugins);
    if (program.isEmpty()) {
        trial.programMissing = true;
        trial.message = EncoderProgramMissingText(QString::fromStdString(args[0]), plugins);
        return trial;
    }
    args[0] = program.toStdString();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        trial.message = QStringLiteral("No temporary folder.");
        return trial;
    }
    TTrialUnderWay underWay(dir.path());
    if (!underWay.Held()) {
        trial.message = QStringLiteral("The program is ending.");
        return trial;
    }
    const QString out = dir.filePath(QStringLiteral("trial"));
    audio::SubstitutePlaceholders(args, {{"::s", out.toStdString()},
                                         {"%SRh", std::to_string(rate)},
                                         {"%SR", QString::number(rate / 1000.0).toStdString()}});
    os::SpawnOptions options;
    options.in = os::StdStream::Pipe;
    options.out = os::StdStream::Null;
    options.err = os::StdStream::Pipe;
    options.workingDirectory = dir.path().toStdString();
    os::ChildProcess child;
    if (const int rc = os::Spawn(args, options, child); rc != 0) {
        trial.message = QString::fromLocal8Bit(strerror(-rc));
        return trial;
    }
    if (!underWay.Started(child)) {
        child.Signal(SIGKILL);
        child.Wait(-1);
        trial.message = QStringLiteral("The program is ending.");
        return trial;
    }
    // A tenth of a second of silence; an encoder that refuses its options
    // closes its input early, which must not end this process.
    const std::vector<int16_t> silence(size_t(rate / 10) * EncoderInputChannels(line), 0);
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    os::WriteAll(child.StdinFd(), silence.data(), silence.size() * sizeof(int16_t));
    child.CloseStdin();
    // Consume a SIGPIPE the write raised before unblocking it.
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    const QDeadlineTimer deadline(deadlineMs);
    const QByteArray errors = ReadAllUntil(child.StderrFd(), deadline);
    int status = 0;
    if (child.Wait(int(deadline.remainingTime()), &status) != 0) {
        child.Signal(SIGKILL);
        child.Wait(-1);
        trial.message = QStringLiteral("The encoder did not finish.");
        return trial;
    }
    trial.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && QFileInfo(out).size() > 0;
    if (!trial.ok)
        trial.message = LastLine(errors);
    return trial;
}

QString EncoderTrialNotice(const QString& line, const TEncoderTrial& trial)
{
    if (trial.programMissing)
        return trial.message + QStringLiteral(" Recording in this format fails until it is installed.");
    QString text = QStringLiteral("The installed encoder refuses this choice, so recording would fail. "
                                  "Choose another bit rate, sample rate or format.");
    if (line.contains(QLatin1String("libfdk_aac")))
        text += QStringLiteral(" AAC+ below 128 kbps needs an ffmpeg with the libfdk_aac encoder.");
    if (!trial.message.isEmpty())
        text += QStringLiteral("\n(%1)").arg(trial.message);
    return text;
}

void QueryEncoderTrial(const QString& line, int rate, std::function<void(const TEncoderTrial&)> done)
{
    const QString key = QString::number(rate) + QLatin1Char(' ') + line;
    {
        std::lock_guard lock(TrialCache().lock);
        const auto it = TrialCache().trials.constFind(key);
        if (it != TrialCache().trials.constEnd()) {
            done(*it);
            return;
        }
    }
    TVXThread* worker = TVXThread::CreateAnonymousThread([line, rate, key, folder = ProgramFolder,
                                                          done = std::move(done)] {
        const TEncoderTrial trial = TryEncoderCommand(line, rate, folder);
        {
            std::lock_guard lock(TrialCache().lock);
            TrialCache().trials.insert(key, trial);
        }
        QueueToMainThread([done, trial] { done(trial); });
    });
    worker->Start();
}

} // namespace kelvoro
