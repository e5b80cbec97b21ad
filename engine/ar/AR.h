#pragma once
// Image tracking. A reference image library (packaged with the assets)
// names the pictures that can be recognised, with their physical sizes. A
// tracked-image manager turns a provider's reports into tracked images:
// scene objects copied from its template, carrying an ARTrackedImage, and
// raises trackedImagesChanged once per frame with what was added, updated
// and removed. The provider is pluggable: the scripted one takes reports from
// the visitor script and from tests; a detector working on camera frames can
// take its place.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Event.h"
#include "engine/math/Math.h"

namespace engine {

class Texture;
class Engine;

enum class TrackingState { None = 0, Limited = 1, Tracking = 2 };
const char* TrackingStateName(TrackingState state);
std::optional<TrackingState> TrackingStateFromName(const std::string& name);

struct ReferenceImage {
    std::string name;
    std::shared_ptr<Texture> texture;  // none when the library gives no picture
    Vector2 size;                      // physical width and height in metres
};

// A library file (resources "markers/<name>"):
//   {"images": [{"name": "sample_kitchen", "texture": "markers/sample_kitchen", "size": [0.21,
//   0.297]}]}
class ReferenceImageLibrary {
public:
    static std::shared_ptr<ReferenceImageLibrary> Load(const std::string& name);
    // From the library's text; none (logged with the reason) when it is not
    // a library.
    static std::shared_ptr<ReferenceImageLibrary> Parse(const std::string& name,
                                                        const std::string& text);

    const std::string& Name() const { return m_Name; }
    const std::vector<std::shared_ptr<const ReferenceImage>>& Images() const { return m_Images; }
    std::shared_ptr<const ReferenceImage> Find(const std::string& imageName) const;
    void Add(ReferenceImage image) {
        m_Images.push_back(std::make_shared<const ReferenceImage>(std::move(image)));
    }

private:
    std::string m_Name;
    std::vector<std::shared_ptr<const ReferenceImage>> m_Images;
};

class ARTrackedImage : public Component {
public:
    const ReferenceImage& referenceImage() const;
    TrackingState trackingState() const { return m_State; }
    Vector2 size() const { return m_Size; }

private:
    friend class ARTrackedImageManager;
    std::shared_ptr<const ReferenceImage> m_Reference;
    TrackingState m_State = TrackingState::None;
    Vector2 m_Size;
};

struct ARTrackedImagesChangedEventArgs {
    std::vector<ARTrackedImage*> added;
    std::vector<ARTrackedImage*> updated;
    std::vector<ARTrackedImage*> removed;
};

enum class TrackedImageChange { Added, Updated, Removed };
std::optional<TrackedImageChange> TrackedImageChangeFromName(const std::string& name);

struct TrackedImageReport {
    std::string image;  // reference image name
    TrackedImageChange change = TrackedImageChange::Added;
    TrackingState state = TrackingState::Tracking;
    Vector2 size;         // detected, metres
    Vector3 position;     // world space, metres
    Quaternion rotation;  // world space
};

class IImageTrackingProvider {
public:
    virtual ~IImageTrackingProvider() = default;
    // Moves the reports due in the current frame into `out`, in the order
    // they were made.
    virtual void TakeDue(std::vector<TrackedImageReport>& out) = 0;
};

// Reports made now are delivered in the next frame of the engine that is
// running when they are made.
class ScriptedImageProvider final : public IImageTrackingProvider {
public:
    static ScriptedImageProvider& Instance();
    static void Report(const std::string& image, TrackedImageChange change, TrackingState state,
                       const Vector2& size, const Vector3& position, const Quaternion& rotation);
    void Add(TrackedImageReport report);
    void TakeDue(std::vector<TrackedImageReport>& out) override;
    size_t PendingCount() const { return m_Pending.size(); }

private:
    struct Pending {
        TrackedImageReport report;
        const Engine* engine;
        uint64_t frame;
    };
    std::vector<Pending> m_Pending;
};

class ARTrackedImageManager : public Component {
public:
    std::shared_ptr<ReferenceImageLibrary> referenceLibrary;
    Ref<Object> trackedImagePrefab;  // copied for every new tracked image
    bool destroyOnRemoval = true;

    Event<const ARTrackedImagesChangedEventArgs&> trackedImagesChanged;

    // None restores the scripted provider. The provider must outlive its use.
    void SetProvider(IImageTrackingProvider* provider) { m_Provider = provider; }
    ARTrackedImage* FindTrackable(const std::string& imageName) const;
    std::vector<ARTrackedImage*> Trackables() const;

protected:
    void Update() override;

private:
    ARTrackedImage* Create(const std::shared_ptr<const ReferenceImage>& image);
    IImageTrackingProvider* m_Provider = nullptr;
    std::vector<Ref<ARTrackedImage>> m_Trackables;
};

}  // namespace engine
