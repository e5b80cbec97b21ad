/*
 * Runs a state machine over timed clips that carry named events. FromJson builds a controller from
 * text and rejects broken references, so the stepping code can look names up without checking them
 * again. Advance is the heart: it takes transitions first, then moves the state time by the step
 * and calls the events passed on the way. Those events run outside code that may swap the
 * controller, switch the object off or destroy it, so the state is looked at again after such
 * calls. Parameters set between steps take effect at the start of the next one.
 */
#include "engine/animation/Animator.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/json/JsonRecord.h"
#include "engine/resources/Resources.h"

namespace engine {

// The strings here and in the functions below are the keys used in controller files, so renaming
// one stops existing files from being read.
void AnimationEvent::Describe(RecordFields<AnimationEvent>& r) {
    r.Field("time", &AnimationEvent::time);
    r.Field("function", &AnimationEvent::function);
    r.Field("stringParameter", &AnimationEvent::stringParameter);
}
void AnimationClip::Describe(RecordFields<AnimationClip>& r) {
    r.Field("name", &AnimationClip::name);
    r.Field("length", &AnimationClip::length);
    r.Field("loop", &AnimationClip::loop);
    r.Field("events", &AnimationClip::events);
}
// The type is taken as free text here; FromJson later limits it to "bool" or "trigger".
void AnimatorParameter::Describe(RecordFields<AnimatorParameter>& r) {
    r.Field("name", &AnimatorParameter::name);
    r.Field("type", &AnimatorParameter::type);
    r.Field("defaultBool", &AnimatorParameter::defaultBool);
}
void AnimatorState::Describe(RecordFields<AnimatorState>& r) {
    r.Field("name", &AnimatorState::name);
    r.Field("clip", &AnimatorState::clip);
}
void AnimatorCondition::Describe(RecordFields<AnimatorCondition>& r) {
    r.Field("parameter", &AnimatorCondition::parameter);
    r.Field("value", &AnimatorCondition::value);
}
void AnimatorTransition::Describe(RecordFields<AnimatorTransition>& r) {
    r.Field("from", &AnimatorTransition::from);
    r.Field("to", &AnimatorTransition::to);
    r.Field("conditions", &AnimatorTransition::conditions);
    r.Field("exitTime", &AnimatorTransition::exitTime);
    r.Field("canTransitionToSelf", &AnimatorTransition::canTransitionToSelf);
}

namespace {

constexpr int kMaxWrapsPerAdvance = 100;

// Controller files hold plain data: no object references to resolve.
class NoObjectsContext : public SceneReadContext {
public:
    Object* ResolveObject(const std::string&) override { return nullptr; }
    std::string Where() const override { return "animation controller"; }
};

// A missing key leaves `out` as it was, so the member's default stands. A bad value is rethrown
// with the key in front, giving an error that starts like "states: ".
template <class F>
void ReadMember(const json& j, const char* key, F& out, SceneReadContext& ctx) {
    auto it = j.find(key);
    if (it == j.end()) return;
    try {
        FieldCodec<F>::Read(out, *it, ctx);
    } catch (const SceneDataError& e) {
        throw SceneDataError(std::string(key) + ": " + e.what());
    }
}

}  // namespace

// The first match wins, so a second state with the same name can't be reached by name. Gives -1
// for an unknown name.
int AnimatorController::StateIndex(const std::string& name) const {
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i].name == name) return static_cast<int>(i);
    return -1;
}

// The pointer leads into `parameters` and is valid only while that vector stays unchanged.
const AnimatorParameter* AnimatorController::FindParameter(const std::string& name) const {
    for (auto& p : parameters)
        if (p.name == name) return &p;
    return nullptr;
}

// Nothing half-built gets out: each failure sets `error` and returns null, and exceptions from
// parsing or reading are turned into the same result.
std::shared_ptr<AnimatorController> AnimatorController::FromJson(const std::string& text,
                                                                 std::string& error) {
    auto c = std::make_shared<AnimatorController>();
    try {
        // Bounded: a value nested some ten thousand levels deep overflows the
        // stack while the member after it is added.
        json j = json_detail::ParseBounded(text);
        if (!j.is_object()) throw SceneDataError("expected an object");
        NoObjectsContext ctx;
        ReadMember(j, "parameters", c->parameters, ctx);
        ReadMember(j, "states", c->states, ctx);
        ReadMember(j, "transitions", c->transitions, ctx);
        ReadMember(j, "defaultState", c->defaultState, ctx);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    // TryTransitions treats whatever isn't "trigger" as a bool, so a misspelt type has to be
    // stopped here.
    for (auto& p : c->parameters) {
        if (p.type != "bool" && p.type != "trigger") {
            error = "parameter \"" + p.name + "\" has type \"" + p.type + "\" (bool or trigger)";
            return nullptr;
        }
    }
    if (c->states.empty()) {
        error = "no states";
        return nullptr;
    }
    // Without a default the first state in the file is used, which makes the order of the states
    // matter.
    if (c->defaultState.empty()) c->defaultState = c->states.front().name;
    if (c->StateIndex(c->defaultState) < 0) {
        error = "unknown default state \"" + c->defaultState + "\"";
        return nullptr;
    }
    // "*" is accepted as a source but not as a target, since a transition must lead to one
    // definite state.
    for (auto& t : c->transitions) {
        if (t.from != "*" && c->StateIndex(t.from) < 0) {
            error = "transition from unknown state \"" + t.from + "\"";
            return nullptr;
        }
        if (c->StateIndex(t.to) < 0) {
            error = "transition to unknown state \"" + t.to + "\"";
            return nullptr;
        }
        // TryTransitions dereferences the parameter it finds for a condition, so an unknown name
        // must not get past this point.
        for (auto& cond : t.conditions) {
            if (!c->FindParameter(cond.parameter)) {
                error = "transition to \"" + t.to + "\" tests unknown parameter \"" +
                        cond.parameter + "\"";
                return nullptr;
            }
        }
    }
    return c;
}

// The text is parsed anew on each call, so two loads of one name give separate controllers.
std::shared_ptr<AnimatorController> AnimatorController::Load(const std::string& name) {
    std::optional<std::string> text = Resources::LoadText("animations/" + name);
    if (!text) {
        Log::Error("Animation controller \"" + name + "\" not found");
        return nullptr;
    }
    std::string error;
    auto c = FromJson(*text, error);
    if (!c) Log::Error("Animation controller \"" + name + "\" is broken: " + error);
    return c;
}

// The rebind drops the values and state index that belonged to the previous controller.
void Animator::SetController(std::shared_ptr<AnimatorController> c) {
    controller = std::move(c);
    Rebind();
}

// A name that is undeclared, or declared as a trigger, changes nothing and logs a warning.
void Animator::SetBool(const std::string& name, bool value) {
    if (controller && controller->FindParameter(name) &&
        controller->FindParameter(name)->type == "bool")
        m_Bools[name] = value;
    else
        Log::Warning("Animator on " + (GetObject() ? GetObject()->Name() : std::string("?")) +
                     ": no bool parameter \"" + name + "\"");
}

bool Animator::GetBool(const std::string& name) const {
    auto it = m_Bools.find(name);
    return it != m_Bools.end() && it->second;
}

void Animator::SetTrigger(const std::string& name) {
    if (controller && controller->FindParameter(name) &&
        controller->FindParameter(name)->type == "trigger")
        m_Triggers[name] = true;
    else
        Log::Warning("Animator on " + (GetObject() ? GetObject()->Name() : std::string("?")) +
                     ": no trigger \"" + name + "\"");
}

void Animator::ResetTrigger(const std::string& name) {
    m_Triggers.erase(name);
}

bool Animator::IsTriggerSet(const std::string& name) const {
    auto it = m_Triggers.find(name);
    return it != m_Triggers.end() && it->second;
}

// The range check matters because `controller` is a public field and can be replaced without a
// rebind, leaving m_State from another list.
const std::string& Animator::CurrentStateName() const {
    static const std::string none;
    if (!controller || m_State < 0 || m_State >= static_cast<int>(controller->states.size()))
        return none;
    return controller->states[m_State].name;
}

// Without a controller m_State stays -1, which Advance takes as nothing to do. Triggers start
// unset.
void Animator::Rebind() {
    m_Bools.clear();
    m_Triggers.clear();
    m_State = -1;
    m_Time = 0;
    m_Entered = false;
    if (!controller) return;
    for (auto& p : controller->parameters)
        if (p.type == "bool") m_Bools[p.name] = p.defaultBool;
    Enter(controller->StateIndex(controller->defaultState));
}

// Values and triggers set before the object was enabled are lost here.
void Animator::OnEnable() {
    Rebind();
}

void Animator::Update() {
    Advance(Engine::Get().DeltaTime());
}

// Calls no events itself; m_Entered tells Advance that those at time 0 are still owed.
void Animator::Enter(int state) {
    m_State = state;
    m_Time = 0;
    m_Entered = true;
}

// Takes the first transition in list order that passes, so earlier entries have priority. One
// without conditions passes as soon as its source and exit time allow.
bool Animator::TryTransitions() {
    const auto& states = controller->states;
    float length = states[m_State].clip.length;
    for (auto& t : controller->transitions) {
        int to = controller->StateIndex(t.to);
        if (t.from == "*") {
            if (to == m_State && !t.canTransitionToSelf) continue;
        } else if (controller->StateIndex(t.from) != m_State) {
            continue;
        }
        // A zero-length clip is at its end the moment it is entered; m_Entered holds the exit back
        // until its events at time 0 have been called.
        if (t.exitTime && (m_Entered || m_Time < length)) continue;
        bool ok = true;
        for (auto& cond : t.conditions) {
            const AnimatorParameter* p = controller->FindParameter(cond.parameter);
            if (p->type == "trigger")
                ok = IsTriggerSet(cond.parameter);
            else
                ok = GetBool(cond.parameter) == cond.value;
            if (!ok) break;
        }
        if (!ok) continue;
        // Triggers are consumed only after all conditions hold, so a transition that fails on a
        // later condition leaves them set.
        for (auto& cond : t.conditions)
            if (controller->FindParameter(cond.parameter)->type == "trigger")
                m_Triggers.erase(cond.parameter);
        Enter(to);
        return true;
    }
    return false;
}

void Animator::Advance(float dt) {
    if (!controller || m_State < 0) return;
    // A transition into a state of zero length may lead on at once; the
    // bound keeps a badly made controller from spinning.
    for (size_t hops = 0; hops <= controller->states.size(); ++hops) {
        if (!TryTransitions()) break;
        const AnimationClip& clip = controller->states[m_State].clip;
        // A clip with duration ends the hops with m_Entered still set, so its events at time 0 are
        // called below.
        if (clip.length > 0) break;
        if (!FireEvents(0, 0, true)) return;
        m_Entered = false;
        // An event may have taken the controller away.
        if (!controller || m_State < 0) return;
    }
    // An event may give this animator another controller; this one (and the
    // clip read from it) stays alive until the step is over.
    const std::shared_ptr<AnimatorController> current = controller;
    const AnimationClip& clip = current->states[m_State].clip;
    float from = m_Time;
    bool includeFrom = m_Entered;
    // Cleared before events run: an event that rebinds sets the mark again, and it must last until
    // the next step.
    m_Entered = false;
    if (clip.loop && clip.length > 0) {
        float to = from + dt;
        // The state time already reads as the point reached while events run.
        int state = m_State;
        // A clip far shorter than the step would wrap without end once
        // `to - length` rounds back to `to`; past a bound the rest of the
        // wraps are skipped.
        int wraps = 0;
        // With length 1, time 0.75 and a step of 0.5, `to` is 1.25: events after 0.75 up to 1 are
        // called, then `to` becomes 0.25 and those from 0 to 0.25 follow.
        while (to >= clip.length) {
            if (++wraps > kMaxWrapsPerAdvance) {
                to = std::fmod(to, clip.length);
                break;
            }
            m_Time = clip.length;
            if (!FireEvents(from, clip.length, includeFrom)) return;
            // An event moved the controller on, or swapped it.
            if (m_State != state || controller != current) return;
            from = 0;
            includeFrom = true;
            to -= clip.length;
        }
        m_Time = to;
        FireEvents(from, to, includeFrom);
    } else {
        // The time stops at the clip's end, where exit-time transitions can pass on the next step.
        float to = std::min(from + dt, clip.length);
        m_Time = to;
        FireEvents(from, to, includeFrom);
    }
}

bool Animator::FireEvents(float from, float to, bool includeFrom) {
    // Copy: an event may change the controller or deactivate the object.
    auto events = controller->states[m_State].clip.events;
    int state = m_State;
    for (auto& ev : events) {
        // The start is left out unless includeFrom is set, so no event is called twice. Going from
        // 0.2 to 0.25 calls an event at 0.25; the next step, from 0.25 to 0.25, doesn't.
        bool due = (ev.time > from || (includeFrom && ev.time >= from)) && ev.time <= to;
        if (!due) continue;
        if (!CallEvent(ev)) return false;
        // Events run in list order, not sorted by time; the rest are dropped once one changes the
        // state or disables the animator.
        if (m_State != state || !IsActiveAndEnabled()) return true;
    }
    return true;
}

bool Animator::CallEvent(const AnimationEvent& ev) {
    Object* o = GetObject();
    if (!o) return true;
    Arg arg;
    if (!ev.stringParameter.empty()) arg = ev.stringParameter;
    // Receivers are gathered before the first call, as references, because a call may remove
    // components while the list is being worked through. The animator itself is left out.
    std::vector<Ref<Component>> receivers;
    for (Component* c : o->GetComponents<Component>())
        if (c != this && c->Type().FindOp(ev.function)) receivers.emplace_back(c);
    if (receivers.empty()) {
        Log::Error("Animation event \"" + ev.function + "\" has no receiver on object " +
                   o->Name());
        return true;
    }
    // A receiver may destroy the object, and this animator with it, at once.
    const Ref<Animator> self = this;
    for (auto& r : receivers) {
        if (Component* c = r.Get()) CallOperation(*c, ev.function, arg);
        // False tells the callers up to Advance to return without touching a member.
        if (!self) return false;
    }
    return true;
}

}  // namespace engine

using namespace engine;

// Registered operations can be called by name, for example from an animation event of another
// animator on the same object.
MORAVEL_COMPONENT(Animator, "Engine.Animator", Component) {
    t.Field("controller", &Animator::controller);
    t.Op("SetTrigger", &Animator::SetTrigger);
    t.Op("ResetTrigger", &Animator::ResetTrigger);
    t.Op("Rebind", &Animator::Rebind);
}
