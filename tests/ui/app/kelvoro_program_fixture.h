#pragma once
// The real Kelvoro program (offscreen) in program folders of its own, each
// its own data folder, recording the PulseAudio null sink's loopback of
// scripts/test-services into FLAC files: the fixture of the tests that run
// the whole program.
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/os/process.h"
#include "platform/os/secrets.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <deque>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace kelvoro::test {

using namespace std::chrono_literals;

inline std::string S(const QString& s)
{
    return s.toStdString();
}

class KelvoroProgramFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        StayClearOfTheNextHour();
        ASSERT_TRUE(base.isValid());
        QString err;
        ASSERT_TRUE(test::EnsureAudioServices(&err)) << S(err);
        ASSERT_TRUE(test::RunProgram("pactl", {"set-default-sink", test::kNullSink}));
        config = base.filePath(QStringLiteral("config"));
        secretKey = config + QStringLiteral("/kelvoro-test.key");
        SetSecretKeyFilePathForTesting(secretKey);
    }
    void TearDown() override
    {
        for (os::ChildProcess& c : children) {
            if (!c.HasExited())
                c.Signal(SIGKILL);
            c.Wait(10000);
        }
        SetSecretKeyFilePathForTesting(QString());
    }

    // The program begins a new file at every whole hour of the clock, and the
    // tests count the files they expect. A test that could still run when the
    // next hour begins waits until that hour has begun instead. (Those that
    // count on whole hours take under a minute, twice that on a loaded
    // machine; those that split every minute find the hour one more minute.)
    static void StayClearOfTheNextHour()
    {
        constexpr qint64 kRoomMs = 150 * 1000;
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime next = QDateTime(now.date(), QTime(now.time().hour(), 0)).addSecs(3600);
        const qint64 left = now.msecsTo(next);
        if (left >= kRoomMs)
            return;
        std::printf("waiting %.0f s for the next hour to begin: the program would begin a new file then\n",
                    double(left) / 1000.0 + 2.0);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(left + 2000));
    }

    // A program folder with the executable, the language and style folders
    // and settings that record the null sink's loopback around the clock.
    QString MakeProgramFolder(const QString& name, bool watchdog = false, bool tagLibrary = true)
    {
        const QString prog = base.filePath(name);
        EXPECT_TRUE(QDir().mkpath(prog));
        for (const char* program : {"Kelvoro", "Kelvoro_guard"}) {
            const QString from = kelvoro::test::BuiltProgram(program);
            const QString to = prog + QLatin1Char('/') + QLatin1String(program);
            if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
                EXPECT_TRUE(QFile::copy(from, to));
            }
        }
        for (const char* dir : {"Lang", "Style", "libpelomar_taglib.so", "pelomar_helper"}) {
            if (!tagLibrary && std::string_view(dir).find("pelomar") != std::string_view::npos)
                continue;
            EXPECT_TRUE(QFile::link(kelvoro::test::ProgramDir() + QStringLiteral("/") + QLatin1String(dir),
                                    prog + QLatin1Char('/') + QLatin1String(dir)));
        }
        InitProgramFolder(prog);
        InitRecorderSettings();
        Settings->FirstRun = false;
        Settings->LangDir = QStringLiteral("en");
        Settings->SourceType = 0;
        Settings->DevType = 1;
        Settings->DevID = QString::fromLatin1(test::kNullMonitor);
        Settings->DevName.clear();
        Settings->SampleRate = 48000;
        Settings->curencprs = QStringLiteral(
            "flac -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format --sign=signed --endian=little "
            "-o ::s -");
        Settings->SaveFolder = prog + QStringLiteral("/rec");
        Settings->SchedulerEnabled = true;
        Settings->FSchedule = QString(kScheduleLength, QLatin1Char('1'));
        Settings->AskOnClose = true; // a signal must close without asking
        Settings->PreventSleep = false;
        Settings->AutoCheckUpdates = false;
        Settings->IsWatchdog = watchdog;
        Settings->ShowButtonOnTaskbar = true;
        Settings->Save(true);
        EXPECT_TRUE(Settings->FLastSaveError.isEmpty()) << S(Settings->FLastSaveError);
        FreeRecorderSettings();
        return prog;
    }

    // guardTimings: the guard's waits (KELVORO_GUARD_TIMINGS), shortened
    // unless a test asks for others.
    os::ChildProcess& Start(const QString& prog, const std::string& guardTimings =
                                                     "poll=100,reply=300,ready=8000,settle=100,oldexit=8000,grace=300")
    {
        const QString exe = prog + QStringLiteral("/Kelvoro");
        // The program's environment only (the sound server's clients here keep
        // theirs); its configuration home stays the real one, where the sound
        // server's cookie is.
        test::ScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
        test::ScopedEnv dataHome("XDG_DATA_HOME", S(base.filePath("data")));
        test::ScopedEnv display("DISPLAY", std::nullopt);
        test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        // The guard's waits, shortened (it inherits them from the program).
        test::ScopedEnv timings("KELVORO_GUARD_TIMINGS", guardTimings);
        os::SpawnOptions o;
        o.err = os::StdStream::Pipe;
        o.out = os::StdStream::Null;
        o.in = os::StdStream::Null;
        os::ChildProcess child;
        EXPECT_EQ(os::Spawn({S(exe)}, o, child), 0);
        ::fcntl(child.StderrFd(), F_SETFL, O_NONBLOCK);
        children.push_back(std::move(child));
        return children.back();
    }

    // Waits until the child has used no CPU for a while (it sits in an event
    // loop, for instance behind a box nobody answers): a loaded machine may
    // take seconds to get a starting program that far.
    static bool WaitIdle(const os::ChildProcess& c, std::chrono::milliseconds limit = 30s)
    {
        const auto ticks = [&c]() -> long long {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(c.Pid()));
            if (!stat.open(QIODevice::ReadOnly))
                return -1;
            // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
            return f.size() > 12 ? f[11].toLongLong() + f[12].toLongLong() : -1;
        };
        int quiet = 0;
        long long last = ticks();
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(250ms);
            const long long now = ticks();
            if (now < 0)
                return false;
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            if (quiet >= 4)
                return true;
        }
        return false;
    }

    static QString ReadStderr(os::ChildProcess& c)
    {
        QByteArray all;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(c.StderrFd(), buf, sizeof buf)) > 0)
            all.append(buf, n);
        return QString::fromUtf8(all);
    }

    // Log.txt is UTF-16LE with a byte-order mark.
    static QStringList LogFile(const QString& prog)
    {
        QByteArray bytes = test::ReadFileBytes(prog + QStringLiteral("/Log.txt"));
        if (bytes.startsWith("\xFF\xFE"))
            bytes.remove(0, 2);
        const QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
        return text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    }
    static int CountLog(const QString& prog, const QString& text)
    {
        int n = 0;
        for (const QString& l : LogFile(prog))
            n += l.endsWith(QLatin1Char(' ') + text) ? 1 : 0;
        return n;
    }
    static bool WaitLog(const QString& prog, const QString& text, std::chrono::milliseconds timeout = 20s)
    {
        return WaitUntil([&] { return CountLog(prog, text) > 0; }, timeout);
    }
    static QString Dump(const QString& prog) { return LogFile(prog).join('\n'); }

    static QStringList Recordings(const QString& prog)
    {
        return QDir(prog + QStringLiteral("/rec")).entryList({QStringLiteral("*.flac")}, QDir::Files, QDir::Name);
    }

    static void PlayTone(double seconds)
    {
        QTemporaryDir dir;
        const auto tone = test::MakeTone(48000, seconds, {440.0, 880.0}, {0.5, 0.5});
        const QString file = dir.filePath(QStringLiteral("tone.raw"));
        ASSERT_TRUE(test::WriteFileBytes(
            file, QByteArray(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * sizeof(float)))));
        ASSERT_TRUE(test::RunProgram("pacat", {"--playback", "-d", test::kNullSink, "--format=float32le",
                                               "--rate=48000", "--channels=2", "--raw", file}));
    }

    static int ExitStatus(os::ChildProcess& c, int timeoutMs = 30000)
    {
        int status = 0;
        if (c.Wait(timeoutMs, &status) != 0)
            return -1000;
        return status;
    }

    QTemporaryDir base {kelvoro::test::BuildDir() + QStringLiteral("/kelvoro-e2e-XXXXXX")};
    QString config;
    QString secretKey;
    std::deque<os::ChildProcess> children;
};

// The running processes of an executable of this test.
inline std::vector<pid_t> ProcessesOf(const QString& exe)
{
    std::vector<pid_t> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (ok && pid > 1 && os::ProcessExecutable(pid) == S(QFileInfo(exe).canonicalFilePath())
            && test::ProcessRunning(pid))
            pids.push_back(pid);
    }
    return pids;
}

} // namespace kelvoro::test
