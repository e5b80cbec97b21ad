#pragma once
// Tweens on scene objects: a float value handed to an operation, the
// object's scale, or a rotation added to the object's own. Every tween waits
// its delay before its first run and again before every repeat and every leg
// of a ping-pong. Callbacks are operations called by name on the components
// of the tweened object. The engine advances all tweens once per frame, in
// its tween slot; a tween made during a frame starts counting from the app
// time it was made at.
#include <cstdint>
#include <string>

#include "engine/math/Math.h"
#include "engine/tween/Easing.h"

namespace engine {

class Object;

enum class LoopType { None = 0, Loop = 1, PingPong = 2 };

struct TweenOptions {
    float time = 1;   // seconds per leg
    float speed = 0;  // when above 0: units (degrees for rotations) per second instead of time
    float delay = 0;
    EaseType ease = EaseType::EaseOutExpo;
    LoopType loop = LoopType::None;
    std::string onUpdate;    // value tweens: called with every new value
    std::string onComplete;  // called at the end of every leg
    bool isLocal = false;    // scale tweens: the target is the local scale, not the world scale
};

using TweenId = uint64_t;

class Tween {
public:
    static TweenId ValueTo(Object* target, float from, float to, const TweenOptions& options);
    static TweenId ScaleTo(Object* target, const Vector3& scale, const TweenOptions& options);
    // Adds `eulerDegrees` to the object's local rotation over the tween.
    static TweenId RotateAdd(Object* target, const Vector3& eulerDegrees,
                             const TweenOptions& options);

    // Every tween on the object. A paused tween keeps where it is; a stopped
    // one is gone and calls nothing more.
    static void Pause(Object* target);
    static void Resume(Object* target);
    static void Stop(Object* target);
    static void StopAll();

    static size_t Count(Object* target);
    static size_t Count();
    static bool IsRunning(TweenId id);
    // Advances every tween to the engine's current time (the engine does it
    // each frame).
    static void Advance();
};

}  // namespace engine
