/*
 * Runs tweens on scene objects and calls back into their components by operation name. The static
 * Tween methods go through Start or straight to one TweenService held by the engine, which keeps
 * the tweens in a list and walks it each frame. For each live tween, Run spends the time passed on
 * delays and legs, Begin captures the start values once, and Apply writes the eased result or
 * sends it out. Callbacks may start or stop tweens during that walk, so new ones wait in a second
 * list and stopped ones are only flagged until the walk is over.
 */
#include "engine/tween/Tween.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/EventHook.h"
#include "engine/core/Log.h"

namespace engine {

namespace {

enum class Kind { Value, Scale, Rotate };

// What only starts, callbacks and look-ups need, kept out of the way of the
// per-frame walk.
struct TweenCold {
    // Unique within the service. Real ids start at 1, as Start returns 0 when there is no object.
    TweenId id = 0;
    TweenOptions options;
    // The local rotation when the tween began, to which each frame's turn is applied.
    Quaternion startRotation;
    bool warnedNoReceiver = false;
};

// One tween's running state. The unique_ptr makes it movable but not copyable, so it moves between
// lists without copying its options.
struct TweenState {
    Ref<Object> target;
    // A Ref, so a destroyed object shows up as none instead of a dangling pointer.
    double lastTime = 0;
    // Seconds into the current leg, without the delay; reset to 0 at each repeat.
    float elapsed = 0;
    float duration = 0;
    // Counts down to 0 before a leg may run, and is refilled from delay at every repeat.
    float delayLeft = 0;
    float delay = 0;
    Vector3 fromV, toV;  // scale: local scales; rotation: euler amount in toV; value: x
    Kind kind = Kind::Value;
    EaseType ease = EaseType::Linear;
    LoopType loop = LoopType::None;
    // Set once the first delay is over and the start values are captured. Repeats do not capture
    // them again.
    bool begun = false;
    bool reverse = false;
    bool paused = false;
    bool finished = false;  // done or stopped: calls nothing more
    std::unique_ptr<TweenCold> cold;
};

// Calls `op` on every component of the object that has it.
void SendToComponents(TweenState& t, Object& o, const std::string& op, const Arg& arg) {
    bool delivered = false;
    // Collected before any call, because a callback may add or remove components and upset a loop
    // over the object's own list.
    std::vector<Ref<Component>> receivers;
    for (auto& c : o.Components())
        if (!c->IsDead() && c->Type().FindOp(op)) receivers.emplace_back(c.get());
    for (auto& r : receivers) {
        if (t.finished) return;  // a callback stopped this tween
        // The call stands left of the || so that it is made even after an earlier component has
        // accepted the operation.
        if (Component* c = r.Get()) delivered = CallOperation(*c, op, arg) || delivered;
        // A callback destroyed the object at once: `o` is freed, and the
        // callers stop at a finished tween.
        if (!t.target) {
            t.finished = true;
            return;
        }
    }
    // Warns once per tween, as an onUpdate without a receiver would otherwise log every frame.
    if (!delivered && !t.cold->warnedNoReceiver) {
        t.cold->warnedNoReceiver = true;
        Log::Warning("Tween: no component of " + o.Name() + " has the operation \"" + op + "\"");
    }
}

// Owns every tween and advances them. Stopping just sets finished; entries leave the list in
// AdvanceAll, so a callback can stop tweens while the list is being walked.
class TweenService final : public IFrameService {
public:
    void OnFrame() override { AdvanceAll(); }

    TweenId Add(TweenState t) {
        t.cold->id = ++m_NextId;
        // Time counts from this moment, not from the next frame.
        t.lastTime = Engine::Get().Time();
        t.delay = std::max(0.0f, t.cold->options.delay);
        t.delayLeft = t.delay;
        t.ease = t.cold->options.ease;
        t.loop = t.cold->options.loop;
        // Tweens made by callbacks wait outside the list being walked.
        (m_Walking ? m_Joining : m_Tweens).push_back(std::move(t));
        return m_NextId;
    }

    // Calls f on the object's unfinished tweens, including those made during the current walk. f
    // may change flags but must not add tweens, since that could reallocate the list under the
    // loop.
    template <class F>
    void ForTarget(Object* target, F&& f) {
        for (auto* list : {&m_Tweens, &m_Joining})
            for (auto& t : *list)
                if (!t.finished && t.target.Get() == target) f(t);
    }

    size_t Count(Object* target) const {
        size_t n = 0;
        for (auto* list : {&m_Tweens, &m_Joining})
            for (auto& t : *list) n += !t.finished && (!target || t.target.Get() == target);
        return n;
    }

    bool IsRunning(TweenId id) const {
        for (auto* list : {&m_Tweens, &m_Joining})
            for (auto& t : *list)
                if (t.cold->id == id && !t.finished) return true;
        return false;
    }

    void StopAll() {
        for (auto* list : {&m_Tweens, &m_Joining})
            for (auto& t : *list) t.finished = true;
    }

    // Gives each tween the time since its own last advance, then drops finished tweens and takes
    // in those that callbacks made.
    void AdvanceAll() {
        const double now = Engine::Get().Time();
        // Callbacks may add tweens: they join after the walk and count from
        // the time they were made.
        bool anyFinished = false;
        m_Walking = true;
        for (TweenState& t : m_Tweens) {
            if (t.finished) {
                anyFinished = true;
                continue;
            }
            Object* o = t.target.Get();
            if (!o) {
                t.finished = anyFinished = true;
                continue;
            }
            // Subtracted as doubles and only then narrowed, so short frames keep their precision
            // however large the app time grows.
            float budget = static_cast<float>(now - t.lastTime);
            // Moved on before the frozen check below, so time spent paused or inactive is dropped
            // and not caught up later.
            t.lastTime = now;
            // Frozen while paused or while its object is inactive.
            if (t.paused || budget <= 0 || !o->ActiveInHierarchy()) continue;
            Run(t, *o, budget);
            anyFinished = anyFinished || t.finished;
        }
        m_Walking = false;
        if (anyFinished) std::erase_if(m_Tweens, [](const TweenState& t) { return t.finished; });
        // Joins after the erase, once nothing iterates m_Tweens and it may reallocate.
        for (auto& t : m_Joining) m_Tweens.push_back(std::move(t));
        m_Joining.clear();
    }

private:
    // Length of a leg in the units that speed is given in. For rotations it is the length of the
    // Euler vector: (30, 40, 0) counts as 50 degrees.
    static float Distance(const TweenState& t) {
        switch (t.kind) {
            case Kind::Value:
                return std::abs(t.toV.x - t.fromV.x);
            case Kind::Scale:
                return Vector3::Distance(t.fromV, t.toV);
            case Kind::Rotate:
                return t.toV.Magnitude();
        }
        return 0;
    }

    // Runs after the first delay, so the tween starts from the scale or rotation the object has
    // then, not from the one it had when the tween was made.
    static void Begin(TweenState& t, Object& o) {
        t.begun = true;
        if (t.kind == Kind::Scale) {
            t.fromV = o.localScale;
            if (!t.cold->options.isLocal && o.Parent()) {
                // A world-space target in the parent's space.
                Vector3 p = o.Parent()->LossyScale();
                // A world target of 3 under a parent scaled by 2 becomes a local 1.5. An axis
                // where the parent's scale is 0 keeps its target undivided.
                auto div = [](float a, float b) { return b != 0 ? a / b : a; };
                t.toV = {div(t.toV.x, p.x), div(t.toV.y, p.y), div(t.toV.z, p.z)};
            }
        } else if (t.kind == Kind::Rotate) {
            t.cold->startRotation = o.localRotation;
        }
        // Speed wins over time when above 0: from 0 to 10 at speed 5 takes 2 seconds.
        t.duration = t.cold->options.speed > 0 ? Distance(t) / t.cold->options.speed
                                               : std::max(0.0f, t.cold->options.time);
    }

    static void Apply(TweenState& t, Object& o, float p) {
        const float e = Evaluate(t.ease, p);
        switch (t.kind) {
            case Kind::Value: {
                float v = t.fromV.x + (t.toV.x - t.fromV.x) * e;
                if (!t.cold->options.onUpdate.empty())
                    SendToComponents(t, o, t.cold->options.onUpdate, Arg{v});
                break;
            }
            case Kind::Scale:
                // Unclamped, so back and elastic curves can overshoot the target.
                o.localScale = Vector3::LerpUnclamped(t.fromV, t.toV, e);
                break;
            case Kind::Rotate:
                // Scales the Euler amount and applies it to the start rotation, so errors do not
                // build up over frames and a 360 degree turn passes through 180 instead of
                // standing still.
                o.localRotation = t.cold->startRotation * Quaternion::Euler(t.toV * e);
                break;
        }
    }

    // Spends budget seconds, which AdvanceAll ensures is above 0. With a 1 second ping-pong leg at
    // 0.9, no delay and a budget of 0.3, 0.1 ends the leg, onComplete is called, and the remaining
    // 0.2 puts the way back at progress 0.8.
    static void Run(TweenState& t, Object& o, float budget) {
        // Most frames move a running leg without ending it.
        if (t.begun && t.delayLeft <= 0 && t.elapsed + budget < t.duration) {
            t.elapsed += budget;
            // The test above implies a duration greater than 0, so the division is sound.
            const float p = t.elapsed / t.duration;
            Apply(t, o, t.reverse ? 1 - p : p);
            return;
        }
        // Leftover time of a finished leg carries into the delay and the next
        // leg, so a timeline does not depend on the frame rate.
        for (int guard = 0; guard < 64 && !t.finished; ++guard) {
            if (t.delayLeft > 0) {
                float take = std::min(budget, t.delayLeft);
                t.delayLeft -= take;
                budget -= take;
                if (t.delayLeft > 0) return;
            }
            if (!t.begun) Begin(t, o);
            float take = std::min(budget, t.duration - t.elapsed);
            t.elapsed += take;
            budget -= take;
            // A leg without duration counts as complete at once, which also avoids dividing by 0.
            float p = t.duration > 0 ? std::min(1.0f, t.elapsed / t.duration) : 1.0f;
            Apply(t, o, t.reverse ? 1 - p : p);
            // onUpdate may have stopped the tween, and then onComplete must not be called.
            if (t.finished || p < 1) return;
            if (!t.cold->options.onComplete.empty())
                SendToComponents(t, o, t.cold->options.onComplete, Arg{});
            if (t.finished) return;
            if (t.loop == LoopType::None) {
                t.finished = true;
                return;
            }
            t.elapsed = 0;
            t.delayLeft = t.delay;
            if (t.loop == LoopType::PingPong) {
                t.reverse = !t.reverse;  // holds at this end through the delay
            } else {
                Apply(t, o, 0);  // back to the start values, then the delay
                if (t.finished) return;
            }
            // A tween with neither duration nor delay ends one leg per frame.
            if (t.duration <= 0 && t.delayLeft <= 0) return;
            // The time is used up exactly at the end of a leg, so the next leg starts with the
            // next frame.
            if (budget <= 0 && t.delayLeft <= 0) return;
        }
    }

    std::vector<TweenState> m_Tweens;
    std::vector<TweenState> m_Joining;
    bool m_Walking = false;
    TweenId m_NextId = 0;
};

// Finds the engine's tween service, or creates it on first use and hands ownership to the engine.
// The reference is taken before the move, which leaves s empty but the service at the same
// address.
TweenService& Service() {
    Engine& e = Engine::Get();
    if (auto* s = e.FindOwnedService<TweenService>()) return *s;
    auto s = std::make_unique<TweenService>();
    auto& ref = *s;
    e.AdoptService(ServiceSlot::Tweens, std::move(s));
    return ref;
}

// Common entry of the three tween kinds. Scale and rotation pass 0 for from and to and put their
// goal in vector; Begin later reads their start values from the object.
TweenId Start(Kind kind, Object* target, const TweenOptions& options, float from, float to,
              const Vector3& vector) {
    if (!target) {
        Log::Error("Tween: the object to tween is none");
        return 0;
    }
    TweenState t;
    t.kind = kind;
    t.target = target;
    t.cold = std::make_unique<TweenCold>();
    t.cold->options = options;
    t.fromV = {from, 0, 0};
    t.toV = kind == Kind::Value ? Vector3{to, 0, 0} : vector;
    return Service().Add(std::move(t));
}

}  // namespace

TweenId Tween::ValueTo(Object* target, float from, float to, const TweenOptions& options) {
    return Start(Kind::Value, target, options, from, to, {});
}
TweenId Tween::ScaleTo(Object* target, const Vector3& scale, const TweenOptions& options) {
    return Start(Kind::Scale, target, options, 0, 0, scale);
}
TweenId Tween::RotateAdd(Object* target, const Vector3& eulerDegrees, const TweenOptions& options) {
    return Start(Kind::Rotate, target, options, 0, 0, eulerDegrees);
}

void Tween::Pause(Object* target) {
    Service().ForTarget(target, [](TweenState& t) { t.paused = true; });
}
void Tween::Resume(Object* target) {
    const double now = Engine::Get().Time();
    Service().ForTarget(target, [now](TweenState& t) {
        // Only for tweens that were paused: resetting the clock of a running one would lose the
        // time since its last advance.
        if (t.paused) t.lastTime = now;
        t.paused = false;
    });
}
void Tween::Stop(Object* target) {
    Service().ForTarget(target, [](TweenState& t) { t.finished = true; });
}
void Tween::StopAll() {
    Service().StopAll();
}
size_t Tween::Count(Object* target) {
    // The service takes a null target to mean all objects, so none is answered here with 0.
    return target ? Service().Count(target) : 0;
}
size_t Tween::Count() {
    return Service().Count(nullptr);
}
bool Tween::IsRunning(TweenId id) {
    return Service().IsRunning(id);
}
void Tween::Advance() {
    Service().AdvanceAll();
}

}  // namespace engine
