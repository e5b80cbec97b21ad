#pragma once
// A background slideshow: pictures shuffled once, changed every few seconds
// with a transition played by an animation controller, or by hand.
#include <memory>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"
#include "engine/core/ObjectDB.h"

namespace engine {
class Animator;
class RawImage;
class Texture;
}  // namespace engine

class UISlideshowAnimationController : public engine::Component {
public:
    engine::EventHook onAnimationStart;
    engine::EventHook onAnimationCompleted;
    engine::Ref<engine::Animator> m_Animator;

    void PlayAnimation();
    void StopCurrent();
    void OnAnimationStart();
    void OnAnimationComplete();

protected:
    void Awake() override;
};

class UISlideshow : public engine::Component {
public:
    engine::Ref<UISlideshowAnimationController> m_animationSlider;
    engine::Ref<engine::RawImage> m_raw_bottomImage;
    engine::Ref<engine::RawImage> m_raw_topImage;
    std::vector<std::shared_ptr<engine::Texture>> m_texturesCycle;
    int m_CurrentIndex = 0;
    float m_cycleTime = 5;
    bool m_OnAnimation = false;

    static void Shuffle(std::vector<std::shared_ptr<engine::Texture>>& list);
    void ManualSlide();
    void CycleSlide();
    int GetNext();
    void OnAnimationStart();
    void OnAnimationCompleted();

protected:
    void Awake() override;
    void Start() override;
};

// Scrolls an image's texture sideways at a constant speed.
class SimpleAnimateStart : public engine::Component {
public:
    engine::Ref<engine::RawImage> rawImage;
    float speed = 1;

protected:
    void Start() override;
    void Update() override;
};
