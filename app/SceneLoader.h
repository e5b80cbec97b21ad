#pragma once
#include <string>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"

// Loads a configured scene at once, or raises the tutorial event instead.
class SceneLoader : public engine::Component {
public:
    bool showTutoral = true;
    engine::EventHook onShowTutorial;
    std::string sceneName;
    int sceneNumber = 0;

    void LoadScene();
    void LoadSceneCheckTutorial();
    // Closes open marker content first; leaves the scene only when there is
    // none.
    void CheckActiveVideoAndClose();
};
