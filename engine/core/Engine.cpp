/*
 * Runs the frame loop and owns the scenes, objects, tasks and timers behind it. Step sets the
 * frame's time, then carries out scene loads, Start hooks, Update hooks, services, timers, tasks
 * and end-of-frame waits, and destroys what was queued. Hooks may change the lists being walked,
 * so the code keeps Refs, blanks slots instead of erasing, or looks entries up again after a call.
 * m_CallDepth counts passes and callbacks in progress; a synchronous LoadScene request is held
 * until it is back to zero or the next Step begins.
 */
#include "engine/core/Engine.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>
#include <unordered_map>

#include "engine/core/EventHook.h"
#include "engine/core/Log.h"
#include "engine/core/SceneFile.h"

namespace engine {

namespace {
Engine* g_Current = nullptr;
}

// Engines nest: the newest becomes current and remembers the one before it, which the destructor
// restores. They must therefore be destroyed in reverse order of creation. The task clock is
// global, so it restarts at zero for the new engine.
Engine::Engine(EngineOptions options) : m_Options(std::move(options)) {
    m_Previous = g_Current;
    g_Current = this;
    m_RealStart = m_LastFrameReal = std::chrono::steady_clock::now();
    detail::g_TaskFrame = 0;
    detail::g_TaskTime = 0;
    m_Persistent = std::make_unique<Scene>();
    m_Persistent->m_Name = "DontDestroyOnLoad";
    m_Persistent->m_Persistent = true;
}

Engine::~Engine() {
    // Tear down as a scene close would: hooks run, then memory goes. A load
    // a teardown hook asks for is never carried out.
    ++m_CallDepth;
    for (auto& s : m_Scenes)
        for (auto* r : s->RootObjects()) DestroyNow(r);
    for (auto* r : m_Persistent->RootObjects()) DestroyNow(r);
    m_Scenes.clear();
    m_Persistent.reset();
    // Tasks owned by components were stopped along with them; this frees the frames of those still
    // suspended, such as tasks without an owner.
    for (auto& t : m_Tasks)
        if (t->handle && !t->running) {
            t->handle.destroy();
            t->handle = {};
            t->finished = true;
        }
    m_Tasks.clear();
    g_Current = m_Previous;
    detail::g_TaskFrame = m_Previous ? m_Previous->m_Frame : 0;
    detail::g_TaskTime = m_Previous ? m_Previous->m_Time : 0;
}

// Throws std::logic_error with no engine running; code that can run during or after teardown uses
// TryGet and checks for null.
Engine& Engine::Get() {
    if (!g_Current) throw std::logic_error("no engine is running");
    return *g_Current;
}

Engine* Engine::TryGet() {
    return g_Current;
}

void Engine::SetClock(ClockMode mode, double frameSeconds) {
    m_Options.clock = mode;
    m_Options.frameSeconds = frameSeconds;
}

double Engine::RealSeconds() const {
    return std::chrono::duration<double>(RealNow() - m_RealStart).count();
}

// Both marks are taken again from the new clock; comparing its times with marks from the old one
// would give a meaningless interval.
void Engine::SetRealClock(std::function<std::chrono::steady_clock::time_point()> now) {
    m_RealClock = std::move(now);
    m_RealStart = m_LastFrameReal = RealNow();
}

std::chrono::steady_clock::time_point Engine::RealNow() const {
    return m_RealClock ? m_RealClock() : std::chrono::steady_clock::now();
}

void Engine::LogException(const Component* c, const char* hook, const std::exception* e) {
    std::string who = c ? c->TypeName() : std::string("engine");
    if (c && c->GetObject()) who += " (" + c->GetObject()->Name() + ")";
    Log::Error("Exception in " + who + " " + hook + ": " + (e ? e->what() : "unknown exception"));
}

// ---------------------------------------------------------------- frame loop

void Engine::Pace() {
    using clock = std::chrono::steady_clock;
    auto now = RealNow();
    switch (m_Options.clock) {
        case ClockMode::Virtual: {
            m_DeltaTime = m_Options.frameSeconds;
            // m_RealTimeAnchor and m_LastFrameReal mark one moment in app time and in real time,
            // and while services are busy they move only to shed lag. Pacing is measured from
            // them, so sleep errors do not add up. With the anchor at 10 s, m_Time at 10.1 and a
            // 0.02 s frame, appElapsed is 0.12; if 0.05 s really passed, the frame waits 0.07 s.
            if (AnyServiceBusy() && !m_Options.runAheadOfRequests) {
                // No faster than real time while a transfer is in flight.
                double appElapsed = m_Time + m_DeltaTime - m_RealTimeAnchor;
                double realElapsed = std::chrono::duration<double>(now - m_LastFrameReal).count();
                // A process stopped and continued (a closed lid, a paused VM)
                // finds minutes gone. As the real clock caps one frame, carry
                // at most a third of a second of lag: racing through minutes of
                // frames at once would end the time limits of a transfer that
                // moves again.
                constexpr double kMaxLag = 1.0 / 3.0;
                // Say 600 s passed for real against 0.12 s of app time. The real mark moves
                // forward by 600 - 0.12 - 0.333, leaving realElapsed at about 0.453, so later
                // frames catch up a third of a second and no more.
                if (realElapsed - appElapsed > kMaxLag) {
                    m_LastFrameReal += std::chrono::duration_cast<clock::duration>(
                        std::chrono::duration<double>(realElapsed - appElapsed - kMaxLag));
                    realElapsed = appElapsed + kMaxLag;
                }
                if (appElapsed > realElapsed) {
                    double wait = appElapsed - realElapsed;
                    // The wait may end early when a service becomes active, hence the second check
                    // below. False means no service was busy, and a plain sleep takes its place.
                    if (!WaitOnServices(wait))
                        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
                    // Whatever the wait gave, keep app time from racing ahead.
                    now = RealNow();
                    realElapsed = std::chrono::duration<double>(now - m_LastFrameReal).count();
                    if (appElapsed > realElapsed)
                        std::this_thread::sleep_for(
                            std::chrono::duration<double>(appElapsed - realElapsed));
                }
            } else {
                // No transfer to keep in step with: app time runs as fast as frames can be
                // computed, and the anchor follows it so that the next busy spell starts without
                // lag.
                m_RealTimeAnchor = m_Time + m_DeltaTime;
                m_LastFrameReal = now;
            }
            break;
        }
        case ClockMode::Real: {
            // At a target rate of 50 the frame should last 0.02 s; if 0.012 s passed, it sleeps
            // 0.008 s. A rate of zero or below means no waiting.
            double target = m_TargetFrameRate > 0 ? 1.0 / m_TargetFrameRate : 0.0;
            double elapsed = std::chrono::duration<double>(now - m_LastFrameReal).count();
            if (elapsed < target) {
                std::this_thread::sleep_for(std::chrono::duration<double>(target - elapsed));
                now = RealNow();
                elapsed = std::chrono::duration<double>(now - m_LastFrameReal).count();
            }
            // A stall of 5 s advances the app by 1/3 s only, so timers and movement do not jump.
            m_DeltaTime = std::min(elapsed, 1.0 / 3.0);
            m_LastFrameReal = now;
            break;
        }
        case ClockMode::Unpaced: {
            // Waits for service activity for at most 0.1 s, or until the next timer: one due in
            // 0.03 s shortens the wait to 0.03 s, an overdue one to zero. Queued starts or scene
            // loads skip the wait, since there is work already.
            double nextTimer = 0.1;
            for (auto& t : m_Timers)
                if (!t.cancelled) nextTimer = std::min(nextTimer, std::max(0.0, t.due - m_Time));
            bool runnable = !m_StartQueue.empty() || HasPendingSceneWork();
            if (!runnable) WaitOnServices(nextTimer);
            now = RealNow();
            m_DeltaTime =
                std::min(std::chrono::duration<double>(now - m_LastFrameReal).count(), 1.0 / 3.0);
            m_LastFrameReal = now;
            break;
        }
    }
}

// Time and frame advance before the hooks, so the whole frame sees one time. Pending loads come
// first so that a new scene's Start and Update hooks run in this same frame, and destruction comes
// last so that objects passed to Destroy stay usable until the frame ends.
void Engine::Step() {
    m_Playing = true;
    Pace();
    m_Time += m_DeltaTime;
    ++m_Frame;
    detail::g_TaskFrame = m_Frame;
    detail::g_TaskTime = m_Time;
    RunPendingSceneWork();
    RunStarts();
    RunUpdates();
    // Walks a copy, because OnFrame may add or remove services and that would invalidate iterators
    // into m_Services. Slots run in a fixed order whatever the order of registration.
    for (auto& entry : std::vector(m_Services))
        if (IFrameService* svc = entry.second; entry.first == ServiceSlot::AfterUpdate)
            Guard(nullptr, "visibility", [svc] { svc->OnFrame(); });
    for (auto& entry : std::vector(m_Services))
        if (IFrameService* svc = entry.second; entry.first == ServiceSlot::Web)
            Guard(nullptr, "web client", [svc] { svc->OnFrame(); });
    for (auto& entry : std::vector(m_Services))
        if (IFrameService* svc = entry.second; entry.first == ServiceSlot::Tweens)
            Guard(nullptr, "tweens", [svc] { svc->OnFrame(); });
    RunTimers();
    RunTasks();
    RunEndOfFrame();
    RunDestroys();
}

void Engine::RunFrames(uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i) Step();
}

// The small allowance absorbs rounding: ten frames of 0.1 s add up to slightly less than 1.0, and
// without it an eleventh would run.
void Engine::RunSeconds(double seconds) {
    double end = m_Time + seconds - 1e-9;
    while (m_Time < end) Step();
}

// The predicate is tested before the time limit, so it gets a last look after the final step, and
// a limit of zero tests it once without stepping.
bool Engine::RunUntil(const std::function<bool()>& predicate, double maxSeconds) {
    double end = m_Time + maxSeconds;
    while (!predicate()) {
        if (m_Time >= end) return false;
        Step();
    }
    return true;
}

void Engine::RunStarts() {
    // Components that start here may activate others; those start too.
    for (size_t i = 0; i < m_StartQueue.size(); ++i) {
        Component* c = m_StartQueue[i].Get();
        if (!c) continue;
        c->m_StartQueued = false;
        // A component disabled before its start is skipped without being marked as started;
        // EnableComponent queues it again later.
        if (c->m_Started || !c->m_EnableCalled) continue;
        c->m_Started = true;
        HookPass pass(*this);
        Guard(c, "Start", [c] { c->Start(); });
        // Start may have disabled or destroyed the component, or switched it off and on, in which
        // case EnableComponent has already put it in the update list; the index check prevents a
        // second entry.
        if (c->m_EnableCalled && !c->IsDead() && !c->m_NoUpdate && c->m_UpdateIndex < 0) {
            c->m_UpdateIndex = static_cast<int32_t>(m_UpdateList.size());
            m_UpdateList.push_back(c);
        }
    }
    m_StartQueue.clear();
}

void Engine::RunUpdates() {
    // Fixed at the outset, so components added by a hook get their first Update in the next frame.
    // Removed ones leave a null slot, which keeps the other indexes valid until the compaction
    // below.
    const size_t n = m_UpdateList.size();
    // One guard level for the whole pass: a synchronous load asked for by a
    // hook is carried out between hooks, never inside one.
    ++m_CallDepth;
    detail::g_FrameLoopAttention = !m_PendingLoads.empty();
    for (size_t i = 0; i < n; ++i) {
        Component* c = m_UpdateList[i];
        if (!c) continue;
        try {
            c->Update();
        } catch (const std::exception& e) {
            LogException(c, "Update", &e);
        } catch (...) {
            LogException(c, "Update", nullptr);
        }
        if (!detail::g_FrameLoopAttention) continue;
        detail::g_FrameLoopAttention = false;
        // The slot is compared before c is read, because Update may have destroyed its own
        // component; its slot is then null and c must not be followed.
        if (m_UpdateList[i] == c && c->m_NoUpdate) {
            m_UpdateList[i] = nullptr;
            c->m_UpdateIndex = -1;
            m_UpdateListDirty = true;
        }
        // Depth 1 is this pass alone. It is lowered for the load so that PerformLoad finds no
        // callback in progress and can go on to further queued loads.
        if (!m_PendingLoads.empty() && m_CallDepth == 1) {
            --m_CallDepth;
            AfterCallback();
            ++m_CallDepth;
        }
    }
    --m_CallDepth;
    if (m_UpdateListDirty) {
        // Compaction keeps the order and renumbers: [A, null, C] becomes [A, C] and C's
        // m_UpdateIndex changes from 2 to 1.
        size_t w = 0;
        for (size_t r = 0; r < m_UpdateList.size(); ++r)
            if (Component* c = m_UpdateList[r]) {
                c->m_UpdateIndex = static_cast<int32_t>(w);
                m_UpdateList[w++] = c;
            }
        m_UpdateList.resize(w);
        m_UpdateListDirty = false;
    }
}

void Engine::RunTimers() {
    // Fires due timers by due time, and by order of request when times are equal. A timer added by
    // an operation is not in the list taken here, so it waits for the next frame.
    std::vector<size_t> due;
    for (size_t i = 0; i < m_Timers.size(); ++i)
        if (!m_Timers[i].cancelled && m_Timers[i].due <= m_Time + 1e-9) due.push_back(i);
    std::sort(due.begin(), due.end(), [&](size_t a, size_t b) {
        return m_Timers[a].due != m_Timers[b].due ? m_Timers[a].due < m_Timers[b].due
                                                  : m_Timers[a].seq < m_Timers[b].seq;
    });
    // Sequence numbers stay valid where indexes and iterators may not: an operation may add timers
    // and reallocate m_Timers, so each one is looked up again.
    std::vector<uint64_t> seqs;
    for (size_t i : due) seqs.push_back(m_Timers[i].seq);
    for (uint64_t seq : seqs) {
        auto it = std::find_if(m_Timers.begin(), m_Timers.end(),
                               [&](const Timer& t) { return t.seq == seq; });
        if (it == m_Timers.end() || it->cancelled) continue;
        Component* c = it->component.Get();
        std::string op = it->op;
        if (!c) {
            it->cancelled = true;
            continue;
        }
        // The timer is updated before the call, so an operation that cancels itself has the last
        // word. The next due time counts from the old one: due 1.0 with interval 0.1 handled at
        // 1.25 becomes 1.1, and it fires again next frame, once per frame, until it has caught up.
        if (it->repeating && it->interval > 0)
            it->due += it->interval;
        else
            it->cancelled = true;
        CallOperation(*c, op, Arg{});
    }
    m_Timers.erase(std::remove_if(m_Timers.begin(), m_Timers.end(),
                                  [](const Timer& t) { return t.cancelled || !t.component; }),
                   m_Timers.end());
}

void Engine::ResumeTask(TaskControl& t) {
    // The running flag makes StopTask leave the coroutine frame alone while it executes, and the
    // raised depth holds back scene loads that would destroy its owner mid-step.
    t.running = true;
    ++m_CallDepth;
    t.handle.resume();
    --m_CallDepth;
    t.running = false;
    AfterResume(t);
    if (m_CallDepth == 0 && !m_PendingLoads.empty()) AfterCallback();
}

void Engine::AfterResume(TaskControl& t) {
    // Nothing to do for a task that just suspended again. Otherwise the frame is destroyed here,
    // while the TaskControl lives on for handles and waiting tasks that still read its finished
    // flag.
    auto& promise = t.handle.promise();
    if (!promise.error && !t.stopRequested && !t.handle.done()) return;
    if (promise.error) {
        try {
            std::rethrow_exception(promise.error);
        } catch (const std::exception& e) {
            LogException(t.owner, "task", &e);
        } catch (...) {
            LogException(t.owner, "task", nullptr);
        }
    }
    t.handle.destroy();
    t.handle = {};
    t.finished = true;
    ++m_TasksFinished;
}

void Engine::RunTasks() {
    // m_Tasks only grows during the pass; the controls it owns stay put. One
    // guard level for the pass: a synchronous load asked for by a task step
    // is carried out between steps.
    ++m_CallDepth;
    for (size_t i = 0; i < m_Tasks.size(); ++i) {
        TaskControl* t = m_Tasks[i].get();
        if (t->finished || t->running) continue;
        auto& w = t->handle.promise().wait;
        if (w.kind == WaitKind::NextFrame) {
            // The common wait, kept short.
            if (m_Frame <= w.frame) continue;
        } else {
            bool ready = false;
            switch (w.kind) {
                case WaitKind::None:
                    ready = true;
                    break;
                case WaitKind::NextFrame:
                    break;
                case WaitKind::EndOfFrame:
                    ready = false;
                    break;
                case WaitKind::Seconds:
                    ready = m_Time + 1e-9 >= w.until;
                    break;
                // A predicate that throws ends its task: ready stays false, StopTask destroys the
                // frame, and w, which lives in that frame, is not touched again.
                case WaitKind::Until: {
                    try {
                        ready = w.predicate();
                    } catch (const std::exception& e) {
                        LogException(t->owner, "task wait", &e);
                        StopTask(m_Tasks[i]);
                    } catch (...) {
                        LogException(t->owner, "task wait", nullptr);
                        StopTask(m_Tasks[i]);
                    }
                    break;
                }
                case WaitKind::Task:
                    // A stopped or failed task counts as finished too, so whoever waits for it is
                    // not left hanging.
                    ready = !w.task || w.task->finished;
                    break;
            }
            if (!ready || t->finished) continue;
            if (w.kind == WaitKind::Until) w.predicate = nullptr;
            if (w.kind == WaitKind::Task) w.task.reset();
            w.kind = WaitKind::None;
        }
        // Every suspension sets the wait afresh, so a next-frame wait needs no reset.
        t->running = true;
        t->handle.resume();
        t->running = false;
        // Most steps end at their next wait; only an ended, failed or stopped
        // task needs more.
        if (t->handle.promise().error || t->stopRequested || t->handle.done()) AfterResume(*t);
        if (!m_PendingLoads.empty()) {
            --m_CallDepth;
            if (m_CallDepth == 0) AfterCallback();
            ++m_CallDepth;
        }
    }
    --m_CallDepth;
    // Erasing waits until the pass is over because the loop goes by index; the counter avoids a
    // scan in frames where nothing ended.
    if (m_TasksFinished > 0) {
        m_Tasks.erase(
            std::remove_if(m_Tasks.begin(), m_Tasks.end(), [](auto& t) { return t->finished; }),
            m_Tasks.end());
        m_TasksFinished = 0;
    }
}

void Engine::RunEndOfFrame() {
    // The counter spares the scan when no task waits. It is cleared before the loop so that a task
    // that waits for the end of the frame again during its step is counted for the next frame.
    if (detail::g_EndOfFrameWaits == 0) return;
    detail::g_EndOfFrameWaits = 0;
    for (size_t i = 0; i < m_Tasks.size(); ++i) {
        std::shared_ptr<TaskControl> t = m_Tasks[i];
        if (t->finished || !t->handle || t->running) continue;
        auto& w = t->handle.promise().wait;
        if (w.kind != WaitKind::EndOfFrame) continue;
        w.kind = WaitKind::None;
        ResumeTask(*t);
    }
}

void Engine::RunDestroys() {
    // Queues are moved out first, so hooks append to a fresh one. Components queued during this
    // call wait for the next frame; objects get up to eight rounds, and what is still queued then
    // also waits, so hooks that keep destroying new objects cannot hang the frame.
    auto components = std::move(m_ComponentDestroyQueue);
    m_ComponentDestroyQueue.clear();
    for (auto& r : components)
        if (Component* c = r.Get()) DestroyComponentNow(c);
    // Destroying may queue more (an on-destruction hook destroying others).
    for (int pass = 0; pass < 8 && !m_DestroyQueue.empty(); ++pass) {
        auto objects = std::move(m_DestroyQueue);
        m_DestroyQueue.clear();
        for (auto& r : objects)
            if (Object* o = r.Get()) DestroyNow(o);
    }
}

// ------------------------------------------------------------------- objects

Scene* Engine::NewScene(const std::string& name, int buildIndex) {
    auto s = std::make_unique<Scene>();
    s->m_Name = name;
    s->m_BuildIndex = buildIndex;
    m_Scenes.push_back(std::move(s));
    return m_Scenes.back().get();
}

Scene* Engine::ActiveScene() const {
    return m_Scenes.empty() ? nullptr : m_Scenes.back().get();
}

std::vector<Scene*> Engine::OpenScenes() const {
    std::vector<Scene*> out{m_Persistent.get()};
    for (auto& s : m_Scenes) out.push_back(s.get());
    return out;
}

Object* Engine::CreateObject(const std::string& name, Object* parent) {
    // A child joins its parent's scene and takes its template mark. Without a parent or an open
    // scene, an "Untitled" one with build index -1 is opened to own the object.
    Scene* scene = parent ? parent->m_Scene : ActiveScene();
    if (!scene) scene = NewScene("Untitled", -1);
    auto o = std::unique_ptr<Object>(new Object());
    o->m_Name = name;
    o->m_Scene = scene;
    Object* raw = o.get();
    scene->m_Objects.push_back(std::move(o));
    if (parent) {
        raw->m_Parent = parent;
        raw->m_Template = parent->m_Template;
        parent->m_Children.push_back(raw);
    }
    return raw;
}

void Engine::OnComponentAttached(Component* c) {
    Object* o = c->m_Object;
    if (o && o->ActiveInHierarchy() && !o->m_DestroyPending) CallAwakeAndEnable(c);
}

void Engine::CallAwakeAndEnable(Component* c) {
    if (c->IsDead() || c->m_DestroyPending) return;
    HookPass pass(*this);
    if (!c->m_Awoken) {
        // Set before the hook, so activation triggered from inside Awake does not call it twice.
        c->m_Awoken = true;
        Guard(c, "Awake", [c] { c->Awake(); });
    }
    if (c->IsDead() || c->m_DestroyPending) return;
    if (c->m_Enabled && !c->m_EnableCalled && c->m_Object && c->m_Object->ActiveInHierarchy())
        EnableComponent(c);
}

void Engine::EnableComponent(Component* c) {
    if (c->m_EnableCalled) return;
    c->m_EnableCalled = true;
    HookPass pass(*this);
    Guard(c, "OnEnable", [c] { c->OnEnable(); });
    if (!c->m_EnableCalled || c->IsDead()) return;
    // The first enabling goes through the start queue, so Start comes before the first Update;
    // later ones rejoin the update list at its end.
    if (!c->m_Started) {
        if (!c->m_StartQueued) {
            c->m_StartQueued = true;
            m_StartQueue.push_back(c);
        }
    } else if (!c->m_NoUpdate && c->m_UpdateIndex < 0) {
        c->m_UpdateIndex = static_cast<int32_t>(m_UpdateList.size());
        m_UpdateList.push_back(c);
    }
}

void Engine::DisableComponent(Component* c) {
    if (!c->m_EnableCalled) return;
    c->m_EnableCalled = false;
    if (c->m_UpdateIndex >= 0) {
        // Blanked, not erased, since RunUpdates may be walking the list and other components store
        // their indexes.
        m_UpdateList[c->m_UpdateIndex] = nullptr;
        c->m_UpdateIndex = -1;
        m_UpdateListDirty = true;
    }
    Guard(c, "OnDisable", [c] { c->OnDisable(); });
}

void Engine::ActivateHierarchy(Object* root) {
    HookPass pass(*this);
    // Hooks run parent first, then children in order: children are pushed in reverse, so with A
    // and B, A is popped first. The list is complete before any hook runs and holds Refs, since
    // hooks can destroy or deactivate objects further on. An inactive object cuts off its whole
    // subtree.
    std::vector<Ref<Object>> order;
    std::vector<Object*> stack{root};
    while (!stack.empty()) {
        Object* o = stack.back();
        stack.pop_back();
        if (!o->m_ActiveSelf) continue;
        order.push_back(o);
        for (auto it = o->m_Children.rbegin(); it != o->m_Children.rend(); ++it)
            stack.push_back(*it);
    }
    for (auto& r : order) {
        Object* o = r.Get();
        if (!o || !o->ActiveInHierarchy()) continue;
        std::vector<Ref<Component>> comps;
        for (auto& c : o->m_Components) comps.push_back(c.get());
        for (auto& rc : comps)
            if (Component* c = rc.Get()) CallAwakeAndEnable(c);
    }
}

void Engine::DeactivateHierarchy(Object* root) {
    HookPass pass(*this);
    std::vector<Object*> order;
    std::vector<Object*> stack{root};
    while (!stack.empty()) {
        Object* o = stack.back();
        stack.pop_back();
        order.push_back(o);
        for (auto it = o->m_Children.rbegin(); it != o->m_Children.rend(); ++it)
            stack.push_back(*it);
    }
    for (Object* o : order) {
        for (size_t i = 0; i < o->m_Components.size(); ++i) {
            Component* c = o->m_Components[i].get();
            if (c->m_EnableCalled) DisableComponent(c);
            // Deactivation ends tasks for good, also on components that are disabled; timers are
            // not cancelled here.
            c->StopAllCoroutines();
        }
    }
}

namespace {
// Redirects references while fields are copied: one that points into the copied tree becomes its
// counterpart in the copy, one that points outside stays as it is.
class MapClone : public CloneMap {
public:
    std::unordered_map<EngineObject*, EngineObject*> map;
    EngineObject* Map(EngineObject* original) const override {
        auto it = map.find(original);
        return it == map.end() ? original : it->second;
    }
};
}  // namespace

Object* Engine::Instantiate(Object* original, Object* parent, bool keepWorldPose) {
    if (!original) {
        Log::Error("Instantiate: the object to copy is none");
        return nullptr;
    }
    // Copies in three passes: objects, then components, then field values. Fields come last
    // because a field may refer to an object or component anywhere in the tree, and the map has to
    // know its copy by then.
    MapClone map;
    std::vector<std::pair<Object*, Object*>> pairs;
    // Build the copy inactive-in-hierarchy first: hooks only once it is whole.
    std::vector<std::pair<Object*, Object*>> stack{{original, nullptr}};
    Object* copyRoot = nullptr;
    Scene* scene = parent ? parent->m_Scene : ActiveScene();
    if (!scene) scene = NewScene("Untitled", -1);
    while (!stack.empty()) {
        auto [src, dstParent] = stack.back();
        stack.pop_back();
        auto o = std::unique_ptr<Object>(new Object());
        Object* dst = o.get();
        dst->m_Name = src->m_Name;
        dst->m_ActiveSelf = src->m_ActiveSelf;
        dst->localPosition = src->localPosition;
        dst->localRotation = src->localRotation;
        dst->localScale = src->localScale;
        dst->m_Scene = scene;
        dst->m_Template = true;  // held back until wired
        scene->m_Objects.push_back(std::move(o));
        if (dstParent) {
            dst->m_Parent = dstParent;
            dstParent->m_Children.push_back(dst);
        } else {
            copyRoot = dst;
        }
        map.map[src] = dst;
        pairs.emplace_back(src, dst);
        for (auto it = src->m_Children.rbegin(); it != src->m_Children.rend(); ++it)
            stack.emplace_back(*it, dst);
    }
    std::vector<std::pair<Component*, Component*>> comps;
    for (auto& [src, dst] : pairs) {
        for (auto& c : src->m_Components) {
            if (c->IsDead()) continue;
            if (!c->m_Type || !c->m_Type->factory) {
                Log::Error("Instantiate: component " + c->TypeName() +
                           " cannot be copied (no factory)");
                continue;
            }
            auto nc = c->m_Type->factory();
            nc->m_Object = dst;
            nc->m_Type = c->m_Type;
            nc->m_Enabled = c->m_Enabled;
            map.map[c.get()] = nc.get();
            comps.emplace_back(c.get(), nc.get());
            dst->m_Components.push_back(std::move(nc));
        }
    }
    for (auto& [src, dst] : comps) {
        std::vector<const TypeInfo*> chain;
        for (const TypeInfo* t = src->m_Type; t; t = t->base) chain.push_back(t);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            for (auto& f : (*it)->fields) f.copy(*dst, *src, map);
    }
    for (auto& [src, dst] : pairs) dst->m_Template = false;
    if (parent) {
        // Attach without activation side effects first.
        copyRoot->m_Parent = parent;
        copyRoot->m_Template = parent->m_Template;
        parent->m_Children.push_back(copyRoot);
        if (copyRoot->m_Template)
            for (auto& [src, dst] : pairs) dst->m_Template = true;
    }
    // Done after attaching, because the local pose that yields a given world pose depends on the
    // parent.
    if (keepWorldPose) {
        copyRoot->SetPosition(original->Position());
        copyRoot->SetRotation(original->Rotation());
    }
    if (copyRoot->ActiveInHierarchy()) ActivateHierarchy(copyRoot);
    return copyRoot;
}

// Marks and queues; RunDestroys does the work at the end of the frame. The pending flag makes a
// second request do nothing.
void Engine::Destroy(Object* object) {
    if (!object || object->IsDead() || object->m_DestroyPending) return;
    object->m_DestroyPending = true;
    m_DestroyQueue.push_back(object);
}

void Engine::Destroy(Component* component) {
    if (!component || component->IsDead() || component->m_DestroyPending) return;
    component->m_DestroyPending = true;
    m_ComponentDestroyQueue.push_back(component);
}

void Engine::DestroyImmediate(Object* object) {
    if (object && !object->IsDead()) DestroyNow(object);
}

void Engine::DestroyComponentNow(Component* c) {
    HookPass pass(*this);
    Object* o = c->m_Object;
    // Order matters: OnDisable, then tasks and timers end, then OnDestroy, and just then MarkDead,
    // so the hooks can still reach the component through Refs. Without an Awake there is no
    // OnDestroy.
    if (c->m_EnableCalled) DisableComponent(c);
    c->StopAllCoroutines();
    CancelTimers(c, nullptr);
    if (c->m_Awoken) Guard(c, "OnDestroy", [c] { c->OnDestroy(); });
    if (c->m_UpdateIndex >= 0) {
        m_UpdateList[c->m_UpdateIndex] = nullptr;
        c->m_UpdateIndex = -1;
        m_UpdateListDirty = true;
    }
    c->MarkDead();
    if (!o) return;
    auto& v = o->m_Components;
    auto it = std::find_if(v.begin(), v.end(), [c](auto& p) { return p.get() == c; });
    if (it != v.end()) {
        // Taken out of the vector first, so the destructor runs at the end of this block with the
        // object's list already consistent.
        std::unique_ptr<Component> doomed = std::move(*it);
        v.erase(it);
    }
}

void Engine::TearDown(const std::vector<Object*>& objects) {
    // When-disabled hooks of all first, then on-destruction hooks, and only
    // then do the components and objects read as none.
    for (Object* o : objects) {
        o->m_DestroyPending = true;
        for (size_t i = 0; i < o->m_Components.size(); ++i) {
            Component* c = o->m_Components[i].get();
            c->m_DestroyPending = true;
            if (c->m_EnableCalled) DisableComponent(c);
            c->StopAllCoroutines();
        }
    }
    for (Object* o : objects)
        for (size_t i = 0; i < o->m_Components.size(); ++i) {
            Component* c = o->m_Components[i].get();
            if (c->m_Awoken && !c->IsDead()) Guard(c, "OnDestroy", [c] { c->OnDestroy(); });
        }
    for (Object* o : objects) {
        for (auto& c : o->m_Components) {
            CancelTimers(c.get(), nullptr);
            if (c->m_UpdateIndex >= 0) {
                m_UpdateList[c->m_UpdateIndex] = nullptr;
                c->m_UpdateIndex = -1;
                m_UpdateListDirty = true;
            }
            if (!c->IsDead()) c->MarkDead();
        }
        if (!o->IsDead()) o->MarkDead();
    }
}

void Engine::DestroyNow(Object* object) {
    HookPass pass(*this);
    std::vector<Object*> subtree{object};
    for (size_t i = 0; i < subtree.size(); ++i)
        for (auto* c : subtree[i]->m_Children) subtree.push_back(c);
    TearDown(subtree);
    // The parent survives and holds a plain pointer, which would dangle after the memory is freed
    // below.
    if (Object* p = object->m_Parent) {
        auto& s = p->m_Children;
        s.erase(std::remove(s.begin(), s.end(), object), s.end());
    }
    // Free the memory: the objects are owned by their scenes.
    std::vector<Scene*> scenes = OpenScenes();
    for (Scene* scene : scenes) {
        auto& v = scene->m_Objects;
        v.erase(std::remove_if(v.begin(), v.end(), [](auto& p) { return p->IsDead(); }), v.end());
    }
}

void Engine::DontDestroyOnLoad(Object* object) {
    if (!object) return;
    // Whole hierarchies move: calling this for a child takes its root and siblings along, so that
    // no surviving object has a parent in a closing scene. Ownership passes between the scenes'
    // lists and addresses do not change.
    Object* root = object->Root();
    if (root->m_Scene == m_Persistent.get()) return;
    std::vector<Object*> subtree{root};
    for (size_t i = 0; i < subtree.size(); ++i)
        for (auto* c : subtree[i]->m_Children) subtree.push_back(c);
    for (Object* o : subtree) {
        Scene* from = o->m_Scene;
        if (from && from != m_Persistent.get()) {
            auto& v = from->m_Objects;
            auto it = std::find_if(v.begin(), v.end(), [o](auto& p) { return p.get() == o; });
            if (it != v.end()) {
                m_Persistent->m_Objects.push_back(std::move(*it));
                v.erase(it);
            }
        }
        o->m_Scene = m_Persistent.get();
    }
}

void Engine::ForEachComponent(bool includeInactive, const std::function<bool(Component*)>& fn,
                              bool includeTemplates) const {
    // A false result from fn ends the search. fn must not create or destroy objects or components,
    // since the scenes' own lists are being walked.
    for (Scene* s : OpenScenes())
        for (auto& o : s->m_Objects) {
            if (o->IsDead()) continue;
            if (o->m_Template && !includeTemplates) continue;
            if (!includeInactive && !o->ActiveInHierarchy()) continue;
            for (auto& c : o->m_Components)
                if (!c->IsDead())
                    if (!fn(c.get())) return;
        }
}

Component* Engine::FindObjectOfType(const TypeInfo& type) const {
    Component* found = nullptr;
    ForEachComponent(false, [&](Component* c) {
        if (c->Type().IsA(type)) {
            found = c;
            return false;
        }
        return true;
    });
    return found;
}

Object* Engine::FindObject(const std::string& name) const {
    for (Scene* s : OpenScenes()) {
        // A name with a slash is handed to the scene as a path. An inactive match does not end the
        // search; the next scene is tried.
        if (name.find('/') != std::string::npos) {
            if (Object* o = s->FindObject(name); o && o->ActiveInHierarchy()) return o;
            continue;
        }
        for (auto& o : s->m_Objects)
            if (o->m_Name == name && o->ActiveInHierarchy()) return o.get();
    }
    return nullptr;
}

Object* Engine::FindObjectIncludingInactive(const std::string& name) const {
    for (Scene* s : OpenScenes())
        for (auto& o : s->m_Objects)
            if (o->m_Name == name && !o->IsDead() && !o->m_Template) return o.get();
    return nullptr;
}

// --------------------------------------------------------------------- tasks

TaskHandle Engine::StartTask(Component* owner, Task task) {
    // Takes the coroutine out of the Task, so from here on the engine destroys it through the
    // control. An empty task gives an empty handle.
    TaskCoroutine h = task.Release();
    if (!h) return {};
    auto control = std::make_shared<TaskControl>();
    control->handle = h;
    control->owner = owner;
    control->id = ++m_TaskSeq;
    h.promise().control = control.get();
    if (owner) {
        if (!owner->m_Tasks)
            owner->m_Tasks = std::make_unique<std::vector<std::shared_ptr<TaskControl>>>();
        auto& list = *owner->m_Tasks;
        list.erase(std::remove_if(list.begin(), list.end(), [](auto& t) { return t->finished; }),
                   list.end());
        list.push_back(control);
    }
    m_Tasks.push_back(control);
    // The first step runs inside this call.
    ResumeTask(*control);
    if (control->finished) return TaskHandle(control);
    return TaskHandle(control);
}

void Engine::StopTask(const std::shared_ptr<TaskControl>& control) {
    if (!control || control->finished) return;
    // A coroutine cannot be destroyed while it executes; AfterResume destroys it once the step
    // returns to the engine.
    if (control->running) {
        control->stopRequested = true;
        return;
    }
    if (control->handle) control->handle.destroy();
    control->handle = {};
    control->finished = true;
    ++m_TasksFinished;
}

size_t Engine::RunningTaskCount() const {
    return std::count_if(m_Tasks.begin(), m_Tasks.end(), [](auto& t) { return !t->finished; });
}

// -------------------------------------------------------------------- timers

void Engine::AddTimer(Component* c, const std::string& op, double delay, double repeat,
                      bool repeating) {
    if (!c->Type().FindOp(op)) {
        Log::Error("Invoke: " + c->TypeName() + " has no operation \"" + op + "\"");
        return;
    }
    if (repeating && !(repeat > 0)) {
        // Repeating at once for ever would never let the frame end.
        Log::Warning("InvokeRepeating: " + c->TypeName() + "." + op + " on " +
                     (c->GetObject() ? c->GetObject()->Name() : std::string("?")) +
                     " repeats every " + std::to_string(repeat) +
                     " s, which is not above 0; it runs once");
    }
    // A negative delay counts as zero. A repeat that is not above zero is stored as it is, and
    // RunTimers retires the timer after one call.
    m_Timers.push_back({c, op, m_Time + std::max(0.0, delay), repeat, repeating, ++m_TimerSeq});
}

void Engine::CancelTimers(Component* c, const std::string* op) {
    // Timers are flagged, not erased, so indexes and iterators hold when an operation cancels
    // timers while RunTimers works; it sweeps them out when done.
    for (auto& t : m_Timers)
        if (t.component.Get() == c && (!op || t.op == *op)) t.cancelled = true;
}

bool Engine::HasTimer(const Component* c, const std::string* op) const {
    for (auto& t : m_Timers)
        if (!t.cancelled && t.component.Get() == c && (!op || t.op == *op)) return true;
    return false;
}

// ----------------------------------------------------------------- app state

void Engine::SetPaused(bool paused) {
    HookPass pass(*this);
    for (auto* c : FindObjectsOfType<Component>(false))
        Guard(c, "OnApplicationPause", [c, paused] { c->OnApplicationPause(paused); });
}

void Engine::SetFocus(bool focused) {
    HookPass pass(*this);
    for (auto* c : FindObjectsOfType<Component>(false))
        Guard(c, "OnApplicationFocus", [c, focused] { c->OnApplicationFocus(focused); });
}

void Engine::Quit() {
    if (m_QuitRequested) return;
    // Set before the hooks, so a Quit from one of them returns at once. Components hear of it
    // before the quitting event's listeners.
    m_QuitRequested = true;
    HookPass pass(*this);
    for (auto* c : FindObjectsOfType<Component>(false))
        Guard(c, "OnApplicationQuit", [c] { c->OnApplicationQuit(); });
    quitting.Raise();
}

void Engine::AddService(ServiceSlot slot, IFrameService* service) {
    // Not owned: the service has to be removed before it is destroyed, since Step and the waits
    // call through this pointer.
    m_Services.emplace_back(slot, service);
}

void Engine::RemoveService(IFrameService* service) {
    m_Services.erase(std::remove_if(m_Services.begin(), m_Services.end(),
                                    [service](auto& p) { return p.second == service; }),
                     m_Services.end());
}

void FrameWaker::Wake() {
    // A wake with nobody waiting is remembered, and the next WaitOnServices with a busy service
    // returns at once instead of sleeping through it. Interrupt is called under the lock, so
    // m_Waiting cannot be cleared in between.
    std::lock_guard lock(m_Mutex);
    if (m_Waiting)
        m_Waiting->Interrupt();
    else
        m_Pending = true;
}

bool Engine::WaitOnServices(double seconds) {
    // The web client's own wait ends on network events; other busy services
    // end it through the waker when their work is done.
    IFrameService* chosen = nullptr;
    for (auto& [slot, s] : m_Services)
        if (s->IsBusy() && (!chosen || slot == ServiceSlot::Web)) {
            chosen = s;
            if (slot == ServiceSlot::Web) break;
        }
    if (!chosen) return false;
    {
        std::lock_guard lock(m_Waker->m_Mutex);
        if (m_Waker->m_Pending) {
            m_Waker->m_Pending = false;
            return true;
        }
        m_Waker->m_Waiting = chosen;
    }
    // Called without the lock, which Wake needs in order to interrupt this wait.
    chosen->WaitForActivity(seconds);
    std::lock_guard lock(m_Waker->m_Mutex);
    m_Waker->m_Waiting = nullptr;
    m_Waker->m_Pending = false;
    return true;
}

bool Engine::AnyServiceBusy() const {
    for (auto& [slot, s] : m_Services)
        if (s->IsBusy()) return true;
    return false;
}

// -------------------------------------------------------------------- scenes

bool Engine::LoadBuildList() {
    std::string path = m_Options.assetsDir + "/build_list.json";
    std::ifstream in(path);
    if (!in) {
        Log::Error("Build list not found: " + path);
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    std::string error;
    if (!SceneFile::ParseBuildList(text, names, error)) {
        Log::Error("Build list " + path + " does not parse: " + error);
        return false;
    }
    // Replaced only after a successful parse, so a failure keeps the earlier list.
    m_BuildList = std::move(names);
    return true;
}

int Engine::BuildIndexOf(const std::string& name) const {
    for (size_t i = 0; i < m_BuildList.size(); ++i)
        if (m_BuildList[i] == name) return static_cast<int>(i);
    return -1;
}

void Engine::LoadScene(const std::string& name) {
    if (BuildIndexOf(name) < 0) {
        Log::Error("Scene '" + name + "' couldn't be loaded because it is not in the build list");
        return;
    }
    // Queued, not carried out: the caller may be a hook of the scene to be closed. The null
    // operation marks it as synchronous. AfterCallback takes it once the callbacks have returned,
    // or else the next Step does.
    m_PendingLoads.push_back({name, nullptr, "", false, m_Frame});
    detail::g_FrameLoopAttention = true;
}

void Engine::LoadScene(int buildIndex) {
    if (buildIndex < 0 || buildIndex >= static_cast<int>(m_BuildList.size())) {
        Log::Error("Scene with build index " + std::to_string(buildIndex) +
                   " couldn't be loaded because it is not in the build list");
        return;
    }
    LoadScene(m_BuildList[buildIndex]);
}

bool Engine::LoadSceneNow(const std::string& name) {
    if (BuildIndexOf(name) < 0) {
        Log::Error("Scene '" + name + "' couldn't be loaded because it is not in the build list");
        return false;
    }
    // Loads inside this call, so on success pointers to objects of the scenes open before are
    // dangling.
    return PerformLoad(name);
}

std::shared_ptr<AsyncOperation> Engine::LoadSceneAsync(const std::string& name) {
    if (BuildIndexOf(name) < 0) {
        Log::Error("Scene '" + name + "' couldn't be loaded because it is not in the build list");
        return nullptr;
    }
    // Read and checked now, so a missing or faulty file gives null at once; the text is kept for
    // the activation.
    std::string text, error;
    if (!SceneFile::ReadAndCheck(m_Options.assetsDir, name, text, error)) {
        Log::Error(error);
        return nullptr;
    }
    auto op = std::make_shared<AsyncOperation>();
    m_PendingLoads.push_back({name, op, std::move(text), true, m_Frame});
    return op;
}

std::shared_ptr<AsyncOperation> Engine::LoadSceneAsync(int buildIndex) {
    if (buildIndex < 0 || buildIndex >= static_cast<int>(m_BuildList.size())) {
        Log::Error("Scene with build index " + std::to_string(buildIndex) +
                   " couldn't be loaded because it is not in the build list");
        return nullptr;
    }
    return LoadSceneAsync(m_BuildList[buildIndex]);
}

Scene* Engine::LoadSceneFromText(const std::string& name, const std::string& json) {
    if (!PerformLoad(name, &json)) return nullptr;
    return ActiveScene();
}

bool Engine::HasPendingSceneWork() const {
    return !m_PendingLoads.empty();
}

void Engine::AfterCallback() {
    // Synchronous loads asked for by app code take effect once it returns.
    if (m_PendingLoads.empty()) return;
    // One synchronous load is taken per call, removed from the queue before it runs. At depth zero
    // PerformLoad calls back here, which takes the next; asynchronous ones stay for
    // RunPendingSceneWork.
    for (size_t i = 0; i < m_PendingLoads.size(); ++i) {
        if (m_PendingLoads[i].op) continue;
        PendingLoad p = std::move(m_PendingLoads[i]);
        m_PendingLoads.erase(m_PendingLoads.begin() + static_cast<long>(i));
        PerformLoad(p.name);
        return;
    }
}

void Engine::RunPendingSceneWork() {
    for (size_t i = 0; i < m_PendingLoads.size();) {
        PendingLoad& p = m_PendingLoads[i];
        // Moved out before the load, because hooks may queue more and reallocate the vector under
        // p. The index stays, as the next entry slides into its place.
        if (!p.op) {
            PendingLoad taken = std::move(p);
            m_PendingLoads.erase(m_PendingLoads.begin() + static_cast<long>(i));
            PerformLoad(taken.name);
            continue;
        }
        // Asked for in frame 7, a load is ready in frame 8 at the earliest. It then shows 0.9 and
        // stays there while allowSceneActivation is false; progress reaches 1 after the load was
        // carried out.
        if (p.requestedFrame >= m_Frame) {
            ++i;
            continue;
        }
        if (p.op->progress < 0.9f) p.op->progress = 0.9f;
        if (!p.op->allowSceneActivation) {
            ++i;
            continue;
        }
        PendingLoad taken = std::move(p);
        m_PendingLoads.erase(m_PendingLoads.begin() + static_cast<long>(i));
        bool ok = PerformLoad(taken.name, &taken.text);
        taken.op->progress = 1.0f;
        taken.op->isDone = true;
        taken.op->failed = !ok;
    }
}

void Engine::CloseOpenScenes() {
    // Hooks of the closing scenes run first; their components then read as none.
    auto scenes = std::move(m_Scenes);
    m_Scenes.clear();
    // The closing scenes are no longer in m_Scenes, so searches made by their hooks do not list
    // them; the persistent scene is left untouched.
    std::vector<Object*> all;
    for (auto& s : scenes)
        for (auto& o : s->m_Objects) all.push_back(o.get());
    TearDown(all);
    // A surviving object parented into a closing scene cannot happen: survival
    // moves whole hierarchies. Memory goes with `scenes`.
}

bool Engine::PerformLoad(const std::string& name, const std::string* text) {
    std::string source;
    std::string error;
    if (text) {
        source = *text;
    } else if (!SceneFile::ReadAndCheck(m_Options.assetsDir, name, source, error)) {
        Log::Error(error);
        return false;
    }
    // Parsed before anything is closed: on an error the open scenes stay as they were.
    auto parsed = SceneFile::Parse(name, source, error);
    if (!parsed) {
        Log::Error(error);
        return false;
    }
    // A load asked for by the hooks below, the closing scenes' included,
    // waits until this one is done.
    ++m_CallDepth;
    CloseOpenScenes();
    Scene* scene = NewScene(name, BuildIndexOf(name));
    // The roots all exist before the first is activated, so an Awake hook can already reach
    // objects under other roots. Start hooks follow in RunStarts, after sceneLoaded.
    std::vector<Object*> roots = SceneFile::Instantiate(*parsed, *this, *scene);
    for (Object* r : roots)
        if (r && !r->IsDead() && r->ActiveInHierarchy()) ActivateHierarchy(r);
    sceneLoaded.Raise(scene);
    --m_CallDepth;
    if (m_CallDepth == 0) AfterCallback();
    return true;
}

}  // namespace engine
