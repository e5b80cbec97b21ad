/*
 * Decides at the Init() broadcast whether an object stays in the scene. Both components take the
 * same path: a test from Utility against the current screen, then either SetActive(enableOnInit)
 * or destruction of the whole object, not just of the component.
 */
#include "basic/PerPlatformObject.h"

#include "engine/core/Engine.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Device.h"

namespace Kelmo::Basic {

void PerPlatformObject::CheckPlatform() {
    // A kept object can still end up inactive: enableOnInit false hides it, whereas a mismatch
    // removes it.
    if (platformType == Utility::CurrentPlatformType())
        GetObject()->SetActive(enableOnInit);
    else
        engine::Engine::Get().Destroy(GetObject());
}

void PerNotchObject::CheckPlatform() {
    bool notched = Utility::IsNotched(engine::Screen::Width(), engine::Screen::Height(),
                                      engine::Screen::SafeArea(), hackRatio);
    // DisableOnNotch takes the second branch: a notched screen gives keep = false, and the object
    // is destroyed.
    bool keep = notchBehaviour == NotchBehaviour::EnableOnNotch ? notched : !notched;
    if (keep)
        GetObject()->SetActive(enableOnInit);
    else
        engine::Engine::Get().Destroy(GetObject());
}

}  // namespace Kelmo::Basic

MORAVEL_COMPONENT(Kelmo::Basic::PerPlatformObject, "Kelmo.Basic.PerPlatformObject",
                  engine::Component) {
    using T = Kelmo::Basic::PerPlatformObject;
    t.Field("platformType", &T::platformType);
    t.Field("enableOnInit", &T::enableOnInit);
    t.Op("CheckPlatform", &T::CheckPlatform);
}

MORAVEL_COMPONENT(Kelmo::Basic::PerNotchObject, "Kelmo.Basic.PerNotchObject", engine::Component) {
    using T = Kelmo::Basic::PerNotchObject;
    t.Field("enableOnInit", &T::enableOnInit);
    t.Field("notchBehaviour", &T::notchBehaviour);
    t.Field("hackRatio", &T::hackRatio);
    t.Op("CheckPlatform", &T::CheckPlatform);
}
