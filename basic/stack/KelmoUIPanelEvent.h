#pragma once
// Slides a panel in and out through its animation controller: for each
// direction the controller offers a bool parameter named by the direction
// (true while sliding out) and a trigger "hard_<direction>" (snap into view).
#include <string>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"
#include "engine/core/ObjectDB.h"

namespace engine {
class Animator;
class RectTransform;
}  // namespace engine

namespace Kelmo::Basic::KelmoStack {

enum class AnimationDirection { right = 0, left = 1, top = 2, bottom = 3 };

std::string AnimationDirectionName(AnimationDirection direction);

class KelmoUIPanelEvent : public engine::Component {
public:
    engine::EventHook onClickEvent;
    engine::Ref<engine::Animator> m_Animator;
    float animationduration = 0.3f;
    AnimationDirection m_AnimationDirection = AnimationDirection::right;

    void Click();
    void AnimateIn();
    void AnimateOut();
    void HardOut();

private:
    engine::Animator* FindAnimator();
};

// Brings a screen element in front of its siblings.
class UIHierarchyHandler : public engine::Component {
public:
    engine::Ref<engine::RectTransform> rect;
    void SetAsLastSibling();
};

}  // namespace Kelmo::Basic::KelmoStack
