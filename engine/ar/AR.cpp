/*
 * Parses image libraries from JSON and turns tracking reports into scene objects. A report waits
 * in the scripted provider until a later frame; the manager's Update then takes the due ones,
 * looks each image up in its library, creates, moves or retires the tracked object, and raises one
 * event for the batch. The library shares its images as const pointers, so a tracked object can
 * outlive the library it came from. The manager holds its tracked objects by Ref, so one destroyed
 * elsewhere reads as none and is dropped.
 */
#include "engine/ar/AR.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/json/JsonRecord.h"
#include "engine/resources/Resources.h"

namespace engine {

namespace {
// Indexed by the enum's value, so the order here must match TrackingState: "Limited" sits at 1
// because TrackingState::Limited is 1. Both lookups below also hard-code the length 3.
constexpr const char* kStateNames[] = {"None", "Limited", "Tracking"};
}

const char* TrackingStateName(TrackingState state) {
    int i = static_cast<int>(state);
    return i >= 0 && i < 3 ? kStateNames[i] : "None";
}

std::optional<TrackingState> TrackingStateFromName(const std::string& name) {
    for (int i = 0; i < 3; ++i)
        if (name == kStateNames[i]) return static_cast<TrackingState>(i);
    return std::nullopt;
}

std::optional<TrackedImageChange> TrackedImageChangeFromName(const std::string& name) {
    if (name == "added") return TrackedImageChange::Added;
    if (name == "updated") return TrackedImageChange::Updated;
    if (name == "removed") return TrackedImageChange::Removed;
    return std::nullopt;
}

// ------------------------------------------------------------------ library

std::shared_ptr<ReferenceImageLibrary> ReferenceImageLibrary::Load(const std::string& name) {
    auto text = Resources::LoadText("markers/" + name);
    if (!text) {
        Log::Error("Reference image library \"" + name + "\" not found under resources/markers");
        return nullptr;
    }
    return Parse(name, *text);
}

// One bad entry refuses the whole library: fail logs the reason and returns none, so a caller
// never gets a half-filled one.
std::shared_ptr<ReferenceImageLibrary> ReferenceImageLibrary::Parse(const std::string& name,
                                                                    const std::string& text) {
    auto fail = [&](const std::string& why) {
        Log::Error("Reference image library \"" + name + "\" is broken: " + why);
        return std::shared_ptr<ReferenceImageLibrary>();
    };
    json j;
    try {
        // Bounded: a value nested some ten thousand levels deep overflows the
        // stack while the member after it is added.
        j = json_detail::ParseBounded(text);
    } catch (const std::exception& e) {
        return fail(std::string("not JSON (") + e.what() + ")");
    }
    if (!j.is_object() || !j.contains("images") || !j["images"].is_array())
        return fail("no \"images\" list");
    auto lib = std::make_shared<ReferenceImageLibrary>();
    lib->m_Name = name;
    for (auto& e : j["images"]) {
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string())
            return fail("an image without a name");
        ReferenceImage image;
        image.name = e["name"].get<std::string>();
        if (auto s = e.find("size"); s != e.end()) {
            if (!s->is_array() || s->size() != 2 || !(*s)[0].is_number() || !(*s)[1].is_number())
                return fail("image \"" + image.name + "\": size is not [width, height]");
            // Past float's range the conversion is undefined behaviour.
            for (const auto& n : *s)
                if (!(std::fabs(n.get<double>()) <= std::numeric_limits<float>::max()))
                    return fail("image \"" + image.name + "\": size out of range");
            // A number such as 1e39 fits a double but exceeds float's limit of about 3.4e38, so
            // the loop above has refused it before this narrowing.
            image.size = {(*s)[0].get<float>(), (*s)[1].get<float>()};
        }
        if (auto t = e.find("texture"); t != e.end()) {
            if (!t->is_string())
                return fail("image \"" + image.name + "\": texture is not a picture name");
            image.texture = Texture::Load(t->get<std::string>());
            if (!image.texture)
                return fail("image \"" + image.name + "\": no picture " + t->get<std::string>());
        }
        // Find returns the first match, so a second image of the same name could never be reached.
        if (lib->Find(image.name)) return fail("image \"" + image.name + "\" listed twice");
        lib->Add(std::move(image));
    }
    return lib;
}

std::shared_ptr<const ReferenceImage> ReferenceImageLibrary::Find(
    const std::string& imageName) const {
    for (auto& i : m_Images)
        if (i->name == imageName) return i;
    return nullptr;
}

// A component that no manager has set up has no reference; the shared empty image lets callers
// read a name without a null check.
const ReferenceImage& ARTrackedImage::referenceImage() const {
    static const ReferenceImage none;
    return m_Reference ? *m_Reference : none;
}

// ----------------------------------------------------------------- provider

ScriptedImageProvider& ScriptedImageProvider::Instance() {
    static ScriptedImageProvider provider;
    return provider;
}

void ScriptedImageProvider::Report(const std::string& image, TrackedImageChange change,
                                   TrackingState state, const Vector2& size,
                                   const Vector3& position, const Quaternion& rotation) {
    Instance().Add({image, change, state, size, position, rotation});
}

// Stamps the report with the running engine and its frame. Engine::Get throws when none runs,
// before anything is queued.
void ScriptedImageProvider::Add(TrackedImageReport report) {
    const Engine& e = Engine::Get();
    m_Pending.push_back({std::move(report), &e, e.FrameCount()});
}

// A report stamped in frame 5 is held while the engine is in frame 5 and handed out from frame 6
// on. Both lists are filled in queue order, so reports keep their order.
void ScriptedImageProvider::TakeDue(std::vector<TrackedImageReport>& out) {
    const Engine* e = Engine::TryGet();
    const uint64_t frame = e ? e->FrameCount() : 0;
    std::vector<Pending> keep;
    for (auto& p : m_Pending) {
        // The stored pointer is only compared, not followed, so it may point to an engine already
        // destroyed. With no engine running, e is null and every entry is dropped.
        if (p.engine != e) continue;  // made for an engine that is gone
        if (p.frame < frame)
            out.push_back(std::move(p.report));
        else
            keep.push_back(std::move(p));
    }
    m_Pending = std::move(keep);
}

// ------------------------------------------------------------------ manager

ARTrackedImage* ARTrackedImageManager::FindTrackable(const std::string& imageName) const {
    for (auto& r : m_Trackables)
        if (ARTrackedImage* t = r.Get(); t && t->m_Reference && t->m_Reference->name == imageName)
            return t;
    return nullptr;
}

std::vector<ARTrackedImage*> ARTrackedImageManager::Trackables() const {
    std::vector<ARTrackedImage*> out;
    for (auto& r : m_Trackables)
        if (ARTrackedImage* t = r.Get()) out.push_back(t);
    return out;
}

ARTrackedImage* ARTrackedImageManager::Create(const std::shared_ptr<const ReferenceImage>& image) {
    Engine& e = Engine::Get();
    Object* o = nullptr;
    if (Object* prefab = trackedImagePrefab.Get()) {
        o = e.Instantiate(prefab, nullptr);
    } else {
        o = e.CreateObject("ARTrackedImage");
    }
    if (!o) return nullptr;
    o->SetName("ARTrackedImage " + image->name);
    auto* t = o->GetComponent<ARTrackedImage>();
    if (!t) t = o->AddComponent<ARTrackedImage>();
    t->m_Reference = image;
    // The reference is in place before an inactive copy is switched on, so hooks that run on
    // activation can read it. State, size and pose follow later in Update.
    if (!o->ActiveSelf()) o->SetActive(true);
    m_Trackables.emplace_back(t);
    return t;
}

void ARTrackedImageManager::Update() {
    std::vector<TrackedImageReport> reports;
    (m_Provider ? *m_Provider : ScriptedImageProvider::Instance()).TakeDue(reports);
    std::erase_if(m_Trackables, [](const Ref<ARTrackedImage>& r) { return !r; });
    if (reports.empty()) return;

    ARTrackedImagesChangedEventArgs args;
    auto listed = [](const std::vector<ARTrackedImage*>& list, ARTrackedImage* t) {
        return std::find(list.begin(), list.end(), t) != list.end();
    };
    for (auto& r : reports) {
        auto image = referenceLibrary ? referenceLibrary->Find(r.image) : nullptr;
        if (!image) {
            Log::Warning("AR: report for \"" + r.image +
                         "\", which is not in the reference image library");
            continue;
        }
        // Whether an object exists decides between new and known, not the reported change: an
        // Updated report for an image without an object creates one, and an Added report for a
        // known one updates it.
        ARTrackedImage* t = FindTrackable(r.image);
        if (r.change == TrackedImageChange::Removed) {
            if (!t) {
                Log::Warning("AR: \"" + r.image + "\" reported as removed but not tracked");
                continue;
            }
            // Removal overrides what the same batch said before: Added then Removed for one image
            // is announced as removed alone. The object stays in m_Trackables until after the
            // event, so a repeated Removed still finds it.
            std::erase(args.added, t);
            std::erase(args.updated, t);
            if (!listed(args.removed, t)) args.removed.push_back(t);
            continue;
        }
        // A framework announces an image once; later reports of it are updates.
        bool isNew = !t;
        if (isNew) {
            t = Create(image);
            if (!t) continue;
        }
        // Seen again after a removal in this frame: it stays, as an update.
        std::erase(args.removed, t);
        t->m_State = r.state;
        t->m_Size = r.size;
        t->GetObject()->SetPosition(r.position);
        t->GetObject()->SetRotation(r.rotation.Normalized());
        // Added then Updated in one batch stays in added alone, so a handler sees each object in
        // one list.
        if (isNew)
            args.added.push_back(t);
        else if (!listed(args.added, t) && !listed(args.updated, t))
            args.updated.push_back(t);
    }
    if (args.added.empty() && args.updated.empty() && args.removed.empty()) return;
    // A handler may destroy a removed image's object at once.
    std::vector<Ref<ARTrackedImage>> removed(args.removed.begin(), args.removed.end());
    trackedImagesChanged.Raise(args);
    for (auto& ref : removed) {
        // Forgotten only after the handlers ran, and also when destroyOnRemoval is off: the object
        // then stays in the scene, but the next report of its image creates a new one.
        std::erase(m_Trackables, ref);
        if (ARTrackedImage* t = ref.Get(); t && destroyOnRemoval)
            Engine::Get().Destroy(t->GetObject());
    }
}

}  // namespace engine

using namespace engine;

MORAVEL_COMPONENT(ARTrackedImage, "AR.ARTrackedImage", Component) {}
MORAVEL_COMPONENT(ARTrackedImageManager, "AR.ARTrackedImageManager", Component) {
    t.Field("referenceLibrary", &ARTrackedImageManager::referenceLibrary);
    t.Field("trackedImagePrefab", &ARTrackedImageManager::trackedImagePrefab);
    t.Field("destroyOnRemoval", &ARTrackedImageManager::destroyOnRemoval);
}
