/*
 * Holds the few UI methods that do more than store a value, and registers each UI component with
 * its fields and operations under fixed names. SetValue and Press change or check state first and
 * then invoke an event hook, so listeners see the result.
 */
#include "engine/ui/UI.h"

#include <algorithm>

#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/resources/Resources.h"

namespace engine {

void Scrollbar::SetValue(float v) {
    // Stored before the hook is invoked, because listeners read value: SetValue(1.4f) shows them
    // 1. The hook also fires when the value stays the same, while writing the field directly
    // neither clamps nor notifies.
    value = std::clamp(v, 0.0f, 1.0f);
    onValueChanged.Invoke();
}

// Returns whether the press was accepted; a refused press invokes nothing.
bool Button::Press() {
    if (!interactable || !IsActiveAndEnabled()) return false;
    onClick.Invoke();
    return true;
}

}  // namespace engine

using namespace engine;

MORAVEL_COMPONENT(RectTransform, "UI.RectTransform", Component) {
    t.Field("anchoredPosition", &RectTransform::anchoredPosition);
    t.Field("sizeDelta", &RectTransform::sizeDelta);
    t.Field("pivot", &RectTransform::pivot);
}
MORAVEL_COMPONENT(Graphic, "UI.Graphic", Component) {
    t.Field("color", &Graphic::color);
}
// The last argument repeats the C++ base class, here Graphic, which registers color itself.
MORAVEL_COMPONENT(Text, "UI.Text", Graphic) {
    t.Field("text", &Text::text);
    t.Field("richText", &Text::richText);
    t.Field("fontSize", &Text::fontSize);
    t.Op("SetText", &Text::SetText);
}
// Adds no fields of its own; it differs from Text only in that its constructor turns richText on.
MORAVEL_COMPONENT(RichText, "UI.RichText", Text) {}
MORAVEL_COMPONENT(Image, "UI.Image", Graphic) {
    t.Field("sprite", &Image::sprite);
    t.Field("fillAmount", &Image::fillAmount);
}
MORAVEL_COMPONENT(RawImage, "UI.RawImage", Graphic) {
    t.Field("texture", &RawImage::texture);
    t.Field("uvRect", &RawImage::uvRect);
}
MORAVEL_COMPONENT(CanvasGroup, "UI.CanvasGroup", Component) {
    t.Field("alpha", &CanvasGroup::alpha);
    t.Field("interactable", &CanvasGroup::interactable);
    t.Field("blocksRaycasts", &CanvasGroup::blocksRaycasts);
}
MORAVEL_COMPONENT(Canvas, "UI.Canvas", Component) {
    t.Field("worldCamera", &Canvas::worldCamera);
    t.Field("sortingOrder", &Canvas::sortingOrder);
}
MORAVEL_COMPONENT(Scrollbar, "UI.Scrollbar", Component) {
    t.Field("value", &Scrollbar::value);
    t.Field("size", &Scrollbar::size);
    t.Field("onValueChanged", &Scrollbar::onValueChanged);
    // Operations are found by this string, so a value tween with onUpdate set to "SetValue" can
    // drive the scrollbar.
    t.Op("SetValue", &Scrollbar::SetValue);
}
MORAVEL_COMPONENT(Button, "UI.Button", Component) {
    t.Field("interactable", &Button::interactable);
    t.Field("onClick", &Button::onClick);
    t.Op("Press", &Button::Press);
}
MORAVEL_COMPONENT(LayoutElement, "UI.LayoutElement", Component) {
    t.Field("preferredWidth", &LayoutElement::preferredWidth);
    t.Field("preferredHeight", &LayoutElement::preferredHeight);
    t.Field("minWidth", &LayoutElement::minWidth);
    t.Field("minHeight", &LayoutElement::minHeight);
}
