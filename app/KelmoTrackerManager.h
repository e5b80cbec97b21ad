#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/TrackerData.h"
#include "engine/core/Component.h"
#include "engine/core/Event.h"

namespace engine {
class ARTrackedImage;
class ARTrackedImageManager;
class Camera;
class Texture;
struct ARTrackedImagesChangedEventArgs;
}  // namespace engine

// Turns the tracked-image manager's reports into what the AR scene shows:
// the marker's size, its content object and picture, and found / lost on the
// marker events configured for its tag.
class KelmoTrackerManager : public engine::Component {
public:
    using TrackerData = ::TrackerData;

    std::vector<TrackerData> trackers;
    engine::Ref<engine::Camera> m_WorldSpaceCanvasCamera;
    std::shared_ptr<engine::Texture> m_DefaultTexture;
    engine::Ref<engine::ARTrackedImageManager> m_TrackedImageManager;

    engine::Camera* worldSpaceCanvasCamera() const;
    void worldSpaceCanvasCamera(engine::Camera* camera);
    const std::shared_ptr<engine::Texture>& defaultTexture() const { return m_DefaultTexture; }
    void defaultTexture(std::shared_ptr<engine::Texture> texture) {
        m_DefaultTexture = std::move(texture);
    }

    // The debug text shown on a tracked image.
    static std::string DebugText(const engine::ARTrackedImage& image);

protected:
    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;

private:
    void OnTrackedImagesChanged(const engine::ARTrackedImagesChangedEventArgs& args);
    void UpdateInfo(engine::ARTrackedImage& image);
    int m_Subscription = 0;
};
