#include "app/SceneLoader.h"

#include "engine/core/Engine.h"
#include "engine/core/TypeBuilder.h"

void SceneLoader::LoadScene() { engine::Engine::Get().LoadScene(sceneName); }

void SceneLoader::LoadSceneCheckTutorial() {
    if (showTutoral) {
        onShowTutorial.Invoke();
        return;
    }
    LoadScene();
}

MORAVEL_COMPONENT(SceneLoader, "SceneLoader", engine::Component) {
    t.Field("showTutoral", &SceneLoader::showTutoral);
    t.Field("onShowTutorial", &SceneLoader::onShowTutorial);
    t.Field("sceneName", &SceneLoader::sceneName);
    t.Field("sceneNumber", &SceneLoader::sceneNumber);
    t.Op("LoadScene", &SceneLoader::LoadScene);
    t.Op("LoadSceneCheckTutorial", &SceneLoader::LoadSceneCheckTutorial);
}
