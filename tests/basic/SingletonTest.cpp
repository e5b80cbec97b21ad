/*
 * Tests the singleton slot and the initialisation broadcast with two small components. Counted
 * shows through a static counter when an instance is initialised, and InitTarget records in a
 * static list which objects the broadcast reached and in what order. Both are registered under a
 * type name so that scene text can create them. The statics outlive each engine, so the fixture
 * clears them and turns play mode on before the test body runs.
 */
#include <gtest/gtest.h>

#include "basic/BasicEventHandler.h"
#include "basic/ICustomInitEvent.h"
#include "basic/SingletonComponent.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"

namespace Kelmo::Basic::Testing {

// A singleton that counts Init() calls, and a broadcast target.
class Counted : public SingletonComponent<Counted> {
public:
    // Static, so it counts across instances: a duplicate that initialised itself would show up
    // here too.
    static inline int inits = 0;
    std::string tag;
    void Init() override { ++inits; }
};

class InitTarget : public engine::Component, public ICustomInitEvent {
public:
    static inline std::vector<std::string> calls;
    std::string tag;
    bool fail = false;
    void Init() override {
        // Recorded before the throw, so a failing target still appears in the list.
        calls.push_back(tag);
        if (fail) throw std::runtime_error("init failed");
    }
};

}  // namespace Kelmo::Basic::Testing

using Kelmo::Basic::Testing::Counted;
using Kelmo::Basic::Testing::InitTarget;

// The string is the "type" value in the scene texts below, and "tag" a key under "fields"; a
// change here must be made there too.
MORAVEL_COMPONENT(Kelmo::Basic::Testing::Counted, "Kelmo.Basic.Testing.Counted",
                  engine::Component) {
    KELMO_SINGLETON_FIELDS(Counted);
    t.Field("tag", &Counted::tag);
}
MORAVEL_COMPONENT(Kelmo::Basic::Testing::InitTarget, "Kelmo.Basic.Testing.InitTarget",
                  engine::Component) {
    t.Field("tag", &InitTarget::tag);
    t.Field("fail", &InitTarget::fail);
}

namespace {

class SingletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        Counted::inits = 0;
        InitTarget::calls.clear();
        e.SetPlaying(true);
    }
    engine::Engine e;
};

TEST_F(SingletonTest, NoActiveComponentGivesNoneAndLogsNothing) {
    // Play mode is on, so a lookup that finds nothing is silent, unlike the one outside play mode
    // tested below.
    engine::ScopedLogCapture log;
    EXPECT_EQ(Counted::Instance(), nullptr);
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [ {"name": "Off", "active": false,
        "components": [ {"type": "Kelmo.Basic.Testing.Counted"} ] } ]})"));
    EXPECT_EQ(Counted::Instance(), nullptr) << "a component on an inactive object is not found";
    EXPECT_TRUE(log->Lines().empty());
}

TEST_F(SingletonTest, DuplicateDestroysItselfAndTheFirstIsReInitialised) {
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [
        {"name": "First", "components": [ {"type": "Kelmo.Basic.Testing.Counted", "fields": {"tag": "first"}} ] } ]})"));
    // Already 1 before this test calls Instance(): loading the scene was enough to initialise the
    // component.
    EXPECT_EQ(Counted::inits, 1);
    ASSERT_EQ(Counted::Instance()->tag, "first");
    engine::Object* second = e.CreateObject("Second");
    // The Ref turns false once the object is destroyed, which the plain pointer cannot show.
    engine::Ref<engine::Object> secondRef = second;
    auto* dup = second->AddComponent<Counted>();
    // The duplicate can still be written to until the frame ends; its tag tells which of the two
    // Instance() returns later.
    dup->tag = "second";
    EXPECT_TRUE(secondRef) << "destruction waits for the end of the frame";
    e.Step();
    EXPECT_FALSE(secondRef);
    EXPECT_EQ(Counted::inits, 1);
    // The duplicate's destruction emptied the slot: the next access finds the
    // first again and initialises it a second time.
    EXPECT_EQ(Counted::Instance()->tag, "first");
    EXPECT_EQ(Counted::inits, 2);
}

TEST_F(SingletonTest, SurvivesSceneLoadsWhenAllowed) {
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [ {"name": "Keeper", "components": [
        {"type": "Kelmo.Basic.Testing.Counted", "fields": {"tag": "keeper", "m_AllowDontDistoryOnloaded": true}} ] } ]})"));
    // The flag on Keeper lets it outlive this load, so T's copy is the duplicate and goes together
    // with its object at the step.
    ASSERT_TRUE(e.LoadSceneFromText("T", R"({"objects": [ {"name": "Other", "components": [
        {"type": "Kelmo.Basic.Testing.Counted", "fields": {"tag": "other"}} ] } ]})"));
    e.Step();
    ASSERT_NE(Counted::Instance(), nullptr);
    EXPECT_EQ(Counted::Instance()->tag, "keeper");
    EXPECT_EQ(e.FindObject("Other"), nullptr) << "the later scene's copy removed its own object";
}

TEST_F(SingletonTest, LazyLookupOutsidePlayModeLogsTheTypeEveryTime) {
    // A derived type with its own creation hook registers only lazily.
    struct Lazy : Kelmo::Basic::SingletonComponent<Lazy> {
        void Init() override {}
        void Awake() override {}
    };
    e.SetPlaying(false);
    e.CreateObject("L")->AddComponent<Lazy>();
    engine::ScopedLogCapture log;
    EXPECT_EQ(Lazy::Instance(), nullptr);
    EXPECT_EQ(Lazy::Instance(), nullptr);
    // Lazy is local to this test and not registered under a chosen name, so the expected text
    // takes the name from TypeOf.
    std::string expected =
        "This singleton was not designed to be used when the application is not playing for type "
        "\"" +
        engine::TypeOf<Lazy>().name + "\"";
    // Two lookups, two lines: a miss is not remembered. Once play mode is on, the same component
    // is found without being created again.
    EXPECT_EQ(log->Count(expected), 2u);
    e.SetPlaying(true);
    EXPECT_NE(Lazy::Instance(), nullptr);
}

TEST_F(SingletonTest, BroadcastReachesInactiveImplementersOnceAndStopsAtAnError) {
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [
        {"name": "Hidden", "active": false, "components": [ {"type": "Kelmo.Basic.Testing.InitTarget", "fields": {"tag": "hidden"}} ] },
        {"name": "Shown", "components": [ {"type": "Kelmo.Basic.Testing.InitTarget", "fields": {"tag": "shown"}} ] },
        {"name": "Broadcast", "components": [ {"type": "Kelmo.Basic.BasicEventHandler"} ] }
      ]})"));
    // No Step comes before this check: the broadcast has run by the time the load returns.
    // Comparing whole lists proves the order and that each target was called once.
    EXPECT_EQ(InitTarget::calls, (std::vector<std::string>{"hidden", "shown"}));

    InitTarget::calls.clear();
    engine::ScopedLogCapture log;
    ASSERT_TRUE(e.LoadSceneFromText("T", R"({"objects": [
        {"name": "A", "components": [ {"type": "Kelmo.Basic.Testing.InitTarget", "fields": {"tag": "a", "fail": true}} ] },
        {"name": "B", "components": [ {"type": "Kelmo.Basic.Testing.InitTarget", "fields": {"tag": "b"}} ] },
        {"name": "Broadcast", "components": [ {"type": "Kelmo.Basic.BasicEventHandler"} ] }
      ]})"));
    // The first target records itself and throws, so "b" is not reached; the exception ends as a
    // logged error and the load still succeeds.
    EXPECT_EQ(InitTarget::calls, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "init failed"));
}

}  // namespace
