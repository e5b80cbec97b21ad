/*
 * Drives a panel's slide through its animator and switches the object off when the slide is over.
 * AnimateIn activates the object and snaps it into view; AnimateOut raises the direction's bool
 * and schedules HardOut, which deactivates the object. Both build parameter names from the same
 * direction string, so the controller has to use exactly those names.
 */
#include "basic/stack/KelmoUIPanelEvent.h"

#include <stdexcept>

#include "engine/animation/Animator.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/ui/UI.h"

namespace Kelmo::Basic::KelmoStack {

std::string AnimationDirectionName(AnimationDirection direction) {
    switch (direction) {
        case AnimationDirection::right:
            return "right";
        case AnimationDirection::left:
            return "left";
        case AnimationDirection::top:
            return "top";
        case AnimationDirection::bottom:
            return "bottom";
    }
    // A value the scene set outside the list names no parameter: the
    // controller reports it, where a stand-in direction would slide silently.
    return std::to_string(static_cast<int>(direction));
}

void KelmoUIPanelEvent::Click() {
    onClickEvent.Invoke();
}

engine::Animator* KelmoUIPanelEvent::FindAnimator() {
    // An animator assigned in the scene wins; otherwise the one on this object is looked up and
    // kept for later calls.
    if (!m_Animator.Get()) m_Animator = GetComponent<engine::Animator>();
    engine::Animator* a = m_Animator.Get();
    // Throwing here means callers can use the result without a null check.
    if (!a)
        throw std::runtime_error("KelmoUIPanelEvent on " + GetObject()->Name() +
                                 " has no animation controller");
    return a;
}

void KelmoUIPanelEvent::AnimateIn() {
    engine::Animator* animator = FindAnimator();
    // Both lookups come before any visible change, so a missing component leaves the panel as it
    // was.
    auto* group = GetComponent<engine::CanvasGroup>();
    if (!group)
        throw std::runtime_error("KelmoUIPanelEvent on " + GetObject()->Name() +
                                 " has no canvas group");
    // At alpha 0 the activated object shows nothing until the trigger has been set.
    group->alpha = 0;
    GetObject()->SetActive(true);
    std::string direction = AnimationDirectionName(m_AnimationDirection);
    animator->SetTrigger("hard_" + direction);
    group->alpha = 1;
    // Clears the bool that an earlier AnimateOut left true, which would otherwise keep asking for
    // the slide out.
    animator->SetBool(direction, false);
}

void KelmoUIPanelEvent::AnimateOut() {
    engine::Animator* animator = FindAnimator();
    animator->SetBool(AnimationDirectionName(m_AnimationDirection), true);
    // Time, not the animator, ends the slide: a clip longer than animationduration (0.3 by
    // default) is cut off.
    Invoke("HardOut", animationduration);
}

void KelmoUIPanelEvent::HardOut() {
    GetObject()->SetActive(false);
}

void UIHierarchyHandler::SetAsLastSibling() {
    // The rect may belong to another object; that object is reordered, not the one carrying this
    // component.
    if (engine::RectTransform* r = rect.Get())
        r->GetObject()->SetAsLastSibling();
    else
        engine::Log::Warning("UIHierarchyHandler on " + GetObject()->Name() +
                             ": no rect set; nothing brought to the front");
}

}  // namespace Kelmo::Basic::KelmoStack

using namespace Kelmo::Basic::KelmoStack;

MORAVEL_COMPONENT(KelmoUIPanelEvent, "Kelmo.Basic.KelmoStack.KelmoUIPanelEvent",
                  engine::Component) {
    t.Field("onClickEvent", &KelmoUIPanelEvent::onClickEvent);
    t.Field("m_Animator", &KelmoUIPanelEvent::m_Animator);
    t.Field("animationduration", &KelmoUIPanelEvent::animationduration);
    t.Field("m_AnimationDirection", &KelmoUIPanelEvent::m_AnimationDirection);
    t.Op("Click", &KelmoUIPanelEvent::Click);
    t.Op("AnimateIn", &KelmoUIPanelEvent::AnimateIn);
    t.Op("AnimateOut", &KelmoUIPanelEvent::AnimateOut);
    // AnimateOut passes this same name to Invoke, so keep the two strings in step.
    t.Op("HardOut", &KelmoUIPanelEvent::HardOut);
}

MORAVEL_COMPONENT(UIHierarchyHandler, "Kelmo.Basic.KelmoStack.UIHierarchyHandler",
                  engine::Component) {
    t.Field("rect", &UIHierarchyHandler::rect);
    t.Op("SetAsLastSibling", &UIHierarchyHandler::SetAsLastSibling);
}
