/*
 * Registers the component's two hooks and its one operation under the names the scene uses for
 * them.
 */
#include "app/KelmoTrackableEvent.h"

#include "engine/core/TypeBuilder.h"

MORAVEL_COMPONENT(KelmoTrackableEvent, "KelmoTrackableEvent", engine::Component) {
    t.Field("onMarkerFound", &KelmoTrackableEvent::onMarkerFound);
    t.Field("onMarkerLost", &KelmoTrackableEvent::onMarkerLost);
    t.Op("OnTrackableStateChanged", &KelmoTrackableEvent::OnTrackableStateChanged);
}
