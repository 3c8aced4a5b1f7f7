/*
 * Prepares a runnable copy of the program with settings for recording, and watches running
 * programs from outside through files. MakeProgramFolder fills the global Settings object, saves
 * it and frees it again, so a program started afterwards finds its settings on disk. A caller can
 * then poll with WaitFor, with LogHas or HasRecorded as the condition, and subtract two
 * TreeCpuSeconds readings to get the CPU time spent in between. LogHas, HasRecorded and
 * TreeCpuSeconds keep nothing between calls and read their files anew.
 */
#include "bench/support/real_program.h"

#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/os/process.h"
#include "tests/support/build_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <dirent.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace kelvoro::bench {

namespace {

void LinkOrCopy(const QString& from, const QString& to)
{
    // A hard link cannot cross file systems, so a copy takes over when linking fails. Neither of
    // the two replaces a file that already exists at the target.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        QFile::copy(from, to);
}

} // namespace

int Run(const std::vector<std::string>& argv)
{
    os::SpawnOptions o;
    o.out = os::StdStream::Null;
    o.err = os::StdStream::Null;
    os::ChildProcess c;
    if (os::Spawn(argv, o, c) != 0)
        return -1;
    int status = 0;
    c.Wait(60000, &status);
    // A program ended by a signal has no exit status and gives -1, as one that could not be
    // spawned does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QString MakeProgramFolder(const QString& prog, bool withGuard, const std::function<void(TLoggerIni&)>& adjust)
{
    QDir().mkpath(prog);
    const QString exe = prog + QStringLiteral("/Kelvoro");
    LinkOrCopy(kelvoro::test::BuiltProgram("Kelvoro"), exe);
    if (withGuard)
        LinkOrCopy(kelvoro::test::BuiltProgram("Kelvoro_guard"), prog + QStringLiteral("/Kelvoro_guard"));
    for (const char* dir : {"Lang", "Style", "libpelomar_taglib.so", "pelomar_helper"})
        QFile::link(kelvoro::test::ProgramDir() + QStringLiteral("/") + QLatin1String(dir), prog + QLatin1Char('/') + QLatin1String(dir));
    InitProgramFolder(prog);
    InitRecorderSettings();
    Settings->FirstRun = false;
    Settings->LangDir = QStringLiteral("en");
    Settings->DevType = 1;
    Settings->DevID = QStringLiteral("kelvoro_null.monitor");
    Settings->SampleRate = kRecordRate;
    Settings->curencprs = QStringLiteral("lame -r -s %SR -b 128 -m s - ::s");
    Settings->SaveFolder = prog + QStringLiteral("/rec");
    Settings->SchedulerEnabled = true;
    Settings->FSchedule = QString(kScheduleLength, QLatin1Char('1'));
    Settings->PreventSleep = false;
    Settings->AutoCheckUpdates = false;
    Settings->IsWatchdog = withGuard;
    // Runs after all the defaults above and before Save, so adjust can override each of them and
    // its changes reach the disk.
    if (adjust)
        adjust(*Settings);
    Settings->Save(true);
    FreeRecorderSettings();
    return exe;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so done() runs at least once even with a timeout
    // of 0, and once more after the last sleep.
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::usleep(2000);
    }
    return true;
}

bool LogHas(const QString& prog, const QString& text)
{
    QByteArray bytes;
    QFile f(prog + QStringLiteral("/Log.txt"));
    if (f.open(QIODevice::ReadOnly))
        bytes = f.readAll();
    // The log is read as UTF-16, two bytes per unit, so an odd last byte is left out. A log that
    // cannot be opened counts as empty text.
    const QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    return s.contains(text);
}

double TreeCpuSeconds(const std::vector<pid_t>& roots)
{
    struct TProc {
        pid_t parent = 0;
        double cpu = 0;
    };
    std::map<pid_t, TProc> procs;
    const double tick = double(sysconf(_SC_CLK_TCK));
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = pid_t(atoi(e->d_name));
            // Names that are no number, such as "self" or "..", come out of atoi as 0.
            if (pid <= 0)
                continue;
            QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!f.open(QIODevice::ReadOnly))
                continue; // ended meanwhile
            const QByteArray line = f.readAll();
            // After the command (which may hold spaces and parentheses): the
            // state, the parent, ..., utime, stime, cutime, cstime.
            const QList<QByteArray> v = line.mid(line.lastIndexOf(')') + 2).split(' ');
            // Counted from the state as v[0], the parent is v[1] and the four times are v[11] to
            // v[14], hence at least 15 fields. With 100 ticks a second, times of 120, 30, 40 and
            // 10 ticks make 2.0 s.
            if (v.size() < 15)
                continue;
            procs[pid] = {pid_t(v[1].toInt()),
                          double(v[11].toLongLong() + v[12].toLongLong() + v[13].toLongLong() + v[14].toLongLong()) / tick};
        }
        closedir(d);
    }
    double total = 0;
    for (const auto& [pid, p] : procs) {
        // Counted when the process or one of its ancestors is a root.
        for (pid_t up = pid; up > 1;) {
            if (std::find(roots.begin(), roots.end(), up) != roots.end()) {
                total += p.cpu;
                // Stops at the nearest root, so a process below two roots is added once.
                break;
            }
            // A parent that is not in the map ends the walk, as its own ancestors are unknown.
            const auto it = procs.find(up);
            up = it == procs.end() ? 0 : it->second.parent;
        }
    }
    return total;
}

bool HasRecorded(const QString& folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().size() > 0)
            return true;
    }
    return false;
}

QString LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    // "0.52 0.58 0.59 1/467 9123" gives "0.52 0.58 0.59"; an unreadable file gives an empty
    // string.
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // An even count takes the upper of the two middle values: 1, 2, 3, 4 gives v[2], which is 3.
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace kelvoro::bench
