#include "ui/main_window/remaining_time.h"

#include "recorder/encoding/encoder_command.h"

namespace kelvoro {

namespace {

constexpr int kFlacFormat = 3;

} // namespace

void RemainingTimeEstimate::SetFormat(const QString& encoderCommand, int sampleRate)
{
    if (encoderCommand == command_ && sampleRate == sampleRate_)
        return;
    command_ = encoderCommand;
    sampleRate_ = sampleRate;
    measured_ = 0;
}

void RemainingTimeEstimate::Observe(const QString& fileName, qint64 fileBytes, qint64 recordedSeconds)
{
    if (fileName != file_) {
        file_ = fileName;
        seenYoung_ = false;
    }
    if (recordedSeconds < kMinMeasuredSeconds) {
        seenYoung_ = true;
        return;
    }
    if (seenYoung_ && fileBytes > 0)
        measured_ = double(fileBytes) / double(recordedSeconds);
}

double RemainingTimeEstimate::ByteRate() const
{
    QString ext;
    const TCodecParams codec = ParseEncoderCommand(command_, &ext);
    // The kbit/s the command names, as bytes: 1024 bits a kilobit.
    const double named = double(float(codec.Bitrate) / 8.0f * 1024.0f);
    if (codec.BitrateWritten)
        return named;
    if (measured_ > 0)
        return measured_;
    if (codec.FormatIdx == kFlacFormat)
        return sampleRate_ > 0 ? double(sampleRate_) * codec.Channels * 2 : 0;
    return named;
}

} // namespace kelvoro
