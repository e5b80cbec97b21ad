#pragma once
#include "engine/core/Component.h"
#include "engine/core/EventHook.h"

// Plain found/lost event components kept for scenes that name them; nothing
// in the app raises their events.
class CustomTrackableEventHandler : public engine::Component {
public:
    engine::EventHook onTrackFound;
    engine::EventHook onTrackLost;

protected:
    void Start() override {}
    void OnDestroy() override {}
    virtual void OnTrackingFound() { onTrackFound.Invoke(); }
    virtual void OnTrackingLost() { onTrackLost.Invoke(); }
};
