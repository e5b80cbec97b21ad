/*
 * Runs a two-layer picture slideshow and, separately, a steady sideways scroll of an image. Each
 * change puts the next picture on the top image and triggers the animator; when the completion
 * handler runs, the bottom image takes over the top's texture, ready for the next transition. A
 * repeating timer drives the changes, and a manual change restarts that timer. Images, slider and
 * animator may be unset: that is logged at startup and the steps needing them are skipped, but an
 * empty picture list throws.
 */
#include "ui/UISlideshow.h"

#include <stdexcept>
#include <utility>

#include "engine/animation/Animator.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Random.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"

void UISlideshowAnimationController::Awake() {
    m_Animator = GetComponent<engine::Animator>();
    if (!m_Animator.Get())
        engine::Log::Error("UISlideshowAnimationController on " + GetObject()->Name() +
                           " has no animation controller; the slideshow will not change");
}

void UISlideshowAnimationController::PlayAnimation() {
    if (engine::Animator* a = m_Animator.Get()) a->SetTrigger("play");
}

// Sets the trigger only; the slideshow's m_OnAnimation stays as it is until OnAnimationCompleted
// runs.
void UISlideshowAnimationController::StopCurrent() {
    if (engine::Animator* a = m_Animator.Get()) a->SetTrigger("stop");
}

void UISlideshowAnimationController::OnAnimationStart() {
    onAnimationStart.Invoke();
}

void UISlideshowAnimationController::OnAnimationComplete() {
    onAnimationCompleted.Invoke();
}

// Shuffles in place from the back: each pass swaps a drawn slot into the last open one, which is
// then settled. Four pictures take three swaps, filling slots 3, 2 and 1; a list of none or one is
// left alone.
void UISlideshow::Shuffle(std::vector<std::shared_ptr<engine::Texture>>& list) {
    // A generator of its own, so the shuffle leaves the shared sequence alone.
    engine::Random::Generator rng;
    size_t n = list.size();
    while (n > 1) {
        size_t k = static_cast<size_t>(rng.Next(0, static_cast<int>(n)));
        --n;
        std::swap(list[k], list[n]);
    }
}

void UISlideshow::Awake() {
    for (auto [set, field] : {std::pair{bool(m_animationSlider), "m_animationSlider"},
                              std::pair{bool(m_raw_bottomImage), "m_raw_bottomImage"},
                              std::pair{bool(m_raw_topImage), "m_raw_topImage"}})
        if (!set)
            engine::Log::Error("UISlideshow on " + GetObject()->Name() + ": " + field +
                               " is not set; the slideshow skips what it would show or play");
    Shuffle(m_texturesCycle);
    // Must come before the index is drawn, since the lines below read an element of the list.
    if (m_texturesCycle.empty())
        throw std::runtime_error("UISlideshow on " + GetObject()->Name() + " has no pictures");
    m_CurrentIndex = engine::Random::Range(0, static_cast<int>(m_texturesCycle.size()));
    // Both layers start on the same picture, so the first transition has a matching one beneath
    // it.
    if (auto* bottom = m_raw_bottomImage.Get()) bottom->texture = m_texturesCycle[m_CurrentIndex];
    if (auto* top = m_raw_topImage.Get()) top->texture = m_texturesCycle[m_CurrentIndex];
}

void UISlideshow::Start() {
    // The first delay equals the period, so the starting picture also gets a full m_cycleTime.
    InvokeRepeating("CycleSlide", m_cycleTime, m_cycleTime);
}

int UISlideshow::GetNext() {
    int next = m_CurrentIndex + 1;
    // Wraps to the start: with three pictures, index 2 gives 3, which becomes 0. A single picture
    // keeps returning 0.
    if (next >= static_cast<int>(m_texturesCycle.size())) next = 0;
    m_CurrentIndex = next;
    return next;
}

void UISlideshow::CycleSlide() {
    int i = GetNext();
    // The bottom image still holds the previous picture here, so the texture must be set before
    // the animation is triggered.
    if (auto* top = m_raw_topImage.Get()) top->texture = m_texturesCycle.at(i);
    if (auto* slider = m_animationSlider.Get()) slider->PlayAnimation();
}

void UISlideshow::ManualSlide() {
    if (m_OnAnimation) return;
    // Dropping the pending timer and starting it anew gives the chosen picture a full m_cycleTime
    // instead of what was left of the old interval.
    CancelInvoke("CycleSlide");
    CycleSlide();
    InvokeRepeating("CycleSlide", m_cycleTime, m_cycleTime);
}

void UISlideshow::OnAnimationStart() {
    m_OnAnimation = true;
}

void UISlideshow::OnAnimationCompleted() {
    auto* bottom = m_raw_bottomImage.Get();
    auto* top = m_raw_topImage.Get();
    if (bottom) {
        bottom->color = engine::Color{1, 1, 1, 1};
        if (top) bottom->texture = top->texture;
    }
    // Cleared even when an image is missing; otherwise ManualSlide would keep returning early.
    m_OnAnimation = false;
}

void SimpleAnimateStart::Start() {
    if (!rawImage)
        engine::Log::Error("SimpleAnimateStart on " + GetObject()->Name() +
                           ": rawImage is not set; nothing scrolls");
}

void SimpleAnimateStart::Update() {
    // Scaling by the frame time makes speed a rate per second: at 0.5 the offset grows by 1 in two
    // seconds, whatever the frame rate.
    if (auto* image = rawImage.Get()) image->uvRect.x += speed * engine::Engine::Get().DeltaTime();
}

MORAVEL_COMPONENT(UISlideshowAnimationController, "UISlideshowAnimationController",
                  engine::Component) {
    t.Field("onAnimationStart", &UISlideshowAnimationController::onAnimationStart);
    t.Field("onAnimationCompleted", &UISlideshowAnimationController::onAnimationCompleted);
    t.Op("PlayAnimation", &UISlideshowAnimationController::PlayAnimation);
    t.Op("StopCurrent", &UISlideshowAnimationController::StopCurrent);
    t.Op("OnAnimationStart", &UISlideshowAnimationController::OnAnimationStart);
    t.Op("OnAnimationComplete", &UISlideshowAnimationController::OnAnimationComplete);
}

// m_CurrentIndex and m_OnAnimation are not registered: they are running state, and Awake
// overwrites the index anyway.
MORAVEL_COMPONENT(UISlideshow, "UISlideshow", engine::Component) {
    t.Field("m_animationSlider", &UISlideshow::m_animationSlider);
    t.Field("m_raw_bottomImage", &UISlideshow::m_raw_bottomImage);
    t.Field("m_raw_topImage", &UISlideshow::m_raw_topImage);
    t.Field("m_texturesCycle", &UISlideshow::m_texturesCycle);
    t.Field("m_cycleTime", &UISlideshow::m_cycleTime);
    t.Op("ManualSlide", &UISlideshow::ManualSlide);
    t.Op("CycleSlide", &UISlideshow::CycleSlide);
    t.Op("OnAnimationStart", &UISlideshow::OnAnimationStart);
    t.Op("OnAnimationCompleted", &UISlideshow::OnAnimationCompleted);
}

MORAVEL_COMPONENT(SimpleAnimateStart, "SimpleAnimateStart", engine::Component) {
    t.Field("rawImage", &SimpleAnimateStart::rawImage);
    t.Field("speed", &SimpleAnimateStart::speed);
}
