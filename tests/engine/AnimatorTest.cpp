#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/animation/Animator.h"
#include "engine/core/Engine.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"

namespace {

// Gives its animator another controller from an animation event.
class ControllerSwapper : public engine::Component {
public:
    std::shared_ptr<engine::AnimatorController> next;
    int swaps = 0;
    void Swap() {
        ++swaps;
        GetComponent<engine::Animator>()->SetController(std::move(next));
    }
};

// Destroys its own object at once from an animation event.
class AnimatorVanisher : public engine::Component {
public:
    void Vanish() { engine::Engine::Get().DestroyImmediate(GetObject()); }
};

}  // namespace

MORAVEL_COMPONENT(AnimatorVanisher, "Test.AnimatorVanisher", engine::Component) {
    t.Op("Vanish", &AnimatorVanisher::Vanish);
}
MORAVEL_COMPONENT(ControllerSwapper, "Test.ControllerSwapper", engine::Component) {
    t.Op("Swap", &ControllerSwapper::Swap);
}

namespace {

// A controller file may give a looping clip any positive length; one far
// shorter than a frame must still let the frame end.
TEST(AnimatorTest, ALoopingClipFarShorterThanTheStepStillEndsTheStep) {
    engine::Engine e;
    std::string error;
    auto controller = engine::AnimatorController::FromJson(R"({"states": [
        {"name": "Spin", "clip": {"length": 1e-30, "loop": true,
                                  "events": [ {"time": 0, "function": "Poke"} ]}} ]})",
                                                           error);
    ASSERT_NE(controller, nullptr) << error;
    engine::Object* o = e.CreateObject("Spinner");
    auto* probe = o->AddComponent<enginetest::Probe>();
    auto* animator = o->AddComponent<engine::Animator>();
    animator->SetController(controller);
    animator->Advance(1.0f / 60);
    EXPECT_GT(probe->pokes, 0);
    EXPECT_LT(animator->StateTime(), 1e-30f);
    EXPECT_TRUE(animator->IsInState("Spin"));
}

// The animator held the only reference to the old controller: a step that
// went on wrapping its clip would read freed memory.
TEST(AnimatorTest, AnEventThatSwapsTheControllerEndsTheOldClipsStep) {
    engine::Engine e;
    std::string error;
    auto first = engine::AnimatorController::FromJson(R"({"states": [
        {"name": "Spin", "clip": {"length": 0.01, "loop": true,
                                  "events": [ {"time": 0.005, "function": "Swap"} ]}} ]})",
                                                      error);
    ASSERT_NE(first, nullptr) << error;
    auto second = engine::AnimatorController::FromJson(
        R"({"states": [ {"name": "Rest", "clip": {"length": 1}} ]})", error);
    ASSERT_NE(second, nullptr) << error;
    engine::Object* o = e.CreateObject("Spinner");
    auto* swapper = o->AddComponent<ControllerSwapper>();
    swapper->next = std::move(second);
    auto* animator = o->AddComponent<engine::Animator>();
    animator->SetController(std::move(first));
    animator->Advance(0.05f);
    EXPECT_EQ(swapper->swaps, 1);
    EXPECT_TRUE(animator->IsInState("Rest"));
    EXPECT_EQ(animator->StateTime(), 0.0f);
}

// A state of zero length runs its events as the controller passes through it;
// one that leaves the animator without a controller ends the step there.
TEST(AnimatorTest, AnEventThatTakesTheControllerAwayInAPassingStateEndsTheStep) {
    engine::Engine e;
    std::string error;
    auto controller = engine::AnimatorController::FromJson(R"({
        "parameters": [ {"name": "go", "type": "trigger"} ],
        "states": [ {"name": "Idle", "clip": {"length": 1}},
                    {"name": "Pass", "clip": {"length": 0,
                                              "events": [ {"time": 0, "function": "Swap"} ]}},
                    {"name": "After", "clip": {"length": 1}} ],
        "transitions": [ {"from": "Idle", "to": "Pass", "conditions": [ {"parameter": "go"} ]},
                         {"from": "Pass", "to": "After"} ]})",
                                                           error);
    ASSERT_NE(controller, nullptr) << error;
    engine::Object* o = e.CreateObject("Passer");
    auto* swapper = o->AddComponent<ControllerSwapper>();  // hands over no controller
    auto* animator = o->AddComponent<engine::Animator>();
    animator->SetController(std::move(controller));
    animator->SetTrigger("go");
    animator->Advance(0.05f);
    EXPECT_EQ(swapper->swaps, 1);
    EXPECT_EQ(animator->controller, nullptr);
    EXPECT_EQ(animator->CurrentStateName(), "");
    animator->Advance(0.05f);  // and later steps do nothing
}

// The animator goes with its object: nothing of it may be read after the
// event (the next event of the clip, the next wrap, the state it passed).
TEST(AnimatorTest, AnEventThatDestroysTheObjectAtOnceEndsTheStep) {
    struct Case {
        const char* name;
        const char* states;
    } cases[] = {
        {"another event at the same time",
         R"([ {"name": "A", "clip": {"length": 1, "events": [ {"time": 0, "function": "Vanish"},
                                                              {"time": 0, "function": "Poke"} ]}} ])"},
        {"a looping clip that would wrap again",
         R"([ {"name": "A", "clip": {"length": 0.01, "loop": true,
                                     "events": [ {"time": 0.005, "function": "Vanish"} ]}} ])"},
        {"a zero-length state passed on the way",
         R"([ {"name": "Idle", "clip": {"length": 1}},
              {"name": "A", "clip": {"length": 0, "events": [ {"time": 0, "function": "Vanish"} ]}},
              {"name": "B", "clip": {"length": 1}} ],
            "transitions": [ {"from": "Idle", "to": "A"}, {"from": "A", "to": "B"} ])"},
    };
    for (const auto& c : cases) {
        engine::Engine e;
        std::string error;
        const std::string text = std::string(R"({"states": )") + c.states + "}";
        auto controller = engine::AnimatorController::FromJson(text, error);
        ASSERT_NE(controller, nullptr) << c.name << ": " << error;
        engine::Object* o = e.CreateObject("Doomed");
        engine::Ref<engine::Object> ref = o;
        o->AddComponent<AnimatorVanisher>();
        o->AddComponent<enginetest::Probe>();
        auto* animator = o->AddComponent<engine::Animator>();
        animator->SetController(std::move(controller));
        animator->Advance(0.05f);
        EXPECT_FALSE(ref) << c.name;
    }
}

}  // namespace

TEST(AnimatorTest, AControllerNestedTooDeeplyIsRefusedNotACrash) {
    std::string error;
    const std::string text = R"({"about": )" + std::string(100000, '[') + std::string(100000, ']') +
                             R"(, "states": [ {"name": "A"} ]})";
    EXPECT_EQ(engine::AnimatorController::FromJson(text, error), nullptr);
    EXPECT_NE(error.find("nested more than"), std::string::npos) << error;
}
