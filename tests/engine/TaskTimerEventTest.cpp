/*
 * Drives engine tasks, named timers, events and scene-configured hooks through whole frames and
 * compares what was recorded with the expected order. The coroutines in Routines write into
 * vectors or counters owned by the test body; a test starts them on a Probe component, advances
 * the engine with Step, RunFrames or RunSeconds, then reads the record. Failures inside tasks,
 * handlers and listeners are expected to land in the log, so those tests open a ScopedLogCapture
 * before the call that fails. Where a test needs exact times it sets a virtual clock with a fixed
 * frame length.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "EngineTestSupport.h"
#include "engine/core/Engine.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"

using enginetest::Probe;
using enginetest::Take;
using Journal = std::vector<std::string>;

namespace {

// Task bodies shared by the tests. As static functions they keep what they need as parameters in
// the coroutine frame, whereas a capturing lambda could be gone when a suspended body resumes.
// What a reference or pointer parameter refers to must outlive the last step that uses it.
struct Routines {
    // Records step 0 before the first co_await and step i after the i-th one, so the position of
    // an entry tells in which frame the body resumed. With steps = 2 it finishes in the second
    // frame after its start.
    static engine::Task Counter(std::vector<std::string>& out, std::string name, int steps) {
        out.push_back(name + ":0");
        for (int i = 1; i <= steps; ++i) {
            co_await engine::WaitForNextFrame();
            out.push_back(name + ":" + std::to_string(i));
        }
    }
    static engine::Task Seconds(std::vector<double>& out, double s) {
        co_await engine::WaitForSeconds(s);
        out.push_back(engine::Engine::Get().Time());
    }
    static engine::Task Sub(std::vector<std::string>& out) {
        co_await engine::WaitForNextFrame();
        co_await engine::WaitForNextFrame();
        out.push_back("sub done");
    }
    // Starts Sub as a task of its own on the same owner and suspends on its handle. Sub needs two
    // frames, so "parent after sub" can only come behind "sub done".
    static engine::Task Parent(engine::Component* owner, std::vector<std::string>& out) {
        out.push_back("parent start");
        auto sub = owner->StartCoroutine(Sub(out));
        co_await sub;
        out.push_back("parent after sub");
    }
    static engine::Task Until(bool& flag, std::vector<std::string>& out) {
        auto ready = engine::WaitUntil([&flag] { return flag; });
        co_await ready;
        out.push_back("flag seen");
    }
    // A local with a destructor tells whether a stopped task cleaned up.
    struct Sentinel {
        int* counter;
        ~Sentinel() { ++*counter; }
    };
    // Suspends at the wait chosen by kind and then loops forever, so the body cannot reach its
    // end. The Sentinel is therefore destroyed only together with the coroutine frame, which makes
    // the counter a direct sign of cleanup. Kinds 1 and 3 stay at their own wait: 100 s is far off
    // and the condition is false.
    static engine::Task Guarded(int* destroyed, int kind) {
        Sentinel s{destroyed};
        if (kind == 0) co_await engine::WaitForNextFrame();
        if (kind == 1) co_await engine::WaitForSeconds(100);
        if (kind == 2) co_await engine::WaitForEndOfFrame();
        if (kind == 3) {
            auto never = engine::WaitUntil([] { return false; });
            co_await never;
        }
        for (;;) co_await engine::WaitForNextFrame();
    }
    // The condition holds off once, then throws.
    static engine::Task WaitsOnAFailingCondition(int* calls, bool standard) {
        // The counter is reached by pointer, so the test can tell how often the condition was
        // asked: the first call gives false and suspends the task, the second throws either a
        // standard exception or a plain int.
        auto failing = engine::WaitUntil([calls, standard]() -> bool {
            if ((*calls)++ == 0) return false;
            if (standard) throw std::runtime_error("condition failed");
            throw 42;
        });
        co_await failing;
    }
    // The owner goes while this body is still running on its behalf, so the coroutine frame has to
    // last until the exception has left it and been logged.
    static engine::Task DestroysItsOwnerThenThrows(engine::Object* o) {
        co_await engine::WaitForNextFrame();
        engine::Engine::Get().DestroyImmediate(o);
        throw std::runtime_error("failed after its owner went");
    }
    static engine::Task Throws() {
        co_await engine::WaitForNextFrame();
        throw std::runtime_error("task failed");
    }
};

class TaskTest : public ::testing::Test {
protected:
    engine::Engine e;
    engine::Object* o = e.CreateObject("Owner");
    Probe* owner = o->AddComponent<Probe>();
};

TEST_F(TaskTest, FirstStepRunsInsideStartThenOncePerFrameInStartOrder) {
    std::vector<std::string> out;
    owner->StartCoroutine(Routines::Counter(out, "x", 2));
    EXPECT_EQ(out, (std::vector<std::string>{"x:0"}));
    owner->StartCoroutine(Routines::Counter(out, "y", 2));
    e.Step();
    e.Step();
    e.Step();
    EXPECT_EQ(out, (std::vector<std::string>{"x:0", "y:0", "x:1", "y:1", "x:2", "y:2"}));
    EXPECT_EQ(owner->RunningTaskCount(), 0u);
}

// Timed invocations run before tasks in a frame; a task they start has had
// its step for that frame.
TEST_F(TaskTest, ATaskStartedDuringAFrameTakesItsNextStepInTheNextFrame) {
    std::vector<std::string> out;
    owner->onPoke.AddListener([&] { owner->StartCoroutine(Routines::Counter(out, "late", 2)); });
    // A delay of 0 does not call RaisePoke inside Invoke. If it did, the coroutine would already
    // be waiting when Step begins and "late:1" would show after the first step.
    owner->Invoke("RaisePoke", 0);
    e.Step();
    EXPECT_EQ(out, (std::vector<std::string>{"late:0"}));
    e.Step();
    EXPECT_EQ(out, (std::vector<std::string>{"late:0", "late:1"}));
}

TEST_F(TaskTest, WaitsForSecondsConditionAndSubTask) {
    struct Case {
        double frame, wait, resumedAt;
    } cases[] = {
        {0.1, 0.35, 0.4}, {0.25, 0.5, 0.5},  // due exactly on a frame: that frame, not the next
    };
    // Each case gets its own engine so that time starts at 0; Seconds reads Engine::Get(), which
    // has to give this inner engine while it lives. With frames of 0.1 the task waiting 0.35 is
    // still early at 0.3 and resumes at 0.4.
    for (const auto& c : cases) {
        engine::Engine local;
        local.SetClock(engine::ClockMode::Virtual, c.frame);
        auto* p = local.CreateObject("O")->AddComponent<Probe>();
        std::vector<double> times;
        p->StartCoroutine(Routines::Seconds(times, c.wait));
        local.RunSeconds(1.0);
        ASSERT_EQ(times.size(), 1u) << c.wait;
        EXPECT_NEAR(times[0], c.resumedAt, 1e-6)
            << "resumes in the first frame at or after the due time: " << c.wait;
    }

    std::vector<std::string> out;
    bool flag = false;
    owner->StartCoroutine(Routines::Until(flag, out));
    owner->StartCoroutine(Routines::Parent(owner, out));
    // Sub passes its first wait here while flag is still false. In the next frame Until, started
    // earlier, records before Sub finishes; three frames leave room for Parent to resume after it.
    e.Step();
    flag = true;
    e.RunFrames(3);
    EXPECT_EQ(out, (std::vector<std::string>{"parent start", "flag seen", "sub done",
                                             "parent after sub"}));
}

TEST_F(TaskTest, StoppedAtEverySuspensionPointCleansUp) {
    struct Stop {
        const char* name;
        std::function<void(engine::Engine&, engine::Object*, Probe*, engine::TaskHandle&)> stop;
    };
    std::vector<Stop> stops = {
        {"owner stops it", [](auto&, auto*, Probe* p, auto& h) { p->StopCoroutine(h); }},
        {"owner stops all", [](auto&, auto*, Probe* p, auto&) { p->StopAllCoroutines(); }},
        {"object deactivated",
         [](auto&, engine::Object* ob, auto*, auto&) { ob->SetActive(false); }},
        {"object destroyed",
         [](engine::Engine& en, engine::Object* ob, auto*, auto&) { en.Destroy(ob); }},
    };
    for (auto& s : stops)
        for (int kind = 0; kind < 4; ++kind) {
            engine::Engine local;
            auto* ob = local.CreateObject("O");
            auto* p = ob->AddComponent<Probe>();
            int destroyed = 0;
            auto h = p->StartCoroutine(Routines::Guarded(&destroyed, kind));
            local.Step();
            ASSERT_EQ(destroyed, 0);
            s.stop(local, ob, p, h);
            // Lets a stop that takes effect during a frame complete before the checks. ob and p
            // may be gone from here on, so only the handle, the engine and the counter are asked.
            local.Step();
            // Exactly 1: 0 would mean the coroutine frame was left alive, 2 that its local was
            // destroyed twice.
            EXPECT_EQ(destroyed, 1) << s.name << " at wait kind " << kind;
            EXPECT_FALSE(h.IsRunning()) << s.name;
            EXPECT_EQ(local.RunningTaskCount(), 0u) << s.name;
        }
}

TEST_F(TaskTest, ExceptionEndsTheTaskAndIsLogged) {
    engine::ScopedLogCapture log;
    auto h = owner->StartCoroutine(Routines::Throws());
    e.Step();
    EXPECT_FALSE(h.IsRunning());
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "task failed"));
}

TEST_F(TaskTest, AConditionThatThrowsEndsItsTaskAndTheFrameGoesOn) {
    for (bool standard : {true, false}) {
        engine::ScopedLogCapture log;
        int calls = 0;
        auto h = owner->StartCoroutine(Routines::WaitsOnAFailingCondition(&calls, standard));
        EXPECT_NO_THROW(e.Step()) << standard;
        EXPECT_FALSE(h.IsRunning()) << standard;
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "task wait")) << standard;
        EXPECT_NO_THROW(e.Step()) << standard;
        // One call returned false and one threw; a third would mean that the ended task's
        // condition was still asked in the second step.
        EXPECT_EQ(calls, 2) << standard;
    }
}

TEST_F(TaskTest, AStepThatDestroysItsOwnerAndFailsIsStillLogged) {
    engine::ScopedLogCapture log;
    auto h = owner->StartCoroutine(Routines::DestroysItsOwnerThenThrows(o));
    e.Step();
    EXPECT_FALSE(h.IsRunning());
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "failed after its owner went"));
    // Asked of the engine, since owner was destroyed together with o and must not be used here.
    EXPECT_EQ(e.RunningTaskCount(), 0u);
}

TEST_F(TaskTest, TaskNeverStartedDestroysItsArguments) {
    int destroyed = 0;
    { auto t = Routines::Guarded(&destroyed, 0); }
    EXPECT_EQ(destroyed, 0) << "the body never ran, so its local never existed";
    auto shared = std::make_shared<int>(1);
    std::weak_ptr<int> weak = shared;
    {
        // The pointer goes in as a parameter and is moved into the coroutine frame, so weak
        // expires only if destroying the unstarted task also destroys that frame's arguments. The
        // lambda captures nothing, so its own lifetime plays no part.
        auto lambda = [](std::shared_ptr<int> keep) -> engine::Task {
            co_await engine::WaitForNextFrame();
            (void)keep;
        };
        auto t = lambda(std::move(shared));
    }
    EXPECT_TRUE(weak.expired());
}

// Real time moved by hand, standing in for a transfer in flight: a wait on
// the busy service passes exactly the time asked for.
struct HandMovedRealTime : engine::IFrameService {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    int waits = 0;
    bool IsBusy() const override { return true; }
    void OnFrame() override {}
    void WaitForActivity(double seconds) override {
        ++waits;
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    }
};

TEST(ClockTest, AProcessStoppedForMinutesGoesOnPacedInsteadOfRacingThroughTheMissedFrames) {
    engine::Engine e;
    e.SetClock(engine::ClockMode::Virtual, 0.25);
    auto owned = std::make_unique<HandMovedRealTime>();
    HandMovedRealTime& real = *owned;
    e.AdoptService(engine::ServiceSlot::AfterUpdate, std::move(owned));
    e.SetRealClock([&real] { return real.now; });

    e.RunFrames(8);
    EXPECT_EQ(real.waits, 8);  // each frame waits for its share of real time

    // Stopped (SIGSTOP, a closed lid) and continued 90 s later. Racing
    // through those 360 frames would end every time limit of a transfer
    // that moves again; a third of a second is caught up, then it is paced.
    real.now += std::chrono::seconds(90);
    const int waitsBefore = real.waits;
    e.RunFrames(40);
    // Frames that asked for no wait ran unpaced. A third of a second holds 1.33 frames of 0.25,
    // hence at most 2.
    const int raced = 40 - (real.waits - waitsBefore);
    EXPECT_LE(raced, 2);
    // App time grows by 0.25 a frame for 8 + 40 frames, so it reads 12 and the 90 s are not added
    // to it.
    EXPECT_DOUBLE_EQ(e.Time(), 48 * 0.25);
}

TEST(TimerTest, OnceRepeatingAndCancelByName) {
    engine::Engine e;
    e.SetClock(engine::ClockMode::Virtual, 0.25);
    auto* p = e.CreateObject("T")->AddComponent<Probe>();
    p->label = "t";
    p->Invoke("Poke", 0.5f);
    p->InvokeRepeating("RaisePoke", 1.0f, 1.0f);
    int raised = 0;
    p->onPoke.AddListener([&] { ++raised; });
    e.RunSeconds(0.5);
    EXPECT_EQ(p->pokes, 1);
    EXPECT_TRUE(p->IsInvoking("RaisePoke"));
    e.RunSeconds(2.6);  // t = 3.1: repeats at 1, 2, 3
    EXPECT_EQ(raised, 3);
    p->CancelInvoke();
    e.RunSeconds(2.0);
    EXPECT_EQ(raised, 3);
    EXPECT_FALSE(p->IsInvoking());

    engine::ScopedLogCapture log;
    p->Invoke("NoSuchOperation", 0);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "NoSuchOperation"));

    // A rate that is not above 0 runs once, and says so.
    for (const float rate : {0.0f, -1.0f}) {
        engine::ScopedLogCapture said;
        // Reset for each rate. The first call is due at once, and 2 s give a wrongly repeating
        // timer eight frames to show itself.
        p->pokes = 0;
        p->InvokeRepeating("Poke", 0.0f, rate);
        e.RunSeconds(2.0);
        EXPECT_EQ(p->pokes, 1) << rate;
        EXPECT_TRUE(said->Contains(engine::LogLevel::Warning, "which is not above 0")) << rate;
    }
}

TEST(TimerTest, DestroyedOwnerCancelsItsTimers) {
    engine::Engine e;
    auto* o = e.CreateObject("T");
    auto* p = o->AddComponent<Probe>();
    p->InvokeRepeating("Poke", 0.1f, 0.1f);
    e.Destroy(o);
    e.RunSeconds(1);  // must not touch freed memory (sanitizers watch)
    SUCCEED();
}

TEST(EventTest, RaiseUsesTheHandlersPresentWhenItBegan) {
    engine::Event<int> ev;
    std::vector<std::string> calls;
    // Filled in after the first handler is added; that handler captures it by reference and so
    // sees the real token once the event is raised.
    engine::Event<int>::Token second = 0;
    ev.Add([&](int v) {
        calls.push_back("first " + std::to_string(v));
        ev.Remove(second);  // removed during the raise: still called now
        ev.Add([&](int w) {
            calls.push_back("late " + std::to_string(w));
        });  // added: from the next raise
    });
    second = ev.Add([&](int v) { calls.push_back("second " + std::to_string(v)); });
    ev.Add([&](int) { throw std::runtime_error("handler failed"); });
    engine::ScopedLogCapture log;
    ev.Raise(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1"}));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "handler failed"));
    calls.clear();
    ev.Raise(2);
    // The thrower sits between "first" and "late", so "late 2" also shows that a failing handler
    // does not end the raise. The handler added during this second raise waits for a third, so
    // "late" appears once.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 2", "late 2"}));
}

TEST(EventHookTest, SceneConfiguredHooksCallOperationsByName) {
    engine::Engine e;
    Take();
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [
      { "name": "Caller", "components": [ { "type": "Test.Probe", "fields": { "label": "caller",
          "onPoke": [ { "target": "Target", "component": "Test.Probe", "operation": "Poke" },
                      { "target": "Target", "component": "Test.Probe", "operation": "PokeWith", "arg": 5 },
                      { "target": "Hidden", "operation": "SetActive", "arg": true } ] } } ] },
      { "name": "Target", "components": [ { "type": "Test.Probe", "fields": { "label": "target" } } ] },
      { "name": "Hidden", "active": false }
    ]})"));
    // Empties the journal of whatever loading wrote, so the comparison below holds only what
    // RaisePoke caused.
    Take();
    e.FindObject("Caller")->GetComponent<Probe>()->RaisePoke();
    EXPECT_EQ(Take(), (Journal{"target.Poke", "target.PokeWith(5)"}));
    // Poke adds 1 and PokeWith adds its argument, 5.
    EXPECT_EQ(e.FindObject("Target")->GetComponent<Probe>()->pokes, 6);
    EXPECT_NE(e.FindObject("Hidden"), nullptr) << "GameObject.SetActive reached";

    // A failing listener ends only its own call, whatever it throws.
    auto* caller = e.FindObject("Caller")->GetComponent<Probe>();
    int after = 0;
    caller->onPoke.AddListener([] { throw std::runtime_error("listener failed"); });
    caller->onPoke.AddListener([] { throw 42; });
    caller->onPoke.AddListener([&] { ++after; });
    engine::ScopedLogCapture log;
    EXPECT_NO_THROW(caller->RaisePoke());
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "listener failed"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "event hook listener: unknown exception"));
}

TEST(EventHookTest, HooksThatRaiseEachOtherInACycleAreCutOffWithAnError) {
    engine::Engine e;
    // Each raise calls itself twice: without a bound the stack runs out, and
    // a bound cut per raise alone would still make 2^depth calls.
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [
      { "name": "Loop", "components": [ { "type": "Test.Probe", "fields": { "label": "loop",
          "onPoke": [ { "target": "Loop", "component": "Test.Probe", "operation": "RaisePoke" },
                      { "target": "Loop", "component": "Test.Probe", "operation": "RaisePoke" },
                      { "target": "Loop", "component": "Test.Probe", "operation": "Poke" } ] } } ] }
    ]})"));
    auto* loop = e.FindObject("Loop")->GetComponent<Probe>();
    engine::ScopedLogCapture log;
    loop->RaisePoke();
    EXPECT_EQ(log->Count("raised inside each other"), 1u);
    EXPECT_GT(loop->pokes, 0) << "entries that raise nothing still run while the cascade unwinds";
    // Once the cascade is over, the hook works again.
    int before = loop->pokes;
    // Leaves one entry that raises nothing further. Exactly one more poke then shows that the
    // cut-off did not outlast the cascade.
    loop->onPoke.entries.resize(1);
    loop->onPoke.entries[0].operation = "Poke";
    loop->RaisePoke();
    EXPECT_EQ(loop->pokes, before + 1);
}

}  // namespace
