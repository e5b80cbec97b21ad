#pragma once

namespace Kelmo::Basic {

// Custom initialisation reached by BasicEventHandler's broadcast, even on
// components whose objects are inactive.
class ICustomInitEvent {
public:
    virtual ~ICustomInitEvent() = default;
    virtual void Init() = 0;
};

}  // namespace Kelmo::Basic
