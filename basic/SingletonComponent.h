#pragma once
// One reachable instance per concrete component type. A component registers
// itself when created, removes later duplicates (at the end of the frame),
// may mark itself to survive scene loads, and runs Init() each time it
// becomes the registered instance.
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"

namespace Kelmo::Basic {

template <class T>
class SingletonComponent : public engine::Component {
public:
    // The registered instance, looked up lazily among the active components of
    // the open scenes; none when there is none (nothing is logged).
    static T* Instance() {
        if (T* live = m_instance.Get()) return live;
        engine::Engine* e = engine::Engine::TryGet();
        if (!e) return nullptr;
        m_instance = e->FindObjectOfType<T>();
        T* found = m_instance.Get();
        if (!found) return nullptr;
        if (!e->IsPlaying() && !found->m_allowInstancesDuringEditMode) {
            m_instance = nullptr;
            engine::Log::Error(
                "This singleton was not designed to be used when the application is not playing "
                "for type \"" +
                engine::TypeOf<T>().name + "\"");
            return nullptr;
        }
        static_cast<SingletonComponent<T>*>(found)->Init();
        return found;
    }

    bool AllowInstancesDuringEditMode() const { return m_allowInstancesDuringEditMode; }
    void SetAllowInstancesDuringEditMode(bool v) { m_allowInstancesDuringEditMode = v; }
    bool AllowDontDistoryOnloaded() const { return m_AllowDontDistoryOnloaded; }
    void SetAllowDontDistoryOnloaded(bool v) { m_AllowDontDistoryOnloaded = v; }
    bool debug() const { return m_Debug; }
    void setDebug(bool v) { m_Debug = v; }

    bool m_allowInstancesDuringEditMode = false;
    bool m_AllowDontDistoryOnloaded = false;
    bool m_Debug = false;

protected:
    virtual void Init() = 0;

    // Not virtual in spirit: a derived class that declares its own creation
    // hook replaces this one entirely (it must not call it).
    void Awake() override {
        auto* self = static_cast<T*>(this);
        if (!m_instance.Get()) {
            m_instance = self;
            if (m_AllowDontDistoryOnloaded) engine::Engine::Get().DontDestroyOnLoad(GetObject());
            Init();
        }
        if (m_instance.Get() != self) engine::Engine::Get().Destroy(GetObject());
        if (engine::Engine::Get().FindObjectOfType<T>() != m_instance.Get()) m_instance = nullptr;
    }
    void OnEnable() override {}
    void OnDestroy() override { ResetInstance(); }

    // Empties the slot whichever component it is called on.
    void ResetInstance() {
        if (m_instance.Get()) m_instance = nullptr;
    }

private:
    static inline engine::Ref<T> m_instance;
};

}  // namespace Kelmo::Basic

// Scene fields of the base, for a derived type's registration.
#define KELMO_SINGLETON_FIELDS(T)                                                  \
    t.Field("m_allowInstancesDuringEditMode", &T::m_allowInstancesDuringEditMode); \
    t.Field("m_AllowDontDistoryOnloaded", &T::m_AllowDontDistoryOnloaded);         \
    t.Field("m_Debug", &T::m_Debug)
