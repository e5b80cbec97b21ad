/*
 * Switches on the configured controls when the update check ends with a new version found, and
 * otherwise changes nothing.
 */
#include "app/StartupRoute.h"

#include "app/StaticData.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"

void StartupRoute::OnCheckUpdateCompleted() {
    if (!StaticData::newUpdate) return;  // the connection flow leads on
    // References that are unset or gone are skipped.
    for (auto& c : controls)
        if (engine::Object* o = c.Get()) o->SetActive(true);
}

MORAVEL_COMPONENT(StartupRoute, "StartupRoute", engine::Component) {
    t.Field("controls", &StartupRoute::controls);
    t.Op("OnCheckUpdateCompleted", &StartupRoute::OnCheckUpdateCompleted);
}
