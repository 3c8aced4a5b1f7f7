#pragma once
// TTrackScanner: decodes an audio file and finds, by sample level, where the
// sound starts, how much silence trails at the end, where the last loud
// passage ends (the detected mix point) and how long the first quiet passage
// lasts (the detected mix start). One object per scan. Any thread (it
// decodes on the calling thread).
#include "platform/audio/handles.h"

#include <QString>

#include <cstdint>

namespace kelvoro {

struct TTrackScanData {
    double start_sec = 0;      // where the sound starts, s (0 when not asked)
    double end_sec = 0;        // trailing silence, s before the end (0 when not asked)
    int64_t start_bytes = 0;   // start_sec in bytes; -1 when given by the caller
    int64_t end_bytes = 0;     // end_sec in bytes; -1 when given by the caller
    int64_t length_bytes = 0;
    double length_sec = 0;
    int64_t PrescannedLength = 0;       // length_bytes after a full prescan, else -1
    int64_t DetectedMixPoint = 0;       // ms from the last loud passage to the end; -1 when not asked
    int64_t DetectedMixStartPoint = 0;  // ms of the first quiet passage, 0 .. 60000

    void SetEndSec(float Value)
    {
        end_sec = Value;
        end_bytes = -1;
    }
};

enum TTrackScanKind : unsigned { stMix = 1, stSilence = 2, stMixStart = 4 };
using TTrackScanType = unsigned;

class TTrackScanner {
public:
    // Levels are linear amplitudes; replay gain and playback level in dB.
    TTrackScanner(double ASilenceThresholdStart, double ASilenceThresholdEnd, double AReplayGain,
                  double AMixThreshold, bool APrescan, double APlaybackLevel, double AMixStartThreshold);
    ~TTrackScanner();
    TTrackScanner(const TTrackScanner&) = delete;
    TTrackScanner& operator=(const TTrackScanner&) = delete;

    // Multiplies the amplification by 10^(dB/20).
    void SetLevel(double AValue);
    // Scan a stream of the caller's (float decode stream) instead of opening
    // the file; the scanner leaves it open.
    void SetChannel(audio::Handle C);
    double StartSec = -1;  // given start, s (-1 = find it)
    double EndSec = -1;    // given end, s from the beginning (-1 = find it)

    TTrackScanData Scan(const QString& FN, TTrackScanType ScanType);

    // Bytes of one read block.
    static constexpr int64_t kBlockBytes = 256 * 1024;

private:
    bool OpenChannel();
    void CloseChannel();
    void FixEndSec();
    void ScanSilence();
    void ScanMixPoint();
    void ScanMixStart();
    // Reads one block, amplified; returns the float count (0 on error or end).
    int64_t ReadBlock(bool* error = nullptr);
    // Backward search for the byte after the last value above AThreshold,
    // from top down to limit.
    int64_t ScanBackward(int64_t ATop, int64_t ALimit, double AThreshold);
    int64_t SecondsToBytes(double s) const;
    double BytesToSeconds(int64_t b) const;

    audio::Handle FChan = 0;
    QString FFN;
    int64_t FLen = 0;
    TTrackScanData FScanData;
    double FMixThreshold;
    double FMixStartThreshold;
    double FSilenceThresholdStart;
    double FSilenceThresholdEnd;
    double FAmp;
    bool FSkipDeinit = false;
    bool FPrescan;
    float* FBuffer = nullptr;
};

} // namespace kelvoro
