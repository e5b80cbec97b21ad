/*
 * Checks the easing curves through their public functions: a table of sample points is looked up
 * by name and evaluated, then every enum value is tested at both ends and through its name, and
 * finally the mapping onto a value range is checked.
 */
#include <gtest/gtest.h>

#include "engine/tween/Easing.h"

using engine::EaseType;

namespace {

// One sample: the curve's name, the time from 0 to 1 and the value expected there. Expected values
// may leave that range, as the back and elastic curves overshoot.
struct Case {
    const char* name;
    float t;
    float expected;
};

// Values of the published Penner formulas at sample points.
const Case kCases[] = {
    {"linear", 0.3f, 0.3f},
    {"easeInQuad", 0.5f, 0.25f},
    {"easeOutQuad", 0.5f, 0.75f},
    {"easeInOutQuad", 0.25f, 0.125f},
    {"easeInCubic", 0.5f, 0.125f},
    {"easeOutCubic", 0.5f, 0.875f},
    {"easeInOutCubic", 0.75f, 0.9375f},
    {"easeInQuart", 0.5f, 0.0625f},
    {"easeOutQuart", 0.5f, 0.9375f},
    {"easeInOutQuart", 0.25f, 0.03125f},
    {"easeInQuint", 0.5f, 0.03125f},
    {"easeOutQuint", 0.5f, 0.96875f},
    {"easeInOutQuint", 0.25f, 0.015625f},
    {"easeInSine", 0.5f, 0.2928932f},
    {"easeOutSine", 0.5f, 0.7071068f},
    {"easeInOutSine", 0.25f, 0.1464466f},
    {"easeInExpo", 0.5f, 0.03125f},
    {"easeOutExpo", 0.5f, 0.96875f},
    {"easeInOutExpo", 0.25f, 0.015625f},
    {"easeInCirc", 0.5f, 0.1339746f},
    {"easeOutCirc", 0.5f, 0.8660254f},
    {"easeInOutCirc", 0.25f, 0.0669873f},
    {"easeInBack", 0.5f, -0.0876975f},
    {"easeOutBack", 0.5f, 1.0876975f},
    {"easeInOutBack", 0.25f, -0.0996818f},
    {"easeInElastic", 0.5f, -0.015625f},
    {"easeOutElastic", 0.5f, 1.015625f},
    {"easeInOutElastic", 0.25f, 0.0119687f},
    {"easeInBounce", 0.5f, 0.234375f},
    {"easeOutBounce", 0.5f, 0.765625f},
    {"easeInOutBounce", 0.25f, 0.1171875f},
    {"easeOutBounce", 0.2f, 0.3025f},
    {"easeOutBounce", 0.9f, 0.988125f},
};

}  // namespace

TEST(Easing, CurvesMatchReferenceValues) {
    for (const auto& c : kCases) {
        auto type = engine::EaseTypeFromName(c.name);
        // Asserted before use, because the optional is dereferenced on the next line.
        ASSERT_TRUE(type) << c.name;
        EXPECT_NEAR(engine::Evaluate(*type, c.t), c.expected, 1e-5) << c.name << " at " << c.t;
    }
}

TEST(Easing, EveryCurveRunsFromStartToEnd) {
    // The cast relies on the enum values running from 0 to kEaseTypeCount - 1 without gaps.
    for (int i = 0; i < engine::kEaseTypeCount; ++i) {
        auto type = static_cast<EaseType>(i);
        EXPECT_NEAR(engine::Evaluate(type, 0), 0, 1e-6) << engine::EaseTypeName(type);
        EXPECT_NEAR(engine::Evaluate(type, 1), 1, 1e-6) << engine::EaseTypeName(type);
        EXPECT_EQ(engine::EaseTypeFromName(engine::EaseTypeName(type)), type);
    }
}

TEST(Easing, NamesIgnoreCaseAndUnknownNamesGiveNone) {
    EXPECT_EQ(engine::EaseTypeFromName("EASEINOUTSINE"), EaseType::EaseInOutSine);
    // One letter short of a real name, so prefixes must not match.
    EXPECT_FALSE(engine::EaseTypeFromName("easeInOutSin"));
    EXPECT_FALSE(engine::EaseTypeFromName(""));
}

TEST(Easing, EaseMapsOntoTheValueRange) {
    // The curve gives 0.25 at 0.5, so 10 + (20 - 10) * 0.25 = 12.5.
    EXPECT_FLOAT_EQ(engine::Ease(EaseType::EaseInQuad, 10, 20, 0.5f), 12.5f);
    // A falling range works too: 0.8 + (0 - 0.8) * 0.25 = 0.6.
    EXPECT_FLOAT_EQ(engine::Ease(EaseType::Linear, 0.8f, 0, 0.25f), 0.6f);
}
