#pragma once
// The animation controller: a small state machine over clips that are pure
// data. A clip has a length and animation events (an operation name called at
// a time of the clip on every component of the animator's object that offers
// it); states play one clip each; transitions fire on bool parameters and
// triggers by name, or when a clip has run to its end. Nothing is drawn: the
// clips exist for their timing and their events.
//
// A controller is a packaged text resource, "animations/<name>":
//   { "parameters": [ { "name": "right", "type": "bool" }, { "name": "hard_right", "type":
//   "trigger" } ],
//     "defaultState": "Shown",
//     "states": [ { "name": "Shown", "clip": { "length": 0, "loop": false } },
//                 { "name": "SlideRight", "clip": { "length": 0.25,
//                   "events": [ { "time": 0.25, "function": "OnSlideDone" } ] } } ],
//     "transitions": [ { "from": "*", "to": "SlideRight", "conditions": [ { "parameter": "right",
//     "value": true } ] },
//                      { "from": "Transition", "to": "Idle", "exitTime": true } ] }
// "from": "*" is any state (not back into the state it leads to unless
// "canTransitionToSelf"). A trigger stays set until a transition consumes it
// or it is reset, so a trigger that no transition can take would linger.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Component.h"

namespace engine {

template <class R>
class RecordFields;

struct AnimationEvent {
    float time = 0;
    std::string function;
    // Passed to the operation when not empty (converted to its argument kind).
    std::string stringParameter;
    static void Describe(RecordFields<AnimationEvent>& r);
};

struct AnimationClip {
    std::string name;
    float length = 0;
    bool loop = false;
    std::vector<AnimationEvent> events;
    static void Describe(RecordFields<AnimationClip>& r);
};

struct AnimatorParameter {
    std::string name;
    std::string type = "bool";  // "bool" or "trigger"
    bool defaultBool = false;
    static void Describe(RecordFields<AnimatorParameter>& r);
};

struct AnimatorState {
    std::string name;
    AnimationClip clip;
    static void Describe(RecordFields<AnimatorState>& r);
};

struct AnimatorCondition {
    std::string parameter;
    bool value = true;  // for a bool parameter; a trigger only needs to be set
    static void Describe(RecordFields<AnimatorCondition>& r);
};

struct AnimatorTransition {
    std::string from;  // a state name, or "*" for any state
    std::string to;
    std::vector<AnimatorCondition> conditions;
    bool exitTime = false;  // only once the source state's clip has reached its end
    // For a "*" transition: also taken from the state it leads to, restarting
    // it (a trigger that must snap back even when already there).
    bool canTransitionToSelf = false;
    static void Describe(RecordFields<AnimatorTransition>& r);
};

class AnimatorController {
public:
    std::vector<AnimatorParameter> parameters;
    std::vector<AnimatorState> states;
    std::vector<AnimatorTransition> transitions;
    std::string defaultState;

    // The resource "animations/<name>"; none (logged) when missing or broken.
    static std::shared_ptr<AnimatorController> Load(const std::string& name);
    // Reads a controller from JSON text; none and `error` set when the text is
    // not a valid controller (unknown state in a transition, unknown
    // parameter in a condition, ...).
    static std::shared_ptr<AnimatorController> FromJson(const std::string& text,
                                                        std::string& error);

    int StateIndex(const std::string& name) const;
    const AnimatorParameter* FindParameter(const std::string& name) const;
};

class Animator : public Component {
public:
    std::shared_ptr<AnimatorController> controller;

    void SetController(std::shared_ptr<AnimatorController> c);

    void SetBool(const std::string& name, bool value);
    bool GetBool(const std::string& name) const;
    void SetTrigger(const std::string& name);
    void ResetTrigger(const std::string& name);
    bool IsTriggerSet(const std::string& name) const;

    // Current state and how far its clip has played (seconds).
    const std::string& CurrentStateName() const;
    bool IsInState(const std::string& name) const { return CurrentStateName() == name; }
    float StateTime() const { return m_Time; }

    // Back to the default state and the parameters' defaults (as when the
    // object is activated again).
    void Rebind();
    // One step of the controller: transitions, then the clip advances by `dt`
    // and the events it passes are called. The each-frame hook calls it with
    // the frame's duration.
    void Advance(float dt);

protected:
    void OnEnable() override;
    void Update() override;

private:
    void Enter(int state);
    bool TryTransitions();
    // False when an event destroyed this animator at once (with its object):
    // nothing of it may be touched after that.
    bool FireEvents(float from, float to, bool includeFrom);
    bool CallEvent(const AnimationEvent& ev);

    std::map<std::string, bool> m_Bools;
    std::map<std::string, bool> m_Triggers;
    int m_State = -1;
    float m_Time = 0;
    bool m_Entered = false;  // events at time 0 of the entered state are still due
};

}  // namespace engine
