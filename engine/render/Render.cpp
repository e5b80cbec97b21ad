/*
 * Works out which mesh renderers an enabled camera can see and tells the components beside them
 * when that changes. Enabled renderers register with a service that the engine owns; each pass
 * turns a renderer's local box into eight world-space corners, tests them against every active
 * camera and compares the answer with the flag kept on the renderer. Only a difference sends
 * hooks. Those hooks may change cameras, renderers and components during the pass, so the loops
 * walk copies made of weak references.
 */
#include "engine/render/Render.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Engine.h"
#include "engine/core/TypeBuilder.h"
#include "engine/resources/Resources.h"

namespace engine {

void Material::Describe(RecordFields<Material>& r) {
    r.Field("mainTexture", &Material::mainTexture);
    r.Field("color", &Material::color);
}

void Bounds::Describe(RecordFields<Bounds>& r) {
    r.Field("center", &Bounds::center);
    r.Field("size", &Bounds::size);
}

// Moves the corners into the camera's space, where z is the depth ahead, and tests one plane at a
// time. A box near an edge of the volume can be outside without lying wholly beyond any single
// plane; it then counts as seen.
bool Camera::SeesCorners(const Vector3 (&corners)[8]) const {
    Object* o = GetObject();
    if (!o) return false;
    const Vector3 eye = o->Position();
    const Quaternion toLocal = o->Rotation().Inverse();
    // Half the angle, as the view opens equally to both sides of its axis. With 60 degrees and
    // aspect 0.75, tanV is about 0.577 and tanH 0.433: at depth 10 the view reaches 5.77 up and
    // 4.33 sideways.
    const float tanV = std::tan(fieldOfView * 0.5f * kDeg2Rad);
    const float tanH = tanV * aspect;
    Vector3 local[8];
    for (int i = 0; i < 8; ++i) local[i] = toLocal * (corners[i] - eye);
    // The box is outside when every corner is beyond the same plane.
    auto allOutside = [&](auto&& inside) {
        for (const auto& p : local)
            if (inside(p)) return false;
        return true;
    };
    if (allOutside([&](const Vector3& p) { return p.z >= nearClipPlane; })) return false;
    if (allOutside([&](const Vector3& p) { return p.z <= farClipPlane; })) return false;
    if (allOutside([&](const Vector3& p) { return p.x <= p.z * tanH; })) return false;
    if (allOutside([&](const Vector3& p) { return p.x >= -p.z * tanH; })) return false;
    if (allOutside([&](const Vector3& p) { return p.y <= p.z * tanV; })) return false;
    if (allOutside([&](const Vector3& p) { return p.y >= -p.z * tanV; })) return false;
    return true;
}

Camera* Camera::Main() {
    for (auto* c : Engine::Get().FindObjectsOfType<Camera>())
        if (c->IsActiveAndEnabled()) return c;
    return nullptr;
}

// The renderer must be on an object. z changes fastest, so low x, high y, low z lands at index 2.
void MeshRenderer::WorldCorners(Vector3 (&out)[8]) const {
    const Vector3 half = localBounds.size * 0.5f;
    int i = 0;
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f})
            for (float sz : {-1.0f, 1.0f})
                out[i++] = GetObject()->TransformPoint(
                    localBounds.center + Vector3{half.x * sx, half.y * sy, half.z * sz});
}

class VisibilityService final : public IFrameService {
public:
    void Add(MeshRenderer* r) {
        if (std::find(m_Renderers.begin(), m_Renderers.end(), r) == m_Renderers.end())
            m_Renderers.push_back(r);
    }
    void Remove(MeshRenderer* r) {
        m_Renderers.erase(std::remove(m_Renderers.begin(), m_Renderers.end(), r),
                          m_Renderers.end());
    }

    void OnFrame() override {
        // A hook may destroy a camera at once: held by reference.
        std::vector<Ref<Camera>> cameras;
        for (auto* c : Engine::Get().FindObjectsOfType<Camera>())
            if (c->IsActiveAndEnabled()) cameras.emplace_back(c);
        // Hooks may enable or disable renderers: walk a copy.
        auto renderers = m_Renderers;
        for (auto& ref : renderers) {
            MeshRenderer* r = ref.Get();
            // A hook sent for an earlier renderer may have destroyed or disabled this one.
            if (!r || !r->IsActiveAndEnabled()) continue;
            Vector3 corners[8];
            r->WorldCorners(corners);
            // What is being destroyed this frame is not drawn; counted as seen
            // until its destruction at the end of the frame, it would still be
            // on screen after whatever replaced it had come into view.
            bool seen = !BeingDestroyed(*r) &&
                        std::any_of(cameras.begin(), cameras.end(), [&](const Ref<Camera>& c) {
                            return c && c->SeesCorners(corners);
                        });
            if (seen != r->m_Visible) Change(*r, seen);
        }
        // Prunes the member list, not the copy, so renderers that hooks added during the walk stay
        // for the next pass.
        std::erase_if(m_Renderers, [](const Ref<MeshRenderer>& r) { return !r; });
    }

    // The flag is set before any hook runs, so a hook that disables the renderer does not report
    // the same change twice.
    static void Change(MeshRenderer& r, bool visible) {
        r.m_Visible = visible;
        Object* o = r.GetObject();
        if (!o) return;
        std::vector<Ref<Component>> targets;
        for (auto& c : o->Components()) targets.emplace_back(c.get());
        for (auto& t : targets)
            if (Component* c = t.Get(); c && !c->IsDead()) Engine::SendVisibility(*c, visible);
    }

private:
    static bool BeingDestroyed(const MeshRenderer& r) {
        if (r.IsDestroyPending()) return true;
        // Destroying a parent takes its children along, so the whole chain is checked.
        for (const Object* o = r.GetObject(); o; o = o->Parent())
            if (o->IsDestroyPending()) return true;
        return false;
    }

    std::vector<Ref<MeshRenderer>> m_Renderers;
};

VisibilityService& Visibility() {
    Engine& e = Engine::Get();
    if (auto* s = e.FindOwnedService<VisibilityService>()) return *s;
    auto s = std::make_unique<VisibilityService>();
    // Taken before the move, which leaves s empty but the service at the same address.
    auto& ref = *s;
    e.AdoptService(ServiceSlot::AfterUpdate, std::move(s));
    return ref;
}

void UpdateVisibility() {
    Visibility().OnFrame();
}

void MeshRenderer::OnEnable() {
    Visibility().Add(this);
}

void MeshRenderer::OnDisable() {
    // Switched off, deactivated or about to be destroyed: no longer seen.
    if (Engine::TryGet()) Visibility().Remove(this);
    // Comes after the removal, so hooks run with the renderer already off the list.
    if (m_Visible) VisibilityService::Change(*this, false);
}

}  // namespace engine

using namespace engine;

MORAVEL_COMPONENT(Camera, "Render.Camera", Component) {
    t.Field("fieldOfView", &Camera::fieldOfView);
    t.Field("nearClipPlane", &Camera::nearClipPlane);
    t.Field("farClipPlane", &Camera::farClipPlane);
    t.Field("aspect", &Camera::aspect);
}
MORAVEL_COMPONENT(MeshRenderer, "Render.MeshRenderer", Component) {
    t.Field("bounds", &MeshRenderer::localBounds);
    t.Field("material", &MeshRenderer::material);
}
