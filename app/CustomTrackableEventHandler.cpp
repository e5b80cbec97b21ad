/*
 * Registers the component and exposes its found and lost members as named fields.
 */
#include "app/CustomTrackableEventHandler.h"

#include "engine/core/TypeBuilder.h"

MORAVEL_COMPONENT(CustomTrackableEventHandler, "CustomTrackableEventHandler", engine::Component) {
    t.Field("onTrackFound", &CustomTrackableEventHandler::onTrackFound);
    t.Field("onTrackLost", &CustomTrackableEventHandler::onTrackLost);
}
