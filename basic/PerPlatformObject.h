#pragma once
#include "basic/ICustomInitEvent.h"
#include "basic/Utility.h"
#include "engine/core/Component.h"

namespace Kelmo::Basic {

// Keeps its object on one form factor (set active to enableOnInit) and
// destroys it on the other; acts on the Init() broadcast.
class PerPlatformObject : public engine::Component, public ICustomInitEvent {
public:
    PlatformType platformType = PlatformType::Tablet;
    bool enableOnInit = true;
    void Init() override { CheckPlatform(); }
    void CheckPlatform();
};

// Keeps its object only on notched screens, or only on screens without one.
class PerNotchObject : public engine::Component, public ICustomInitEvent {
public:
    bool enableOnInit = true;
    NotchBehaviour notchBehaviour = NotchBehaviour::EnableOnNotch;
    float hackRatio = 2;
    void Init() override { CheckPlatform(); }
    void CheckPlatform();
};

}  // namespace Kelmo::Basic
