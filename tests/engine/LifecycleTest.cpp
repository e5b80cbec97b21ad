/*
 * Checks which lifecycle hooks run, in what order, and whether inside the call that causes them or
 * in a later frame. Probe components add entries such as "a.Awake" to one shared journal, and
 * Take() returns the entries so far and empties it, so each comparison covers just what happened
 * since the last one. The tests load a small scene from text, change objects or components, step
 * frames and compare. Others check references, searches and exceptions thrown by a hook.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"

using enginetest::Probe;
using enginetest::Take;
using Journal = std::vector<std::string>;

namespace {

// A and its child A1 start active, B starts inactive. Each probe's label is its object's name in
// small letters, which is how the journals tell them apart.
const char* kTwoObjects = R"({
  "objects": [
    { "name": "A", "components": [ { "type": "Test.Probe", "fields": { "label": "a" } } ],
      "children": [ { "name": "A1", "components": [ { "type": "Test.Probe", "fields": { "label": "a1" } } ] } ] },
    { "name": "B", "active": false, "components": [ { "type": "Test.Probe", "fields": { "label": "b" } } ] }
  ]
})";

class LifecycleTest : public ::testing::Test {
protected:
    // The journal is shared by all probes and outlives an engine, so entries left by an earlier
    // test are dropped first.
    void SetUp() override { Take(); }
    engine::Engine e;
};

TEST_F(LifecycleTest, SceneLoadRunsCreationBeforeAnyFirstFrameHook) {
    ASSERT_TRUE(e.LoadSceneFromText("S", kTwoObjects));
    EXPECT_EQ(Take(), (Journal{"a.Awake", "a.OnEnable", "a1.Awake", "a1.OnEnable"}));
    e.Step();
    // All waiting Start hooks run before the first Update of the frame, parent before child.
    EXPECT_EQ(Take(), (Journal{"a.Start", "a1.Start", "a.Update", "a1.Update"}));
    e.Step();
    EXPECT_EQ(Take(), (Journal{"a.Update", "a1.Update"}));
}

TEST_F(LifecycleTest, ActionSequences) {
    struct Case {
        const char* name;
        std::function<void(engine::Engine&)> act;
        Journal expected;
    };
    auto obj = [](engine::Engine& en, const char* n) { return en.FindObjectIncludingInactive(n); };
    std::vector<Case> cases = {
        {"activate inactive object: hooks inside the call, start next frame",
         [&](engine::Engine& en) {
             obj(en, "B")->SetActive(true);
             // The marker separates the hooks run inside SetActive from those of the frame after
             // it. In that frame b.Start comes even before the Update of objects that started long
             // ago.
             Probe::Journal().push_back("--");
             en.Step();
         },
         {"b.Awake", "b.OnEnable", "--", "b.Start", "a.Update", "a1.Update", "b.Update"}},
        {"deactivate parent disables the child too",
         [&](engine::Engine& en) { obj(en, "A")->SetActive(false); },
         {"a.OnDisable", "a1.OnDisable"}},
        {"re-enable after disable: OnEnable again, no second Awake or Start",
         [&](engine::Engine& en) {
             obj(en, "A1")->SetActive(false);
             // A1 had its Start in the frame stepped before the case, so coming back gives it
             // OnEnable alone.
             obj(en, "A1")->SetActive(true);
             en.Step();
         },
         {"a1.OnDisable", "a1.OnEnable", "a.Update", "a1.Update"}},
        {"destroy is deferred to the end of the frame, disable then destroy",
         [&](engine::Engine& en) {
             // Destroy only schedules the removal: A can still be found and gets one more Update.
             // At the end of the frame the whole subtree is disabled before the first OnDestroy
             // runs.
             en.Destroy(obj(en, "A"));
             Probe::Journal().push_back(obj(en, "A") ? "still-there" : "gone");
             en.Step();
             Probe::Journal().push_back(obj(en, "A") ? "still-there" : "gone");
         },
         {"still-there", "a.Update", "a1.Update", "a.OnDisable", "a1.OnDisable", "a.OnDestroy",
          "a1.OnDestroy", "gone"}},
        {"disabled component: no OnDisable/Update, enabling restarts it",
         [&](engine::Engine& en) {
             auto* p = obj(en, "A")->GetComponent<Probe>();
             p->SetEnabled(false);
             en.Step();
             // Enabling puts the component at the end of the update order: a.Update came before
             // a1.Update at first and comes after it now.
             p->SetEnabled(true);
             en.Step();
         },
         {"a.OnDisable", "a1.Update", "a.OnEnable", "a1.Update", "a.Update"}},
        {"destroying an inactive object that never woke runs no hook",
         [&](engine::Engine& en) {
             // B never had its Awake, so neither OnDisable nor OnDestroy is due.
             en.Destroy(obj(en, "B"));
             en.Step();
         },
         {"a.Update", "a1.Update"}},
    };
    for (auto& c : cases) {
        // Each case gets a fresh engine whose scene has already run one frame, with those entries
        // dropped. The expected lists therefore hold no Start of a or a1.
        engine::Engine local;
        ASSERT_TRUE(local.LoadSceneFromText("S", kTwoObjects));
        local.Step();
        Take();
        c.act(local);
        EXPECT_EQ(Take(), c.expected) << c.name;
    }
}

// Panels that a scene keeps switched off, or that a creation hook hides
// before the first frame, must stay silent until they are shown.
TEST_F(LifecycleTest, InactiveObjectsGetNoHookUntilActivated) {
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [
      { "name": "A", "components": [ { "type": "Test.Probe", "fields": { "label": "a" } } ],
        "children": [
          { "name": "Shown", "components": [ { "type": "Test.Probe", "fields": { "label": "shown" } } ] },
          { "name": "Hidden", "active": false,
            "components": [ { "type": "Test.Probe", "fields": { "label": "hidden" } } ] } ] }
    ]})"));
    EXPECT_EQ(Take(), (Journal{"a.Awake", "a.OnEnable", "shown.Awake", "shown.OnEnable"}))
        << "an inactive child of an active object is not woken";
    // Shown has had Awake and OnEnable but no frame yet, so its Start stays due until it is shown
    // again.
    e.FindObject("A/Shown")->SetActive(false);
    EXPECT_EQ(Take(), (Journal{"shown.OnDisable"}));
    e.Step();
    EXPECT_EQ(Take(), (Journal{"a.Start", "a.Update"}))
        << "hidden before its first frame: no before-first-frame hook";

    engine::Object* a = e.FindObject("A");
    auto* probeA = a->GetComponent<Probe>();
    a->SetActive(false);
    // The component already got its OnDisable when its object was hidden, so switching it off now
    // must not give a second one.
    probeA->SetEnabled(false);
    probeA->SetEnabled(true);
    e.Step();
    EXPECT_EQ(Take(), (Journal{"a.OnDisable"}))
        << "switching a component back on under a hidden object calls nothing";
    a->SetActive(true);
    EXPECT_EQ(Take(), (Journal{"a.OnEnable"}))
        << "re-activating the parent leaves both switched-off children alone";

    e.FindObjectIncludingInactive("Hidden")->SetActive(true);
    e.FindObjectIncludingInactive("Shown")->SetActive(true);
    e.Step();
    // Hidden wakes for the first time, while Shown only gets OnEnable and the Start it still had
    // due. The updates follow the order of enabling: a first, then Hidden, then Shown.
    EXPECT_EQ(Take(), (Journal{"hidden.Awake", "hidden.OnEnable", "shown.OnEnable", "hidden.Start",
                               "shown.Start", "a.Update", "hidden.Update", "shown.Update"}));
}

TEST_F(LifecycleTest, ReferencesToDestroyedObjectsReadAsNone) {
    ASSERT_TRUE(e.LoadSceneFromText("S", kTwoObjects));
    engine::Object* a = e.FindObject("A");
    engine::Ref<engine::Object> ra = a;
    engine::Ref<Probe> rp = a->GetComponent<Probe>();
    engine::Ref<engine::Object> child = e.FindObject("A/A1");
    // The reference must be valid here, or finding it empty later would prove nothing.
    ASSERT_TRUE(child);
    e.Destroy(a);
    EXPECT_TRUE(ra) << "pending destruction keeps the object live until the end of the frame";
    e.Step();
    EXPECT_FALSE(ra);
    EXPECT_FALSE(rp);
    EXPECT_FALSE(child) << "children go with their parent";
    // A new object may reuse the slot; the old reference must still read as none.
    engine::Object* fresh = e.CreateObject("fresh");
    EXPECT_FALSE(ra);
    EXPECT_NE(ra.Get(), fresh);
}

TEST_F(LifecycleTest, HookExceptionsAreLoggedAndTheLoopGoesOn) {
    engine::ScopedLogCapture log;
    ASSERT_TRUE(e.LoadSceneFromText("S", kTwoObjects));
    e.FindObject("A")->GetComponent<Probe>()->throwInUpdate = true;
    // The first frame throws as well. Its entries are dropped, so the next comparison shows that a
    // hook that has thrown is called again in the following frame.
    e.Step();
    Take();
    e.Step();
    // The probe notes its Update before it throws, and a1 still gets its own in the same frame.
    EXPECT_EQ(Take(), (Journal{"a.Update", "a1.Update"}));
    // The message names the component type, the object, the hook and the exception's text.
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "Test.Probe (A) Update: boom"));
}

TEST_F(LifecycleTest, AddingToAnActiveObjectRunsHooksAtOnce) {
    engine::Object* o = e.CreateObject("O");
    auto* p = o->AddComponent<Probe>();
    EXPECT_EQ(Take(), (Journal{"probe.Awake", "probe.OnEnable"}));
    // Destroyed before its first frame, the component still gets Start and Update in that frame,
    // and is removed at its end.
    e.Destroy(p);
    e.Step();
    EXPECT_EQ(Take(),
              (Journal{"probe.Start", "probe.Update", "probe.OnDisable", "probe.OnDestroy"}));
    EXPECT_EQ(o->GetComponent<Probe>(), nullptr);
    EXPECT_TRUE(engine::Ref<engine::Object>(o)) << "removing one component keeps the object";
}

TEST_F(LifecycleTest, FindsMatchActiveHierarchyAndDerivedTypes) {
    ASSERT_TRUE(e.LoadSceneFromText("S", kTwoObjects));
    // B is inactive, so its probe is counted only when the search is told to include inactive
    // objects.
    EXPECT_EQ(e.FindObjectsOfType<Probe>().size(), 2u);
    EXPECT_EQ(e.FindObjectsOfType<Probe>(true).size(), 3u);
    EXPECT_EQ(e.FindObjectsOfType<engine::Component>().size(), 2u) << "base type matches derived";
    e.FindObject("A")->GetComponent<Probe>()->SetEnabled(false);
    EXPECT_EQ(e.FindObjectOfType<Probe>()->label, "a")
        << "a disabled component on an active object counts";
}

}  // namespace
