#pragma once
// Liveness: every engine object owns a slot in a table; a Ref holds the
// slot and its generation, so a reference to a destroyed object reads as
// none instead of dangling. Single-threaded, like the rest of the engine.
#include <cstdint>
#include <vector>

namespace engine {

class EngineObject {
public:
    EngineObject();
    virtual ~EngineObject();
    EngineObject(const EngineObject&) = delete;
    EngineObject& operator=(const EngineObject&) = delete;

    uint32_t SlotId() const { return m_Slot; }
    uint32_t Generation() const { return m_Generation; }
    // True once the engine has carried out the destruction: every Ref to
    // this object reads as none from then on.
    bool IsDead() const { return m_Slot == 0; }

protected:
    // Ends liveness early (the engine calls it before on-destruction hooks
    // of a closing scene have finished, so the object reads as none).
    void MarkDead();

private:
    friend class ObjectDB;
    uint32_t m_Slot = 0;
    uint32_t m_Generation = 0;  // slot 0 means dead: live objects never hold it
};

class ObjectDB {
public:
    static EngineObject* Get(uint32_t slot, uint32_t generation) {
        auto& slots = Slots();
        if (slot == 0 || slot >= slots.size()) return nullptr;
        const Slot& s = slots[slot];
        return s.generation == generation ? s.object : nullptr;
    }
    static size_t LiveCount();

private:
    friend class EngineObject;
    struct Slot {
        EngineObject* object = nullptr;
        uint32_t generation = 1;
    };
    // Inline, so a Ref's read is a few instructions without a call.
    static std::vector<Slot> s_Slots;  // slot 0 is "none"
    static std::vector<Slot>& Slots() { return s_Slots; }
    static void Acquire(EngineObject* object);
    static void Release(EngineObject* object);
};

inline std::vector<ObjectDB::Slot> ObjectDB::s_Slots(1);

// A weak reference to an engine object or component. Reads as nullptr once
// the target has been destroyed.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* object) { Assign(object); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& other) {
        Assign(other.Get());
    }
    Ref& operator=(T* object) {
        Assign(object);
        return *this;
    }
    Ref& operator=(std::nullptr_t) {
        m_Slot = m_Generation = 0;
        return *this;
    }

    T* Get() const {
        EngineObject* o = ObjectDB::Get(m_Slot, m_Generation);
        return o ? static_cast<T*>(o) : nullptr;
    }
    operator T*() const { return Get(); }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

private:
    void Assign(T* object) {
        if (!object) {
            m_Slot = m_Generation = 0;
            return;
        }
        const EngineObject* base = object;
        m_Slot = base->SlotId();
        m_Generation = base->Generation();
    }
    uint32_t m_Slot = 0;
    uint32_t m_Generation = 0;
};

// Non-member templates: no conversion competes with them, so comparisons
// with raw pointers are never ambiguous.
template <class T>
bool operator==(const Ref<T>& a, const Ref<T>& b) {
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const Ref<T>& a, const T* b) {
    return a.Get() == b;
}
template <class T>
bool operator==(const Ref<T>& a, T* b) {
    return a.Get() == b;
}
template <class T>
bool operator==(const Ref<T>& a, std::nullptr_t) {
    return a.Get() == nullptr;
}

}  // namespace engine
