#include "basic/BasicEventHandler.h"

#include "basic/ICustomInitEvent.h"
#include "engine/core/Engine.h"
#include "engine/core/TypeBuilder.h"

namespace Kelmo::Basic {

void BasicEventHandler::Awake() {
    std::vector<ICustomInitEvent*> targets;
    for (auto* c : engine::Engine::Get().FindObjectsOfTypeAll<engine::Component>())
        if (auto* i = dynamic_cast<ICustomInitEvent*>(c)) targets.push_back(i);
    // Init() may destroy objects (PerPlatformObject): destruction is deferred,
    // so every pointer stays valid for the pass.
    for (auto* i : targets) i->Init();
}

}  // namespace Kelmo::Basic

MORAVEL_COMPONENT(Kelmo::Basic::BasicEventHandler, "Kelmo.Basic.BasicEventHandler",
                  engine::Component) {}
