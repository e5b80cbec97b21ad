#include "engine/core/Task.h"

#include "engine/core/Engine.h"

namespace engine {

Task& Task::operator=(Task&& o) noexcept {
    if (this != &o) {
        if (m_Handle) m_Handle.destroy();
        m_Handle = o.m_Handle;
        o.m_Handle = {};
    }
    return *this;
}

Task::~Task() {
    if (m_Handle) m_Handle.destroy();
}

uint64_t CurrentFrameForTasks() {
    Engine* e = Engine::TryGet();
    return e ? e->FrameCount() : 0;
}

double CurrentTimeForTasks() {
    Engine* e = Engine::TryGet();
    return e ? e->Time() : 0;
}

}  // namespace engine
