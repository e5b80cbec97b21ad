#pragma once
#include <string>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"
#include "engine/core/Task.h"

// A one-shot asynchronous scene load: usable once per component lifetime.
class UI_Logic : public engine::Component {
public:
    engine::EventHook enableDisableComponents;
    engine::EventHook onStartLoading;
    bool started = false;

    void LoadScene(const std::string& sceneName);
    void EnableDisableComponents() { enableDisableComponents.Invoke(); }

private:
    engine::Task LoadRoutine(std::string sceneName);
};
