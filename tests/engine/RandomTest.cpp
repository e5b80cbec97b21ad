/*
 * Checks the shared random source and the separate generators by drawing from them and testing
 * repeatability, bounds and spread. Random::Seed sets one state that Range and Value then advance
 * draw by draw, so a test that needs a repeatable sequence seeds first, and an extra draw shifts
 * what follows. A Generator keeps a state of its own.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "engine/platform/Random.h"

using engine::Random;

namespace {

// Mixes int, float and Value draws so that a seed has to repeat all three kinds in order. A float
// widens to double without loss, so the vectors can be compared exactly.
std::vector<double> Draws() {
    std::vector<double> out;
    for (int i = 0; i < 16; ++i) {
        out.push_back(Random::Range(0, 1000));
        out.push_back(Random::Range(-1.0f, 1.0f));
        out.push_back(Random::Value());
    }
    return out;
}

}  // namespace

TEST(Random, ASeedRepeatsTheSequence) {
    Random::Seed(42);
    auto first = Draws();
    Random::Seed(42);
    EXPECT_EQ(Draws(), first);
    Random::Seed(43);
    EXPECT_NE(Draws(), first);
}

TEST(Random, FloatRangesStayWithinBothBoundsInEitherOrder) {
    Random::Seed(7);
    struct Case {
        float min, max;
    } cases[] = {
        {0.f, 1.f},      {-5.f, 5.f},
        {5.f, -5.f},     {1e-7f, 2e-7f},
        {3.f, 3.f},      {-1e30f, 1e30f},
        {-3e38f, 3e38f}, {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()}};
    for (const auto& c : cases) {
        float lo = std::min(c.min, c.max), hi = std::max(c.min, c.max);
        float seenLo = hi, seenHi = lo;
        for (int i = 0; i < 20000; ++i) {
            float v = Random::Range(c.min, c.max);
            ASSERT_GE(v, lo) << c.min << ".." << c.max;
            ASSERT_LE(v, hi) << c.min << ".." << c.max;
            seenLo = std::min(seenLo, v);
            seenHi = std::max(seenHi, v);
        }
        // Spread over the whole range, not stuck near one end.
        const float onePercent = hi * 0.01f - lo * 0.01f;
        // The margin is scaled before it is subtracted: for -3e38..3e38, hi - lo would be 6e38,
        // past the largest float (about 3.4e38), while 3e36 + 3e36 = 6e36 fits.
        EXPECT_LE(seenLo, lo + onePercent);
        EXPECT_GE(seenHi, hi - onePercent);
    }
}

TEST(Random, IntRangesExcludeTheirUpperBound) {
    Random::Seed(9);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) seen.insert(Random::Range(-2, 3));
    EXPECT_EQ(seen, (std::set<int>{-2, -1, 0, 1, 2}));
    // An empty or reversed int range gives its first argument, although the upper bound is
    // otherwise excluded.
    EXPECT_EQ(Random::Range(4, 4), 4);
    EXPECT_EQ(Random::Range(4, 1), 4);
    for (int i = 0; i < 100; ++i) {
        int v = Random::Range(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        EXPECT_LT(v, std::numeric_limits<int>::max());
    }
}

TEST(RandomGenerator, OwnSequenceUntouchedByTheSharedOne) {
    Random::Generator a(5), b(5);
    std::vector<int> fromA, fromB;
    for (int i = 0; i < 50; ++i) {
        fromA.push_back(a.Next(0, 100));
        Random::Range(0, 100);  // the shared source moves on between draws
        fromB.push_back(b.Next(0, 100));
    }
    EXPECT_EQ(fromA, fromB);
    Random::Generator fresh1, fresh2;
    std::vector<int> s1, s2;
    for (int i = 0; i < 8; ++i) {
        s1.push_back(fresh1.Next());
        s2.push_back(fresh2.Next());
    }
    EXPECT_NE(s1, s2) << "two new generators start from different seeds";
}

TEST(RandomGenerator, Ranges) {
    Random::Generator g(11);
    std::set<int> seen;
    for (int i = 0; i < 5000; ++i) {
        int n = g.Next();
        ASSERT_GE(n, 0);
        ASSERT_LT(n, std::numeric_limits<int>::max());
        double d = g.NextDouble();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
        seen.insert(g.Next(10, 13));
    }
    EXPECT_EQ(seen, (std::set<int>{10, 11, 12}));
    EXPECT_EQ(g.Next(3, 3), 3);
}
