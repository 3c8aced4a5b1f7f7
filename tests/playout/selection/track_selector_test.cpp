// The random generator and the track selector: the reference sequence, the
// three algorithms, checks that reject tracks, and the range of the index.
#include "playout/selection/track_selector.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace kelvoro;

namespace {

TEST(MT19937, ReferenceOutput)
{
    TMTState s{};
    MTInit(s, 5489);
    EXPECT_EQ(s[624], 624u);
    const std::uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (std::uint32_t expected : first)
        EXPECT_EQ(MTNext(s), expected);
    EXPECT_EQ(s[625], 545404204u);  // the last output is kept in the state

    // Any seed gives the published generator's sequence.
    for (std::uint32_t seed : {0u, 1u, 19650218u, 0xFFFFFFFFu}) {
        MTInit(s, seed);
        std::mt19937 reference(seed);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(MTNext(s), reference()) << seed << " " << i;
    }

    MTInit(s, 42);
    for (int i = 0; i < 10000; ++i) {
        const double r = MTRandom(s);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
    }
}

class Selector : public ::testing::Test {
protected:
    void SetUp() override { MTInit(TrackSelectorRandom(), 20260105); }
    TTestClock clock;
};

TEST_F(Selector, CountNotSetOrZero)
{
    TTrackSelector s(stWeighted, clock);
    try {
        s.SelectTrack(QDateTime());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Track count is not initialized.");
    }
    s.SetTrackCount(0);
    EXPECT_EQ(s.SelectTrack(QDateTime()), -1);
    EXPECT_EQ(s.LastSelected(), -1);
}

TEST_F(Selector, ExcludeChoosesEveryTrackOncePerCycle)
{
    TTrackSelector s(stExclude, clock);
    s.SetTrackCount(5);
    const QDateTime now(QDate(2026, 1, 5), QTime(12, 0));
    s.SelectTrack(now);  // the first selection is a plain random one
    EXPECT_EQ(s.Timestamp(), now);
    for (int cycle = 0; cycle < 50; ++cycle) {
        std::set<int> seen;
        for (int i = 0; i < 5; ++i)
            seen.insert(s.SelectTrack(now));
        EXPECT_EQ(seen.size(), 5u) << cycle;
    }
}

TEST_F(Selector, WeightedWeightsByChoiceCount)
{
    TTrackSelector s(stWeighted, clock);
    s.SetTrackCount(100);
    s.SelectTrack(QDateTime());
    const int second = s.SelectTrack(QDateTime());  // weights computed now
    EXPECT_EQ(s.BaseWeight(), 1000);
    EXPECT_EQ(s.Tracks()[std::size_t(second)].Weight, 5);  // 1000 / 200 at once
    for (int i = 0; i < 100; ++i) {
        if (s.Tracks()[std::size_t(i)].N == 0) {
            EXPECT_EQ(s.Tracks()[std::size_t(i)].Weight, 1000);
        }
    }

    // With 10000 tracks the base is 40000; a track chosen N times more than
    // the least-chosen ones weighs 40000, 200, 20, 2, then 1 when the weights
    // are computed again. The check steers which track may be chosen.
    static int allowed;
    TTrackSelector big(stWeighted, clock);
    big.SetTrackCount(10000);
    const int r = big.SelectTrack(QDateTime());  // plain random, no check yet
    big.OnCheckTrack = [](TTrackSelector*, int index, bool& ok) { ok = index == allowed; };
    std::vector<int> t;
    for (int k = 0; k < 5; ++k)
        t.push_back((r + 1 + k) % 10000);
    for (int k = 0; k < 4; ++k) {
        allowed = t[std::size_t(k)];
        for (int n = 0; n <= k; ++n)
            ASSERT_EQ(big.SelectTrack(QDateTime()), allowed);
    }
    // Use up the last track's weight, so that the next choice has to weigh again.
    allowed = t[4];
    for (int guard = 0; guard < 10 && big.Tracks()[std::size_t(allowed)].Weight > 0; ++guard)
        big.SelectTrack(QDateTime());
    ASSERT_EQ(big.Tracks()[std::size_t(allowed)].Weight, 0);
    big.SelectTrack(QDateTime());
    EXPECT_EQ(big.BaseWeight(), 40000);
    const auto weight = [&big](int i) { return big.Tracks()[std::size_t(i)].Weight; };
    EXPECT_EQ(weight((r + 9000) % 10000), 40000);  // never chosen
    EXPECT_EQ(weight(r), 200);
    EXPECT_EQ(weight(t[0]), 200);
    EXPECT_EQ(weight(t[1]), 20);
    EXPECT_EQ(weight(t[2]), 2);
    EXPECT_EQ(weight(t[3]), 1);
}

TEST_F(Selector, ChecksThatRejectEverything)
{
    static int checks;
    static QStringList warnings;
    checks = 0;
    warnings.clear();
    TTrackSelector s(stWeighted, clock);
    s.OnCheckTrack = [](TTrackSelector*, int, bool& ok) {
        ++checks;
        ok = false;
    };
    s.OnWarning = [](TTrackSelector*, const QString& m) { warnings << m; };
    s.SetTrackCount(20);

    // The plain random path tries max(count, 500) times, then takes the last draw.
    const int first = s.SelectTrack(QDateTime());
    EXPECT_EQ(checks, 500);
    EXPECT_EQ(s.LastSelected(), first);
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Unable to find suitable track [fts]; selecting a random track")});

    // The weighted path chooses among all tracks.
    checks = 0;
    const int second = s.SelectTrack(QDateTime());
    EXPECT_EQ(checks, 20);
    EXPECT_GE(second, 0);
    EXPECT_EQ(s.LastSelectedWarning(), QStringLiteral("Unable to find suitable track; selecting a random track"));
    s.ResetSelected();
    EXPECT_EQ(s.LastSelected(), -1);
    EXPECT_TRUE(s.LastSelectedWarning().isEmpty());
}

TEST_F(Selector, TerminatingTheCheckGivesAPlainRandomChoice)
{
    static int checks;
    checks = 0;
    TTrackSelector s(stExclude, clock);
    s.SetTrackCount(10);
    s.SelectTrack(QDateTime());
    s.OnCheckTrack = [](TTrackSelector*, int, bool&) { ++checks; };
    s.OnCheckTerminate = [](TTrackSelector*, bool& stop) { stop = true; };
    const std::int64_t sum = s.WeightSum();
    for (int i = 0; i < 30; ++i)
        s.SelectTrack(QDateTime());
    EXPECT_EQ(checks, 30 * 2);        // one check of track 0, one of the random draw
    EXPECT_EQ(s.WeightSum(), sum);    // weights untouched

    TTrackSelector copy(stRandom, clock);
    s.CloneTo(copy);
    EXPECT_EQ(copy.SelectionAlgo(), stExclude);
    EXPECT_EQ(copy.LastSelected(), s.LastSelected());
    EXPECT_EQ(copy.TrackCount(), 10);
    EXPECT_EQ(copy.OnCheckTrack, nullptr);
}

TEST_F(Selector, IndexesStayBelowTheCountOverManyDraws)
{
    for (TTrackSelectorAlgo algo : {stRandom, stWeighted, stExclude}) {
        TTrackSelector s(algo, clock);
        s.SetTrackCount(7);
        std::vector<int> counts(7);
        for (int i = 0; i < 100000; ++i) {
            const int index = s.SelectTrack(QDateTime());
            ASSERT_GE(index, 0);
            ASSERT_LT(index, 7);
            ++counts[std::size_t(index)];
        }
        // Every algorithm spreads its choices over all tracks; weighted and
        // exclusive ones nearly evenly.
        const auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
        EXPECT_GT(*lo, 100000 / 7 * 9 / 10) << algo;
        if (algo != stRandom) {
            EXPECT_LE(*hi - *lo, 100000 / 7 / 10) << algo;
        }
    }
    // Near the largest counts too.
    for (std::int64_t n : {std::int64_t(1), std::int64_t(3), std::int64_t(1) << 40, (std::int64_t(1) << 62) + 1}) {
        for (int i = 0; i < 1000; ++i) {
            const std::int64_t v = TrackSelectorRandomBelow(n);
            ASSERT_GE(v, 0);
            ASSERT_LT(v, n);
        }
    }
}

} // namespace
