/*
 * Checks when a renderer counts as seen by a camera and when its object is told so. Scenes are
 * loaded from text, objects are moved, switched off or destroyed, and a Step lets the engine
 * compare renderers with the cameras; the probe components write down the hook calls they get. The
 * view-volume cases ask MeshRenderer::IsVisible directly. Some tests watch what happens when
 * objects or a camera are destroyed around such a check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/render/Render.h"

namespace {

class SeenProbe : public engine::Component {
public:
    std::vector<std::string> seen;
    // Outlives the probes, for objects that are destroyed.
    static inline std::vector<std::string> all;

protected:
    void OnBecameVisible() override { Note("visible"); }
    void OnBecameInvisible() override { Note("invisible"); }

private:
    // Each call goes into both lists: seen serves one live probe, while all also carries the
    // object's name and keeps the order across probes.
    void Note(const std::string& what) {
        seen.push_back(what);
        all.push_back(GetObject()->Name() + " " + what);
    }
};

// Takes a camera away at once when its own object comes into view.
class CameraBreaker : public engine::Component {
public:
    // Filled from the scene text, where the field holds the camera object's name.
    engine::Ref<engine::Object> cameraObject;

protected:
    void OnBecameVisible() override { engine::Engine::Get().DestroyImmediate(cameraObject.Get()); }
};

}  // namespace

MORAVEL_COMPONENT(SeenProbe, "Test.SeenProbe", engine::Component) {}
MORAVEL_COMPONENT(CameraBreaker, "Test.CameraBreaker", engine::Component) {
    t.Field("cameraObject", &CameraBreaker::cameraObject);
}

namespace {

using Seen = std::vector<std::string>;

// The camera is given no position and the content sits 0.5 along z, in front of it, so the content
// is in view at the first step.
const char* kScene = R"({"objects": [
  {"name": "Cam", "components": [{"type": "Render.Camera", "fields": {"fieldOfView": 60, "aspect": 1}}]},
  {"name": "Content", "position": [0, 0, 0.5], "scale": [0.1, 0.1, 0.1],
   "components": [{"type": "Render.MeshRenderer"}, {"type": "Test.SeenProbe"}]}
]})";

class VisibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        e.LoadSceneFromText("V", kScene);
        content = e.FindObject("Content");
        probe = content->GetComponent<SeenProbe>();
        renderer = content->GetComponent<engine::MeshRenderer>();
        camera = e.FindObject("Cam")->GetComponent<engine::Camera>();
    }
    engine::Engine e;
    engine::Object* content = nullptr;
    SeenProbe* probe = nullptr;
    engine::MeshRenderer* renderer = nullptr;
    engine::Camera* camera = nullptr;
};

TEST_F(VisibilityTest, HooksFireOncePerChange) {
    e.Step();
    // The second step without a change must add nothing to the list.
    e.Step();
    EXPECT_EQ(probe->seen, Seen{"visible"});
    content->SetPosition({0, 0, -1});  // behind the camera
    e.Step();
    e.Step();
    EXPECT_EQ(probe->seen, (Seen{"visible", "invisible"}));
}

TEST_F(VisibilityTest, ViewVolumeDecidesWhatIsSeen) {
    struct Case {
        engine::Vector3 at;
        float nearPlane;
        bool visible;
    };
    // At distance 1 a 60-degree view reaches 0.577 to each side. Content centred at x = 0.6 is
    // just outside that but a part of it reaches in; at x = 2 none does.
    const Case cases[] = {
        {{0, 0, 0.5f}, 0.01f, true},
        {{0, 0, 0.17f}, 0.01f, true},  // content parked just in front of the lens
        {{0, 0, 0.17f}, 0.3f, false},  // a default-style near plane would hide it
        {{2, 0, 1}, 0.01f, false},     // outside the side planes
        {{0.6f, 0, 1}, 0.01f, true},   // partly inside: tan(30) = 0.577
        {{0, 0, 2000}, 0.01f, false},  // beyond the far plane
    };
    for (const auto& c : cases) {
        camera->nearClipPlane = c.nearPlane;
        content->SetPosition(c.at);
        e.Step();
        EXPECT_EQ(renderer->IsVisible(), c.visible)
            << engine::ToString(c.at) << " near " << c.nearPlane;
    }
}

TEST_F(VisibilityTest, SwitchingOffDeactivatingOrDestroyingCountsAsInvisible) {
    e.Step();
    renderer->SetEnabled(false);
    // No Step lies in between: switching off reports at once, while becoming visible again waits
    // for the check in the next step.
    EXPECT_EQ(probe->seen, (Seen{"visible", "invisible"}));
    renderer->SetEnabled(true);
    e.Step();
    content->SetActive(false);
    EXPECT_EQ(probe->seen, (Seen{"visible", "invisible", "visible", "invisible"}));
    content->SetActive(true);
    e.Step();
    // The probe goes with its object, so from here only the static list can be read.
    SeenProbe::all.clear();
    content->SetName("Doomed");
    e.Destroy(content);
    e.Step();
    EXPECT_EQ(SeenProbe::all, Seen{"Doomed invisible"});
}

// A content removed to make way for another is gone before the other shows:
// nothing that is being destroyed is drawn, so watchers never see both at once.
TEST(Visibility, WhatIsDestroyedInAFrameIsUnseenBeforeWhatAppearsInIt) {
    engine::Engine e;
    e.LoadSceneFromText("V", R"({"objects": [
      {"name": "Cam", "components": [{"type": "Render.Camera", "fields": {"fieldOfView": 60, "aspect": 1}}]},
      {"name": "Old", "position": [0, 0, 0.5], "scale": [0.1, 0.1, 0.1],
       "components": [{"type": "Render.MeshRenderer"}, {"type": "Test.SeenProbe"}],
       "children": [{"name": "OldChild", "scale": [1, 1, 1],
         "components": [{"type": "Render.MeshRenderer"}, {"type": "Test.SeenProbe"}]}]},
      {"name": "New", "position": [0, 0, -1], "scale": [0.1, 0.1, 0.1],
       "components": [{"type": "Render.MeshRenderer"}, {"type": "Test.SeenProbe"}]}
    ]})");
    e.Step();
    SeenProbe::all.clear();
    e.Destroy(e.FindObject("Old"));
    // New comes into view in the same frame in which Old goes. The destroyed child is expected to
    // report too, and before New.
    e.FindObject("New")->SetPosition({0, 0, 0.5});
    e.Step();
    EXPECT_EQ(SeenProbe::all, (Seen{"Old invisible", "OldChild invisible", "New visible"}));
}

// The renderers after it in the same check are no longer seen by that camera.
TEST(Visibility, AHookThatDestroysACameraAtOnceIsNoHarm) {
    engine::Engine e;
    e.LoadSceneFromText("V", R"({"objects": [
      {"name": "Cam", "components": [{"type": "Render.Camera"}]},
      {"name": "Breaker", "position": [0, 0, 0.5], "scale": [0.1, 0.1, 0.1],
       "components": [{"type": "Render.MeshRenderer"},
                      {"type": "Test.CameraBreaker", "fields": {"cameraObject": "Cam"}}]},
      {"name": "After", "position": [0, 0, 0.5], "scale": [0.1, 0.1, 0.1],
       "components": [{"type": "Render.MeshRenderer"}, {"type": "Test.SeenProbe"}]}
    ]})");
    engine::Ref<engine::Object> cam = e.FindObject("Cam");
    // After stands where Breaker stands and follows it in the scene, so it would be seen if the
    // destroyed camera still took part in the check.
    auto* after = e.FindObject("After")->GetComponent<SeenProbe>();
    e.Step();
    e.Step();
    EXPECT_FALSE(cam);
    EXPECT_TRUE(after->seen.empty());
}

TEST_F(VisibilityTest, OnlyAnEnabledCameraSees) {
    e.Step();
    camera->SetEnabled(false);
    e.Step();
    EXPECT_EQ(probe->seen, (Seen{"visible", "invisible"}));
    // The only camera of the scene is off, so none is left to be the main one.
    EXPECT_EQ(engine::Camera::Main(), nullptr);
}

}  // namespace
