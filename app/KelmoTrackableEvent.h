/*
 * Declares a component with a found and a lost hook, each raised by a protected virtual method.
 */
#pragma once
#include "engine/core/Component.h"
#include "engine/core/EventHook.h"

// See CustomTrackableEventHandler: the same shape under the studio's name.
class KelmoTrackableEvent : public engine::Component {
public:
    engine::EventHook onMarkerFound;
    engine::EventHook onMarkerLost;

    // Empty, so calling it raises neither hook.
    void OnTrackableStateChanged() {}

protected:
    void Start() override {}
    void OnDestroy() override {}
    virtual void OnTrackingFound() { onMarkerFound.Invoke(); }
    virtual void OnTrackingLost() { onMarkerLost.Invoke(); }
};
