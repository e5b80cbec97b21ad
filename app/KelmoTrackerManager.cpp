#include "app/KelmoTrackerManager.h"

#include <cctype>
#include <string>

#include "app/KelmoTrackerEvent.h"
#include "engine/ar/AR.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/render/Render.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"

using namespace engine;

namespace {

std::string Lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The image object is a copy of scene data that the updates take on trust: a
// hole is said once, when the image first appears, and its step is skipped.
void ReportTemplateHoles(Object& o) {
    if (auto* canvas = o.GetComponentInChildren<Canvas>()) {
        if (!canvas->GetObject()->GetComponentInChildren<Text>())
            Log::Warning("Tracked image " + o.Name() + ": its canvas " +
                         canvas->GetObject()->Name() +
                         " has no text label; the debug text is not shown");
    } else {
        Log::Warning("Tracked image " + o.Name() +
                     " has no canvas; no camera is set and no debug text is shown");
    }
    Object* content = o.Child(0) ? o.Child(0)->Child(0) : nullptr;
    if (!content)
        Log::Warning("Tracked image " + o.Name() +
                     " has no content object (first child of its first child)");
    else if (!content->GetComponentInChildren<MeshRenderer>(true))
        Log::Warning("Tracked image " + o.Name() + ": its content object " + content->Name() +
                     " has no mesh renderer; the marker picture is not shown");
}

}  // namespace

Camera* KelmoTrackerManager::worldSpaceCanvasCamera() const {
    return m_WorldSpaceCanvasCamera.Get();
}
void KelmoTrackerManager::worldSpaceCanvasCamera(Camera* camera) {
    m_WorldSpaceCanvasCamera = camera;
}

void KelmoTrackerManager::Awake() {
    m_TrackedImageManager = GetComponent<ARTrackedImageManager>();
    for (size_t i = 0; i < trackers.size(); ++i)
        if (!trackers[i].tracker)
            Log::Error("KelmoTrackerManager on " + GetObject()->Name() + ": trackers entry " +
                       std::to_string(i) + " (tag \"" + trackers[i].trackerTag +
                       "\") has no event; that marker's found and lost reach nothing");
}

void KelmoTrackerManager::OnEnable() {
    if (auto* manager = m_TrackedImageManager.Get()) {
        Ref<KelmoTrackerManager> self = this;
        m_Subscription =
            manager->trackedImagesChanged.Add([self](const ARTrackedImagesChangedEventArgs& args) {
                if (auto* me = self.Get()) me->OnTrackedImagesChanged(args);
            });
    } else {
        Log::Error("KelmoTrackerManager on " + GetObject()->Name() +
                   ": no tracked-image manager on the object");
    }
}

void KelmoTrackerManager::OnDisable() {
    if (auto* manager = m_TrackedImageManager.Get(); manager && m_Subscription)
        manager->trackedImagesChanged.Remove(m_Subscription);
    m_Subscription = 0;
}

void KelmoTrackerManager::OnTrackedImagesChanged(const ARTrackedImagesChangedEventArgs& args) {
    // Hooks raised below may change the scene: hold the images weakly.
    std::vector<Ref<ARTrackedImage>> added(args.added.begin(), args.added.end());
    std::vector<Ref<ARTrackedImage>> updated(args.updated.begin(), args.updated.end());
    for (auto& ref : added)
        if (ARTrackedImage* image = ref.Get()) {
            image->GetObject()->localScale = {0.01f, 1, 0.01f};
            ReportTemplateHoles(*image->GetObject());
            UpdateInfo(*image);
        }
    for (auto& ref : updated)
        if (ARTrackedImage* image = ref.Get()) UpdateInfo(*image);
    // Removed images change nothing: the content keeps its last state.
}

std::string KelmoTrackerManager::DebugText(const ARTrackedImage& image) {
    const ReferenceImage& ref = image.referenceImage();
    return ref.name + "\ntrackingState: " + TrackingStateName(image.trackingState()) +
           "\nGUID: " + ToString(image.GetObject()->Position()) +
           "\nPosition: " + ToString(ref.size * 100) +
           " cm\nDetected size: " + ToString(image.size() * 100) + " cm";
}

void KelmoTrackerManager::UpdateInfo(ARTrackedImage& image) {
    Object* o = image.GetObject();
    // The template is scene data; a missing piece skips only its own step.
    if (auto* canvas = o->GetComponentInChildren<Canvas>()) {
        canvas->worldCamera =
            m_WorldSpaceCanvasCamera ? m_WorldSpaceCanvasCamera->GetObject() : nullptr;
        if (auto* text = canvas->GetObject()->GetComponentInChildren<Text>())
            text->text = DebugText(image);
    }
    Object* content = o->Child(0) ? o->Child(0)->Child(0) : nullptr;
    const std::string tag = Lower(image.referenceImage().name);

    if (image.trackingState() == TrackingState::Tracking) {
        if (content) content->SetActive(true);
        o->localScale = {image.size().x, 1, image.size().y};
        if (content)
            if (auto* renderer = content->GetComponentInChildren<MeshRenderer>()) {
                auto& texture = image.referenceImage().texture;
                renderer->material.mainTexture = texture ? texture : m_DefaultTexture;
            }
        for (size_t i = 0; i < trackers.size(); ++i) {
            if (trackers[i].trackerTag != tag) continue;
            KelmoTrackerEvent* tracker = trackers[i].tracker.Get();
            if (!tracker) continue;
            tracker->OnTrackingFound();
            if (tracker->GetObject()) {
                tracker->GetObject()->SetPosition(o->Position());
                tracker->GetObject()->SetRotation(o->Rotation());
            }
        }
    } else {
        if (content) content->SetActive(false);
        for (size_t i = 0; i < trackers.size(); ++i)
            if (trackers[i].trackerTag == tag)
                if (KelmoTrackerEvent* tracker = trackers[i].tracker.Get())
                    tracker->OnTrackingLost();
    }
}

MORAVEL_COMPONENT(KelmoTrackerManager, "KelmoTrackerManager", Component) {
    t.Field("trackers", &KelmoTrackerManager::trackers);
    t.Field("m_WorldSpaceCanvasCamera", &KelmoTrackerManager::m_WorldSpaceCanvasCamera);
    t.Field("m_DefaultTexture", &KelmoTrackerManager::m_DefaultTexture);
}
