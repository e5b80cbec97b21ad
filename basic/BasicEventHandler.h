#pragma once
#include "engine/core/Component.h"

namespace Kelmo::Basic {

// On creation, calls Init() on every ICustomInitEvent implementer in memory,
// active or not, templates included. An error ends the pass.
class BasicEventHandler : public engine::Component {
protected:
    void Awake() override;
};

}  // namespace Kelmo::Basic
