/*
 * Drives an Animator by hand through a small JSON controller and checks which state it ends in,
 * which parameters stay set and which events fire. A recording component sits on the same object
 * as the Animator, and the controller's events call it by operation name, so a test can compare
 * plain strings. Clip time moves only through explicit Advance calls; no engine frames are run.
 * The last two tests leave playback aside and check which controllers the loader accepts or
 * refuses.
 */
#include <gtest/gtest.h>

#include "engine/animation/Animator.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"

namespace animtest {

// Receives animation events; records them with the clip time they fired at.
class Receiver : public engine::Component {
public:
    std::vector<std::string> calls;
    // The state time is read from the Animator on the same object at the moment of the call and
    // rounded to whole tenths of a second, which hides the float error of adding up 0.1f steps. A
    // time of 0.4999 gives 4.999, plus 0.5 is 5.499, cut to 5, so the entry reads "half@5".
    void Mark(const std::string& what) {
        calls.push_back(what + "@" +
                        std::to_string(static_cast<int>(
                            GetComponent<engine::Animator>()->StateTime() * 10 + 0.5)));
    }
    void Begin() { Mark("begin"); }
    void Half() { Mark("half"); }
    void End() { Mark("end"); }
    void Named(const std::string& arg) { Mark("named:" + arg); }
};

}  // namespace animtest

// These operation names have to match the "function" values in kController, so a rename must be
// made in both places. Named takes a string and receives the event's stringParameter.
MORAVEL_COMPONENT(animtest::Receiver, "Test.AnimReceiver", engine::Component) {
    t.Op("Begin", &animtest::Receiver::Begin);
    t.Op("Half", &animtest::Receiver::Half);
    t.Op("End", &animtest::Receiver::End);
    t.Op("Named", &animtest::Receiver::Named);
}

namespace {

using Calls = std::vector<std::string>;

// Run has events at the start, the middle and the very end of its clip, so both edges are covered.
// It leaves through exitTime without a condition, while Open loops until "open" is false. The "*"
// transition lets Open be entered from Idle without a transition of its own.
const char* kController = R"({
  "parameters": [ {"name": "go", "type": "trigger"}, {"name": "open", "type": "bool"} ],
  "defaultState": "Idle",
  "states": [
    {"name": "Idle", "clip": {"length": 0}},
    {"name": "Run", "clip": {"length": 1.0, "events": [ {"time": 0, "function": "Begin"}, {"time": 0.5, "function": "Half"},
                                                        {"time": 1.0, "function": "End"} ]}},
    {"name": "Open", "clip": {"length": 0.4, "loop": true, "events": [ {"time": 0.2, "function": "Named", "stringParameter": "tick"} ]}}
  ],
  "transitions": [
    {"from": "Idle", "to": "Run", "conditions": [ {"parameter": "go"} ]},
    {"from": "Run", "to": "Idle", "exitTime": true},
    {"from": "*", "to": "Open", "conditions": [ {"parameter": "open", "value": true} ]},
    {"from": "Open", "to": "Idle", "conditions": [ {"parameter": "open", "value": false} ]}
  ]})";

class AnimatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // pointers set below without checking them.
        controller = engine::AnimatorController::FromJson(kController, error);
        ASSERT_NE(controller, nullptr) << error;
        auto* o = engine::Object::Create("Animated");
        animator = o->AddComponent<engine::Animator>();
        receiver = o->AddComponent<animtest::Receiver>();
        animator->SetController(controller);
    }
    // One step is a tenth of a second, the same unit as the labels written by Mark.
    void Advance(int steps) {
        for (int i = 0; i < steps; ++i) animator->Advance(0.1f);
    }
    engine::Engine e;
    std::shared_ptr<engine::AnimatorController> controller;
    engine::Animator* animator = nullptr;
    animtest::Receiver* receiver = nullptr;
};

TEST_F(AnimatorTest, TriggerPlaysTheClipAndItsEventsOnce) {
    Advance(3);
    EXPECT_EQ(animator->CurrentStateName(), "Idle");
    animator->SetTrigger("go");
    EXPECT_TRUE(animator->IsTriggerSet("go"));
    Advance(1);
    EXPECT_FALSE(animator->IsTriggerSet("go"));
    EXPECT_EQ(animator->CurrentStateName(), "Run");
    // Twelve steps go past the end of the 1.0 s clip, so the exit to Idle is taken and an event
    // fired twice would show up in the list. The event at time 0 is expected as "begin@1" because
    // it is delivered in a step that has already moved the clip to 0.1.
    Advance(12);
    EXPECT_EQ(receiver->calls, (Calls{"begin@1", "half@5", "end@10"}));
    EXPECT_EQ(animator->CurrentStateName(), "Idle");
}

TEST_F(AnimatorTest, BoolParametersAndLoopingClips) {
    animator->SetBool("open", true);
    EXPECT_TRUE(animator->GetBool("open"));
    Advance(10);  // one second of a 0.4 s loop: the event at 0.2 fires at 0.2, 0.6, 1.0
    EXPECT_EQ(animator->CurrentStateName(), "Open");
    EXPECT_EQ(receiver->calls.size(), 3u);
    // Ten characters cover "named:tick" and leave out the "@" and the time.
    EXPECT_EQ(receiver->calls.front().substr(0, 10), "named:tick");
    animator->SetBool("open", false);
    Advance(1);
    EXPECT_EQ(animator->CurrentStateName(), "Idle");
}

TEST_F(AnimatorTest, ReEnablingStartsOverFromTheDefaults) {
    animator->SetBool("open", true);
    animator->SetTrigger("go");
    // Without this step the state would still be Idle from the start, and the state check below
    // would prove nothing about the reset.
    Advance(1);
    animator->GetObject()->SetActive(false);
    animator->GetObject()->SetActive(true);
    EXPECT_EQ(animator->CurrentStateName(), "Idle");
    EXPECT_FALSE(animator->GetBool("open"));
    EXPECT_FALSE(animator->IsTriggerSet("go"));
}

TEST_F(AnimatorTest, UnknownParametersAndReceiversAreLogged) {
    engine::ScopedLogCapture log;
    animator->SetBool("go", true);  // a trigger, not a bool
    animator->SetTrigger("missing");
    EXPECT_EQ(log->Count("Animator on Animated"), 2u);

    std::string error;
    auto lonely = engine::AnimatorController::FromJson(
        R"({"states": [{"name": "A", "clip": {"length": 0.2, "events": [{"time": 0.1, "function": "Nobody"}]}}]})",
        error);
    ASSERT_NE(lonely, nullptr) << error;
    animator->SetController(lonely);
    // One step of 0.2 s jumps over the event at 0.1 and reaches the end of the clip. The event
    // must still be delivered, and as no component here offers Nobody, that shows as the logged
    // error.
    animator->Advance(0.2f);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                              "Animation event \"Nobody\" has no receiver on object Animated"));
}

TEST(AnimatorControllerFile, BrokenControllersAreRefused) {
    struct Case {
        const char* what;
        const char* text;
        const char* error;
    } cases[] = {
        {"no states", R"({"states": []})", "no states"},
        {"unknown default", R"({"defaultState": "X", "states": [{"name": "A"}]})",
         "unknown default state"},
        {"unknown target",
         R"({"states": [{"name": "A"}], "transitions": [{"from": "A", "to": "B"}]})",
         "unknown state"},
        {"unknown parameter", R"({"states": [{"name": "A"}, {"name": "B"}],
            "transitions": [{"from": "A", "to": "B", "conditions": [{"parameter": "p"}]}]})",
         "unknown parameter"},
        {"bad type",
         R"({"parameters": [{"name": "p", "type": "float"}], "states": [{"name": "A"}]})",
         "bool or trigger"},
        {"not json", R"({"states": )", ""},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_EQ(engine::AnimatorController::FromJson(c.text, error), nullptr) << c.what;
        // Only a part of the message is compared, so the wording around it may change.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST(AnimatorControllerFile, PackagedControllersLoad) {
    engine::Engine e;
    for (const char* name : {"PanelSlide", "Slideshow"})
        EXPECT_NE(engine::AnimatorController::Load(name), nullptr) << name;
    engine::ScopedLogCapture log;
    EXPECT_EQ(engine::AnimatorController::Load("NoSuchController"), nullptr);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "NoSuchController"));
}

}  // namespace
