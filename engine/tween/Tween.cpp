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

struct TweenState {
    TweenId id = 0;
    Kind kind = Kind::Value;
    Ref<Object> target;
    TweenOptions options;
    float from = 0, to = 0;  // value tweens
    Vector3 fromV, toV;      // scale: local scales; rotation: euler amount in toV
    Quaternion startRotation;
    float duration = 0;
    float elapsed = 0;
    float delayLeft = 0;
    double lastTime = 0;
    bool begun = false;
    bool reverse = false;
    bool paused = false;
    bool finished = false;  // done or stopped: calls nothing more
    bool warnedNoReceiver = false;
};

// Calls `op` on every component of the object that has it.
void SendToComponents(TweenState& t, Object& o, const std::string& op, const Arg& arg) {
    bool delivered = false;
    std::vector<Ref<Component>> receivers;
    for (auto& c : o.Components())
        if (!c->IsDead() && c->Type().FindOp(op)) receivers.emplace_back(c.get());
    for (auto& r : receivers) {
        if (t.finished) return;  // a callback stopped this tween
        if (Component* c = r.Get()) delivered = CallOperation(*c, op, arg) || delivered;
    }
    if (!delivered && !t.warnedNoReceiver) {
        t.warnedNoReceiver = true;
        Log::Warning("Tween: no component of " + o.Name() + " has the operation \"" + op + "\"");
    }
}

class TweenService final : public IFrameService {
public:
    void OnFrame() override { AdvanceAll(); }

    TweenId Add(std::unique_ptr<TweenState> t) {
        t->id = ++m_NextId;
        t->lastTime = Engine::Get().Time();
        t->delayLeft = std::max(0.0f, t->options.delay);
        TweenId id = t->id;
        m_Tweens.push_back(std::move(t));
        return id;
    }

    template <class F>
    void ForTarget(Object* target, F&& f) {
        for (auto& t : m_Tweens)
            if (!t->finished && t->target.Get() == target) f(*t);
    }

    size_t Count(Object* target) const {
        return static_cast<size_t>(std::count_if(m_Tweens.begin(), m_Tweens.end(), [&](auto& t) {
            return !t->finished && (!target || t->target.Get() == target);
        }));
    }

    bool IsRunning(TweenId id) const {
        return std::any_of(m_Tweens.begin(), m_Tweens.end(),
                           [&](auto& t) { return t->id == id && !t->finished; });
    }

    void StopAll() {
        for (auto& t : m_Tweens) t->finished = true;
    }

    void AdvanceAll() {
        const double now = Engine::Get().Time();
        // Callbacks may add tweens: they join the list and count from now.
        for (size_t i = 0; i < m_Tweens.size(); ++i) {
            TweenState* t = m_Tweens[i].get();
            if (t->finished) continue;
            Object* o = t->target.Get();
            if (!o) {
                t->finished = true;
                continue;
            }
            float budget = static_cast<float>(now - t->lastTime);
            t->lastTime = now;
            // Frozen while paused or while its object is inactive.
            if (t->paused || !o->ActiveInHierarchy() || budget <= 0) continue;
            Run(*t, *o, budget);
        }
        std::erase_if(m_Tweens, [](auto& t) { return t->finished; });
    }

private:
    static float Distance(const TweenState& t) {
        switch (t.kind) {
            case Kind::Value:
                return std::abs(t.to - t.from);
            case Kind::Scale:
                return Vector3::Distance(t.fromV, t.toV);
            case Kind::Rotate:
                return t.toV.Magnitude();
        }
        return 0;
    }

    static void Begin(TweenState& t, Object& o) {
        t.begun = true;
        if (t.kind == Kind::Scale) {
            t.fromV = o.localScale;
            if (!t.options.isLocal && o.Parent()) {
                // A world-space target in the parent's space.
                Vector3 p = o.Parent()->LossyScale();
                auto div = [](float a, float b) { return b != 0 ? a / b : a; };
                t.toV = {div(t.toV.x, p.x), div(t.toV.y, p.y), div(t.toV.z, p.z)};
            }
        } else if (t.kind == Kind::Rotate) {
            t.startRotation = o.localRotation;
        }
        t.duration =
            t.options.speed > 0 ? Distance(t) / t.options.speed : std::max(0.0f, t.options.time);
    }

    static void Apply(TweenState& t, Object& o, float p) {
        const float e = Evaluate(t.options.ease, p);
        switch (t.kind) {
            case Kind::Value: {
                float v = t.from + (t.to - t.from) * e;
                if (!t.options.onUpdate.empty()) SendToComponents(t, o, t.options.onUpdate, Arg{v});
                break;
            }
            case Kind::Scale:
                o.localScale = Vector3::LerpUnclamped(t.fromV, t.toV, e);
                break;
            case Kind::Rotate:
                o.localRotation = t.startRotation * Quaternion::Euler(t.toV * e);
                break;
        }
    }

    static void Run(TweenState& t, Object& o, float budget) {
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
            float p = t.duration > 0 ? std::min(1.0f, t.elapsed / t.duration) : 1.0f;
            Apply(t, o, t.reverse ? 1 - p : p);
            if (t.finished || p < 1) return;
            if (!t.options.onComplete.empty()) SendToComponents(t, o, t.options.onComplete, Arg{});
            if (t.finished) return;
            if (t.options.loop == LoopType::None) {
                t.finished = true;
                return;
            }
            t.elapsed = 0;
            t.delayLeft = std::max(0.0f, t.options.delay);
            if (t.options.loop == LoopType::PingPong) {
                t.reverse = !t.reverse;  // holds at this end through the delay
            } else {
                Apply(t, o, 0);  // back to the start values, then the delay
                if (t.finished) return;
            }
            // A tween with neither duration nor delay ends one leg per frame.
            if (t.duration <= 0 && t.delayLeft <= 0) return;
            if (budget <= 0 && t.delayLeft <= 0) return;
        }
    }

    std::vector<std::unique_ptr<TweenState>> m_Tweens;
    TweenId m_NextId = 0;
};

TweenService& Service() {
    Engine& e = Engine::Get();
    if (auto* s = e.FindOwnedService<TweenService>()) return *s;
    auto s = std::make_unique<TweenService>();
    auto& ref = *s;
    e.AdoptService(ServiceSlot::Tweens, std::move(s));
    return ref;
}

TweenId Start(Kind kind, Object* target, const TweenOptions& options, float from, float to,
              const Vector3& vector) {
    if (!target) {
        Log::Error("Tween: the object to tween is none");
        return 0;
    }
    auto t = std::make_unique<TweenState>();
    t->kind = kind;
    t->target = target;
    t->options = options;
    t->from = from;
    t->to = to;
    t->toV = vector;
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
