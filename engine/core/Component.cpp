/*
 * Supplies components with pooled memory and passes their enabling, tasks and timers on to the
 * running Engine. A component keeps a list of its own tasks, shared with the engine's, and no
 * timers of its own. Teardown code asks for the engine with TryGet, because a component may be
 * destroyed when no engine is running; starting tasks or timers uses Get, which throws without
 * one.
 */
#include "engine/core/Component.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/Object.h"

namespace engine {

namespace {

// Size classes of 16 bytes up to 1 KiB; bigger components use the heap. The
// engine is single-threaded; a free list per class, slabs never returned.
constexpr size_t kGranule = 16;
constexpr size_t kMaxPooled = 1024;
constexpr size_t kSlabBytes = 64 * 1024;

struct FreeNode {
    FreeNode* next;
};

struct Pools {
    // Slot 0 stays empty: a size of at least 1 rounds up to class 1 or above, and 1024 bytes give
    // class 64, the last slot.
    FreeNode* free[kMaxPooled / kGranule + 1] = {};
    // Slabs start on a cache line, so a small component fills one line.
    struct SlabDeleter {
        void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t(64)); }
    };
    std::vector<std::unique_ptr<unsigned char[], SlabDeleter>> slabs;
    unsigned char* bump = nullptr;
    size_t left = 0;
};

Pools& ThePools() {
    static Pools pools;
    return pools;
}

}  // namespace

// Under AddressSanitizer every component comes from the heap, so a use
// after destruction is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define MORAVEL_POOL_COMPONENTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORAVEL_POOL_COMPONENTS 0
#endif
#endif
#ifndef MORAVEL_POOL_COMPONENTS
#define MORAVEL_POOL_COMPONENTS 1
#endif

// A size rounds up to its class: 100 bytes give (100 + 15) / 16 = 7, so a 112-byte block. A freed
// block of that class is reused first; otherwise the slab's bump pointer moves on.
void* Component::operator new(size_t size) {
    if (!MORAVEL_POOL_COMPONENTS || size > kMaxPooled) return ::operator new(size);
    size_t cls = (size + kGranule - 1) / kGranule;
    Pools& p = ThePools();
    if (FreeNode* n = p.free[cls]) {
        p.free[cls] = n->next;
        return n;
    }
    size_t bytes = cls * kGranule;
    if (p.left < bytes) {
        p.slabs.emplace_back(new (std::align_val_t(64)) unsigned char[kSlabBytes]);
        p.bump = p.slabs.back().get();
        p.left = kSlabBytes;
    }
    void* out = p.bump;
    p.bump += bytes;
    p.left -= bytes;
    return out;
}

// The size has to give the same class as at allocation; the virtual destructor makes delete pass
// the real type's size. The link overwrites the dead object's first bytes.
void Component::operator delete(void* ptr, size_t size) noexcept {
    if (!ptr) return;
    if (!MORAVEL_POOL_COMPONENTS || size > kMaxPooled) {
        ::operator delete(ptr);
        return;
    }
    size_t cls = (size + kGranule - 1) / kGranule;
    auto* n = static_cast<FreeNode*>(ptr);
    Pools& p = ThePools();
    n->next = p.free[cls];
    p.free[cls] = n;
}

Component::Component() = default;

Component::~Component() {
    // Tasks resume into our members; they must not outlive us.
    if (m_Tasks && !m_Tasks->empty()) StopAllCoroutines();
    if (Engine* e = Engine::TryGet()) e->CancelTimers(this, nullptr);
}

// Before Awake or on an inactive object just the flag changes; the engine reads it when it wakes
// or activates the component.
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

TaskHandle Component::StartCoroutine(Task task) {
    return Engine::Get().StartTask(this, std::move(task));
}

void Component::StopCoroutine(const TaskHandle& handle) {
    if (handle.Control() && handle.Control()->owner == this)
        Engine::Get().StopTask(handle.Control());
}

void Component::StopAllCoroutines() {
    if (!m_Tasks) return;
    // Emptied before the loop, since destroying a coroutine frame runs its locals' destructors,
    // which could touch this list.
    auto tasks = std::move(*m_Tasks);
    m_Tasks->clear();
    Engine* e = Engine::TryGet();
    for (auto& t : tasks) {
        if (t->finished) continue;
        // Without an engine the frame is destroyed here, unless it is executing at this moment,
        // when destroying it would be undefined.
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
