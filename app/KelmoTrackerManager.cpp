/*
 * Listens to the tracked-image manager while enabled and carries its reports into the scene. Awake
 * finds the manager, OnEnable subscribes and OnDisable unsubscribes, so Awake has to run first.
 * Added and updated images go through UpdateInfo, which fills the image's own canvas, content and
 * picture and then passes found or lost to the trackers whose tag equals the lower-cased image
 * name.
 */
#include "app/KelmoTrackerManager.h"

#include <cctype>
#include <locale>
#include <stdexcept>
#include <string>

#include "app/KelmoTrackerEvent.h"
#include "engine/ar/AR.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/core/Utf8.h"
#include "engine/render/Render.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"

using namespace engine;

namespace {

// Lower-cases letters past ASCII too (a marker named "KÜCHE" has the tag
// "küche"), by Unicode's rules rather than the process's locale, which is
// "C"; bytes that are not UTF-8 stay as they are.
std::string Lower(const std::string& s) {
    // Loaded on the first call and kept for the rest of the run. Where the system lacks this
    // locale the pointer is null, and the loop below works byte by byte.
    static const std::locale* const unicode = []() -> const std::locale* {
        try {
            return new std::locale("C.UTF-8");
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }();
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t len = engine::Utf8SequenceLength(s, i);
        // In the "C" locale tolower changes only A to Z, so bytes of longer sequences pass through
        // this branch unaltered.
        if (len <= 1 || !unicode) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
            ++i;
            continue;
        }
        // The shift leaves just the payload bits of the lead byte. For "Ü", bytes C3 9C, the mask
        // is 1F and gives 3; adding the low six bits of 9C makes DC. Its lower case FC is written
        // back as C3 BC.
        char32_t code = static_cast<unsigned char>(s[i]) & (0x7f >> len);
        for (size_t k = 1; k < len; ++k)
            code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        code = static_cast<char32_t>(std::tolower(static_cast<wchar_t>(code), *unicode));
        // The byte count is chosen anew from the lowered code, since it can differ from the
        // original: the Kelvin sign takes three bytes and its lower case "k" one.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
        // Steps over the bytes that were read, not the number written.
        i += len;
    }
    return out;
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
    // Must follow the same path to the content as UpdateInfo, or the warnings would speak of
    // another object.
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

// Entries without an event are only reported here, by index and tag; UpdateInfo skips them later.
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
        // The handler checks this reference on each report, so one that arrives after the
        // component is gone does nothing.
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
    // Zero stands for no subscription, so a disable without a matching subscribe removes nothing.
    m_Subscription = 0;
}

void KelmoTrackerManager::OnTrackedImagesChanged(const ARTrackedImagesChangedEventArgs& args) {
    // Hooks raised below may change the scene: hold the images weakly.
    std::vector<Ref<ARTrackedImage>> added(args.added.begin(), args.added.end());
    std::vector<Ref<ARTrackedImage>> updated(args.updated.begin(), args.updated.end());
    for (auto& ref : added)
        if (ARTrackedImage* image = ref.Get()) {
            // A starting scale only: UpdateInfo replaces it with the detected size once the image
            // is tracking, and until then the image stays this small.
            image->GetObject()->localScale = {0.01f, 1, 0.01f};
            ReportTemplateHoles(*image->GetObject());
            UpdateInfo(*image);
        }
    for (auto& ref : updated)
        if (ARTrackedImage* image = ref.Get()) UpdateInfo(*image);
    // Removed images change nothing: the content keeps its last state.
}

// Sizes are multiplied by 100 for the cm unit, so 0.2 is shown as 20.
std::string KelmoTrackerManager::DebugText(const ARTrackedImage& image) {
    const ReferenceImage& ref = image.referenceImage();
    return ref.name + "\ntrackingState: " + TrackingStateName(image.trackingState()) +
           "\nGUID: " + ToString(image.GetObject()->Position()) +
           "\nPosition: " + ToString(ref.size * 100) +
           " cm\nDetected size: " + ToString(image.size() * 100) + " cm";
}

// Every state other than Tracking is handled as lost. Repeated reports of one state are harmless
// to the hooks, because KelmoTrackerEvent passes on changes only.
void KelmoTrackerManager::UpdateInfo(ARTrackedImage& image) {
    Object* o = image.GetObject();
    // The template is scene data; a missing piece skips only its own step.
    if (auto* canvas = o->GetComponentInChildren<Canvas>()) {
        // Set on every update, so a camera changed later reaches images that already exist, and an
        // unset one clears the canvas's camera.
        canvas->worldCamera =
            m_WorldSpaceCanvasCamera ? m_WorldSpaceCanvasCamera->GetObject() : nullptr;
        if (auto* text = canvas->GetObject()->GetComponentInChildren<Text>())
            text->text = DebugText(image);
    }
    Object* content = o->Child(0) ? o->Child(0)->Child(0) : nullptr;
    // Only the image name is lowered and trackerTag is compared as it stands, so tags have to be
    // written in lower case: "KÜCHE" matches "küche" but not "Küche".
    const std::string tag = Lower(image.referenceImage().name);

    if (image.trackingState() == TrackingState::Tracking) {
        if (content) content->SetActive(true);
        // The image's height goes to z while y stays 1: a size of 0.2 by 0.3 gives a scale of 0.2,
        // 1, 0.3.
        o->localScale = {image.size().x, 1, image.size().y};
        if (content)
            if (auto* renderer = content->GetComponentInChildren<MeshRenderer>()) {
                // An image without a picture of its own gets the default texture.
                auto& texture = image.referenceImage().texture;
                renderer->material.mainTexture = texture ? texture : m_DefaultTexture;
            }
        // Going by index and reading the size each turn keeps the loop valid if a hook changes the
        // list. There is no early exit, so several entries with the same tag are all served.
        for (size_t i = 0; i < trackers.size(); ++i) {
            if (trackers[i].trackerTag != tag) continue;
            KelmoTrackerEvent* tracker = trackers[i].tracker.Get();
            if (!tracker) continue;
            tracker->OnTrackingFound();
            if (tracker->GetObject()) {
                // The pose is copied on every tracking update, not just the first, so the
                // tracker's object follows the marker. On the first one the found hook runs before
                // this pose is applied.
                tracker->GetObject()->SetPosition(o->Position());
                tracker->GetObject()->SetRotation(o->Rotation());
            }
        }
    } else {
        // Only the content is hidden; the scale, the picture and the tracker's last pose stay as
        // they were.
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
