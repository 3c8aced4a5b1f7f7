/*
 * Tests the invariant macro in both of its modes: recovering and counting the failure, or aborting
 * with a message. Clamp supplies the condition to break, and the fixture switches the process-wide
 * mode around each test.
 */
#include "platform/os/invariant.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvoro {
namespace {

// A small index kept in range the way the program's rings and tables keep
// theirs: the recovery clamps it and says whether it had to.
bool Clamp(int* index, int size)
{
    // The block runs only when the condition is false: with size 8, index 8 becomes 7 and -2
    // becomes 0.
    KELVORO_VERIFY_OR_RECOVER(*index >= 0 && *index < size)
    {
        *index = *index < 0 ? 0 : size - 1;
        return true;
    }
    return false;
}

class Invariant : public ::testing::Test {
protected:
    void SetUp() override { os::SetInvariantsFatal(false); }
    void TearDown() override { os::SetInvariantsFatal(true); }
};

TEST_F(Invariant, ABrokenOneRunsTheRecoveryAndIsCountedWithItsPlace)
{
    const struct {
        int index;
        int expected;
        bool broken;
    } cases[] = {{3, 3, false}, {0, 0, false}, {8, 7, true}, {-2, 0, true}};
    for (const auto& c : cases) {
        // The count carries over from case to case, so only its growth is compared.
        const uint64_t before = os::InvariantFailures();
        int index = c.index;
        EXPECT_EQ(Clamp(&index, 8), c.broken) << c.index;
        EXPECT_EQ(index, c.expected) << c.index;
        EXPECT_EQ(os::InvariantFailures() - before, c.broken ? 1u : 0u) << c.index;
    }
    // The record comes from the final case, -2; its condition is the source text in Clamp, so
    // rewording that breaks this test.
    const os::BrokenInvariant last = os::LastBrokenInvariant();
    EXPECT_STREQ(last.condition, "*index >= 0 && *index < size");
    EXPECT_NE(std::strstr(last.file, "invariant_test.cpp"), nullptr);
    EXPECT_GT(last.line, 0);
}

TEST_F(Invariant, FatalWhereTheEnvironmentAsksAbortsWithThePlace)
{
    // This style runs the death test in a freshly started copy of the program, not just a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            os::SetInvariantsFatal(true);
            int index = 9;
            Clamp(&index, 8);
        },
        "Invariant broken at .*invariant_test.cpp:[0-9]+: \\*index >= 0 && \\*index < size");
}

} // namespace
} // namespace kelvoro
