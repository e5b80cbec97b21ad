/*
 * Runs once in Start, taking the preferred width of the LayoutElement on the same object and
 * deriving the height from it, so the width has to be set before then. The flag guards only the
 * fitting; the component goes away either way.
 */
#include "basic/HackSetCanvasElementSize.h"

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Device.h"

namespace Kelmo::Basic {

void HackSetCanvasElementSize::Start() {
    if (isActiive) {
        m_layoutElement = GetComponent<engine::LayoutElement>();
        if (engine::LayoutElement* le = m_layoutElement.Get()) {
            // The casts keep the fraction: a 1080 x 1920 portrait screen gives about 1.78, so a
            // preferred width of 300 becomes a height of about 533.
            float ratio = static_cast<float>(engine::Screen::Height()) /
                          static_cast<float>(engine::Screen::Width());
            le->preferredHeight = ratio * le->preferredWidth;
        } else {
            engine::Log::Warning("HackSetCanvasElementSize on " + GetObject()->Name() +
                                 ": no layout element on the object; its height is not fitted");
        }
    }
    engine::Engine::Get().Destroy(this);
}

}  // namespace Kelmo::Basic

MORAVEL_COMPONENT(Kelmo::Basic::HackSetCanvasElementSize, "Kelmo.Basic.HackSetCanvasElementSize",
                  engine::Component) {
    t.Field("isActiive", &Kelmo::Basic::HackSetCanvasElementSize::isActiive);
}
