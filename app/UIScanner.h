#pragma once
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"

namespace engine {
class Image;
}

// The scanner ring: fades in, then pulses in opacity, breathes in size and
// turns slowly, without end. Hidden, it pauses; shown again, it resumes.
class UIScanner : public engine::Component {
public:
    engine::Ref<engine::Image> loader;
    float speedRotation = 10;
    float delayRotation = 1;  // the timeline does not use the three delays
    float timeScale = 1.5f;
    float delayScale = 1;
    float timeAlpha = 2;
    float delayAlpha = 1;
    float maxScale = 1.25f;
    int rotDirection = 1;
    bool isPlayed = false;

    // Called by name by the opacity tweens.
    void ColorInTime(float a);

protected:
    void OnEnable() override;
    void OnDisable() override;

private:
    void StartPlay(float globalDelay);
};
