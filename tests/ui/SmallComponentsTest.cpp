/*
 * Loads small scenes from inline JSON and checks components on their objects: mute messages turned
 * into bool events, a stored camera flag read by the first step, and the handover and cleanup of
 * camera components. Components are reached by object name through the engine, after the scene has
 * loaded. Each test builds its own engine, but stored settings lie outside it, so the camera flag
 * test resets the platform before each case.
 */
#include <gtest/gtest.h>

#include "app/CameraFocusController.h"
#include "app/CheckWebcamPermissions.h"
#include "engine/camera/WebCamTexture.h"
#include "engine/core/Engine.h"
#include "engine/core/EventHook.h"
#include "engine/core/Log.h"
#include "engine/platform/StoredSettings.h"
#include "ui/KelmoCheckForSilenceMode.h"
#include "ui/UiTestSupport.h"

namespace {

TEST(MuteSwitch, MessageParsing) {
    struct Case {
        const char* message;
        int raised;  // -1: nothing, error logged
    } cases[] = {{"True", 1}, {"false", 0}, {"  TRUE  ", 1}, {"\tFalse\n", 0}, {"tRuE", 1},
                 {"1", -1},   {"yes", -1},  {"", -1},        {"True!", -1},    {"no", -1}};
    engine::Engine e;
    ASSERT_TRUE(e.LoadSceneFromText(
        "S", R"({"objects": [ {"name": "KelmoCheckForSilenceMode", "components": [
        {"type": "KelmoCheckForSilenceMode"} ]} ]})"));
    auto* mute = e.FindObject("KelmoCheckForSilenceMode")->GetComponent<KelmoCheckForSilenceMode>();
    std::vector<bool> got;
    mute->onMuteSwitchChanged.AddListener([&](bool v) { got.push_back(v); });
    EXPECT_FALSE(mute->isMuted());
    // The component ignores case and surrounding blanks, then wants the whole word: "  TRUE  "
    // raises true, while "True!" and "1" raise nothing.
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The listener is added once and keeps appending, so the values of the case before must go
        // first.
        got.clear();
        engine::ScopedLogCapture log;
        // Reached by object and operation name, as the platform layer would.
        engine::CallOnObject(*e.FindObject("KelmoCheckForSilenceMode"), "KelmoCheckForSilenceMode",
                             "OnMuteStateChanged", engine::Arg{std::string(c.message)});
        if (c.raised < 0) {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "Mute switch message"));
        } else {
            EXPECT_EQ(got, std::vector<bool>{c.raised == 1});
        }
    }
    // Two equal messages raise two events: the component does not filter out a value that has not
    // changed.
    got.clear();
    mute->OnMuteStateChanged("True");
    mute->OnMuteStateChanged("True");
    EXPECT_EQ(got, (std::vector<bool>{true, true}));
}

TEST(CameraAccess, StoredFlagMarksTheCameraBeforeTheFirstFrame) {
    struct Case {
        const char* stored;  // nullptr: absent
        bool actived;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"yes", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        uitest::ResetPlatform();
        // The flag has to be in the store before the scene is loaded and stepped, since the check
        // below reads the result of that one step. An absent flag and "0" leave the camera
        // unmarked; "yes" counts like "1".
        if (c.stored) engine::StoredSettings::SetString("camera_permission", c.stored);
        engine::Engine e;
        ASSERT_TRUE(e.LoadSceneFromText("AR", R"({"objects": [ {"name": "Camera", "components": [
            {"type": "CheckWebcamPermissions"}, {"type": "CameraFocusController"} ]} ]})"));
        e.Step();
        auto* check = e.FindObject("Camera")->GetComponent<CheckWebcamPermissions>();
        EXPECT_EQ(check->cameraActived, c.actived);
        // The call marks the camera whatever the stored flag was, and leaves it marked if it
        // already is.
        check->ActiveWebcam();
        EXPECT_TRUE(check->cameraActived);
    }
}

TEST(CameraAccess, LatestFocusControllerIsTheInstanceAndARunningTextureStops) {
    engine::Engine e;
    ASSERT_TRUE(e.LoadSceneFromText("AR", R"({"objects": [
        {"name": "A", "components": [ {"type": "CameraFocusController"}, {"type": "CheckWebcamPermissions"} ]},
        {"name": "B", "components": [ {"type": "CameraFocusController"} ]} ]})"));
    // Both objects carry a controller; B comes later in the scene, so its controller replaces A's
    // as the instance.
    EXPECT_EQ(CameraFocusController::instance.Get(),
              e.FindObject("B")->GetComponent<CameraFocusController>());
    EXPECT_FALSE(CameraFocusController::instance->mTrackerStarted);

    // The test keeps its own shared pointer, so the texture can still be asked after the component
    // that used it is gone.
    auto texture = std::make_shared<engine::WebCamTexture>("back");
    texture->Play();
    e.FindObject("A")->GetComponent<CheckWebcamPermissions>()->webcamTexture = texture;
    // No frame runs between this and the check, so the stop has to happen during the destruction
    // itself.
    e.DestroyImmediate(e.FindObject("A"));
    EXPECT_FALSE(texture->IsPlaying());
}

}  // namespace
