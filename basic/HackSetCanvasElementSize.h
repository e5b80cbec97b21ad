#pragma once
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"
#include "engine/ui/UI.h"

namespace Kelmo::Basic {

// Fits a layout element's height to the screen's aspect ratio once, then
// removes itself.
class HackSetCanvasElementSize : public engine::Component {
public:
    bool isActiive = false;
    engine::Ref<engine::LayoutElement> m_layoutElement;

protected:
    void Start() override;
};

}  // namespace Kelmo::Basic
