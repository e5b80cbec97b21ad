#pragma once
#include "engine/core/Component.h"
#include "engine/core/Object.h"

// A full-screen overlay with a spinner. Nothing stops the spin; both end with
// the scene.
class Loading : public engine::Component {
public:
    static inline engine::Ref<Loading> Instance;
    bool startRotate = false;
    engine::Ref<engine::Object> canvas;
    engine::Ref<engine::Object> rotate;
    void ShowLoading();

protected:
    void Awake() override { Instance = this; }
    void Update() override;
};
