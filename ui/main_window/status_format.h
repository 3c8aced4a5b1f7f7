#pragma once
// The texts of the main window's status area: the recorded time of the
// current file, the recording time left on the save folder's disk and the two
// meter levels from the recorder's packed peak.
#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>

namespace kelvoro {

// The recorded time while no recording runs.
inline constexpr char kIdleRecordedTime[] = "0:00:00";
// In its place while recording is wanted but waits for its source to deliver.
inline constexpr char kWaitingRecordedTime[] = "waiting";
inline constexpr char kWaitingForSourceText[] = "Recording waits for its source";

// "h:mm:ss" from one hour on (hours not limited to 24), "mm:ss" below.
QString FormatRecordedTime(qint64 seconds);

// "? days ? hours", with the language's words for days and hours.
QString UnknownRemainingText(const QString& days, const QString& hours);

struct TRemainingSpace {
    QString text;      // "2 days 12 hours", or "* LOW! * 1 days 23 hours"
    bool low = false;  // at most one day left: shown in LowSpaceColor()
};

// The recording time that freeBytes hold at bytesPerSecond (see
// RemainingTimeEstimate). Nothing when the rate is 0 or less: the label then
// keeps its text.
std::optional<TRemainingSpace> RemainingSpaceText(qint64 freeBytes, double bytesPerSecond, const QString& days,
                                                  const QString& hours);

// The colour of a low remaining time.
QColor LowSpaceColor();

// The recorder's packed peak (left in bits 0-15, right in bits 16-31, 32767
// = full scale) as the meter's levels (1.0 = full scale).
struct TStereoLevel {
    float left = 0;
    float right = 0;
};
TStereoLevel UnpackLevel(uint32_t packed);

} // namespace kelvoro
