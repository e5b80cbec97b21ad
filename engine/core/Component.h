#pragma once
// The base of every component. Hooks are called by the engine only, in the
// orders the frame loop documents (see Engine.h); a hook that throws is
// logged at error level and the engine goes on.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ObjectDB.h"
#include "engine/core/Task.h"
#include "engine/core/Type.h"

namespace engine {

class Object;
class Engine;

namespace detail {
// Set when the each-frame pass must look again at what it is doing (a
// component without an each-frame hook to drop, a scene load asked for), so
// the pass checks one flag per hook instead of several.
inline bool g_FrameLoopAttention = false;
}  // namespace detail

class Component : public EngineObject {
public:
    Component();
    ~Component() override;

    // Components come from size-class pools, so the each-frame pass walks
    // memory that is packed by type instead of scattered among objects.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;

    Object* GetObject() const { return m_Object; }
    const TypeInfo& Type() const { return *m_Type; }
    const std::string& TypeName() const { return m_Type->name; }

    bool Enabled() const { return m_Enabled; }
    void SetEnabled(bool enabled);
    bool IsActiveAndEnabled() const;
    // True from the request of destruction (or removal) on.
    bool IsDestroyPending() const { return m_DestroyPending; }

    template <class T>
    T* GetComponent() const;

    // Tasks owned by this component.
    TaskHandle StartCoroutine(Task task);
    void StopCoroutine(const TaskHandle& handle);
    void StopAllCoroutines();
    size_t RunningTaskCount() const;

    // Timed invocations of this component's operations by name.
    void Invoke(const std::string& operation, float delay);
    void InvokeRepeating(const std::string& operation, float time, float repeatRate);
    void CancelInvoke();
    void CancelInvoke(const std::string& operation);
    bool IsInvoking(const std::string& operation) const;
    bool IsInvoking() const;

    // Cross-module access for the engine's services.
    bool HasAwoken() const { return m_Awoken; }

protected:
    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    // The default each-frame hook marks the component as having none, so the
    // frame loop stops calling it.
    virtual void Update() {
        m_NoUpdate = true;
        detail::g_FrameLoopAttention = true;
    }
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationFocus(bool /*focused*/) {}
    virtual void OnApplicationQuit() {}
    virtual void OnBecameVisible() {}
    virtual void OnBecameInvisible() {}

private:
    friend class Engine;
    friend class Object;
    Object* m_Object = nullptr;
    const TypeInfo* m_Type = nullptr;
    bool m_Enabled = true;
    bool m_Awoken = false;
    bool m_EnableCalled = false;
    bool m_Started = false;
    bool m_StartQueued = false;
    bool m_NoUpdate = false;
    bool m_DestroyPending = false;
    int32_t m_UpdateIndex = -1;
    // Made on the first task: most components never start one, and a small
    // component keeps the each-frame pass in fewer cache lines.
    std::unique_ptr<std::vector<std::shared_ptr<TaskControl>>> m_Tasks;
};

}  // namespace engine
