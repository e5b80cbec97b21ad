/*
 * Takes one marker's content from a copied template through a flight to the camera and back to its
 * removal. StartAnimation makes the copy or sends a playing one back to the marker,
 * DetachAnimation starts the flight to the camera pose, and StopAnimation or the video's end
 * removes the copy. Update moves the copy a step per frame while one of two flight flags is set.
 * The last marker's name and the video flag are shared by all markers through
 * GoToScreenAnimationController, so a new copy is made only after the existing ones are cleared.
 */
#include "app/GoToScreenAnimation.h"

#include <algorithm>
#include <cmath>

#include "app/GoToScreenAnimationController.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Device.h"
#include "engine/render/Render.h"
#include "engine/video/VideoPlayer.h"
#include "multilanguages/MultiLanguagesHandler.h"

using namespace engine;

namespace {

// The search restarts from the front after each removal, so a mark formed by joining the remains
// goes too: "txttxt::::" becomes "txt::" and then an empty string.
std::string WithoutTextIdMarks(std::string s) {
    const std::string mark = "txt::";
    for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark))
        s.erase(at, mark.size());
    return s;
}

// Looks for the renderer on the copy's own object only, and accepts a null copy.
void SwitchRendererOn(Object* copy) {
    if (!copy) return;
    if (auto* renderer = copy->GetComponent<MeshRenderer>()) renderer->SetEnabled(true);
}

}  // namespace

void GoToScreenAnimation::Start() {
    if (!m_objectRefPosRot)
        Log::Error("GoToScreenAnimation on " + GetObject()->Name() +
                   ": m_objectRefPosRot is not set; the content never flies to the screen");
    // The text lookup needs both a language handler and a marked ID. In all other cases
    // m_DefaultLink replaces whatever the field held.
    if (auto* languages = Multilanguages::MultiLanguagesHandler::Self();
        languages && m_LinkVelquist.find("txt::") != std::string::npos) {
        m_LinkVelquist = languages->GetTextByID(WithoutTextIdMarks(m_LinkVelquist));
        return;
    }
    m_LinkVelquist = m_DefaultLink;
}

void GoToScreenAnimation::StartAnimation(float /*delay*/) {
    const std::string& name = GetObject()->Name();
    // The shared flags outlive the scene and are keyed by object name: a
    // marker without a copy of its own has nothing to resume and shows anew.
    if (Object* copy = m_objectInstantiated.Get();
        copy && GoToScreenAnimationController::IsPlayingVideo() &&
        GoToScreenAnimationController::lastmarker == name) {
        Log::Info("<color=orange>RESUME Animation</color>:  " + name);
        // The outward flight has to be off, because Update serves it first and would finish it
        // before turning back.
        m_gotoPosition = false;
        m_returnPosition = true;
        if (m_objectTemplate) copy->SetParent(m_objectTemplate->Parent(), true);
        return;
    }
    Log::Info("Start Animation:  " + name);
    GoToScreenAnimationController::lastmarker = name;
    if (m_destroy) {
        m_destroy = false;  // the pending removal is off; the copy stays
        ++m_destroyCancels;
        // The copy may have gone meanwhile (video end, another marker, the
        // scene's close): the marker must not be left showing nothing.
        if (m_objectInstantiated) return;
    }
    m_InstatiateTemplate();
}

void GoToScreenAnimation::m_InstatiateTemplate() {
    // This marker's own old copy is cleared as well. Clear also resets the shared video flag, so
    // this must come before the flag is set for the new video below.
    for (auto* other : Engine::Get().FindObjectsOfType<GoToScreenAnimation>())
        if (other->m_objectInstantiated) other->Clear();
    Object* templ = m_objectTemplate.Get();
    if (!templ) {
        Log::Error("GoToScreenAnimation on " + GetObject()->Name() + ": no content template");
        return;
    }
    // The copy gets the template's parent and position, so it appears where the template stands,
    // and the template itself stays untouched for the next start.
    Object* copy = Engine::Get().Instantiate(templ, templ->Parent());
    if (!copy) return;
    copy->SetPosition(templ->Position());
    copy->SetActive(true);
    m_objectInstantiated = copy;
    // The last copy may have gone mid-flight; its flight is not this one's.
    m_gotoPosition = false;
    m_returnPosition = false;
    if (auto* player = copy->GetComponentInChildren<VideoPlayer>()) {
        player->Play();
        GoToScreenAnimationController::IsPlayingVideo(true);
        // The handler holds references it can test instead of raw pointers, since the component or
        // the copy may be gone when the video ends.
        Ref<GoToScreenAnimation> self = this;
        Ref<Object> mine = copy;
        player->loopPointReached.Add([self, mine](VideoPlayer* p) {
            // A cleared copy plays on until the end of its frame: its end is
            // no longer this marker's and must not clear the copy after it.
            auto* me = self.Get();
            if (me && mine && me->m_objectInstantiated.Get() == mine.Get())
                me->m_EndPointReached(p);
        });
    }
}

// The renderer is switched on at once, but the flight waits for the delay. The phase is found by
// its text name, which must match the one registered at the end of the file.
void GoToScreenAnimation::DetachAnimation(float delay) {
    Object* copy = m_objectInstantiated.Get();
    if (!copy) return;
    Invoke("m_activeAnimationPhase", delay);
    SwitchRendererOn(copy);
}

void GoToScreenAnimation::m_activeAnimationPhase() {
    // The pose gets its depth before the flight flag is set, so the first step already heads for
    // the right place.
    SetEndPosition();
    Object* copy = m_objectInstantiated.Get();
    if (!copy) return;
    copy->SetParent(nullptr, true);
    copy->SetParent(m_arCamera.Get(), true);
    SwitchRendererOn(copy);
    m_gotoPosition = true;
    // If both flags stayed set, the copy would reach the camera pose and then fly straight back.
    m_returnPosition = false;
}

// The depth falls as the field of view grows and levels off near 0.168. At 60 degrees the
// exponential is about 0.0111, so d is about 15.85, and dividing by 8.52 and by 10 gives about
// 0.186; at 30 degrees the result is about 0.338.
float GoToScreenAnimation::EndDepth(float fovDegrees) {
    // The fitted curve's constants were single-precision values; they keep
    // their float spelling when carried into the double computation.
    const double d = static_cast<double>(152.2135f) -
                     static_cast<double>(137.89f) *
                         (1.0 - std::exp(-0.07504026 * static_cast<double>(fovDegrees)));
    float z = static_cast<float>(d);
    z = z / 8.52f;
    z = z / 10.0f;
    return z;
}

// Only the local z of the pose changes; its x and y stay as the scene set them. Without a camera
// the pose and both stored values keep their last state.
void GoToScreenAnimation::SetEndPosition() {
    Camera* camera = m_arCamera ? m_arCamera->GetComponent<Camera>() : nullptr;
    if (!camera) {
        Log::Error("GoToScreenAnimation on " + GetObject()->Name() +
                   ": m_arCamera carries no camera");
        return;
    }
    camera_fov = camera->fieldOfView;
    z_ref = EndDepth(camera_fov);
    if (Object* pose = m_objectRefPosRot.Get())
        pose->localPosition = {pose->localPosition.x, pose->localPosition.y, z_ref};
}

void GoToScreenAnimation::Update() {
    if (!m_objectInstantiated) return;
    // The flag is passed by reference so that GotoCamera can end the flight itself. Only the
    // flight to the camera raises an event on arrival.
    if (m_gotoPosition)
        GotoCamera(m_objectRefPosRot.Get(), &onStartVideo, m_gotoPosition);
    else if (m_returnPosition)
        GotoCamera(m_objectTemplate.Get(), nullptr, m_returnPosition);
}

void GoToScreenAnimation::GotoCamera(Object* target, const EventHook* event, bool& flag) {
    Object* copy = m_objectInstantiated.Get();
    if (!copy || !target) return;
    const float dt = Engine::Get().DeltaTime();
    // Each frame covers a share of the remaining gap, so the copy slows as it nears the goal:
    // speed 1 and a 0.02 s frame close 2 percent of it. The clamp stops a long frame or a high
    // speed from overshooting.
    const float t = std::clamp(dt * m_moveSpeed, 0.0f, 1.0f);
    // The goal is read anew each frame, so the copy follows a target that moves.
    const Vector3 goal = target->Position();
    const Vector3 current = copy->Position();
    copy->SetPosition(current + (goal - current) * t);
    copy->SetRotation(Quaternion::Lerp(copy->Rotation(), target->Rotation(), dt * m_rotationSpeed));
    // Arrival is judged by distance alone, because the shrinking steps may never land exactly on
    // the goal.
    if (Vector3::Distance(copy->Position(), goal) < 0.001f) {
        // The flag is cleared before the event, so a listener that starts another flight does not
        // have it switched off afterwards.
        flag = false;
        if (event) event->Invoke();
    }
}

void GoToScreenAnimation::StopAnimation(float delay) {
    Log::Info("Agosto2019: Stop Animation");
    StartCoroutine(m_destroyAnimationPhase(delay));
}

Task GoToScreenAnimation::m_destroyAnimationPhase(float delay) {
    // Without a copy there is nothing to remove, and onStopVideo is not raised.
    if (!m_objectInstantiated) co_return;
    m_destroy = true;
    // A later stop sets m_destroy again: only the cancel count tells whether
    // this removal was called off in the meantime.
    const int cancels = m_destroyCancels;
    // Take a stop at count 0, a start that raises it to 1, and a second stop: the first removal
    // wakes with m_destroy true again, but 0 differs from 1, so it leaves the copy to the second.
    co_await WaitForSeconds(delay);
    if (!m_destroy || cancels != m_destroyCancels) co_return;  // started again
    Clear();
    m_destroy = false;
    onStopVideo.Invoke();
}

// A marker without a copy returns before touching the shared flag, so it cannot mark another
// marker's video as stopped.
void GoToScreenAnimation::Clear() {
    Object* copy = m_objectInstantiated.Get();
    if (!copy) return;
    GoToScreenAnimationController::IsPlayingVideo(false);
    Engine::Get().Destroy(copy);
    // Dropped at once, since the destroyed copy lives on until the end of the frame and must not
    // be moved or resumed.
    m_objectInstantiated = nullptr;
}

void GoToScreenAnimation::m_EndPointReached(VideoPlayer* /*player*/) {
    Log::Info("Video Is Over");
    // Clearing comes before the event, so a copy started by a listener is not removed here.
    Clear();
    onEndVideo.Invoke();
}

void GoToScreenAnimation::OpenLink() {
    Application::OpenURL(m_LinkVelquist);
}

MORAVEL_COMPONENT(GoToScreenAnimation, "GoToScreenAnimation", Component) {
    t.Field("m_moveSpeed", &GoToScreenAnimation::m_moveSpeed);
    t.Field("m_rotationSpeed", &GoToScreenAnimation::m_rotationSpeed);
    t.Field("m_arCamera", &GoToScreenAnimation::m_arCamera);
    t.Field("m_objectTemplate", &GoToScreenAnimation::m_objectTemplate);
    t.Field("m_objectRefPosRot", &GoToScreenAnimation::m_objectRefPosRot);
    t.Field("onStopVideo", &GoToScreenAnimation::onStopVideo);
    t.Field("onStartVideo", &GoToScreenAnimation::onStartVideo);
    t.Field("onEndVideo", &GoToScreenAnimation::onEndVideo);
    t.Field("m_DefaultLink", &GoToScreenAnimation::m_DefaultLink);
    t.Field("m_LinkVelquist", &GoToScreenAnimation::m_LinkVelquist);
    t.Op("StartAnimation", &GoToScreenAnimation::StartAnimation);
    t.Op("DetachAnimation", &GoToScreenAnimation::DetachAnimation);
    t.Op("StopAnimation", &GoToScreenAnimation::StopAnimation);
    t.Op("Clear", &GoToScreenAnimation::Clear);
    t.Op("OpenLink", &GoToScreenAnimation::OpenLink);
    t.Op("SetEndPosition", &GoToScreenAnimation::SetEndPosition);
    // Registered because DetachAnimation invokes it by this name.
    t.Op("m_activeAnimationPhase", &GoToScreenAnimation::m_activeAnimationPhase);
}
