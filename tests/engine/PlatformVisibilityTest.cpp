#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Object.h"
#include "engine/render/Render.h"

using namespace engine;

namespace {

// The AR camera moves and turns with the phone: what it sees depends on its
// own pose and the width of its picture, not only on where the content is.
TEST(PlatformVisibility, TheCamerasPoseAndShapeDecideWhatItSees) {
    struct Case {
        const char* what;
        Vector3 cameraPosition;
        Quaternion cameraRotation;
        float aspect;
        Vector3 content;
        bool seen;
    } cases[] = {
        {"in front", {0, 0, 0}, Quaternion::Identity(), 1, {0, 0, 1}, true},
        {"past the left side", {0, 0, 0}, Quaternion::Identity(), 1, {-2, 0, 1}, false},
        {"below the bottom", {0, 0, 0}, Quaternion::Identity(), 1, {0, -2, 1}, false},
        // tan(30) = 0.577: x = 1 at 1 m is outside a square picture, inside
        // one twice as wide.
        {"square picture", {0, 0, 0}, Quaternion::Identity(), 1, {1, 0, 1}, false},
        {"wide picture", {0, 0, 0}, Quaternion::Identity(), 2, {1, 0, 1}, true},
        {"turned round to it", {0, 0, 0}, Quaternion::Euler(0, 180, 0), 1, {0, 0, -1}, true},
        {"turned away", {0, 0, 0}, Quaternion::Euler(0, 180, 0), 1, {0, 0, 1}, false},
        {"turned aside", {0, 0, 0}, Quaternion::Euler(0, 90, 0), 1, {0, 0, 1}, false},
        {"turned right to it", {0, 0, 0}, Quaternion::Euler(0, 90, 0), 1, {1, 0, 0}, true},
        {"turned right, away", {0, 0, 0}, Quaternion::Euler(0, 90, 0), 1, {-1, 0, 0}, false},
        {"moved past it", {0, 0, 3}, Quaternion::Identity(), 1, {0, 0, 1}, false},
    };
    for (const auto& c : cases) {
        Engine e;
        Object* cameraObject = e.CreateObject("Camera");
        auto* camera = cameraObject->AddComponent<Camera>();
        camera->fieldOfView = 60;
        camera->aspect = c.aspect;
        cameraObject->SetPosition(c.cameraPosition);
        cameraObject->SetRotation(c.cameraRotation);
        Object* content = e.CreateObject("Content");
        content->SetPosition(c.content);
        content->localScale = {0.1f, 0.1f, 0.1f};
        auto* renderer = content->AddComponent<MeshRenderer>();
        e.Step();
        EXPECT_EQ(renderer->IsVisible(), c.seen) << c.what;
    }
}

}  // namespace
