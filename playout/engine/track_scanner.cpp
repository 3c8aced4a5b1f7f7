/*
 * Decodes a file block by block and compares amplified sample values with thresholds to find its
 * start, end and mix points. Scan opens the stream and runs the requested searches in a fixed
 * order: silence first, because the mix point search begins where the trailing silence does. The
 * searches share FScanData, FLen and the read position of the stream, which each one leaves
 * somewhere else. Positions are byte offsets into decoded float data, 4 bytes per value.
 */
#include "playout/engine/track_scanner.h"

#include "platform/audio/audio.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kelvoro {

namespace {
// 2 MiB. Files up to and including this size are prescanned even when the caller did not ask for
// it.
constexpr int64_t kSmallFileBytes = 0x200000;
} // namespace

TTrackScanner::TTrackScanner(double ASilenceThresholdStart, double ASilenceThresholdEnd, double AReplayGain,
                             double AMixThreshold, bool APrescan, double APlaybackLevel, double AMixStartThreshold)
    : FMixThreshold(AMixThreshold),
      FMixStartThreshold(AMixStartThreshold),
      FSilenceThresholdStart(ASilenceThresholdStart),
      FSilenceThresholdEnd(ASilenceThresholdEnd),
      FPrescan(APrescan)
{
    // The two gains are added in dB, limited to 50 either way and turned into a factor: -20 dB
    // gives 0.1, 0 dB gives 1. The limit holds for the constructor only; SetLevel can go past it.
    const double g = std::clamp(AReplayGain + APlaybackLevel, -50.0, 50.0);
    FAmp = std::pow(10.0, g / 20.0);
    FBuffer = new float[kBlockBytes / 4];
}

TTrackScanner::~TTrackScanner()
{
    CloseChannel();
    delete[] FBuffer;
}

void TTrackScanner::SetLevel(double AValue)
{
    FAmp *= std::pow(10.0, AValue / 20.0);
}

void TTrackScanner::SetChannel(audio::Handle C)
{
    // With a handle set, OpenChannel opens nothing, but the path given to Scan must still name an
    // existing file, or the scan is given up.
    FChan = C;
    FSkipDeinit = true;
}

int64_t TTrackScanner::SecondsToBytes(double s) const
{
    return audio::ChannelSeconds2Bytes(FChan, s);
}

double TTrackScanner::BytesToSeconds(int64_t b) const
{
    return audio::ChannelBytes2Seconds(FChan, b);
}

TTrackScanData TTrackScanner::Scan(const QString& FN, TTrackScanType ScanType)
{
    FFN = FN;
    FScanData = TTrackScanData{};
    FScanData.PrescannedLength = -1;
    FScanData.DetectedMixPoint = -1;
    FScanData.start_sec = StartSec;
    if (StartSec >= 0)
        FScanData.start_bytes = -1;
    FScanData.end_sec = EndSec;
    if (EndSec >= 0)
        FScanData.end_bytes = -1;
    if (OpenChannel()) {
        if (ScanType & stSilence)
            ScanSilence();
        // A caller's end counts from the beginning, while end_sec counts back from the end. With a
        // length of 200 s, EndSec 190 becomes 10. This must happen before ScanMixPoint, which
        // reads end_sec as trailing time. An end found by ScanSilence has end_bytes of 0 or more
        // and is left alone.
        FixEndSec();
        if (ScanType & stMix)
            ScanMixPoint();
        if (ScanType & stMixStart)
            ScanMixStart();
        CloseChannel();
    } else {
        FixEndSec();
    }
    // Still -1 when the start was neither given nor searched for, or the file did not open;
    // callers then get 0.
    if (FScanData.start_sec == -1)
        FScanData.start_sec = 0;
    if (FScanData.end_sec == -1)
        FScanData.end_sec = 0;
    return FScanData;
}

void TTrackScanner::FixEndSec()
{
    if (FScanData.end_bytes == -1 && FScanData.end_sec >= 0)
        FScanData.end_sec = FScanData.length_sec - FScanData.end_sec;
}

bool TTrackScanner::OpenChannel()
{
    const QFileInfo fi(FFN);
    if (!fi.isFile())
        return false;
    const bool prescan = FPrescan || fi.size() <= kSmallFileBytes;
    if (FChan == 0) {
        uint32_t flags = audio::AUDIO_UNICODE | audio::STREAM_DECODE | audio::SAMPLE_FLOAT;
        if (prescan)
            flags |= audio::STREAM_PRESCAN;
        // A decode stream makes no sound; data comes only when ReadBlock asks for it.
        FChan = audio::StreamCreateFile(FFN.toStdString(), 0, 0, flags);
        if (FChan == 0)
            return false;
    }
    FLen = audio::ChannelGetLength(FChan);
    FScanData.length_bytes = FLen;
    FScanData.length_sec = BytesToSeconds(FLen);
    if (prescan)
        FScanData.PrescannedLength = FLen;
    return true;
}

void TTrackScanner::CloseChannel()
{
    if (!FSkipDeinit && FChan != 0) {
        audio::StreamFree(FChan);
        FChan = 0;
    }
}

int64_t TTrackScanner::ReadBlock(bool* error)
{
    const int64_t got = audio::ChannelGetData(FChan, FBuffer, static_cast<uint32_t>(kBlockBytes));
    // Error and end of data both return 0, so a caller that must tell them apart passes this
    // pointer.
    if (error)
        *error = got < 0;
    if (got <= 0)
        return 0;
    const int64_t n = got / 4;
    // The gain is applied to the samples, not the thresholds, so one factor serves all the
    // searches.
    const float amp = static_cast<float>(FAmp);
    for (int64_t i = 0; i < n; ++i)
        FBuffer[i] *= amp;
    return n;
}

void TTrackScanner::ScanSilence()
{
    int64_t pos = 0;
    bool startScanned = false;
    if (FScanData.start_sec < 0) {
        startScanned = true;
        while (audio::ChannelIsActive(FChan) != audio::ACTIVE_STOPPED) {
            const int64_t n = ReadBlock();
            if (n == 0)
                break;
            int64_t i = 0;
            while (i < n && std::fabs(FBuffer[i]) <= FSilenceThresholdStart)
                ++i;
            // Counts the quiet values only, so pos is the byte offset of the first loud one. In a
            // file with no loud value it ends up at the end of the data.
            pos += 4 * i;
            if (i < n) {
                // Take in the rise of the sound within this block.
                while (i > 0 && std::fabs(FBuffer[i]) > FSilenceThresholdStart / 4) {
                    // Steps back to where the level falls to a quarter of the threshold, 0.01 for
                    // a threshold of 0.04, or to the start of the block. Index and pos move
                    // together to stay on the same value.
                    --i;
                    pos -= 4;
                }
                break;
            }
        }
        const int64_t margin = SecondsToBytes(0.025);
        // Starts 25 ms before the sound, or halfway to it when there is less room. With a margin
        // of 9600 bytes, pos 20000 gives 10400 and pos 4000 gives 2000.
        FScanData.start_bytes = margin > pos ? pos - pos / 2 : pos - margin;
        FScanData.start_sec = BytesToSeconds(FScanData.start_bytes);
    }
    if (FScanData.end_sec < 0) {
        // A start found above bounds the backward search, so an all-silent file is not read
        // through again.
        const int64_t limit = startScanned ? pos : 0;
        const int64_t endPos = ScanBackward(FLen, limit, FSilenceThresholdEnd);
        // ScanBackward can answer past the known length. Raising FLen keeps end_bytes from going
        // negative, and ScanMixPoint then uses the raised value too.
        if (endPos > FLen)
            FLen = endPos;
        FScanData.end_bytes = FLen - endPos;
        FScanData.end_sec = BytesToSeconds(FScanData.end_bytes);
    }
}

int64_t TTrackScanner::ScanBackward(int64_t ATop, int64_t ALimit, double AThreshold)
{
    int64_t limit = ALimit;
    int64_t block = ATop;
    while (block > limit) {
        // The last step is cut off at 0. From 600000 the blocks start at 337856, 75712 and 0, so
        // the last two overlap.
        block = std::max<int64_t>(block - kBlockBytes, 0);
        if (!audio::ChannelSetPosition(FChan, static_cast<uint64_t>(block))) {
            // After a failed seek this round is the last, since block is no longer above limit.
            block = FLen;
            limit = FLen;
        }
        bool error = false;
        const int64_t n = ReadBlock(&error);
        // A read error counts as sound up to the end, so no trailing silence is reported.
        if (error)
            return FLen;
        int64_t i = n;
        while (i > 0 && std::fabs(FBuffer[i - 1]) <= AThreshold)
            --i;
        // i is one past the last loud value: with block 337856 and i 1000 the result is 341856. A
        // block that yields no data counts as ending at its upper edge.
        if (i > 0 || n == 0)
            return block + 4 * i + (n == 0 ? kBlockBytes : 0);
    }
    return limit;
}

void TTrackScanner::ScanMixPoint()
{
    FScanData.DetectedMixPoint = -1;
    int64_t top = FLen;
    if (FScanData.end_sec > 0)
        top = FLen - SecondsToBytes(FScanData.end_sec);
    // Looks back about 60 s from the end of the sound, but the result counts to the end of the
    // file. With 200 s and 5 s of trailing silence the search runs from 195 down to 135; a last
    // loud value at 190 gives 10000 ms, and none at all gives 65000.
    const int64_t limit = std::max<int64_t>(top - SecondsToBytes(60.0), 0);
    const int64_t mixPos = ScanBackward(top, limit, FMixThreshold);
    FScanData.DetectedMixPoint = static_cast<int64_t>(BytesToSeconds(FLen - mixPos) * 1000.0);
}

void TTrackScanner::ScanMixStart()
{
    // Measured from the beginning, wherever the other searches left the
    // stream: from their last block the figure would mean nothing.
    audio::ChannelSetPosition(FChan, 0);
    int64_t count = 0;
    while (audio::ChannelIsActive(FChan) != audio::ACTIVE_STOPPED) {
        const int64_t n = ReadBlock();
        if (n == 0)
            break;
        int64_t i = 0;
        while (i < n && std::fabs(FBuffer[i]) <= FMixStartThreshold)
            ++i;
        // Counts up to the first loud value, without the step back and the margin that ScanSilence
        // uses.
        count += 4 * i;
        if (i < n)
            break;
    }
    // A quiet passage of 90 s is reported as 60000.
    FScanData.DetectedMixStartPoint =
        std::clamp<int64_t>(static_cast<int64_t>(BytesToSeconds(count) * 1000.0), 0, 60000);
}

} // namespace kelvoro
