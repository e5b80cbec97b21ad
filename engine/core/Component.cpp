#include "engine/core/Component.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/Object.h"

namespace engine {

Component::Component() = default;

Component::~Component() {
    // Tasks hold a raw owner pointer; they must not outlive us.
    if (m_Tasks && !m_Tasks->empty()) StopAllCoroutines();
    if (Engine* e = Engine::TryGet()) e->CancelTimers(this, nullptr);
}

void Component::SetEnabled(bool enabled) {
    if (m_Enabled == enabled) return;
    m_Enabled = enabled;
    Engine* e = Engine::TryGet();
    if (!e || !m_Object || !m_Awoken || !m_Object->ActiveInHierarchy()) return;
    if (enabled)
        e->EnableComponent(this);
    else
        e->DisableComponent(this);
}

bool Component::IsActiveAndEnabled() const {
    return m_Enabled && m_Object && m_Object->ActiveInHierarchy() && !IsDead();
}

TaskHandle Component::StartCoroutine(Task task) { return Engine::Get().StartTask(this, std::move(task)); }

void Component::StopCoroutine(const TaskHandle& handle) {
    if (handle.Control() && handle.Control()->owner == this) Engine::Get().StopTask(handle.Control());
}

void Component::StopAllCoroutines() {
    if (!m_Tasks) return;
    auto tasks = std::move(*m_Tasks);
    m_Tasks->clear();
    Engine* e = Engine::TryGet();
    for (auto& t : tasks) {
        if (t->finished) continue;
        if (e)
            e->StopTask(t);
        else if (!t->running && t->handle) {
            t->handle.destroy();
            t->handle = {};
            t->finished = true;
        }
    }
}

size_t Component::RunningTaskCount() const {
    if (!m_Tasks) return 0;
    return std::count_if(m_Tasks->begin(), m_Tasks->end(), [](auto& t) { return !t->finished; });
}

void Component::Invoke(const std::string& operation, float delay) {
    Engine::Get().AddTimer(this, operation, delay, 0, false);
}

void Component::InvokeRepeating(const std::string& operation, float time, float repeatRate) {
    Engine::Get().AddTimer(this, operation, time, repeatRate, true);
}

void Component::CancelInvoke() {
    if (Engine* e = Engine::TryGet()) e->CancelTimers(this, nullptr);
}

void Component::CancelInvoke(const std::string& operation) {
    if (Engine* e = Engine::TryGet()) e->CancelTimers(this, &operation);
}

bool Component::IsInvoking(const std::string& operation) const {
    Engine* e = Engine::TryGet();
    return e && e->HasTimer(this, &operation);
}

bool Component::IsInvoking() const {
    Engine* e = Engine::TryGet();
    return e && e->HasTimer(this, nullptr);
}

}  // namespace engine
