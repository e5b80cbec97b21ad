/*
 * Drives a stack of UI panels through the engine: activating a panel adds an entry, deactivating
 * one removes the newest, and the back key presses the newest panel's back button. For most panels
 * that button deactivates the panel directly, and the deactivation takes the entry off. PanelD
 * goes through an animation first and is deactivated when its duration has passed. Tests that look
 * at the entries call Load() first, since it completes the scene text and sets the stack pointer
 * that Entries() reads.
 */
#include <gtest/gtest.h>

#include "basic/stack/KelmoUIPanelEvent.h"
#include "basic/stack/Stack.h"
#include "engine/animation/Animator.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/Input.h"
#include "engine/ui/UI.h"

using namespace Kelmo::Basic::KelmoStack;

namespace {

// Panels A and B close themselves from their back buttons; C has none; D
// slides out through its animation controller.
const char* kScene = R"({"objects": [
  {"name": "Stack", "components": [ {"type": "Kelmo.Basic.KelmoStack.SlideStack", "fields": {"m_KeepFirst": KEEP}} ]},
  {"name": "Canvas", "children": [
    {"name": "PanelA", "active": false,
     "components": [ {"type": "Kelmo.Basic.KelmoStack.KelmoUIPanel", "fields": {"back": "PanelA/BackA"}} ],
     "children": [ {"name": "BackA", "components": [ {"type": "UI.Button", "fields": {"onClick": [
        {"target": "PanelA", "operation": "SetActive", "arg": false} ]}} ]} ]},
    {"name": "PanelB", "active": false,
     "components": [ {"type": "Kelmo.Basic.KelmoStack.KelmoUIPanel", "fields": {"back": "PanelB/BackB"}} ],
     "children": [ {"name": "BackB", "components": [ {"type": "UI.Button", "fields": {"onClick": [
        {"target": "PanelB", "operation": "SetActive", "arg": false} ]}} ]} ]},
    {"name": "PanelC", "active": false, "components": [ {"type": "Kelmo.Basic.KelmoStack.KelmoUIPanel"} ]},
    {"name": "PanelD", "active": false, "components": [
       {"type": "UI.CanvasGroup"},
       {"type": "Engine.Animator", "fields": {"controller": "PanelSlide"}},
       {"type": "Kelmo.Basic.KelmoStack.KelmoUIPanel", "fields": {"back": "PanelD/BackD"}},
       {"type": "Kelmo.Basic.KelmoStack.KelmoUIPanelEvent", "fields": {"animationduration": 0.3}} ],
     "children": [ {"name": "BackD", "components": [ {"type": "UI.Button", "fields": {"onClick": [
        {"target": "PanelD", "component": "Kelmo.Basic.KelmoStack.KelmoUIPanelEvent", "operation": "AnimateOut"} ]}} ]} ]}
  ]}
]})";

class StackTest : public ::testing::Test {
protected:
    // The scene text is not valid JSON until KEEP is replaced by true or false. The search is
    // case-sensitive, so it passes over "m_KeepFirst" and finds the value. Play mode is on before
    // the load, and the log capture has already begun, so messages from loading are kept too.
    void Load(bool keepFirst = false) {
        engine::Input::Reset();
        e.SetPlaying(true);
        std::string text = kScene;
        text.replace(text.find("KEEP"), 4, keepFirst ? "true" : "false");
        ASSERT_TRUE(e.LoadSceneFromText("Panels", text));
        e.Step();
        stack = SlideStack::Instance();
        ASSERT_NE(stack, nullptr);
    }
    engine::Object* Panel(const char* name) { return e.FindObjectIncludingInactive(name); }
    // Oldest entry first, newest last. An entry whose panel is missing reads "?", which avoids a
    // null access and still keeps the count right.
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (auto& s : stack->stacks)
            out.push_back(s.GetKelmoUIPanel() ? s.GetKelmoUIPanel()->GetObject()->Name() : "?");
        return out;
    }
    // Input state is static, so a pressed back key would otherwise outlive this test's engine.
    void TearDown() override { engine::Input::Reset(); }

    engine::Engine e;
    // Declared after e, so the capture ends before the engine is destroyed.
    engine::ScopedLogCapture log;
    SlideStack* stack = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(StackTest, BackKeyPressesTheNewestPanelsBackButton) {
    Load();
    Panel("PanelA")->SetActive(true);
    Panel("PanelB")->SetActive(true);
    EXPECT_EQ(Entries(), (Names{"PanelA", "PanelB"}));
    EXPECT_EQ(stack->stuckIds, (Names{"PanelA", "PanelB"}));

    engine::Input::PressBack();
    e.Step();
    // The number is the entry count at the press. BackB's click then deactivates PanelB, which
    // logs the drop and leaves only PanelA listed.
    EXPECT_TRUE(log->Contains("GoBack: 2"));
    EXPECT_TRUE(log->Contains("Drop: PanelB"));
    EXPECT_FALSE(Panel("PanelB")->ActiveSelf());
    EXPECT_TRUE(Panel("PanelA")->ActiveSelf());
    EXPECT_EQ(Entries(), (Names{"PanelA"}));

    // The key reads as down for one frame only.
    e.Step();
    EXPECT_EQ(log->Count("GoBack: "), 1u);
}

TEST_F(StackTest, EmptyStackAndPanelWithoutBackButton) {
    Load();
    stack->GoBack();
    EXPECT_TRUE(log->Contains("GoBack: 0"));
    // Must be checked before PanelC is pushed, as the log is not cleared in between: an empty
    // stack gives no such message, a panel without a button does.
    EXPECT_FALSE(log->Contains("Cant go back"));

    Panel("PanelC")->SetActive(true);
    stack->GoBack();
    EXPECT_TRUE(log->Contains("GoBack: 1"));
    EXPECT_TRUE(log->Contains("Cant go back"));
    EXPECT_TRUE(Panel("PanelC")->ActiveSelf());
    EXPECT_EQ(Entries(), (Names{"PanelC"}));
}

TEST_F(StackTest, ClosingOutOfOrderPopsTheNewestEntry) {
    Load();
    Panel("PanelA")->SetActive(true);
    Panel("PanelB")->SetActive(true);
    // Removal goes by position, not by panel: from [A, B], closing A takes off the last entry and
    // the last name and leaves [A] in both lists.
    Panel("PanelA")->SetActive(false);
    EXPECT_EQ(Entries(), (Names{"PanelA"}));
    EXPECT_EQ(stack->stuckIds, (Names{"PanelA"}));
}

TEST_F(StackTest, PanelPushedByObjectRecordsNoNameButPopsOne) {
    Load();
    Panel("PanelA")->SetActive(true);
    Panel("PanelB")->SetActive(true);
    // This route adds to stacks only, giving 3 entries and 2 names. RemoveLast() then takes one
    // from each list, leaving [A, B] and [A], so the two lists cannot be matched by index.
    stack->NewPanelViaGameobject(Panel("PanelC"));
    EXPECT_EQ(Entries(), (Names{"PanelA", "PanelB", "PanelC"}));
    EXPECT_EQ(stack->stuckIds, (Names{"PanelA", "PanelB"}));
    stack->RemoveLast();
    EXPECT_EQ(Entries(), (Names{"PanelA", "PanelB"}));
    EXPECT_EQ(stack->stuckIds, (Names{"PanelA"}));
}

TEST_F(StackTest, PushingAnObjectWithoutAPanelIsLoggedAndPushesNothing) {
    Load();
    Panel("PanelA")->SetActive(true);
    // Canvas exists but carries no KelmoUIPanel. The cast is needed because the list's element
    // type cannot be deduced from an Object pointer and a bare nullptr.
    for (engine::Object* o : {Panel("Canvas"), static_cast<engine::Object*>(nullptr)}) {
        SCOPED_TRACE(o ? o->Name() : "none");
        // Cleared on each pass, or the first warning would also satisfy the second check.
        log->Clear();
        stack->NewPanelViaGameobject(o);
        EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "NewPanelViaGameobject: "));
        EXPECT_EQ(Entries(), (Names{"PanelA"}));
    }
}

TEST_F(StackTest, KeepFirstLeavesTheOnlyEntryInPlace) {
    Load(true);
    Panel("PanelA")->SetActive(true);
    // With a single entry the removal is refused, so A stays listed although it is inactive.
    // Later, from [A, B], closing B removes an entry as usual.
    Panel("PanelA")->SetActive(false);
    EXPECT_TRUE(log->Contains("Keep the first"));
    EXPECT_EQ(Entries(), (Names{"PanelA"}));
    Panel("PanelB")->SetActive(true);
    EXPECT_EQ(Entries(), (Names{"PanelA", "PanelB"}));
    Panel("PanelB")->SetActive(false);
    EXPECT_EQ(Entries(), (Names{"PanelA"}));
}

TEST_F(StackTest, SlideOutDeactivatesAfterItsDuration) {
    Load();
    // Virtual time moves by 0.05 s a step whatever the machine's speed, which makes the timing
    // checks below repeatable.
    e.SetClock(engine::ClockMode::Virtual, 0.05);
    auto* d = Panel("PanelD");
    auto* ev = d->GetComponent<KelmoUIPanelEvent>();
    ev->AnimateIn();
    auto* animator = d->GetComponent<engine::Animator>();
    EXPECT_TRUE(d->ActiveSelf());
    EXPECT_FLOAT_EQ(d->GetComponent<engine::CanvasGroup>()->alpha, 1.0f);
    EXPECT_FALSE(animator->GetBool("right"));
    EXPECT_EQ(Entries(), (Names{"PanelD"}));
    // By the end of this frame the controller has reached "Shown" and no hard_right trigger is
    // left set to act later.
    e.Step();
    EXPECT_EQ(animator->CurrentStateName(), "Shown");
    EXPECT_FALSE(animator->IsTriggerSet("hard_right"));

    double start = e.Time();
    engine::Input::PressBack();  // back button: AnimateOut
    e.Step();
    EXPECT_TRUE(animator->GetBool("right"));
    ASSERT_TRUE(e.RunUntil([&] { return !d->ActiveSelf(); }, 2.0));
    // One frame for the key to be read plus the 0.3 s duration gives 0.35. The tolerance is one
    // frame and a little for rounding, so 0.299 to 0.401 passes.
    EXPECT_NEAR(e.Time() - start, 0.05 + 0.3, 0.051);
    EXPECT_TRUE(stack->stacks.empty());
}

TEST_F(StackTest, SlideOutStillHappensWhenShownAgainBeforeItIsDue) {
    Load();
    e.SetClock(engine::ClockMode::Virtual, 0.05);
    auto* d = Panel("PanelD");
    auto* ev = d->GetComponent<KelmoUIPanelEvent>();
    ev->AnimateIn();
    ev->AnimateOut();
    // The slide-out is due at 0.3 s. Showing the panel again at 0.1 s does not cancel it, so by
    // 0.4 s the panel is inactive.
    e.RunSeconds(0.1);
    ev->AnimateIn();
    e.RunSeconds(0.3);
    EXPECT_FALSE(d->ActiveSelf());
}

TEST_F(StackTest, ADirectionOutsideTheListNamesNoParameterAndIsReported) {
    Load();
    auto* d = Panel("PanelD");
    auto* ev = d->GetComponent<KelmoUIPanelEvent>();
    // Parameter names follow the direction: "right" and "hard_right" in the test above, "7" and
    // "hard_7" here. The controller has neither of the latter, so both are reported and "right"
    // stays false.
    ev->m_AnimationDirection = static_cast<AnimationDirection>(7);
    ev->AnimateIn();
    ev->AnimateOut();
    auto* animator = d->GetComponent<engine::Animator>();
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "no trigger \"hard_7\""));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "no bool parameter \"7\""));
    EXPECT_FALSE(animator->GetBool("right")) << "no stand-in direction";
}

// Controls that find nothing to act on say so.
TEST_F(StackTest, APanelWithoutAStackAndAHandlerWithoutARectAreReported) {
    // Load() is not used because its scene contains a SlideStack. The stack pointer stays null
    // here, so Entries() must not be called.
    e.SetPlaying(true);
    ASSERT_TRUE(e.LoadSceneFromText("Lone", R"({"objects": [
      {"name": "Lone", "components": [ {"type": "Kelmo.Basic.KelmoStack.KelmoUIPanel"},
                                       {"type": "Kelmo.Basic.KelmoStack.UIHierarchyHandler"} ]}
    ]})"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning,
                              "KelmoUIPanel on Lone: no SlideStack in the open scenes"));
    e.FindObject("Lone")->GetComponent<UIHierarchyHandler>()->SetAsLastSibling();
    EXPECT_TRUE(
        log->Contains(engine::LogLevel::Warning, "UIHierarchyHandler on Lone: no rect set"));
}

TEST_F(StackTest, SetAsLastSiblingMovesTheElementToTheFront) {
    Load();
    auto* canvas = e.FindObject("Canvas");
    // The handler sits on Canvas but moves the object that owns its rect. From A, B, C, D the
    // first pass gives B, C, D, A and the second B, C, A, D; the count of 4 shows a move and not a
    // copy.
    auto* handler = canvas->AddComponent<UIHierarchyHandler>();
    for (const char* name : {"PanelA", "PanelD"}) {
        auto* target = Panel(name);
        handler->rect = target->AddComponent<engine::RectTransform>();
        handler->SetAsLastSibling();
        EXPECT_EQ(canvas->Children().back(), target);
        EXPECT_EQ(canvas->ChildCount(), 4u);
    }
}

}  // namespace
