/*
 * Keeps two measured rates, one from finished archive files and one from the file being recorded,
 * and lets ByteRate choose between them and the figures of the encoder command. SetFormat has to
 * come before the observations, because it discards both rates and ObserveArchive takes the file
 * extension from its command.
 */
#include "ui/main_window/remaining_time.h"

#include "recorder/encoding/encoder_command.h"

#include <QFileInfo>

namespace kelvoro {

namespace {

constexpr int kFlacFormat = 3;

} // namespace

void RemainingTimeEstimate::SetFormat(const QString& encoderCommand, int sampleRate)
{
    // Repeating the same format must not throw the measurements away.
    if (encoderCommand == command_ && sampleRate == sampleRate_)
        return;
    command_ = encoderCommand;
    sampleRate_ = sampleRate;
    measured_ = 0;
    archiveRate_ = 0;
    archiveKey_.clear();
}

void RemainingTimeEstimate::ObserveArchive(const QList<TArchiveItem>& archive)
{
    const TCodecParams codec = ParseEncoderCommand(command_);
    if (codec.BitrateWritten || codec.Extension.isEmpty())
        return; // nothing to measure
    const TArchiveItem last = archive.isEmpty() ? TArchiveItem() : archive.last();
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(archive.size())
                            .arg(last.Filename)
                            .arg(int(last.Pending))
                            .arg(last.Length);
    // The counter advances only while the key is unchanged: after a reading, calls 1 to 59 return
    // here and the 60th reads the files again. A change in an older entry that leaves the key
    // alike is noticed only then.
    if (key == archiveKey_ && ++archiveCalls_ < kArchiveMeasureEvery)
        return;
    archiveKey_ = key;
    archiveCalls_ = 0;
    const QString suffix = QLatin1Char('.') + codec.Extension;
    qint64 bytes = 0;
    qint64 seconds = 0;
    // Skipped entries count towards looked as well, which bounds the file checks. The seconds are
    // tested before a file is added, so the last one counts whole: 3500 s plus a file of 1800 s
    // gives 5300 s.
    for (qsizetype i = archive.size() - 1, looked = 0;
         i >= 0 && looked < kArchiveMeasureEntries && seconds < kArchiveMeasureSeconds; --i, ++looked) {
        const TArchiveItem& item = archive.at(i);
        if (item.Pending || item.Length < kMinMeasuredSeconds
            || !item.Filename.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        const QFileInfo file(item.Filename);
        if (!file.isFile() || file.size() <= 0)
            continue;
        bytes += file.size();
        seconds += item.Length;
    }
    // Zero means no usable file, and ByteRate then falls back to the next source.
    archiveRate_ = seconds > 0 ? double(bytes) / double(seconds) : 0;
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
    // This is the average over the whole file so far: 480000 bytes after 30 s give 16000 bytes a
    // second.
    if (seenYoung_ && fileBytes > 0)
        measured_ = double(fileBytes) / double(recordedSeconds);
}

double RemainingTimeEstimate::ByteRate() const
{
    const TCodecParams codec = ParseEncoderCommand(command_);
    // The kbit/s the command names, as bytes: 1024 bits a kilobit.
    const double named = double(float(codec.Bitrate) / 8.0f * 1024.0f);
    if (codec.BitrateWritten)
        return named;
    if (archiveRate_ > 0)
        return archiveRate_;
    if (measured_ > 0)
        return measured_;
    // At 44100 Hz with two channels this gives 44100 * 2 * 2 = 176400 bytes a second.
    if (codec.FormatIdx == kFlacFormat)
        return sampleRate_ > 0 ? double(sampleRate_) * codec.Channels * 2 : 0;
    return named;
}

} // namespace kelvoro
