/*
 * Moves two hint texts through a repeating cycle. Awake hides them, Start records their target
 * sizes and starts the timer, and each MovePosition cancels the previous cycle, places both texts
 * and starts their tweens. The opacity tweens run on the component's own object and call
 * UpdateScan and UpdateMarker by name; when a fade-in ends, ScanCompleted or MarkerCompleted
 * starts the matching FadeOut. The size tweens run on the text objects themselves.
 */
#include "app/UIScannerText.h"

#include <utility>

#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Random.h"
#include "engine/tween/Tween.h"
#include "engine/ui/UI.h"

using namespace engine;

namespace {

Object* ObjectOf(Component* c) {
    return c ? c->GetObject() : nullptr;
}

void SetAlpha(Text* text, float a) {
    if (text) text->color.a = a;
}

float R(float a, float b) {
    return Random::Range(a, b);
}

}  // namespace

void UIScannerText::Awake() {
    for (auto [set, field] : {std::pair{bool(textRandomAreaScan), "textRandomAreaScan"},
                              std::pair{bool(textRandomAreaMarker), "textRandomAreaMarker"}})
        if (!set)
            Log::Error("UIScannerText on " + GetObject()->Name() + ": " + field +
                       " is not set; its text is always placed at (0, 0)");
    for (auto [set, field] : {std::pair{bool(scan), "scan"}, std::pair{bool(marker), "marker"}})
        if (!set)
            Log::Error("UIScannerText on " + GetObject()->Name() + ": " + field +
                       " is not set; that hint is never shown");
    if (Object* o = ObjectOf(scan.Get())) o->SetActive(false);
    if (Object* o = ObjectOf(marker.Get())) o->SetActive(false);
}

void UIScannerText::Start() {
    SetAlpha(scan.Get(), 0);
    SetAlpha(marker.Get(), 0);
    // The full size is 1.5 times the authored scale and must be read before the first
    // MovePosition, which changes localScale. An authored scale of 1 gives a target of 1.5.
    if (Object* o = ObjectOf(scan.Get())) scanSize = o->localScale * 1.5f;
    if (Object* o = ObjectOf(marker.Get())) markerSize = o->localScale * 1.5f;
    if (Object* o = ObjectOf(scan.Get())) {
        o->SetActive(true);
        SetAlpha(scan.Get(), 0);
    }
    if (Object* o = ObjectOf(marker.Get())) {
        o->SetActive(true);
        SetAlpha(marker.Get(), 0);
    }
    InvokeRepeating("MovePosition", 3, 2.9f);
}

void UIScannerText::HideElements(bool force) {
    if (force || !isDisabled) GetObject()->SetActive(false);
}

void UIScannerText::ShowElements(bool force) {
    if (force || !isDisabled) GetObject()->SetActive(true);
}

void UIScannerText::UpdateScan(float a) {
    SetAlpha(scan.Get(), a);
}
void UIScannerText::UpdateMarker(float a) {
    SetAlpha(marker.Get(), a);
}

Vector3 UIScannerText::randomPosition() {
    // The flag flips on each call, even when the area is missing. MovePosition calls twice per
    // cycle, scan first and marker second, so each text keeps to its own area; an odd number of
    // calls would swap them.
    RectTransform* area = usescanArea ? textRandomAreaScan.Get() : textRandomAreaMarker.Get();
    usescanArea = !usescanArea;
    if (!area) return {0, 0, 1};
    const Vector3 at = area->GetObject()->localPosition;
    const Rect rect = area->GetRect();
    // The area extends right and down from its local position: at (100, 50) with a 200 by 80
    // rectangle, x falls in 100 to 300 and y in -30 to 50.
    const float x = at.x + R(0, rect.width);
    const float y = at.y - R(0, rect.height);
    return {x, y, 1};
}

void UIScannerText::MovePosition() {
    Object* scanObject = ObjectOf(scan.Get());
    Object* markerObject = ObjectOf(marker.Get());
    // Tweens left from the last cycle would go on writing alpha and scale over the values set
    // below, so all three objects are stopped first.
    Tween::Stop(GetObject());
    if (scanObject) Tween::Stop(scanObject);
    if (markerObject) Tween::Stop(markerObject);
    SetAlpha(scan.Get(), 0);
    SetAlpha(marker.Get(), 0);
    // Each cycle grows from 0.85 of the current scale. With a target of 1.5, FadeOut leaves 1.275,
    // the next cycle starts at about 1.08, and the tween brings it back to 1.5, so the sizes do
    // not drift.
    if (scanObject) scanObject->localScale = scanObject->localScale * 0.85f;
    if (markerObject) markerObject->localScale = markerObject->localScale * 0.85f;
    const Vector3 scanAt = randomPosition();
    if (scanObject) scanObject->localPosition = scanAt;

    TweenOptions scanIn;
    scanIn.time = 0.75f + R(0.1f, 0.2f);
    scanIn.ease = EaseType::EaseInOutSine;
    scanIn.onUpdate = "UpdateScan";
    scanIn.onComplete = "ScanCompleted";
    Tween::ValueTo(GetObject(), 0, 0.8f, scanIn);

    // The marker trails the scan text by 0.5 to 0.7 s. At the latest its fade-in ends at 1.65 s,
    // and after the 0.55 s hold its fade-out ends at 2.7 s, within the 2.9 s period.
    TweenOptions markerIn;
    markerIn.time = 0.75f + R(0.1f, 0.2f);
    markerIn.delay = 0.4f + R(0.1f, 0.3f);
    markerIn.ease = EaseType::EaseInOutSine;
    markerIn.onUpdate = "UpdateMarker";
    markerIn.onComplete = "MarkerCompleted";
    Tween::ValueTo(GetObject(), 0, 0.8f, markerIn);

    TweenOptions scanGrow;
    scanGrow.time = 0.4f + R(0.1f, 0.2f);
    scanGrow.ease = EaseType::EaseInOutSine;
    scanGrow.isLocal = true;
    if (scanObject) Tween::ScaleTo(scanObject, scanSize, scanGrow);

    TweenOptions markerGrow;
    markerGrow.time = 0.4f + R(0.1f, 0.2f);
    markerGrow.delay = 0.2f + R(0.1f, 0.3f);
    markerGrow.ease = EaseType::EaseInOutSine;
    markerGrow.isLocal = true;
    if (markerObject) Tween::ScaleTo(markerObject, markerSize, markerGrow);

    const Vector3 markerAt = randomPosition();
    if (markerObject) markerObject->localPosition = markerAt;
}

void UIScannerText::FadeOut(RichText* text, const char* onUpdate, float delay) {
    TweenOptions fade;
    fade.delay = delay;
    fade.time = 0.2f + R(0.1f, 0.3f);
    fade.ease = EaseType::EaseInOutSine;
    fade.onUpdate = onUpdate;
    Tween::ValueTo(GetObject(), 0.8f, 0, fade);

    Object* o = ObjectOf(text);
    if (!o) return;
    TweenOptions shrink;
    shrink.delay = delay;
    shrink.time = 0.5f + R(0.1f, 0.2f);
    shrink.ease = EaseType::EaseInOutSine;
    shrink.isLocal = true;
    // The scale is read when the fade-in completes. Growth has ended by then, at 1.1 s at the
    // latest for the marker against 1.35 s at the earliest for its fade-in, so this shrinks from
    // the full size.
    Tween::ScaleTo(o, o->localScale * 0.85f, shrink);
}

void UIScannerText::ScanCompleted() {
    FadeOut(scan.Get(), "UpdateScan", 0.65f);
}
void UIScannerText::MarkerCompleted() {
    FadeOut(marker.Get(), "UpdateMarker", 0.55f);
}

MORAVEL_COMPONENT(UIScannerText, "UIScannerText", Component) {
    t.Field("scan", &UIScannerText::scan);
    t.Field("marker", &UIScannerText::marker);
    t.Field("textRandomAreaScan", &UIScannerText::textRandomAreaScan);
    t.Field("textRandomAreaMarker", &UIScannerText::textRandomAreaMarker);
    t.Op("HideElements", &UIScannerText::HideElements);
    t.Op("ShowElements", &UIScannerText::ShowElements);
    t.Op("UpdateScan", &UIScannerText::UpdateScan);
    t.Op("UpdateMarker", &UIScannerText::UpdateMarker);
    t.Op("ScanCompleted", &UIScannerText::ScanCompleted);
    t.Op("MarkerCompleted", &UIScannerText::MarkerCompleted);
    t.Op("MovePosition", &UIScannerText::MovePosition);
}
