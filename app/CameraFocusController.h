#pragma once
// Makes itself reachable as a static instance; the camera itself is the AR
// image-tracking framework's.
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"

class CameraFocusController : public engine::Component {
public:
    static inline engine::Ref<CameraFocusController> instance;
    bool mTrackerStarted = false;

protected:
    void Awake() override { instance = this; }
};
