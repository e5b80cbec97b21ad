#pragma once
// UI elements as plain components: they hold what a renderer would draw and
// what the app reads back; nothing is drawn. The runner's screen reader and
// the visitor script look at active labels.
#include <memory>
#include <string>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"
#include "engine/math/Math.h"

namespace engine {

class Texture;

// UI rectangle: anchored position, size, and the rect they give.
class RectTransform : public Component {
public:
    Vector2 anchoredPosition;
    Vector2 sizeDelta{100, 100};
    Vector2 pivot{0.5f, 0.5f};
    Rect GetRect() const {
        return {-pivot.x * sizeDelta.x, -pivot.y * sizeDelta.y, sizeDelta.x, sizeDelta.y};
    }
    void SetSizeWithCurrentAnchors(int axis, float size) {
        (axis == 0 ? sizeDelta.x : sizeDelta.y) = size;
    }
};

class Graphic : public Component {
public:
    Color color;
};

// A text label; the rich variant keeps colour tags in its text.
class Text : public Graphic {
public:
    std::string text;
    bool richText = false;
    int fontSize = 14;
    void SetText(const std::string& t) { text = t; }
};

class RichText : public Text {
public:
    RichText() { richText = true; }
};

class Image : public Graphic {
public:
    std::shared_ptr<Texture> sprite;
    float fillAmount = 1;
};

class RawImage : public Graphic {
public:
    std::shared_ptr<Texture> texture;
    Rect uvRect{0, 0, 1, 1};
};

class CanvasGroup : public Component {
public:
    float alpha = 1;
    bool interactable = true;
    bool blocksRaycasts = true;
};

class Canvas : public Component {
public:
    Ref<Object> worldCamera;
    int sortingOrder = 0;
};

class Scrollbar : public Component {
public:
    float value = 0;
    float size = 0.2f;
    void SetValue(float v);
    EventHook onValueChanged;  // listeners read `value`
};

class Button : public Component {
public:
    bool interactable = true;
    EventHook onClick;
    // Presses the button as a user would: only an interactable, active and
    // enabled button reacts.
    bool Press();
};

class LayoutElement : public Component {
public:
    float preferredWidth = -1;
    float preferredHeight = -1;
    float minWidth = -1;
    float minHeight = -1;
};

}  // namespace engine
