/*
 * Drives a parecord process that writes raw float samples to a file, and reads that file back once
 * the process has ended. The constructor returns when data arrives or the attempt fails, so
 * callers check Recording() before they play anything. Stop and the destructor both go through
 * End.
 */
#include "tests/support/sink_recording.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstring>
#include <thread>

namespace kelvoro::test {

SinkRecording::SinkRecording(const QString& file, int channels, const char* monitor) : file_(file)
{
    process_.start(QStringLiteral("parecord"),
                   {QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                    QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=%1").arg(channels),
                    QStringLiteral("--latency-msec=200"), QStringLiteral("-d"), QString::fromUtf8(monitor), file_});
    if (!process_.waitForStarted(5000))
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (process_.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
        // A running process alone does not prove that sound is being captured; bytes in the file
        // do. The loop also ends early if parecord exits.
        if (QFileInfo(file_).size() > 0) {
            recording_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SinkRecording::~SinkRecording()
{
    End();
}

void SinkRecording::End()
{
    // After Stop the process is no longer running, so the destructor's call has nothing left to
    // terminate.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    recording_ = false;
}

std::vector<float> SinkRecording::Stop()
{
    End();
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray raw = f.readAll();
    // The division drops an incomplete last sample: 10 bytes give 2 floats, and 8 bytes are
    // copied.
    std::vector<float> samples(static_cast<size_t>(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

} // namespace kelvoro::test
