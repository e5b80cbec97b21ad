/*
 * Drives the scanner ring with tweens. The first OnEnable starts the timeline through StartPlay;
 * later ones only resume what OnDisable paused. The opacity tweens run on the component's own
 * object and write through ColorInTime, while turning and breathing run on the ring's object, so
 * pausing and resuming must address both.
 */
#include "app/UIScanner.h"

#include <string>

#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/tween/Tween.h"
#include "engine/ui/UI.h"

using namespace engine;

namespace {
Object* RingObject(const Ref<Image>& loader) {
    return loader ? loader->GetObject() : nullptr;
}
}  // namespace

void UIScanner::OnEnable() {
    if (!isPlayed) {
        StartPlay(0);
        return;
    }
    Tween::Resume(GetObject());
    if (Object* ring = RingObject(loader)) Tween::Resume(ring);
}

void UIScanner::OnDisable() {
    Tween::Pause(GetObject());
    if (Object* ring = RingObject(loader)) Tween::Pause(ring);
}

void UIScanner::ColorInTime(float a) {
    if (Image* image = loader.Get()) image->color.a = a;
}

void UIScanner::StartPlay(float /*globalDelay*/) {
    isPlayed = true;
    // The fade below starts from 0 as well, so the ring does not flash at its stored alpha first.
    ColorInTime(0);
    Object* ring = RingObject(loader);
    if (!ring)
        Log::Error("UIScanner on " + GetObject()->Name() + ": loader is not set; no ring is shown");

    TweenOptions fadeIn;
    fadeIn.time = 0.9f;
    fadeIn.ease = EaseType::EaseInOutSine;
    fadeIn.onUpdate = "ColorInTime";
    Tween::ValueTo(GetObject(), 0, 0.075f, fadeIn);

    TweenOptions turn;
    turn.speed = speedRotation * 1.2f;
    turn.delay = 1;
    turn.ease = EaseType::Linear;
    turn.loop = LoopType::Loop;
    // The tween engine takes a speed that is not above 0 as "no speed given"
    // and would turn the ring once a second; such a speed means no turning.
    if (!(turn.speed > 0))
        Log::Warning("UIScanner on " + GetObject()->Name() + ": speedRotation " +
                     std::to_string(speedRotation) + " is not above 0; the ring does not turn");
    else if (ring)
        Tween::RotateAdd(ring, {0, 0, static_cast<float>(rotDirection) * 360.0f}, turn);

    // The pulse begins at 1 s, after the 0.9 s fade has reached 0.075, and starts from that same
    // value. The alpha therefore does not jump, and the two tweens do not write it at the same
    // time.
    TweenOptions pulse;
    pulse.time = timeAlpha;
    pulse.delay = 1;
    pulse.ease = EaseType::EaseInOutSine;
    pulse.onUpdate = "ColorInTime";
    pulse.loop = LoopType::PingPong;
    Tween::ValueTo(GetObject(), 0.075f, 0.7f, pulse);

    TweenOptions breathe;
    breathe.time = timeScale * 1.2f;
    breathe.ease = EaseType::EaseInOutSine;
    breathe.loop = LoopType::PingPong;
    if (ring) Tween::ScaleTo(ring, {maxScale, maxScale, maxScale}, breathe);
}

MORAVEL_COMPONENT(UIScanner, "UIScanner", Component) {
    t.Field("loader", &UIScanner::loader);
    t.Field("speedRotation", &UIScanner::speedRotation);
    t.Field("delayRotation", &UIScanner::delayRotation);
    t.Field("timeScale", &UIScanner::timeScale);
    t.Field("delayScale", &UIScanner::delayScale);
    t.Field("timeAlpha", &UIScanner::timeAlpha);
    t.Field("delayAlpha", &UIScanner::delayAlpha);
    t.Field("maxScale", &UIScanner::maxScale);
    t.Field("rotDirection", &UIScanner::rotDirection);
    // The opacity tweens find this method by the text in onUpdate, so the name here and the two
    // texts in StartPlay must match.
    t.Op("ColorInTime", &UIScanner::ColorInTime);
}
