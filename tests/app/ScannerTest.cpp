/*
 * Runs the scanner's ring and its two hint texts in small scenes on a virtual clock. The ring
 * follows a fixed timeline, so its tests jump to chosen times and compare opacity, size and angle
 * with values from the engine's own easing function. The hints use random delays and places, so
 * their main test watches frame by frame, notes when each phase is first seen and checks those
 * times against bounds, with about a frame of slack. Scenes with a field missing must report it
 * exactly once and keep running.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "app/UIScanner.h"
#include "app/UIScannerText.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/platform/Random.h"
#include "engine/tween/Easing.h"
#include "engine/ui/UI.h"

using namespace engine;

namespace {

// extraFields is put straight after the loader field, so text passed in has to begin with a comma.
// The image starts with alpha 1, which lets a test see that the ring is made transparent.
std::string RingScene(const std::string& extraFields) {
    return R"({"objects": [{"name": "Scanner", "components": [{"type": "UIScanner", "fields": {"loader": "Scanner/Ring")" +
           extraFields +
           R"(}}], "children": [{"name": "Ring", "components": [{"type": "UI.Image", "fields": {"color": [0.2, 0.4, 0.6, 1]}}]}]}]})";
}

// p is the part of the leg that has passed, from 0 to 1, not a time in seconds.
float InOutSine(float from, float to, float p) {
    return Ease(EaseType::EaseInOutSine, from, to, p);
}

// The expected state at engine time t. At 2.0 s, for example, the opacity is 1 s into its 2 s leg,
// so p is 0.5; the size finished its first leg at 1.8 s and is 0.2 s into the way back, so it runs
// from 1.25 to 1 with p = 0.2 / 1.8.
struct RingSample {
    double t;
    float alpha;
    float scale;
};

// The default timeline: opacity 0 -> 0.075 in 0.9 s, hold to 1 s, then
// 0.075 <-> 0.7 in 2 s legs with 1 s holds; size 1 <-> 1.25 in 1.8 s legs.
const RingSample kRing[] = {
    {0.45, InOutSine(0, 0.075f, 0.5f), InOutSine(1, 1.25f, 0.25f)},
    {0.95, 0.075f, InOutSine(1, 1.25f, 0.95f / 1.8f)},
    {2.0, InOutSine(0.075f, 0.7f, 0.5f), InOutSine(1.25f, 1, 0.2f / 1.8f)},
    {3.5, 0.7f, InOutSine(1.25f, 1, 1.7f / 1.8f)},
    {4.0, 0.7f, InOutSine(1, 1.25f, 0.4f / 1.8f)},
    {5.0, InOutSine(0.7f, 0.075f, 0.5f), InOutSine(1, 1.25f, 1.4f / 1.8f)},
    {6.5, 0.075f, InOutSine(1.25f, 1, 1.1f / 1.8f)},
};

// TEST_P tests take their extra fields from the parameter. TEST_F tests have no parameter, so they
// must not call GetParam and hand their fields to Load directly.
class RingTest : public ::testing::TestWithParam<const char*> {
protected:
    // A test may load more than once; ring and image are looked up anew because the earlier
    // scene's objects are replaced.
    void Load(const std::string& fields) {
        e.SetClock(ClockMode::Virtual, 0.05);
        e.LoadSceneFromText("Scan", RingScene(fields));
        ring = e.FindObject("Scanner/Ring");
        image = ring->GetComponent<Image>();
    }
    // t is a point in engine time, not a duration, and must not lie before the current time.
    void RunTo(double t) { e.RunSeconds(t - e.Time()); }
    // For a turn about z alone, z is sin(a/2) and w is cos(a/2), so twice the arctangent gives the
    // angle with its sign: z = w = 0.707 gives 90 degrees. With a turn about another axis the
    // result would be wrong.
    float ZDegrees() const {
        return 2 * std::atan2(ring->localRotation.z, ring->localRotation.w) * kRad2Deg;
    }
    Engine e;
    Object* ring = nullptr;
    Image* image = nullptr;
};

// The delay fields do not change the timeline.
INSTANTIATE_TEST_SUITE_P(
    DelayFields, RingTest,
    ::testing::Values("", R"(, "delayRotation": 4, "delayScale": 3, "delayAlpha": 2.5)"));

TEST_P(RingTest, OpacityScaleAndRotationFollowTheTimeline) {
    Load(GetParam());
    EXPECT_FLOAT_EQ(image->color.a, 0);  // transparent from the start, whatever the scene said
    for (const auto& s : kRing) {
        RunTo(s.t);
        EXPECT_NEAR(image->color.a, s.alpha, 1e-3) << "at " << s.t;
        EXPECT_NEAR(ring->localScale.x, s.scale, 1e-3) << "at " << s.t;
    }
    RunTo(8.5);  // 7.5 s of turning at 12 degrees per second
    EXPECT_NEAR(ZDegrees(), 90, 0.1);
    EXPECT_EQ(image->color, (Color{0.2f, 0.4f, 0.6f, image->color.a})) << "only the alpha moves";
}

TEST_F(RingTest, NegativeDirectionTurnsTheOtherWay) {
    Load(R"(, "rotDirection": -1)");
    RunTo(8.5);
    EXPECT_NEAR(ZDegrees(), -90, 0.1);
}

// A speed that is not above 0 leaves the ring still (the tween engine would
// take it as no speed given and turn the ring once a second), and says so.
TEST_F(RingTest, ASpeedNotAboveZeroLeavesTheRingStill) {
    for (const char* speed : {"0", "-5"}) {
        SCOPED_TRACE(speed);
        // A new capture for each speed keeps the warning of the first round out of the second
        // round's count.
        ScopedLogCapture log;
        Load(std::string(R"(, "speedRotation": )") + speed);
        RunTo(e.Time() + 1.25);  // a quarter turn in, were it turning once a second
        EXPECT_NEAR(ZDegrees(), 0, 0.1);
        EXPECT_EQ(log->Count("UIScanner on Scanner: speedRotation "), 1u);
        EXPECT_TRUE(log->Contains(LogLevel::Warning, "the ring does not turn"));
    }
}

// The scene may hide the overlay's object or switch the component off (its
// own object then stays active): either way the animation waits.
TEST_F(RingTest, HidingPausesAndShowingResumesWhereItStopped) {
    Load("");
    Object* scanner = e.FindObject("Scanner");
    auto* component = scanner->GetComponent<UIScanner>();
    struct Case {
        const char* name;
        std::function<void(bool)> show;
        double timeline;  // where the animation stands one second after showing again
        float alpha, scale;
    } cases[] = {
        {"object hidden", [&](bool on) { scanner->SetActive(on); }, 3.0, 0.7f,
         InOutSine(1.25f, 1, 1.2f / 1.8f)},
        {"component disabled", [&](bool on) { component->SetEnabled(on); }, 4.0, 0.7f,
         InOutSine(1, 1.25f, 0.4f / 1.8f)},
    };
    RunTo(2.0);
    // The rows run one after the other on the same ring. The first hides it at 2.0 and leaves it
    // at 3.0 on the timeline, so the second goes on from 3.0 and ends at 4.0; swapping them would
    // break the expected values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const float alpha = image->color.a;
        const Vector3 scale = ring->localScale;
        c.show(false);
        // Five seconds would move both opacity and size to clearly different values if the
        // animation went on while hidden.
        RunTo(e.Time() + 5);
        EXPECT_FLOAT_EQ(image->color.a, alpha);
        EXPECT_EQ(ring->localScale, scale);
        c.show(true);
        RunTo(e.Time() + 1);
        EXPECT_NEAR(image->color.a, c.alpha, 1e-3);
        EXPECT_NEAR(ring->localScale.x, c.scale, 1e-3);
    }
}

TEST(RingScene, WithoutARingItSaysSoOnce) {
    ScopedLogCapture log;
    Engine e;
    e.SetClock(ClockMode::Virtual, 0.05);
    ASSERT_TRUE(e.LoadSceneFromText(
        "Scan", R"({"objects": [{"name": "Scanner", "components": [{"type": "UIScanner"}]}]})"));
    e.RunSeconds(2);
    Object* scanner = e.FindObject("Scanner");
    // Hiding and showing the object gives the component another occasion to report the missing
    // ring, which must not raise the count.
    scanner->SetActive(false);
    scanner->SetActive(true);
    e.RunSeconds(2);
    const char* error = "UIScanner on Scanner: loader is not set; no ring is shown";
    EXPECT_EQ(log->Count(error), 1u);
    EXPECT_TRUE(log->Contains(LogLevel::Error, error));
}

// The two texts start at different scales, 2 and the default, so a mixed-up size would show. The
// marker's area has no extent, which leaves a single possible place for its text.
const char* kTextScene =
    R"({"objects": [{"name": "Hints", "components": [{"type": "UIScannerText", "fields": {
    "scan": "Hints/Scan", "marker": "Hints/Marker", "textRandomAreaScan": "Hints/ScanArea", "textRandomAreaMarker": "Hints/MarkerArea"}}],
  "children": [
    {"name": "Scan", "scale": [2, 2, 2], "components": [{"type": "UI.RichText", "fields": {"color": [1, 1, 1, 1]}}]},
    {"name": "Marker", "components": [{"type": "UI.RichText", "fields": {"color": [1, 1, 1, 1]}}]},
    {"name": "ScanArea", "position": [-100, 50, 0], "components": [{"type": "UI.RectTransform", "fields": {"sizeDelta": [200, 40]}}]},
    {"name": "MarkerArea", "position": [30, -60, 0], "components": [{"type": "UI.RectTransform", "fields": {"sizeDelta": [0, 0]}}]}]}]})";

class HintTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed seed repeats the same draws on each run, so a failure can be reproduced.
        Random::Seed(7);
        e.SetClock(ClockMode::Virtual, 0.01);
        e.LoadSceneFromText("Hints", kTextScene);
        hints = e.FindObject("Hints")->GetComponent<UIScannerText>();
        scan = e.FindObjectIncludingInactive("Scan");
        marker = e.FindObjectIncludingInactive("Marker");
    }
    float Alpha(Object* o) { return o->GetComponent<RichText>()->color.a; }
    Engine e;
    UIScannerText* hints = nullptr;
    Object* scan = nullptr;
    Object* marker = nullptr;
};

TEST_F(HintTest, TextsWaitHiddenThenTransparentUntilTheFirstCycle) {
    EXPECT_FALSE(scan->ActiveSelf());
    EXPECT_FALSE(marker->ActiveSelf());
    e.Step();
    EXPECT_TRUE(scan->ActiveSelf());
    EXPECT_TRUE(marker->ActiveSelf());
    // The full size is 1.5 times the scale from the scene: 2 becomes 3, and 1 becomes 1.5.
    EXPECT_EQ(hints->scanSize, (Vector3{3, 3, 3}));
    EXPECT_EQ(hints->markerSize, (Vector3{1.5f, 1.5f, 1.5f}));
    // This stops at about 2.91 s, just short of the first cycle at about 3 s, so the texts must
    // still be transparent and at their scene scale.
    e.RunSeconds(2.9);
    EXPECT_FLOAT_EQ(Alpha(scan), 0);
    EXPECT_FLOAT_EQ(Alpha(marker), 0);
    EXPECT_EQ(scan->localScale, (Vector3{2, 2, 2}));
}

TEST_F(HintTest, EachCycleShrinksPlacesAndFadesWithinTheRandomBounds) {
    double previous = 0.1;  // as if a cycle had started at 0.1, so the first comes 2.9 s later
    for (int cycle = 0; cycle < 4; ++cycle) {
        const double due = previous + 2.9;
        // Stops 0.03 s early to read the scales before the cycle changes them. The drop to 0.85 is
        // then recognised by falling below 0.9 of the old scale, and it has to come within 0.1 s.
        e.RunUntil([&] { return e.Time() >= due - 0.03; }, 20);
        const Vector3 scanBefore = scan->localScale, markerBefore = marker->localScale;
        // The cycle's frame: the scan text drops to 0.85 of its scale.
        ASSERT_TRUE(e.RunUntil([&] { return scan->localScale.x < scanBefore.x * 0.9f; }, 0.1))
            << cycle;
        const double start = e.Time();
        EXPECT_NEAR(start, due, 0.011);  // within a frame of the repeat rate
        previous = start;
        EXPECT_FLOAT_EQ(Alpha(scan), 0);
        EXPECT_FLOAT_EQ(Alpha(marker), 0);
        EXPECT_NEAR(scan->localScale.x, scanBefore.x * 0.85f, 1e-4f) << cycle;
        EXPECT_NEAR(marker->localScale.x, markerBefore.x * 0.85f, 0.02f * markerBefore.x) << cycle;
        // Inside their areas; the zero-size area gives its own position.
        EXPECT_GE(scan->localPosition.x, -100);
        // The area sits at (-100, 50) and is 200 wide and 40 high. It extends to the right and
        // downward from there, so x runs from -100 to 100 and y from 50 down to 10.
        EXPECT_LE(scan->localPosition.x, 100);
        EXPECT_LE(scan->localPosition.y, 50);
        EXPECT_GE(scan->localPosition.y, 10);
        EXPECT_EQ(marker->localPosition, (Vector3{30, -60, 1}));
        EXPECT_EQ(scan->localPosition.z, 1);
        EXPECT_TRUE(hints->usescanArea);

        // Seconds since the start of the cycle, with -1 for not seen yet. Each is set once, so it
        // keeps the first frame in which its phase shows.
        double scanFull = -1, markerRise = -1, markerFull = -1, scanFade = -1, markerFade = -1;
        float scaleAtFade = 0;
        // Ends 0.05 s before the next cycle is due, since that cycle would shrink and place the
        // texts again.
        while (e.Time() < start + 2.85) {
            e.Step();
            const double since = e.Time() - start;
            if (scanFull < 0 && Alpha(scan) >= 0.8f - 1e-4f) scanFull = since;
            if (markerRise < 0 && Alpha(marker) > 0) markerRise = since;
            if (markerFull < 0 && Alpha(marker) >= 0.8f - 1e-4f) markerFull = since;
            // A fade is looked for only after full opacity was seen, because alpha is below 0.8 on
            // the way up too.
            if (scanFull >= 0 && scanFade < 0 && Alpha(scan) < 0.8f - 1e-4f) {
                scanFade = since;
                scaleAtFade = scan->localScale.x;
            }
            if (markerFull >= 0 && markerFade < 0 && Alpha(marker) < 0.8f - 1e-4f)
                markerFade = since;
        }
        EXPECT_GE(scanFull, 0.85 - 0.011) << cycle;
        EXPECT_LE(scanFull, 0.95 + 0.011) << cycle;
        EXPECT_GE(markerRise, 0.5 - 0.011) << cycle;
        EXPECT_LE(markerRise, 0.7 + 0.011) << cycle;
        // Both times are read at whole frames of 0.01 s. A rise noticed one frame late makes the
        // difference shorter, so the lower bound gets an extra frame of slack.
        EXPECT_GE(markerFull - markerRise, 0.85 - 0.021) << cycle;
        EXPECT_LE(markerFull - markerRise, 0.95 + 0.011) << cycle;
        // Each text holds full for its own time before fading out.
        EXPECT_NEAR(scanFade - scanFull, 0.65, 0.025) << cycle;
        EXPECT_NEAR(scaleAtFade, hints->scanSize.x, 0.02f) << cycle << ": shrinks with the fade";
        EXPECT_NEAR(markerFade - markerFull, 0.55, 0.025) << cycle;
        // Faded out again before the next cycle: fade-out ends by 0.95 + 0.65 + 0.5,
        // shrunk to 0.85 of the full size it had grown to.
        EXPECT_NEAR(Alpha(scan), 0, 1e-4) << cycle;
        EXPECT_NEAR(scan->localScale.x, hints->scanSize.x * 0.85f, 1e-3f) << cycle;
    }
}

TEST_F(HintTest, HideAndShowActOnTheComponentsObject) {
    e.Step();
    hints->HideElements(false);
    // The component's own object is switched off now, so the lookup has to include inactive
    // objects.
    EXPECT_FALSE(e.FindObjectIncludingInactive("Hints")->ActiveSelf());
    hints->ShowElements(false);
    EXPECT_TRUE(e.FindObjectIncludingInactive("Hints")->ActiveSelf());
}

TEST(HintScene, AMissingFieldIsReportedOnceAndATextWithoutAnAreaStaysAtTheOrigin) {
    struct Case {
        const char* setting;  // taken out of the scene
        const char* error;
        const char* text;  // the text placed without an area, if any
    } cases[] = {
        {R"("textRandomAreaScan": "Hints/ScanArea", )",
         "UIScannerText on Hints: textRandomAreaScan is not set", "Scan"},
        {R"(, "textRandomAreaMarker": "Hints/MarkerArea")",
         "UIScannerText on Hints: textRandomAreaMarker is not set", "Marker"},
        {R"("scan": "Hints/Scan", )", "UIScannerText on Hints: scan is not set", nullptr},
        {R"("marker": "Hints/Marker", )", "UIScannerText on Hints: marker is not set", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string scene = kTextScene;
        // The field goes together with one comma, which keeps the JSON valid. The setting must
        // match kTextScene character for character, or find fails and erase throws.
        scene.erase(scene.find(c.setting), std::strlen(c.setting));
        ScopedLogCapture log;
        Engine e;
        e.SetClock(ClockMode::Virtual, 0.05);
        ASSERT_TRUE(e.LoadSceneFromText("Hints", scene));
        e.RunSeconds(9);  // two cycles
        EXPECT_EQ(log->Count(c.error), 1u);
        EXPECT_TRUE(log->Contains(LogLevel::Error, c.error));
        // Rows that take out a text itself name none here, as there is no placement to check.
        if (c.text) {
            EXPECT_EQ(e.FindObject(std::string("Hints/") + c.text)->localPosition,
                      (Vector3{0, 0, 1}));
        }
    }
}

}  // namespace
