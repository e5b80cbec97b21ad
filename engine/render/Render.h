#pragma once
// Cameras and mesh renderers. Nothing is drawn: a renderer holds what a
// drawing back end would need (bounds, material) and the engine works out,
// once per frame after the each-frame hooks, which renderers an enabled
// camera sees. Each change reaches the renderer object's components through
// their became-visible / became-invisible hooks.
#include <memory>

#include "engine/core/Component.h"
#include "engine/math/Math.h"

namespace engine {

class Texture;
template <class R>
class RecordFields;

// An axis-aligned box in the renderer object's local space.
struct Bounds {
    Vector3 center;
    Vector3 size{1, 1, 1};
    static void Describe(RecordFields<Bounds>& r);
};

class Camera : public Component {
public:
    float fieldOfView = 60;  // vertical, degrees
    // Close enough that content parked just in front of the lens (0.17 and
    // more) stays in view.
    float nearClipPlane = 0.01f;
    float farClipPlane = 1000;
    float aspect = 0.75f;  // width over height

    // Whether any part of the box spanned by these world-space corners lies
    // inside the view volume (a conservative plane test).
    bool SeesCorners(const Vector3 (&corners)[8]) const;
    // The first enabled camera on an active object, or none.
    static Camera* Main();
};

struct Material {
    std::shared_ptr<Texture> mainTexture;
    Color color;
    static void Describe(RecordFields<Material>& r);
};

class MeshRenderer : public Component {
public:
    Bounds localBounds;
    Material material;

    void WorldCorners(Vector3 (&out)[8]) const;
    // As of the last visibility check.
    bool IsVisible() const { return m_Visible; }

protected:
    void OnEnable() override;
    void OnDisable() override;

private:
    friend class VisibilityService;
    bool m_Visible = false;
};

// The per-frame check; made on first use and owned by the engine.
class VisibilityService;
VisibilityService& Visibility();
// Runs the check now (the engine does it each frame in its after-update slot).
void UpdateVisibility();

}  // namespace engine
