#pragma once
// The first-run road of the main menu: camera-permission screen, then the
// tutorial, then the AR scene, decided from two stored integer flags. What
// each step shows is the scene's business (the event hooks).
#include <string>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"

class MoravelMainMenuLogic : public engine::Component {
public:
    MoravelMainMenuLogic();

    std::string m_url_privacy;
    std::string m_url_markerprova;
    bool showTutoral = true;
    engine::EventHook onShowTutorial;
    engine::EventHook onShowCamera;
    engine::EventHook onNewUpdate;
    std::string sceneName;

    void CheckFirstPlay();
    void CheckCameraPermission();
    void ShowCameraPermission();
    void ShowTutorial();
    void SetCameraPermission();
    void LoadScene();
    void OpenMarkerDiProva();
    void OpenStorelink();
    void OpenPrivacy();

    static constexpr const char* kCameraPermissionKey = "u_camera_permission";
    static constexpr const char* kTutorialCheckKey = "tutorial_check";

protected:
    void Start() override;

private:
    // Each raises its screen and answers false when its step is still due.
    bool m_CameraCheck();
    bool m_TutorialCheck();
};
