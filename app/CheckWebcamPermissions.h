#pragma once
// Notes whether the main menu's camera-permission screen was passed. No code
// asks the system for the permission: the AR framework does when it starts.
#include <memory>

#include "engine/core/Component.h"

namespace engine {
class WebCamTexture;
}

class CheckWebcamPermissions : public engine::Component {
public:
    bool cameraActived = false;
    std::shared_ptr<engine::WebCamTexture> webcamTexture;

    void ActiveWebcam();

protected:
    void Start() override;
    void OnDestroy() override;
};
