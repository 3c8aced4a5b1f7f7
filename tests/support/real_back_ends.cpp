/*
 * Runs outside programs to bring up the audio services, manage PulseAudio modules and describe a
 * stuck process, and looks up devices through the audio layer. RunProgram is the base of the first
 * group: it blocks the caller and reduces the outcome to true or false. The device searches share
 * WaitForDevice, which repeats a lookup until it succeeds or time runs out.
 */
#include "tests/support/real_back_ends.h"

#include "platform/audio/audio.h"
#include "platform/audio/testing/test_backend.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <functional>

namespace kelvoro::test {

QString DescribeThreads(qint64 pid)
{
    const auto read = [](const QString& path) {
        QFile f(path);
        // A file that cannot be read gives "?", so a thread that ends during the listing still
        // gets its line.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QStringLiteral("?");
    };
    QStringList lines;
    const QString task = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString t = task + QLatin1Char('/') + tid;
        // The state is the field after the name's closing parenthesis.
        const QString stat = read(t + QStringLiteral("/stat"));
        // A thread's name may itself hold spaces or parentheses, so the last one counts. In "42
        // (my prog) S 1" it is at index 11, and index 13 gives S.
        const QString state = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2, 1);
        lines << QStringLiteral("%1 %2 %3 %4 [%5]")
                     .arg(tid, read(t + QStringLiteral("/comm")), state, read(t + QStringLiteral("/wchan")),
                          read(t + QStringLiteral("/syscall")));
    }
    if (lines.isEmpty())
        return QStringLiteral("(no threads of %1)").arg(pid);
    // Each thread's stack, where a debugger may attach.
    QByteArray stacks;
    // Attaching and loading symbols can be slow, hence a minute instead of the default wait. When
    // gdb is absent or fails, the /proc lines are returned alone.
    if (RunProgram(QStringLiteral("gdb"),
            {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-p"), QString::number(pid),
                QStringLiteral("-ex"), QStringLiteral("thread apply all bt")},
            &stacks, 60000)) {
        lines << QStringLiteral("stacks:");
        for (const QByteArray& line : stacks.split('\n'))
            if (line.startsWith("Thread ") || line.startsWith('#'))
                lines << QString::fromUtf8(line);
    }
    return lines.join(QLatin1Char('\n'));
}

bool RunProgram(const QString& program, const QStringList& args, QByteArray* output, int timeoutMs)
{
    QProcess p;
    // Errors are merged into the output, so a caller's failure text holds both.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return false;
    // The wait for the start is separate, so a call can take up to 5 s more than timeoutMs. On a
    // timeout the program is killed and output is left untouched.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    // Filled before the exit status is judged, so a program that fails still hands over what it
    // printed.
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString LoadNullSink(const QString& name, const QStringList& options)
{
    // With name "a" and option "rate=48000", pactl gets: load-module module-null-sink sink_name=a
    // rate=48000.
    QStringList args{QStringLiteral("load-module"), QStringLiteral("module-null-sink"), "sink_name=" + name};
    args += options;
    QByteArray out;
    if (!RunProgram(QStringLiteral("pactl"), args, &out))
        return {};
    return QString::fromLatin1(out).trimmed();
}

bool UnloadModule(const QString& module)
{
    return RunProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
}

bool EnsureAudioServices(QString* error)
{
    const QString script = SourceDir() + QStringLiteral("/scripts/test-services");
    QByteArray out;
    // Services that already answer are left as they are; start runs only when status fails.
    if (RunProgram(script, {QStringLiteral("status")}, &out))
        return true;
    if (!RunProgram(script, {QStringLiteral("start")}, &out, 60000)) {
        if (error)
            *error = QString::fromLocal8Bit(out);
        return false;
    }
    return true;
}

bool UseRealBackEnds(QString* error)
{
    if (!EnsureAudioServices(error))
        return false;
    audio::testbackend::Uninstall();
    return true;
}

namespace {

// Asks find until it gives a device number (not -1) or the wait is over. The
// server tells about its devices on its own time; the main thread's events
// are served meanwhile.
int WaitForDevice(const std::function<int()>& find, std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    // The first lookup comes before the deadline is checked, so a wait of 0 still looks once.
    int found = find();
    while (found < 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
        found = find();
    }
    return found;
}

} // namespace

int FindOutputDevice(const std::string& sinkName, std::chrono::milliseconds wait)
{
    return WaitForDevice(
        [&] {
            int found = -1;
            audio::DeviceInfo info;
            // The search begins at 2, the lowest number this function may return, and ends at the
            // first number without a device. If several devices share the driver name, the last
            // one wins.
            for (int i = 2; audio::GetDeviceInfo(i, &info); ++i)
                if (info.driver == sinkName)
                    found = i;
            return found;
        },
        wait);
}

int FindWasapiDevice(const std::string& id, std::chrono::milliseconds wait)
{
    return WaitForDevice(
        [&] {
            audio::WasapiDeviceInfo info;
            // These numbers start at 0, and the first match is returned.
            for (int i = 0; audio::WasapiGetDeviceInfo(i, &info); ++i)
                if (info.id == id)
                    return i;
            return -1;
        },
        wait);
}

} // namespace kelvoro::test
