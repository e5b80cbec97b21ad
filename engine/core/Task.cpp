/*
 * Frees the coroutine frame a Task still owns, on destruction and before a move assignment
 * replaces it.
 */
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

}  // namespace engine
