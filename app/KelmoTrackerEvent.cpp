/*
 * Turns repeated found and lost calls into one hook call per change, with tracked holding the last
 * state.
 */
#include "app/KelmoTrackerEvent.h"

#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"

void KelmoTrackerEvent::OnTrackingFound() {
    if (tracked) return;
    // Set before the hook runs, so a repeated found call from a listener stops at the guard.
    tracked = true;
    trackableFound.Invoke();
    engine::Log::Info("TRACKING FOUND!!!" + GetObject()->Name());
}

void KelmoTrackerEvent::OnTrackingLost() {
    // A loss reported before any find raises nothing.
    if (!tracked) return;
    tracked = false;
    trackableLost.Invoke();
    engine::Log::Info("TRACKING LOST!!!" + GetObject()->Name());
}

MORAVEL_COMPONENT(KelmoTrackerEvent, "KelmoTrackerEvent", engine::Component) {
    t.Field("trackableFound", &KelmoTrackerEvent::trackableFound);
    t.Field("trackableLost", &KelmoTrackerEvent::trackableLost);
    t.Field("tracked", &KelmoTrackerEvent::tracked);
    t.Op("OnTrackingFound", &KelmoTrackerEvent::OnTrackingFound);
    t.Op("OnTrackingLost", &KelmoTrackerEvent::OnTrackingLost);
}
