#pragma once
#include <optional>
#include <string>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"
#include "engine/core/Task.h"

namespace Kelmo::Basic {

// An asynchronous load that holds the new scene back until it has loaded,
// with start and completion events. Only the latest request is tracked.
class SimpleSceneLoader : public engine::Component {
public:
    engine::EventHook onStartSceneLoading;
    engine::EventHook onCompleteSceneLoading;
    engine::TaskHandle loadCorutine;

    void LoadSceneByName(const std::string& name);
    void LoadSceneByIndex(int index);

private:
    // By build index when one is given (any value, so that a bad one is
    // reported as an index), else by name.
    engine::Task LoadRoutine(std::string name, std::optional<int> index);
};

}  // namespace Kelmo::Basic
