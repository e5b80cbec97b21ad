/*
 * Changes to the configured scene directly, after a tutorial check, or only when no marker content
 * is open.
 */
#include "app/SceneLoader.h"

#include "app/GoToScreenAnimation.h"
#include "app/GoToScreenAnimationController.h"
#include "engine/core/Engine.h"
#include "engine/core/TypeBuilder.h"

void SceneLoader::LoadScene() {
    engine::Engine::Get().LoadScene(sceneName);
}

void SceneLoader::LoadSceneCheckTutorial() {
    // The flag is not cleared here, so after the event something else has to call LoadScene.
    if (showTutoral) {
        onShowTutorial.Invoke();
        return;
    }
    LoadScene();
}

// With content open, a call only closes it; a later call that finds none loads the scene.
void SceneLoader::CheckActiveVideoAndClose() {
    bool found = false;
    for (auto* animation : engine::Engine::Get().FindObjectsOfType<GoToScreenAnimation>()) {
        if (!animation->objectInstantiated()) continue;
        found = true;
        // Has to come before Clear, which resets the video flag and removes the copy that the
        // delayed stop needs to begin.
        if (GoToScreenAnimationController::IsPlayingVideo()) animation->StopAnimation(0.5f);
        animation->Clear();
    }
    if (!found) LoadScene();
}

MORAVEL_COMPONENT(SceneLoader, "SceneLoader", engine::Component) {
    t.Field("showTutoral", &SceneLoader::showTutoral);
    t.Field("onShowTutorial", &SceneLoader::onShowTutorial);
    t.Field("sceneName", &SceneLoader::sceneName);
    t.Field("sceneNumber", &SceneLoader::sceneNumber);
    t.Op("LoadScene", &SceneLoader::LoadScene);
    t.Op("LoadSceneCheckTutorial", &SceneLoader::LoadSceneCheckTutorial);
    t.Op("CheckActiveVideoAndClose", &SceneLoader::CheckActiveVideoAndClose);
}
