// Recording an internet radio stream, as the recorder does it for a user: a
// local radio server (the stream tests' server, a child process) sends a
// 128 kbit/s MP3 stream (44.1 kHz stereo, a tone in pink noise) with ICY
// metadata whose title changes every minute of audio; the recorder's stream
// source, mixers and peak meter, its default encoder (lame, as the settings
// ship it), a new file every hour of audio and a CUE sheet per file.
//
// Prints: CPU time per recorded hour, of this process (download, ICY
// metadata, decoding, the mixers and the meter, the reader, CUE sheets: the
// engine) and of the encoder programs; the resident memory of this process
// at the start, after every hour, and the largest; files and CUE tracks.
//
// What it leaves out, plainly: the stream is pulled as fast as the machine
// takes it (LimitStreamRate off), with a 60 s network buffer so that the
// reader's pauses do not bound the speed, and titles are announced at once
// (DisableTitleSync), as the title delay runs on the wall clock; the network
// is the loopback; no main window and no schedule timers run (the splits are
// made at each hour of recorded audio). An hour of audio therefore takes
// seconds, not an hour; the CPU per hour is what the work costs, not what
// waiting would.
//
// Usage: stream_bench [hours=24]
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_sources.h"
#include "recorder/recording/rec_state.h"
#include "recorder/stream/stream_source.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace kelvoro;

namespace {

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

// Runs the main thread's events (without spinning: the benchmark's own
// waiting must not count as the engine's CPU) until done() holds.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QTimer tick;
    tick.start(50);
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int CountCueTracks(const QString& folder)
{
    int tracks = 0;
    QDirIterator it(folder, {QStringLiteral("*.cue")}, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            tracks += int(f.readAll().count("  TRACK "));
    }
    return tracks;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int hours = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
    QTemporaryDir dir;
    const QString media = dir.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    // A minute of a tone in pink noise: a signal the encoder has to work for.
    if (!Run(QStringLiteral("ffmpeg"),
             {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=60", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100:duration=60", "-filter_complex", "amix=inputs=2", "-ac", "2",
              "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0",
              media + "/stream.mp3"})) {
        std::fprintf(stderr, "stream_bench: ffmpeg could not make the stream's audio\n");
        return 1;
    }

    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {kelvoro::test::SourceDir() + QStringLiteral("/tests/platform/audio/net/support/stream_test_server.py"),
                  "--media", media});
    if (!server.waitForReadyRead(15000)) {
        std::fprintf(stderr, "stream_bench: the stream server did not start\n");
        return 1;
    }
    const int port = QJsonDocument::fromJson(server.readLine()).object().value("http").toInt();
    QStringList titles;
    for (int i = 1; i <= 60; ++i)
        titles << QStringLiteral("Artist %1 - Title %1").arg(i);
    const QString url = QStringLiteral("http://127.0.0.1:%1/stream?file=stream.mp3&type=audio/mpeg&rate=100000000"
                                       "&audio_rate=16000&burst=65536&metaint=16000&every=60&titles=%2")
                            .arg(port)
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(titles.join('|'))));

    InitProgramFolder(dir.filePath(QStringLiteral("prog")));
    InitRecorderSettings();
    const QString saveFolder = dir.filePath(QStringLiteral("rec"));
    Settings->SaveFolder = saveFolder;
    Settings->SaveFilename = QStringLiteral("bench %sn");
    Settings->SerNumValue = QStringLiteral("0001");
    Settings->SerNumAutoIncrement = true;
    Settings->SourceType = 1;
    Settings->SourceURL = url;
    Settings->LimitStreamRate = false;
    Log = new TKVLog(nullptr, dir.filePath(QStringLiteral("Log.txt")));
    TPlayerSettings net;
    net.NetBuffer = 60000;
    net.DisableTitleSync = true;
    NetPlayerSettings = &net;
    Recorder recorder(SystemClock());
    QObject::connect(&recorder, &Recorder::SerialNumberAdvanced, &StoreAdvancedSerialNumber);
    recorder.ApplySettings(TdmMain::RecorderSettingsNow());
    if (!recorder.InitMixer()
        || !WaitFor([&] { return recorder.IsNetStreamActive(); }, 30000)) {
        std::fprintf(stderr, "stream_bench: the stream did not connect\n");
        return 1;
    }
    const double self0 = CpuSeconds(RUSAGE_SELF);
    const double children0 = CpuSeconds(RUSAGE_CHILDREN);
    const long rss0 = ResidentKiB();
    long rssMax = rss0;
    QElapsedTimer wall;
    wall.start();
    std::printf("stream_bench: %d hour(s) of a 128 kbit/s MP3 stream, encoder \"%s\"\n", hours,
                qPrintable(Settings->curencprs));
    std::printf("  resident memory at the start: %ld KiB\n", rss0);
    if (!recorder.Start(QStringLiteral("Recording started")))
        return 1;
    for (int h = 1; h <= hours; ++h) {
        if (!WaitFor([&] { return recorder.State().GetRecordedSeconds() >= 3600; }, 3600 * 1000)) {
            std::fprintf(stderr, "stream_bench: hour %d did not complete\n", h);
            return 1;
        }
        if (h < hours && !recorder.Start(QStringLiteral("Recording started (split)")))
            return 1;
        const long rss = ResidentKiB();
        rssMax = std::max(rssMax, rss);
        std::printf("  after hour %2d: %ld KiB resident, %.0f s wall\n", h, rss, double(wall.elapsed()) / 1000.0);
        std::fflush(stdout);
    }
    recorder.Stop();
    recorder.Pipeline().WaitRetired(120000);
    const double engine = CpuSeconds(RUSAGE_SELF) - self0;
    const double encoders = CpuSeconds(RUSAGE_CHILDREN) - children0;
    recorder.StopNetReader();
    recorder.FreeSource(false);
    ProcessMainThreadQueue();

    int files = 0;
    QDirIterator it(saveFolder, {QStringLiteral("*.mp3")}, QDir::Files);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    std::printf("  CPU per recorded hour: engine %.2f s, encoder program %.2f s (%.2f %% and %.2f %% of one core)\n",
                engine / hours, encoders / hours, engine / hours / 36.0, encoders / hours / 36.0);
    std::printf("  resident memory: start %ld KiB, largest %ld KiB, end %ld KiB\n", rss0, rssMax, ResidentKiB());
    std::printf("  files: %d, CUE tracks: %d, wall time %.0f s\n", files, CountCueTracks(saveFolder),
                double(wall.elapsed()) / 1000.0);

    delete Log;
    Log = nullptr;
    NetPlayerSettings = nullptr;
    server.closeWriteChannel();
    server.waitForFinished(5000);
    return 0;
}
