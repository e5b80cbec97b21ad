#pragma once
// Scene objects: a name, an own active flag, a parent with ordered children,
// a transform and the components they own. Objects are owned by their scene;
// hold them through Ref<Object> when they may be destroyed.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"
#include "engine/math/Math.h"

namespace engine {

class Scene;

class Object final : public EngineObject {
public:
    // Creates an object in the active scene, or under `parent` (then in the
    // parent's scene). Active by default: its components get their hooks as
    // they are added.
    static Object* Create(const std::string& name, Object* parent = nullptr);

    const std::string& Name() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }

    bool ActiveSelf() const { return m_ActiveSelf; }
    bool ActiveInHierarchy() const;
    // Activating runs the creation and when-enabled hooks of newly active
    // components inside this call; deactivating runs when-disabled and stops
    // their tasks.
    void SetActive(bool active);

    Object* Parent() const { return m_Parent; }
    const std::vector<Object*>& Children() const { return m_Children; }
    Object* Child(size_t index) const {
        return index < m_Children.size() ? m_Children[index] : nullptr;
    }
    size_t ChildCount() const { return m_Children.size(); }
    void SetParent(Object* parent, bool worldPositionStays = true);
    void SetAsLastSibling();
    void SetAsFirstSibling();
    void SetSiblingIndex(size_t index);
    size_t SiblingIndex() const;
    // A descendant by "a/b/c" path of child names.
    Object* FindChild(const std::string& path) const;
    Object* Root();
    bool IsDescendantOf(const Object* other) const;

    Scene* GetScene() const { return m_Scene; }
    bool IsTemplate() const { return m_Template; }
    bool IsDestroyPending() const { return m_DestroyPending; }

    // Transform.
    Vector3 localPosition;
    Quaternion localRotation;
    Vector3 localScale{1, 1, 1};
    Vector3 Position() const;
    void SetPosition(const Vector3& world);
    Quaternion Rotation() const;
    void SetRotation(const Quaternion& world);
    Vector3 LossyScale() const;
    Vector3 Forward() const { return Rotation() * Vector3::Forward(); }
    Vector3 Up() const { return Rotation() * Vector3::Up(); }
    Vector3 Right() const { return Rotation() * Vector3::Right(); }
    void Rotate(const Vector3& eulerDegrees);  // in local space
    Vector3 TransformPoint(const Vector3& local) const;
    Vector3 InverseTransformPoint(const Vector3& world) const;

    // Components.
    template <class T>
    T* AddComponent() {
        auto c = std::make_unique<T>();
        T* raw = c.get();
        AttachComponent(std::move(c), &TypeOf<T>());
        return raw;
    }
    Component* AddComponentOfType(const TypeInfo& type);
    const std::vector<std::unique_ptr<Component>>& Components() const { return m_Components; }

    template <class T>
    T* GetComponent() const {
        for (auto& c : m_Components)
            if (!c->IsDead())
                if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (auto& c : m_Components)
            if (!c->IsDead())
                if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        return out;
    }
    // Depth first, this object first; inactive objects only when asked.
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        if (!includeInactive && !ActiveInHierarchy()) return nullptr;
        if (auto* t = GetComponent<T>()) return t;
        for (auto* child : m_Children)
            if (auto* t = child->GetComponentInChildren<T>(includeInactive)) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        CollectInChildren<T>(out, includeInactive);
        return out;
    }
    template <class T>
    T* GetComponentInParent(bool includeInactive = false) const {
        for (const Object* o = this; o; o = o->m_Parent)
            if (includeInactive || o->ActiveInHierarchy())
                if (auto* t = o->GetComponent<T>()) return t;
        return nullptr;
    }
    Component* GetComponentByType(const TypeInfo& type) const;
    Component* GetComponentByTypeName(const std::string& typeName) const;

    ~Object() override;

private:
    friend class Engine;
    friend class Scene;
    friend class Component;
    friend class SceneFile;
    Object() = default;
    void AttachComponent(std::unique_ptr<Component> c, const TypeInfo* type);
    template <class T>
    void CollectInChildren(std::vector<T*>& out, bool includeInactive) const {
        if (!includeInactive && !ActiveInHierarchy()) return;
        for (auto* t : GetComponents<T>()) out.push_back(t);
        for (auto* child : m_Children) child->CollectInChildren<T>(out, includeInactive);
    }

    std::string m_Name;
    bool m_ActiveSelf = true;
    bool m_Template = false;
    bool m_DestroyPending = false;
    Object* m_Parent = nullptr;
    std::vector<Object*> m_Children;
    std::vector<std::unique_ptr<Component>> m_Components;
    Scene* m_Scene = nullptr;
};

template <class T>
T* Component::GetComponent() const {
    return m_Object ? m_Object->GetComponent<T>() : nullptr;
}

}  // namespace engine
