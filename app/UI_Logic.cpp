/*
 * Starts one scene load and ignores further requests: LoadScene sets `started` and runs
 * LoadRoutine, which invokes onStartLoading, begins the load and checks once a frame until it is
 * done.
 */
#include "app/UI_Logic.h"

#include "engine/core/Engine.h"
#include "engine/core/TypeBuilder.h"

void UI_Logic::LoadScene(const std::string& sceneName) {
    if (started) return;
    started = true;
    StartCoroutine(LoadRoutine(sceneName));
}

// The name is taken by value, so the coroutine owns it while suspended.
engine::Task UI_Logic::LoadRoutine(std::string sceneName) {
    onStartLoading.Invoke();
    auto op = engine::Engine::Get().LoadSceneAsync(sceneName);
    if (!op) co_return;  // logged by the engine; `started` stays set
    while (!op->isDone) co_await engine::WaitForNextFrame();
}

MORAVEL_COMPONENT(UI_Logic, "UI_Logic", engine::Component) {
    t.Field("enableDisableComponents", &UI_Logic::enableDisableComponents);
    t.Field("onStartLoading", &UI_Logic::onStartLoading);
    t.Field("started", &UI_Logic::started);
    t.Op("LoadScene", &UI_Logic::LoadScene);
    t.Op("EnableDisableComponents", &UI_Logic::EnableDisableComponents);
}
