/*
 * Registers the component by name, with no fields or operations.
 */
#include "app/CameraFocusController.h"

#include "engine/core/TypeBuilder.h"

MORAVEL_COMPONENT(CameraFocusController, "CameraFocusController", engine::Component) {}
