#pragma once
// The engine: one thread, one frame loop. Each frame runs these slots in
// order:
//   1. pending scene work (scene loads asked for, async activations)
//   2. before-first-frame hooks of components that have not started
//   3. each-frame hooks of enabled components
//   4. after-update services (renderer visibility)
//   5. the web client's poll
//   6. tweens
//   7. timed invocations
//   8. task resumption (in start order)
//   9. end-of-frame waits
//  10. deferred destruction
// Lifecycle: a component gets its creation hook when its object is first
// active, its when-enabled hook right after (and on each re-enable), its
// before-first-frame hook in slot 2 of the next frame that runs it, and its
// when-disabled and on-destruction hooks when disabled or destroyed. All
// creation hooks of a loading scene run before any of its before-first-frame
// hooks. A hook that throws is logged at error level and the loop goes on.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/Scene.h"
#include "engine/core/Type.h"

namespace engine {

class IFrameService {
public:
    virtual ~IFrameService() = default;
    virtual void OnFrame() = 0;
    // Work in flight that real time must pass for (a web transfer).
    virtual bool IsBusy() const { return false; }
    // Blocks at most `seconds` until the service has something to do
    // (unpaced clock); returns at once when it has nothing to wait on.
    virtual void WaitForActivity(double /*seconds*/) {}
    // Ends a WaitForActivity in progress early. Called from any thread, so
    // it must not block.
    virtual void Interrupt() {}
};

// Ends the frame loop's wait between frames from another thread. The loop
// waits on one busy service at a time (the web client when it is busy), so
// a service whose work finishes on a thread of its own (a file being made
// durable) wakes the loop through this rather than through its own wait.
// A wake that comes while the loop is not waiting makes its next wait
// return at once, so none is lost.
class FrameWaker {
public:
    void Wake();

private:
    friend class Engine;
    std::mutex m_Mutex;
    IFrameService* m_Waiting = nullptr;
    bool m_Pending = false;
};

enum class ServiceSlot { AfterUpdate = 0, Web = 1, Tweens = 2 };

enum class ClockMode {
    // Frames of a fixed duration, as fast as possible. While a service is busy
    // the clock runs no faster than real time unless runAheadOfRequests is set.
    Virtual,
    // Paced by the target frame rate, real elapsed time.
    Real,
    // Real elapsed time, no pacing: between frames it waits on the services
    // until a transfer event or the next due timer.
    Unpaced,
};

struct EngineOptions {
    std::string assetsDir = MORAVEL_DEFAULT_ASSETS;
    ClockMode clock = ClockMode::Virtual;
    double frameSeconds = 1.0 / 60.0;
    bool runAheadOfRequests = false;
};

class Engine {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine of this process (the last one constructed and not yet gone).
    static Engine& Get();
    static Engine* TryGet();

    const EngineOptions& Options() const { return m_Options; }
    void SetClock(ClockMode mode, double frameSeconds);
    void SetRunAheadOfRequests(bool v) { m_Options.runAheadOfRequests = v; }

    // Frame loop.
    void Step();
    void RunFrames(uint64_t frames);
    void RunSeconds(double seconds);
    // Steps until the predicate holds or `maxSeconds` of app time pass;
    // returns whether it held.
    bool RunUntil(const std::function<bool()>& predicate, double maxSeconds);
    bool IsPlaying() const { return m_Playing; }
    void SetPlaying(bool playing) { m_Playing = playing; }

    // Time.
    double Time() const { return m_Time; }
    float DeltaTime() const { return static_cast<float>(m_DeltaTime); }
    uint64_t FrameCount() const { return m_Frame; }
    int TargetFrameRate() const { return m_TargetFrameRate; }
    void SetTargetFrameRate(int fps) { m_TargetFrameRate = fps; }
    double RealSeconds() const;
    // Where real time is read (a test stands in a clock it moves by hand).
    void SetRealClock(std::function<std::chrono::steady_clock::time_point()> now);

    // Objects.
    Object* CreateObject(const std::string& name, Object* parent = nullptr);
    // Deep copy of `original`'s hierarchy under `parent` (or at the root of
    // the active scene); references into the copied hierarchy point at the
    // copies. An active copy gets its creation hooks inside this call.
    Object* Instantiate(Object* original, Object* parent = nullptr, bool keepWorldPose = false);
    // Destruction happens at the end of the frame; until then the object
    // stays live and findable.
    void Destroy(Object* object);
    void Destroy(Component* component);
    // Immediate destruction, for tests and scene teardown.
    void DestroyImmediate(Object* object);
    void DontDestroyOnLoad(Object* object);

    // Finds: active means active in the hierarchy; a disabled component on an
    // active object still counts. Surviving objects count as open.
    template <class T>
    T* FindObjectOfType() const {
        T* found = nullptr;
        ForEachComponent(false, [&](Component* c) {
            if (auto* t = dynamic_cast<T*>(c)) {
                found = t;
                return false;
            }
            return true;
        });
        return found;
    }
    template <class T>
    std::vector<T*> FindObjectsOfType(bool includeInactive = false) const {
        std::vector<T*> out;
        ForEachComponent(includeInactive, [&](Component* c) {
            if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
            return true;
        });
        return out;
    }
    // Every component in memory, inactive objects and templates included.
    template <class T>
    std::vector<T*> FindObjectsOfTypeAll() const {
        std::vector<T*> out;
        ForEachComponent(
            true,
            [&](Component* c) {
                if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
                return true;
            },
            true);
        return out;
    }
    Component* FindObjectOfType(const TypeInfo& type) const;
    // An active object by name, or by "a/b" path, among the open scenes.
    Object* FindObject(const std::string& name) const;
    // Any object by name among the open scenes, inactive included.
    Object* FindObjectIncludingInactive(const std::string& name) const;

    // Scenes.
    std::vector<Scene*> OpenScenes() const;
    Scene* ActiveScene() const;
    Scene* PersistentScene() const { return m_Persistent.get(); }
    const std::vector<std::string>& BuildList() const { return m_BuildList; }
    void SetBuildList(std::vector<std::string> names) { m_BuildList = std::move(names); }
    bool LoadBuildList();
    int BuildIndexOf(const std::string& name) const;
    // Synchronous single-mode load: takes effect as soon as the calling code
    // returns to the engine (never while an operation of an object it will
    // destroy is still running). Unknown scenes are logged and change nothing.
    void LoadScene(const std::string& name);
    void LoadScene(int buildIndex);
    // Loads at once, from the engine's own context (runner, tests).
    bool LoadSceneNow(const std::string& name);
    // Asynchronous single-mode load. Progress stops at 0.9 while activation
    // is held back. Unknown or unparsable scenes are logged and give none.
    std::shared_ptr<AsyncOperation> LoadSceneAsync(const std::string& name);
    std::shared_ptr<AsyncOperation> LoadSceneAsync(int buildIndex);
    // A scene from text, for tests; loaded at once in single mode.
    Scene* LoadSceneFromText(const std::string& name, const std::string& json);
    bool HasPendingSceneWork() const;
    Event<Scene*> sceneLoaded;

    // Application state, forwarded to every live component.
    void SetPaused(bool paused);
    void SetFocus(bool focused);
    void Quit();
    bool QuitRequested() const { return m_QuitRequested; }
    Event<> quitting;

    // Services called in their frame slot.
    void AddService(ServiceSlot slot, IFrameService* service);
    void RemoveService(IFrameService* service);
    bool AnyServiceBusy() const;
    // Shared with the threads of services (see FrameWaker); outlives the
    // engine when a thread still holds it.
    const std::shared_ptr<FrameWaker>& Waker() const { return m_Waker; }
    // A service that lives exactly as long as this engine (tweens, renderer
    // visibility): made on first use by its module, destroyed after the
    // engine's scenes so teardown hooks can still reach it.
    void AdoptService(ServiceSlot slot, std::unique_ptr<IFrameService> service) {
        AddService(slot, service.get());
        m_OwnedServices.push_back(std::move(service));
    }
    template <class S>
    S* FindOwnedService() const {
        for (auto& s : m_OwnedServices)
            if (auto* t = dynamic_cast<S*>(s.get())) return t;
        return nullptr;
    }
    // Delivers a visibility change to a component's protected hook.
    static void SendVisibility(Component& c, bool visible) {
        Get().Guard(&c, visible ? "OnBecameVisible" : "OnBecameInvisible",
                    [&c, visible] { visible ? c.OnBecameVisible() : c.OnBecameInvisible(); });
    }

    // Internal entry points for components and objects.
    void OnComponentAttached(Component* c);
    void ActivateHierarchy(Object* root);
    void DeactivateHierarchy(Object* root);
    void EnableComponent(Component* c);
    void DisableComponent(Component* c);
    TaskHandle StartTask(Component* owner, Task task);
    void StopTask(const std::shared_ptr<TaskControl>& control);
    void AddTimer(Component* c, const std::string& op, double delay, double repeat, bool repeating);
    void CancelTimers(Component* c, const std::string* op);
    bool HasTimer(const Component* c, const std::string* op) const;
    size_t RunningTaskCount() const;

    // Calls `fn` guarding against exceptions; logs `what` and the message.
    template <class F>
    void Guard(const Component* c, const char* hook, F&& fn);
    void LogException(const Component* c, const char* hook, const std::exception* e);

private:
    friend class Object;
    friend class SceneFile;
    // Holds back the synchronous loads that hooks ask for while a caller still
    // walks components such a load would destroy; they run once the pass is
    // over (at once when no other pass or hook is under way).
    class HookPass {
    public:
        explicit HookPass(Engine& engine) : m_Engine(engine) { ++m_Engine.m_CallDepth; }
        ~HookPass() {
            if (--m_Engine.m_CallDepth == 0) m_Engine.AfterCallback();
        }
        HookPass(const HookPass&) = delete;
        HookPass& operator=(const HookPass&) = delete;

    private:
        Engine& m_Engine;
    };
    void ForEachComponent(bool includeInactive, const std::function<bool(Component*)>& fn,
                          bool includeTemplates = false) const;
    void RunPendingSceneWork();
    void RunStarts();
    void RunUpdates();
    void RunTimers();
    void RunTasks();
    void RunEndOfFrame();
    void RunDestroys();
    void ResumeTask(TaskControl& t);
    void AfterResume(TaskControl& t);
    void AfterCallback();
    bool PerformLoad(const std::string& name, const std::string* text = nullptr);
    void CloseOpenScenes();
    void DestroyNow(Object* object);
    void TearDown(const std::vector<Object*>& objects);
    void DestroyComponentNow(Component* c);
    void CallAwakeAndEnable(Component* c);
    void Pace();
    std::chrono::steady_clock::time_point RealNow() const;
    // Waits at most `seconds` on the busy service that stands for all of
    // them (see FrameWaker); false when none is busy.
    bool WaitOnServices(double seconds);
    Scene* NewScene(const std::string& name, int buildIndex);

    EngineOptions m_Options;
    bool m_Playing = false;
    double m_Time = 0;
    double m_DeltaTime = 0;
    uint64_t m_Frame = 0;
    int m_TargetFrameRate = 60;
    std::chrono::steady_clock::time_point m_RealStart;
    std::chrono::steady_clock::time_point m_LastFrameReal;
    double m_RealTimeAnchor = 0;  // app time when the clock last synced with real time
    std::function<std::chrono::steady_clock::time_point()> m_RealClock;

    std::vector<std::unique_ptr<Scene>> m_Scenes;
    std::unique_ptr<Scene> m_Persistent;
    std::vector<std::string> m_BuildList;

    std::vector<Ref<Component>> m_StartQueue;
    std::vector<Component*> m_UpdateList;
    bool m_UpdateListDirty = false;

    struct Timer {
        Ref<Component> component;
        std::string op;
        double due;
        double interval;
        bool repeating;
        uint64_t seq;
        bool cancelled = false;
    };
    std::vector<Timer> m_Timers;
    uint64_t m_TimerSeq = 0;

    std::vector<std::shared_ptr<TaskControl>> m_Tasks;
    uint64_t m_TaskSeq = 0;
    size_t m_TasksFinished = 0;  // since the task list was last compacted

    std::vector<Ref<Object>> m_DestroyQueue;
    std::vector<Ref<Component>> m_ComponentDestroyQueue;

    struct PendingLoad {
        std::string name;
        std::shared_ptr<AsyncOperation> op;  // none for a synchronous load
        std::string text;
        bool parsed = false;
        uint64_t requestedFrame = 0;
    };
    std::vector<PendingLoad> m_PendingLoads;
    int m_CallDepth = 0;

    std::vector<std::pair<ServiceSlot, IFrameService*>> m_Services;
    std::shared_ptr<FrameWaker> m_Waker = std::make_shared<FrameWaker>();
    std::vector<std::unique_ptr<IFrameService>> m_OwnedServices;
    bool m_QuitRequested = false;
    Engine* m_Previous = nullptr;
};

template <class F>
void Engine::Guard(const Component* c, const char* hook, F&& fn) {
    ++m_CallDepth;
    try {
        fn();
    } catch (const std::exception& e) {
        LogException(c, hook, &e);
    } catch (...) {
        LogException(c, hook, nullptr);
    }
    --m_CallDepth;
    if (m_CallDepth == 0) AfterCallback();
}

}  // namespace engine
