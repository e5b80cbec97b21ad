#pragma once
// Cooperative tasks as C++20 coroutines. Starting a task runs its first
// step inside the starting call, up to its first wait; later steps run once
// per frame in the engine's task slot, in the order the tasks were started.
// A task belongs to a component and stops with it (destroyed, deactivated,
// or stopped by the owner). A wait lives in the task's own frame, so a
// destroyed task leaves nothing registered behind.
//
// g++ 12 miscompiles co_await inside a full-expression that also holds a
// braced initialiser, a capturing lambda temporary or a ?: of class type.
// Build such values in their own statement:
//     auto ready = engine::WaitUntil([this] { return m_Done; });
//     co_await ready;
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "engine/core/ObjectDB.h"

namespace engine {

class Component;
class AsyncOperation;

enum class WaitKind : uint8_t { None, NextFrame, EndOfFrame, Seconds, Until, Task };

struct TaskControl;

struct TaskPromise;
using TaskCoroutine = std::coroutine_handle<TaskPromise>;

struct TaskWait {
    WaitKind kind = WaitKind::None;
    uint64_t frame = 0;
    double until = 0;
    std::function<bool()> predicate;
    std::shared_ptr<TaskControl> task;
};

struct TaskPromise {
    TaskWait wait;
    std::exception_ptr error;
    TaskControl* control = nullptr;

    class Task get_return_object();
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

// The return type of a task routine: `engine::Task Routine() { co_await ...; }`
// Hand it to Component::StartCoroutine; a task never started is destroyed
// with this object and runs nothing.
class [[nodiscard]] Task {
public:
    using promise_type = TaskPromise;
    Task() = default;
    explicit Task(TaskCoroutine h) : m_Handle(h) {}
    Task(Task&& o) noexcept : m_Handle(o.m_Handle) { o.m_Handle = {}; }
    Task& operator=(Task&& o) noexcept;
    ~Task();
    TaskCoroutine Release() {
        auto h = m_Handle;
        m_Handle = {};
        return h;
    }

private:
    TaskCoroutine m_Handle;
};

inline Task TaskPromise::get_return_object() {
    return Task(TaskCoroutine::from_promise(*this));
}

// Shared between the scheduler and TaskHandles; outlives the coroutine.
struct TaskControl {
    TaskCoroutine handle;
    // Weak: a step may destroy its own owner (the task is then stopped after
    // that step), and the step's failure is still logged.
    Ref<Component> owner;
    uint64_t id = 0;
    bool finished = false;
    bool running = false;
    bool stopRequested = false;
};

// A handle to a started task (none when the task ended in its first step).
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<TaskControl> c) : m_Control(std::move(c)) {}
    bool IsRunning() const { return m_Control && !m_Control->finished; }
    explicit operator bool() const { return m_Control != nullptr; }
    const std::shared_ptr<TaskControl>& Control() const { return m_Control; }

    bool await_ready() const noexcept { return !m_Control || m_Control->finished; }
    void await_suspend(TaskCoroutine h) const noexcept {
        h.promise().wait.kind = WaitKind::Task;
        h.promise().wait.task = m_Control;
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<TaskControl> m_Control;
};

// The running engine's frame number and time, kept where a suspending task
// can read them without a call (waits are set on every suspension).
namespace detail {
inline uint64_t g_TaskFrame = 0;
inline double g_TaskTime = 0;
// Tasks that asked for the end of the frame since the last end-of-frame pass
// (the pass scans only when some did).
inline size_t g_EndOfFrameWaits = 0;
}  // namespace detail
inline uint64_t CurrentFrameForTasks() {
    return detail::g_TaskFrame;
}
inline double CurrentTimeForTasks() {
    return detail::g_TaskTime;
}

struct NextFrameAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(TaskCoroutine h) const noexcept {
        h.promise().wait.kind = WaitKind::NextFrame;
        h.promise().wait.frame = CurrentFrameForTasks();
    }
    void await_resume() const noexcept {}
};

struct EndOfFrameAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(TaskCoroutine h) const noexcept {
        h.promise().wait.kind = WaitKind::EndOfFrame;
        ++detail::g_EndOfFrameWaits;
    }
    void await_resume() const noexcept {}
};

struct SecondsAwaiter {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(TaskCoroutine h) const noexcept {
        h.promise().wait.kind = WaitKind::Seconds;
        h.promise().wait.until = CurrentTimeForTasks() + seconds;
    }
    void await_resume() const noexcept {}
};

struct UntilAwaiter {
    std::function<bool()> predicate;
    bool await_ready() const { return predicate(); }
    void await_suspend(TaskCoroutine h) const {
        h.promise().wait.kind = WaitKind::Until;
        h.promise().wait.predicate = predicate;
    }
    void await_resume() const noexcept {}
};

inline NextFrameAwaiter WaitForNextFrame() {
    return {};
}
inline EndOfFrameAwaiter WaitForEndOfFrame() {
    return {};
}
inline SecondsAwaiter WaitForSeconds(double seconds) {
    return SecondsAwaiter{seconds};
}
// Resumes in the first task slot in which the predicate holds.
inline UntilAwaiter WaitUntil(std::function<bool()> predicate) {
    return UntilAwaiter{std::move(predicate)};
}
inline UntilAwaiter WaitWhile(std::function<bool()> predicate) {
    return UntilAwaiter{[p = std::move(predicate)] { return !p(); }};
}

}  // namespace engine
