#pragma once
#include <string>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"
#include "engine/core/Task.h"

namespace engine {
class Object;
class VideoPlayer;
}  // namespace engine

// A marker's content: a live copy of its template on the marker, its video,
// the flight to a pose in front of the camera and back, delayed removal and
// the content's web link. At most one copy exists across all markers.
class GoToScreenAnimation : public engine::Component {
public:
    float m_moveSpeed = 1;
    float m_rotationSpeed = 1;
    engine::Ref<engine::Object> m_arCamera;
    engine::Ref<engine::Object> m_objectTemplate;
    engine::Ref<engine::Object> m_objectRefPosRot;
    engine::Ref<engine::Object> m_objectInstantiated;
    bool m_gotoPosition = false;
    bool m_returnPosition = false;
    bool m_destroy = false;
    engine::EventHook onStopVideo;
    engine::EventHook onStartVideo;
    engine::EventHook onEndVideo;
    // Both addresses come with the scene.
    std::string m_DefaultLink;
    std::string m_LinkVelquist;
    float camera_fov = 0;
    float z_ref = 0;

    engine::Object* objectInstantiated() const { return m_objectInstantiated.Get(); }

    void StartAnimation(float delay);
    void DetachAnimation(float delay);
    void StopAnimation(float delay);
    void Clear();
    void OpenLink();
    void SetEndPosition();

    // Called by name through the engine's delayed invocation.
    void m_activeAnimationPhase();
    engine::Task m_destroyAnimationPhase(float delay);
    void m_InstatiateTemplate();
    void m_EndPointReached(engine::VideoPlayer* player);
    void GotoCamera(engine::Object* target, const engine::EventHook* event, bool& flag);

    // The depth in front of the camera for a vertical field of view (degrees).
    static float EndDepth(float fovDegrees);

protected:
    void Start() override;
    void Update() override;

private:
    // How often a pending removal has been called off.
    int m_destroyCancels = 0;
};
