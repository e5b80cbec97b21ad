#pragma once
#include "engine/core/Component.h"
#include "engine/core/EventHook.h"

// One per marker: raises its found and lost hooks once per appearance and
// disappearance; the scene decides what they call.
class KelmoTrackerEvent : public engine::Component {
public:
    engine::EventHook trackableFound;
    engine::EventHook trackableLost;
    bool tracked = false;

    void OnTrackingFound();
    void OnTrackingLost();
};
