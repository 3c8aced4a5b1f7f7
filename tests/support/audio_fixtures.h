#pragma once
// Small audio files made at run time by ffmpeg, for the tests and benchmarks
// of the tag units: half a second of a tone in each format the tag library
// handles. Header-only, so benchmarks use it without the test libraries.
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <ostream>

namespace kelvoro::test {

struct AudioFormat {
    const char* extension;
    const char* codec;
};

// How a test parameter shows in test names and messages.
inline void PrintTo(const AudioFormat& format, std::ostream* os) { *os << format.extension; }

inline constexpr AudioFormat kTagFormats[] = {
    {"mp3", "libmp3lame"}, {"flac", "flac"}, {"ogg", "libvorbis"},
    {"opus", "libopus"},   {"m4a", "aac"},   {"wav", "pcm_s16le"},
};

// Makes <folder>/<name>.<extension>; the file's path, or an empty string
// with ffmpeg's complaint in *error.
inline QString MakeToneFile(const QString& folder, const AudioFormat& format, QString* error = nullptr,
                            const QString& name = QStringLiteral("tone"))
{
    const QString path = folder + QLatin1Char('/') + name + QLatin1Char('.') + QLatin1String(format.extension);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=0.5"),
                  QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-c:a"), QLatin1String(format.codec),
                  path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(ffmpeg.readAllStandardError());
        return QString();
    }
    return path;
}

// The same file made once per build tree (in <build>/test-fixtures) and
// shared by every test program that asks for it; callers copy it before
// changing it.
inline QString CachedToneFile(const AudioFormat& format, QString* error = nullptr)
{
    const QString folder = BuildDir() + QStringLiteral("/test-fixtures");
    const QString path = folder + QStringLiteral("/tone.") + QLatin1String(format.extension);
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(folder);
    // Made under a name of its own and renamed, so that test programs
    // running at the same time never see half a file.
    const QString made = MakeToneFile(folder, format, error, QStringLiteral("tone-%1").arg(QCoreApplication::applicationPid()));
    if (made.isEmpty() || !QFile::rename(made, path)) {
        QFile::remove(made);
        return QFileInfo::exists(path) ? path : QString();
    }
    return path;
}

// True when the checker program exits with 0; else false with what it
// said in *error.
inline bool CheckerPasses(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess checker;
    checker.start(program, arguments);
    const bool ok =
        checker.waitForFinished(60000) && checker.exitStatus() == QProcess::NormalExit && checker.exitCode() == 0;
    if (!ok && error)
        *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(checker.readAllStandardError()) +
                 QString::fromLocal8Bit(checker.readAllStandardOutput());
    return ok;
}

// True when the FLAC reference decoder accepts the file (flac -t); else
// false with its complaint in *error.
inline bool FlacTestPasses(const QString& path, QString* error = nullptr)
{
    return CheckerPasses(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path}, error);
}

// True when the format's reference checker accepts the file: flac -t for
// .flac, opusinfo for .opus, ogginfo for any other (Ogg) file.
inline bool FormatCheckPasses(const QString& path, QString* error = nullptr)
{
    if (path.endsWith(QLatin1String(".flac")))
        return FlacTestPasses(path, error);
    const QString program =
        path.endsWith(QLatin1String(".opus")) ? QStringLiteral("opusinfo") : QStringLiteral("ogginfo");
    return CheckerPasses(program, {QStringLiteral("-q"), path}, error);
}

} // namespace kelvoro::test
