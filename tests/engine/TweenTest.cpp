/*
 * Checks the values, timing and end of tweens made through Tween. A test builds TweenOptions,
 * starts a tween on an object and advances a virtual clock with At; the tween reports by calling
 * operations by name on the receiver component, whose recorded values and completions are compared
 * with points on a linear timeline. Other tests read the object's own scale or rotation. The last
 * test lets a callback destroy the object in the middle of the tween's own update.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/tween/Tween.h"

using engine::EaseType;
using engine::LoopType;
using engine::Tween;
using engine::TweenOptions;

namespace {

// Takes the tween callbacks.
class TweenReceiver : public engine::Component {
public:
    std::vector<float> values;
    int completions = 0;
    // -1 stands for no update yet; it lies outside the ranges the tests tween over, which start at
    // 0 or 10 and go upwards.
    float Last() const { return values.empty() ? -1 : values.back(); }
    void TakeValue(float v) { values.push_back(v); }
    void Done() { ++completions; }
};

// Destroys its own object at once from inside a tween callback.
class TweenVanisher : public engine::Component {
public:
    // In a tween from 0 to 1 only the last update reaches 1, so the object goes after the final
    // value and before completion is reported.
    void VanishAtEnd(float v) {
        if (v >= 1) Vanish();
    }
    void Vanish() { engine::Engine::Get().DestroyImmediate(GetObject()); }
};

}  // namespace

// Scene text finds the components by these type names, and TweenOptions::onUpdate and onComplete
// find the methods by these operation names, so a string changed here has to change there as well.
MORAVEL_COMPONENT(TweenReceiver, "Test.TweenReceiver", engine::Component) {
    t.Op("TakeValue", &TweenReceiver::TakeValue);
    t.Op("Done", &TweenReceiver::Done);
}
MORAVEL_COMPONENT(TweenVanisher, "Test.TweenVanisher", engine::Component) {
    t.Op("VanishAtEnd", &TweenVanisher::VanishAtEnd);
    t.Op("Vanish", &TweenVanisher::Vanish);
}

namespace {

class TweenTest : public ::testing::Test {
protected:
    void SetUp() override {
        e.SetClock(engine::ClockMode::Virtual, 0.05);
        e.LoadSceneFromText(
            "T",
            R"({"objects": [{"name": "Target", "components": [{"type": "Test.TweenReceiver"}]}]})");
        target = e.FindObject("Target");
        receiver = target->GetComponent<TweenReceiver>();
    }
    TweenOptions Linear(float time, float delay = 0, LoopType loop = LoopType::None) {
        TweenOptions o;
        o.time = time;
        o.delay = delay;
        o.loop = loop;
        // Linear easing makes the expected value follow the fraction of the leg that has passed,
        // so the tests can work it out by hand.
        o.ease = EaseType::Linear;
        o.onUpdate = "TakeValue";
        o.onComplete = "Done";
        return o;
    }
    // Runs to app time `t` and gives the last value delivered.
    float At(double t) {
        // RunSeconds takes a length of time, so the target is turned into a difference; the times
        // a test passes have to rise.
        e.RunSeconds(t - e.Time());
        return receiver->Last();
    }
    engine::Engine e;
    engine::Object* target = nullptr;
    TweenReceiver* receiver = nullptr;
};

TEST_F(TweenTest, DelayIsWaitedBeforeTheFirstLegAndBeforeEveryPingPongLeg) {
    Tween::ValueTo(target, 0, 1, Linear(1, 0.5f, LoopType::PingPong));
    struct Sample {
        double t;
        float value;
    };
    // Forward leg 0.5..1.5, hold to 2.0, back leg 2.0..3.0, hold to 3.5, forward again.
    const Sample samples[] = {{0.25, -1},  {1.0, 0.5f}, {1.5, 1},  {1.75, 1},   {2.25, 0.75f},
                              {2.5, 0.5f}, {3.0, 0},    {3.25, 0}, {4.0, 0.5f}, {4.25, 0.75f}};
    // At 0.25 no update has come and Last gives -1. At 2.25 the back leg is 0.25 in, hence 0.75;
    // at 3.25 the value of its end, 0, is still held.
    for (const auto& s : samples) EXPECT_NEAR(At(s.t), s.value, 1e-3) << "at " << s.t;
}

TEST_F(TweenTest, LoopRestartsFromTheStartValuesAndWaitsItsDelayAgain) {
    Tween::ValueTo(target, 10, 20, Linear(1, 0.5f, LoopType::Loop));
    EXPECT_NEAR(At(1.0), 15, 1e-3);
    EXPECT_NEAR(At(1.5), 10, 1e-3);  // end of the leg: back at the start
    EXPECT_NEAR(At(1.9), 10, 1e-3);  // the delay again
    EXPECT_NEAR(At(2.5), 15, 1e-3);
    // Legs run from 0.5 to 1.5 and from 2.0 to 3.0, so by 2.5 one has completed.
    EXPECT_EQ(receiver->completions, 1);
}

TEST_F(TweenTest, TimelineDoesNotDependOnTheFrameRate) {
    e.SetClock(engine::ClockMode::Virtual, 0.3);  // legs end between frames
    Tween::ValueTo(target, 0, 1, Linear(1, 0.2f, LoopType::PingPong));
    // The first leg starts at 0.2, between the frames at 0 and 0.3. Counted from 0.3 the value
    // would be 0.6 here instead of 0.7, and the error would carry into the back leg.
    EXPECT_NEAR(At(0.9), 0.7f, 1e-3);
    EXPECT_NEAR(At(1.8), 0.6f, 1e-3);  // back leg began at 1.4
}

TEST_F(TweenTest, CompletionComesOnceAtTheEndAndTheTweenIsGone) {
    auto id = Tween::ValueTo(target, 0, 1, Linear(0.5f));
    At(0.45);
    EXPECT_EQ(receiver->completions, 0);
    At(0.6);
    EXPECT_EQ(receiver->completions, 1);
    EXPECT_FLOAT_EQ(receiver->Last(), 1);
    EXPECT_FALSE(Tween::IsRunning(id));
    EXPECT_EQ(Tween::Count(target), 0u);
}

TEST_F(TweenTest, PauseFreezesResumeContinuesStopSilences) {
    Tween::ValueTo(target, 0, 1, Linear(1));
    EXPECT_NEAR(At(0.5), 0.5f, 1e-3);
    Tween::Pause(target);
    // The number of updates is compared, not the last value, because a paused tween that kept
    // sending 0.5 would look unchanged by Last.
    size_t seen = receiver->values.size();
    At(2.0);
    EXPECT_EQ(receiver->values.size(), seen);
    Tween::Resume(target);
    // 0.25 s after resuming: the 1.5 s of the pause do not count.
    EXPECT_NEAR(At(2.25), 0.75f, 1e-3);
    Tween::Stop(target);
    seen = receiver->values.size();
    At(4.0);
    EXPECT_EQ(receiver->values.size(), seen);
    EXPECT_EQ(receiver->completions, 0);  // a stopped tween calls nothing
}

TEST_F(TweenTest, TweensOnOneObjectRunSideBySideAndStopTogether) {
    Tween::ValueTo(target, 0, 1, Linear(1));
    Tween::ScaleTo(target, {3, 3, 3}, Linear(1));
    EXPECT_EQ(Tween::Count(target), 2u);
    At(0.5);
    EXPECT_NEAR(target->localScale.x, 2, 1e-3);
    EXPECT_NEAR(receiver->Last(), 0.5f, 1e-3);
    Tween::Stop(target);
    EXPECT_EQ(Tween::Count(target), 0u);
}

TEST_F(TweenTest, SpeedGivesTheDurationOfARotation) {
    TweenOptions o;
    o.speed = 12;  // degrees per second: a full turn in 30 s
    o.ease = EaseType::Linear;
    Tween::RotateAdd(target, {0, 0, 360}, o);
    At(7.5);
    EXPECT_NEAR(target->localRotation.EulerAngles().z, 90, 0.05);
    At(15);
    // Half a turn about z has z = sin(90) = 1 and a full one w = cos(180) = -1. The sign is
    // dropped because q and -q are the same rotation.
    EXPECT_NEAR(std::abs(target->localRotation.z), 1, 1e-3);  // half a turn
    At(31);
    EXPECT_NEAR(std::abs(target->localRotation.w), 1, 1e-3);  // back where it began
    EXPECT_EQ(Tween::Count(target), 0u);
}

TEST_F(TweenTest, ScaleTargetsWorldScaleUnlessLocal) {
    auto* parent = e.CreateObject("Parent");
    parent->localScale = {2, 2, 2};
    auto* world = e.CreateObject("World", parent);
    auto* local = e.CreateObject("Local", parent);
    local->localScale = {2, 2, 2};  // a swing starts from the scale the object has
    TweenOptions o = Linear(0.5f);
    // Neither object carries a receiver for these operations.
    o.onUpdate.clear();
    o.onComplete.clear();
    Tween::ScaleTo(world, {4, 4, 4}, o);
    o.isLocal = true;
    Tween::ScaleTo(local, {4, 4, 4}, o);
    At(0.25);
    EXPECT_NEAR(local->localScale.x, 3, 1e-3);
    At(1);
    // A world scale of 4 under a parent of scale 2 is a local scale of 2.
    EXPECT_NEAR(world->localScale.x, 2, 1e-4);
    EXPECT_NEAR(local->localScale.x, 4, 1e-4);
}

TEST_F(TweenTest, ATweenMadeDuringAFrameCountsFromThatMoment) {
    e.RunSeconds(1);
    Tween::ValueTo(target, 0, 1, Linear(1));
    EXPECT_NEAR(At(1.5), 0.5f, 1e-3);
}

TEST_F(TweenTest, TweensOfADestroyedObjectEnd) {
    Tween::ValueTo(target, 0, 1, Linear(1));
    e.Destroy(target);
    e.Step();
    e.Step();
    EXPECT_EQ(Tween::Count(), 0u);
}

// The tween goes on from where its callback left it; the object the callback
// destroyed must not be touched again (its completion, the loop's reset, the
// next ping-pong leg).
TEST_F(TweenTest, ACallbackThatDestroysTheObjectAtOnceEndsTheTween) {
    struct Case {
        const char* name;
        const char* onUpdate;
        const char* onComplete;
        LoopType loop;
        bool scale;
    } cases[] = {
        {"value, destroyed by its last update", "VanishAtEnd", "Done", LoopType::None, false},
        {"value loop, destroyed on completion", "TakeValue", "Vanish", LoopType::Loop, false},
        {"scale loop, destroyed on completion", "", "Vanish", LoopType::Loop, true},
        {"scale ping-pong, destroyed on completion", "", "Vanish", LoopType::PingPong, true},
    };
    for (const auto& c : cases) {
        engine::Engine::Get().LoadSceneFromText("V", R"({"objects": [{"name": "Doomed",
            "components": [{"type": "Test.TweenReceiver"}, {"type": "Test.TweenVanisher"}]}]})");
        engine::Object* doomed = e.FindObject("Doomed");
        ASSERT_NE(doomed, nullptr) << c.name;
        // Turns false when the object is destroyed, whereas doomed must not be followed after the
        // step.
        engine::Ref<engine::Object> ref = doomed;
        TweenOptions o = Linear(0.1f, 0, c.loop);
        o.onUpdate = c.onUpdate;
        o.onComplete = c.onComplete;
        if (c.scale)
            Tween::ScaleTo(doomed, {2, 2, 2}, o);
        else
            Tween::ValueTo(doomed, 0, 1, o);
        // One frame far longer than a leg: the loop would run many legs in it.
        e.SetClock(engine::ClockMode::Virtual, 1.0);
        e.Step();
        e.SetClock(engine::ClockMode::Virtual, 0.05);
        EXPECT_FALSE(ref) << c.name;
        EXPECT_EQ(Tween::Count(), 0u) << c.name;
    }
}

}  // namespace
