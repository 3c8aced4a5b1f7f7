#include "bench/support/real_program.h"

#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/os/process.h"
#include "tests/support/build_paths.h"

#include <QDir>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace kelvoro::bench {

namespace {

void LinkOrCopy(const QString& from, const QString& to)
{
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QString MakeProgramFolder(const QString& prog, bool withGuard)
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
    Settings->Save(true);
    FreeRecorderSettings();
    return exe;
}

bool LogHas(const QString& prog, const QString& text)
{
    QByteArray bytes;
    QFile f(prog + QStringLiteral("/Log.txt"));
    if (f.open(QIODevice::ReadOnly))
        bytes = f.readAll();
    const QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    return s.contains(text);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace kelvoro::bench
