/*
 * Picks track indexes at random, with odds that can fall for tracks already chosen. SetTrackCount
 * has to come first; the first choice after it, and every choice under stRandom, is a plain draw.
 * Other choices ask the handlers which tracks are allowed, sum the weights of those and draw in
 * proportion. FTracks keeps weights and pick counts between calls, and the weights are rebuilt
 * from the counts when the allowed ones add up to nothing.
 */
#include "playout/selection/track_selector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelvoro {

namespace {

// One generator shared by the selectors. InitTrackSelector must seed it before the first draw;
// until then its draws are all zero.
TMTState gRandom{};

constexpr int kPlainRandomMinDraws = 500;
constexpr std::uint64_t kPlainRandomBudgetMs = 1000;

} // namespace

TMTState& TrackSelectorRandom() { return gRandom; }

void InitTrackSelector() { MTSeed(gRandom); }

std::int64_t TrackSelectorRandomBelow(std::int64_t n)
{
    // n must be at least 1, or the clamp's bounds would cross.
    const auto v = std::int64_t(double(n) * MTRandom(gRandom));
    // n × r rounds up to n for some r just below 1: never hand out n itself.
    return std::clamp<std::int64_t>(v, 0, n - 1);
}

TTrackSelector::TTrackSelector(TTrackSelectorAlgo ASelectionAlgo, const TClock& clock)
    : FClock(clock), FSelectionAlgo(ASelectionAlgo)
{
}

void TTrackSelector::SetTrackCount(int n)
{
    FTrackCount = n;
    FWeightSum = 0;
    FBaseWeight = 0;
    FIsFirst = true;
    FTracks.assign(std::size_t(std::max(n, 0)), TTrack());
}

void TTrackSelector::ResetSelected()
{
    FLastSelected = -1;
    FLastSelectedWarning.clear();
}

void TTrackSelector::CloneTo(TTrackSelector& ATarget) const
{
    // Copies the selection state only; the target keeps its own handlers and clock.
    ATarget.FBaseWeight = FBaseWeight;
    ATarget.FTimestamp = FTimestamp;
    ATarget.FWeightSum = FWeightSum;
    ATarget.FTracks = FTracks;
    ATarget.FTrackCount = FTrackCount;
    ATarget.FLastSelected = FLastSelected;
    ATarget.FLastSelectedWarning = FLastSelectedWarning;
    ATarget.FSelectionAlgo = FSelectionAlgo;
    ATarget.FIsFirst = FIsFirst;
}

void TTrackSelector::Warn(const QString& AMessage)
{
    FLastSelectedWarning = AMessage;
    if (OnWarning)
        OnWarning(this, AMessage);
}

bool TTrackSelector::Allowed(int AIndex)
{
    bool result = true;
    if (OnCheckTrack)
        OnCheckTrack(this, AIndex, result);
    return result;
}

// Counts the pick, then subtracts the lowest count from all, so N says how far a track is ahead of
// the least played one. Counts 0, 1, 1 with the first track chosen become 1, 1, 1 and then 0, 0,
// 0.
void TTrackSelector::RecordChoice(int AIndex)
{
    FLastSelected = AIndex;
    ++FTracks[std::size_t(AIndex)].N;
    const int least = std::min_element(FTracks.begin(), FTracks.end(), [](const TTrack& a, const TTrack& b) {
                          return a.N < b.N;
                      })->N;
    for (TTrack& t : FTracks)
        t.N -= least;
}

void TTrackSelector::SumWeights()
{
    FWeightSum = 0;
    for (const TTrack& t : FTracks) {
        if (t.UseTrack)
            FWeightSum += t.Weight;
    }
}

// Under stWeighted the weight drops tenfold with each further pick but never below 1. With 1000
// tracks the base is 4000, and N of 0, 1, 2 and 3 gives 4000, 20, 2 and 1.
void TTrackSelector::RecomputeWeights()
{
    if (FBaseWeight == 0)
        FBaseWeight = std::max(4 * FTrackCount, 1000);
    for (TTrack& t : FTracks) {
        if (FSelectionAlgo != stWeighted) {
            t.Weight = 1;
        } else if (t.N == 0) {
            t.Weight = FBaseWeight;
        } else {
            const float power = std::pow(10.0f, float(t.N - 1));
            const double w = std::trunc(double(FBaseWeight / 200) / double(power));
            t.Weight = w >= 1 ? int(w) : 1;
        }
    }
    SumWeights();
}

// From a base of 4000, repeated picks take a weight to 20, then 2, then 0. At 0 the track cannot
// be drawn until the weights are recomputed.
void TTrackSelector::ReduceWeight(int AIndex)
{
    int& w = FTracks[std::size_t(AIndex)].Weight;
    if (FSelectionAlgo == stWeighted)
        w = w < FBaseWeight / 2 ? w / 10 : w / 200;
    else if (FSelectionAlgo == stExclude)
        w = 0;
}

int TTrackSelector::PlainRandomChoice()
{
    const std::uint64_t start = FClock.TickMs();
    // With 100 tracks up to 500 draws are made, with 2000 up to 2000, unless the time budget ends
    // them sooner.
    const int maxDraws = std::max(FTrackCount, kPlainRandomMinDraws);
    int index = 0;
    bool accepted = false;
    for (int draws = 1;; ++draws) {
        index = int(TrackSelectorRandomBelow(FTrackCount));
        if (Allowed(index)) {
            accepted = true;
            break;
        }
        if (draws >= maxDraws || FClock.TickMs() - start > kPlainRandomBudgetMs)
            break;
    }
    // The last index drawn is used although the handler refused it, so the caller still gets a
    // track.
    if (!accepted)
        Warn(QStringLiteral("Unable to find suitable track [fts]; selecting a random track"));
    RecordChoice(index);
    return index;
}

int TTrackSelector::SelectTrack(const QDateTime& ATimestamp)
{
    if (FTrackCount == -1)
        throw std::runtime_error("Track count is not initialized.");
    if (FTrackCount == 0)
        return -1;
    FTimestamp = ATimestamp;
    FLastSelectedWarning.clear();
    if (FIsFirst || FSelectionAlgo == stRandom) {
        FIsFirst = false;
        return PlainRandomChoice();
    }

    FAborted = false;
    for (int i = 0; i < FTrackCount; ++i) {
        FTracks[std::size_t(i)].UseTrack = Allowed(i);
        bool terminate = false;
        if (OnCheckTerminate)
            OnCheckTerminate(this, terminate);
        if (terminate) {
            FAborted = true;
            break;
        }
    }
    // The UseTrack flags are only partly renewed at this point, so a weighted draw cannot rely on
    // them.
    if (FAborted)
        return PlainRandomChoice();

    SumWeights();
    if (FWeightSum <= 0) {
        RecomputeWeights();
        // Recomputed weights are at least 1, so a sum of 0 now means that no track is allowed at
        // all.
        if (FWeightSum <= 0) {
            Warn(QStringLiteral("Unable to find suitable track; selecting a random track"));
            for (TTrack& t : FTracks)
                t.UseTrack = true;
            SumWeights();
        }
    }
    if (FWeightSum <= 0)
        throw std::runtime_error("Total count is not valid (0).");

    // Walks the weights until the drawn number is used up. With usable weights 5 and 1 the sum is
    // 6: draws 0 to 4 hit the first track, and 5 leaves 0 there and hits the second.
    const std::int64_t drawn = TrackSelectorRandomBelow(FWeightSum);
    std::int64_t a = drawn;
    int i = 0;
    for (; i < FTrackCount; ++i) {
        const TTrack& t = FTracks[std::size_t(i)];
        if (!t.UseTrack)
            continue;
        a -= t.Weight;
        if (a < 0)
            break;
    }
    if (i >= FTrackCount)
        throw std::runtime_error(QString::asprintf("Incorrect index in the tracks list [%d/%d ws: %lld a: %lld a2: %lld].",
                                                   i, FTrackCount, qlonglong(FWeightSum), qlonglong(a),
                                                   qlonglong(drawn))
                                     .toStdString());
    RecordChoice(i);
    ReduceWeight(i);
    return i;
}

} // namespace kelvoro
