/*
 * Loads a scene by name or build index in a coroutine spread over several frames. Both entry
 * points replace the coroutine held in loadCorutine. LoadRoutine raises the start event, waits
 * until the load is far enough along, raises the completion event and only then permits
 * activation.
 */
#include "basic/SimpleSceneLoader.h"

#include "engine/core/Engine.h"
#include "engine/core/TypeBuilder.h"

namespace Kelmo::Basic {

void SimpleSceneLoader::LoadSceneByName(const std::string& name) {
    if (loadCorutine) StopCoroutine(loadCorutine);
    loadCorutine = StartCoroutine(LoadRoutine(name, std::nullopt));
}

void SimpleSceneLoader::LoadSceneByIndex(int index) {
    if (loadCorutine) StopCoroutine(loadCorutine);
    loadCorutine = StartCoroutine(LoadRoutine("", index));
}

engine::Task SimpleSceneLoader::LoadRoutine(std::string name, std::optional<int> index) {
    onStartSceneLoading.Invoke();
    // Start listeners get a frame before the load is requested.
    co_await engine::WaitForNextFrame();
    auto& e = engine::Engine::Get();
    std::shared_ptr<engine::AsyncOperation> op;
    if (index)
        op = e.LoadSceneAsync(*index);
    else
        op = e.LoadSceneAsync(name);
    if (!op) co_return;  // the engine logged why; no completion event
    op->allowSceneActivation = false;
    for (;;) {
        if (op->isDone) break;
        co_await engine::WaitForNextFrame();
        // Progress of 0.9 counts as loaded while activation is withheld; the loop does not depend
        // on isDone alone.
        if (op->progress >= 0.9f) break;
    }
    onCompleteSceneLoading.Invoke();
    co_await engine::WaitForNextFrame();
    // Comes a frame after the completion event, so its listeners can act before the new scene
    // takes over.
    op->allowSceneActivation = true;
}

}  // namespace Kelmo::Basic

MORAVEL_COMPONENT(Kelmo::Basic::SimpleSceneLoader, "Kelmo.Basic.SimpleSceneLoader",
                  engine::Component) {
    using T = Kelmo::Basic::SimpleSceneLoader;
    t.Field("onStartSceneLoading", &T::onStartSceneLoading);
    t.Field("onCompleteSceneLoading", &T::onCompleteSceneLoading);
    t.Op("LoadSceneByName", &T::LoadSceneByName);
    t.Op("LoadSceneByIndex", &T::LoadSceneByIndex);
}
