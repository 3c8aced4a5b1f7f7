#pragma once
// TTrackSelector: chooses the index of the next track among the N tracks of
// a list for random play: plain random (stRandom), weighted random that
// favours the tracks chosen less often (stWeighted), or random without
// repetition within a cycle (stExclude). A check the caller gives decides
// whether a track may be chosen at all. The random numbers come from one
// MT19937 generator shared by every selector.
//
// Selectors and the shared generator are used on one thread (the main
// thread); they take no lock.
#include "core/threads/clock.h"
#include "playout/selection/mt19937.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace kelvoro {

enum TTrackSelectorAlgo { stRandom, stWeighted, stExclude };

// The generator state of every selector; seeded by InitTrackSelector.
TMTState& TrackSelectorRandom();
// The unit's start-up: seeds the shared generator.
void InitTrackSelector();
// A random integer in 0 .. n - 1 (n >= 1) from the shared generator.
std::int64_t TrackSelectorRandomBelow(std::int64_t n);

class TTrackSelector {
public:
    struct TTrack {
        int Weight = 0;        // chance of being chosen, relative to the sum
        bool UseTrack = false; // the check allowed the track in this selection
        int N = 0;             // choices more than the least-chosen track's
    };
    // AResult comes in true.
    using TCheckTrackCallback = void (*)(TTrackSelector* ASender, int AIndex, bool& AResult);
    using TTrackSelectorNotify = void (*)(TTrackSelector* ASender, const QString& AMessage);
    // ATerminate comes in false; true stops checking further tracks.
    using TTrackSelectorCheckTerminate = void (*)(TTrackSelector* ASender, bool& ATerminate);

    // The clock bounds the plain random choice's search to one second.
    explicit TTrackSelector(TTrackSelectorAlgo ASelectionAlgo, const TClock& clock = SystemClock());

    // -1 until set.
    int TrackCount() const { return FTrackCount; }
    // Starts over with n tracks: no weights, no choices, next selection a
    // plain random one.
    void SetTrackCount(int n);

    // The chosen index, or -1 when TrackCount is 0. Raises std::runtime_error
    // "Track count is not initialized." before TrackCount was set. A check
    // that leaves no track usable gives a warning and a choice among all.
    int SelectTrack(const QDateTime& ATimestamp);
    void ResetSelected();
    // Copies the selection state (not the callbacks, UserData or the
    // terminate flag) to ATarget.
    void CloneTo(TTrackSelector& ATarget) const;

    const QDateTime& Timestamp() const { return FTimestamp; }
    int LastSelected() const { return FLastSelected; }
    const QString& LastSelectedWarning() const { return FLastSelectedWarning; }
    TTrackSelectorAlgo SelectionAlgo() const { return FSelectionAlgo; }
    int BaseWeight() const { return FBaseWeight; }
    std::int64_t WeightSum() const { return FWeightSum; }
    const std::vector<TTrack>& Tracks() const { return FTracks; }

    TCheckTrackCallback OnCheckTrack = nullptr;
    TTrackSelectorNotify OnWarning = nullptr;
    TTrackSelectorCheckTerminate OnCheckTerminate = nullptr;
    void* UserData = nullptr;  // the caller's, never read here

private:
    int PlainRandomChoice();
    void RecordChoice(int AIndex);
    void RecomputeWeights();
    void ReduceWeight(int AIndex);
    void SumWeights();
    void Warn(const QString& AMessage);
    bool Allowed(int AIndex);

    const TClock& FClock;
    int FBaseWeight = 0;
    QDateTime FTimestamp;
    std::int64_t FWeightSum = 0;
    std::vector<TTrack> FTracks;
    int FTrackCount = -1;
    int FLastSelected = -1;
    QString FLastSelectedWarning;
    bool FIsFirst = false;
    TTrackSelectorAlgo FSelectionAlgo;
    bool FAborted = false;
};

} // namespace kelvoro
