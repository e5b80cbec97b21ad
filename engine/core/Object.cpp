/*
 * Keeps the tree of scene objects consistent: parent links, child order, owning scene, template
 * flag and local transforms. World transforms are not stored but worked out through the parents on
 * each call, so a moved ancestor shows at once. SetActive and SetParent compare the effective
 * active state before and after their change and tell the engine only when it flipped. Parent and
 * child pointers are plain links; ownership sits in the scene's object list, which the Scene
 * lookups at the end search.
 */
#include "engine/core/Object.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/Scene.h"

namespace engine {

Object* Object::Create(const std::string& name, Object* parent) {
    return Engine::Get().CreateObject(name, parent);
}

Object::~Object() = default;

bool Object::ActiveInHierarchy() const {
    // Only this object's own template flag is tested, not its ancestors', so the flag has to be
    // spread through a subtree whenever it changes.
    if (m_Template || IsDead()) return false;
    for (const Object* o = this; o; o = o->m_Parent)
        if (!o->m_ActiveSelf) return false;
    return true;
}

void Object::SetActive(bool active) {
    if (m_ActiveSelf == active) return;
    // Under an inactive parent both samples are false: the flag is stored, but no hooks run until
    // the parent becomes active.
    bool before = ActiveInHierarchy();
    m_ActiveSelf = active;
    bool after = ActiveInHierarchy();
    if (before == after) return;
    Engine* e = Engine::TryGet();
    if (!e) return;
    if (after)
        e->ActivateHierarchy(this);
    else
        e->DeactivateHierarchy(this);
}

void Object::SetParent(Object* parent, bool worldPositionStays) {
    if (parent == m_Parent || parent == this) return;
    // A parent from this object's own subtree would close a loop, and the upward walks would never
    // end.
    if (parent && parent->IsDescendantOf(this)) return;
    // World values are computed through the parent link, so they must be read before it changes.
    Vector3 worldPos = Position();
    Quaternion worldRot = Rotation();
    Vector3 worldScale = LossyScale();
    bool before = ActiveInHierarchy();
    if (m_Parent) {
        auto& siblings = m_Parent->m_Children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    m_Parent = parent;
    if (parent) {
        parent->m_Children.push_back(this);
        if (parent->m_Scene != m_Scene && m_Scene && parent->m_Scene) {
            // The object now lives where its parent lives.
            std::vector<Object*> subtree{this};
            // The list grows while it is walked, hence the index; parents come before their
            // children.
            for (size_t i = 0; i < subtree.size(); ++i)
                for (auto* c : subtree[i]->m_Children) subtree.push_back(c);
            for (Object* o : subtree) {
                auto& from = o->m_Scene->m_Objects;
                auto it =
                    std::find_if(from.begin(), from.end(), [o](auto& p) { return p.get() == o; });
                // Moving the unique_ptr hands over ownership but keeps the object's address, so
                // existing pointers and Refs stay valid.
                if (it != from.end()) {
                    parent->m_Scene->m_Objects.push_back(std::move(*it));
                    from.erase(it);
                }
                o->m_Scene = parent->m_Scene;
            }
        }
        // Must precede the second ActiveInHierarchy call, which reads the flag. Detaching to no
        // parent leaves the flag as it was.
        if (parent->m_Template != m_Template) {
            std::vector<Object*> subtree{this};
            for (size_t i = 0; i < subtree.size(); ++i) {
                subtree[i]->m_Template = parent->m_Template;
                for (auto* c : subtree[i]->m_Children) subtree.push_back(c);
            }
        }
    }
    if (worldPositionStays) {
        SetPosition(worldPos);
        SetRotation(worldRot);
        // World scale 6 under a parent scale of 3 gives local 2. On an axis where the parent's
        // scale is 0, the world value is kept.
        Vector3 ps = parent ? parent->LossyScale() : Vector3::One();
        auto div = [](float a, float b) { return b == 0 ? a : a / b; };
        localScale = {div(worldScale.x, ps.x), div(worldScale.y, ps.y), div(worldScale.z, ps.z)};
    }
    bool after = ActiveInHierarchy();
    // Hooks come last, so they see the final parent, scene and transform.
    if (Engine* e = Engine::TryGet(); e && before != after) {
        if (after)
            e->ActivateHierarchy(this);
        else
            e->DeactivateHierarchy(this);
    }
}

void Object::SetAsLastSibling() {
    if (!m_Parent) return;
    SetSiblingIndex(m_Parent->m_Children.size() - 1);
}

void Object::SetAsFirstSibling() {
    SetSiblingIndex(0);
}

void Object::SetSiblingIndex(size_t index) {
    if (!m_Parent) return;
    auto& s = m_Parent->m_Children;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
    // Clamped after the removal, so the index counts places among the other siblings: with four
    // children, 9 becomes 3, the end.
    index = std::min(index, s.size());
    s.insert(s.begin() + static_cast<long>(index), this);
}

size_t Object::SiblingIndex() const {
    if (!m_Parent) return 0;
    auto& s = m_Parent->m_Children;
    return static_cast<size_t>(std::find(s.begin(), s.end(), this) - s.begin());
}

Object* Object::FindChild(const std::string& path) const {
    const Object* current = this;
    size_t start = 0;
    // One path part per round: "a/b" looks for "a", then for "b" below it. The first live match is
    // final, so a second child of the same name is not tried.
    while (current && start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const Object* next = nullptr;
        for (auto* c : current->m_Children)
            if (c->m_Name == part && !c->IsDead()) {
                next = c;
                break;
            }
        current = next;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return const_cast<Object*>(current == this ? nullptr : current);
}

Object* Object::Root() {
    Object* o = this;
    while (o->m_Parent) o = o->m_Parent;
    return o;
}

bool Object::IsDescendantOf(const Object* other) const {
    for (const Object* o = this; o; o = o->m_Parent)
        if (o == other) return true;
    return false;
}

Vector3 Object::Position() const {
    if (!m_Parent) return localPosition;
    return m_Parent->TransformPoint(localPosition);
}

void Object::SetPosition(const Vector3& world) {
    localPosition = m_Parent ? m_Parent->InverseTransformPoint(world) : world;
}

Quaternion Object::Rotation() const {
    if (!m_Parent) return localRotation;
    return m_Parent->Rotation() * localRotation;
}

void Object::SetRotation(const Quaternion& world) {
    // Solves parent * local = world for local; the order matters because quaternion products do
    // not commute.
    localRotation = m_Parent ? m_Parent->Rotation().Inverse() * world : world;
}

Vector3 Object::LossyScale() const {
    if (!m_Parent) return localScale;
    return Vector3::Scale(m_Parent->LossyScale(), localScale);
}

void Object::Rotate(const Vector3& eulerDegrees) {
    // Multiplying on the right turns about the object's own axes; normalising keeps rounding
    // errors from building up over many calls.
    localRotation = (localRotation * Quaternion::Euler(eulerDegrees)).Normalized();
}

Vector3 Object::TransformPoint(const Vector3& local) const {
    Vector3 p = Rotation() * Vector3::Scale(LossyScale(), local);
    return Position() + p;
}

Vector3 Object::InverseTransformPoint(const Vector3& world) const {
    // Undoes TransformPoint in reverse order: translation, then rotation, then scale.
    Vector3 d = Rotation().Inverse() * (world - Position());
    Vector3 s = LossyScale();
    // A zero scale flattens its axis, so the coordinate cannot be recovered and becomes 0.
    auto div = [](float a, float b) { return b == 0 ? 0 : a / b; };
    return {div(d.x, s.x), div(d.y, s.y), div(d.z, s.z)};
}

Component* Object::AddComponentOfType(const TypeInfo& type) {
    if (!type.factory) return nullptr;
    auto c = type.factory();
    Component* raw = c.get();
    AttachComponent(std::move(c), &type);
    return raw;
}

void Object::AttachComponent(std::unique_ptr<Component> c, const TypeInfo* type) {
    c->m_Object = this;
    c->m_Type = type;
    // Taken before the move, which leaves `c` empty.
    Component* raw = c.get();
    m_Components.push_back(std::move(c));
    if (Engine* e = Engine::TryGet()) e->OnComponentAttached(raw);
}

Component* Object::GetComponentByType(const TypeInfo& type) const {
    for (auto& c : m_Components)
        if (!c->IsDead() && c->Type().IsA(type)) return c.get();
    return nullptr;
}

Component* Object::GetComponentByTypeName(const std::string& typeName) const {
    const TypeInfo* t = TypeInfo::Find(typeName);
    // A registered name also matches derived types; the fallback below compares exact names only.
    if (t) return GetComponentByType(*t);
    for (auto& c : m_Components)
        if (!c->IsDead() && c->TypeName() == typeName) return c.get();
    return nullptr;
}

std::vector<Object*> Scene::RootObjects() const {
    std::vector<Object*> out;
    for (auto& o : m_Objects)
        if (!o->m_Parent && !o->IsDead()) out.push_back(o.get());
    return out;
}

Object* Scene::FindObject(const std::string& nameOrPath) const {
    size_t slash = nameOrPath.find('/');
    if (slash != std::string::npos) {
        // "Room/Lamp" splits into "Room" and a FindChild for "Lamp"; if one Room has no Lamp, the
        // next is tried. Children of a "__holder" count as roots because scene loading keeps its
        // objects there while references are resolved.
        std::string root = nameOrPath.substr(0, slash);
        // Roots first; any object of that name after (a path may start mid-hierarchy).
        for (int pass = 0; pass < 2; ++pass)
            for (auto& r : m_Objects)
                if (r->Name() == root && !r->IsDead() &&
                    (pass == 1 || !r->m_Parent || r->m_Parent->m_Name == "__holder"))
                    if (Object* o = r->FindChild(nameOrPath.substr(slash + 1))) return o;
        return nullptr;
    }
    for (auto& o : m_Objects)
        if (o->Name() == nameOrPath && !o->IsDead()) return o.get();
    return nullptr;
}

}  // namespace engine
