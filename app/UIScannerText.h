#pragma once
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"
#include "engine/math/Math.h"

namespace engine {
class RichText;
class RectTransform;
}  // namespace engine

// The scanner's two hint texts: every 2.9 s each jumps to a random place in
// its area, fades and grows in, holds, then fades and shrinks out.
class UIScannerText : public engine::Component {
public:
    engine::Ref<engine::RichText> scan;
    engine::Ref<engine::RichText> marker;
    engine::Ref<engine::RectTransform> textRandomAreaScan;
    engine::Ref<engine::RectTransform> textRandomAreaMarker;
    bool usescanArea = true;
    engine::Vector3 scanSize{1, 1, 1};
    engine::Vector3 markerSize{1, 1, 1};
    bool isDisabled = false;

    void HideElements(bool force);
    void ShowElements(bool force);

    // Called by name by the tween engine and the repeating timer.
    void UpdateScan(float a);
    void UpdateMarker(float a);
    void ScanCompleted();
    void MarkerCompleted();
    void MovePosition();

    // Alternates between the two areas on every read.
    engine::Vector3 randomPosition();

protected:
    void Awake() override;
    void Start() override;

private:
    void FadeOut(engine::RichText* text, const char* onUpdate, float delay);
};
