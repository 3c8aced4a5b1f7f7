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

// True when the FLAC reference decoder accepts the file (flac -t); else
// false with its complaint in *error.
inline bool FlacTestPasses(const QString& path, QString* error = nullptr)
{
    QProcess flac;
    flac.start(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path});
    const bool ok = flac.waitForFinished(60000) && flac.exitStatus() == QProcess::NormalExit && flac.exitCode() == 0;
    if (!ok && error)
        *error = QString::fromLocal8Bit(flac.readAllStandardError());
    return ok;
}

} // namespace kelvoro::test
