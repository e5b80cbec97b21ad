#pragma once
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"

// Leads on from the start-up scene when the update check has found a newer
// app version: no connection event is raised then, so the connection flow
// releases nothing, yet the user must still reach the menu and its update
// notice. Wired to KelmoAPI's update-check-completed hook.
class StartupRoute : public engine::Component {
public:
    std::vector<engine::Ref<engine::Object>> controls;
    void OnCheckUpdateCompleted();
};
