/*
 * Runs the marker content animation inside a real engine on a virtual clock. On the main path, a
 * start puts a copy of the template on the marker, a detach sends it to the pose under the camera,
 * and another start while its video plays brings it back; a stop, a clear, the video's end or
 * another marker's start takes it away. Listeners write the hooks they hear into a journal, so
 * tests can check their order and number as well as the state. The controller's playing flag and
 * last marker are static and outlive an engine, so they have to be reset between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/GoToScreenAnimation.h"
#include "app/GoToScreenAnimationController.h"
#include "app/SceneLoader.h"
#include "app/VideoScale.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/platform/Files.h"
#include "engine/render/Render.h"
#include "engine/video/VideoPlayer.h"
#include "multilanguages/MultiLanguagesHandler.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Marker A's content carries a long video, B's none. The screen pose sits in
// the camera's own space.
const char* kScene = R"({"objects": [
  {"name": "ARCamera", "components": [{"type": "Render.Camera", "fields": {"fieldOfView": 60}}],
   "children": [{"name": "ScreenPose", "position": [0.01, -0.02, 0.5]}]},
  {"name": "Tracker", "position": [0.2, 0, 0.6], "children": [
    {"name": "MarkerA", "components": [{"type": "GoToScreenAnimation", "fields": {
       "m_arCamera": "ARCamera", "m_objectTemplate": "Tracker/MarkerA/ContentA", "m_objectRefPosRot": "ARCamera/ScreenPose",
       "m_DefaultLink": "https://brand.example/", "m_LinkVelquist": "https://consumer.example/"}}],
     "children": [{"name": "ContentA", "active": false, "components": [
        {"type": "Render.MeshRenderer", "enabled": false},
        {"type": "Video.VideoPlayer", "fields": {"clipLength": 600}}]}]},
    {"name": "MarkerB", "components": [{"type": "GoToScreenAnimation", "fields": {
       "m_arCamera": "ARCamera", "m_objectTemplate": "Tracker/MarkerB/ContentB", "m_objectRefPosRot": "ARCamera/ScreenPose"}}],
     "children": [{"name": "ContentB", "active": false, "components": [{"type": "Render.MeshRenderer"}]}]}]},
  {"name": "Back", "components": [{"type": "SceneLoader", "fields": {"sceneName": "Menu"}}]}
]})";

// Loads the AR scene anew for each test. The pointers to the two markers' components belong to
// that scene, so a test that reloads it must look them up again with Marker.
class GoToScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both values are static and would otherwise still hold what the previous test left in
        // them.
        GoToScreenAnimationController::lastmarker.clear();
        GoToScreenAnimationController::IsPlayingVideo(false);
        // The process id keeps test processes that run side by side out of each other's folder.
        // Tests within one process can share the name because TearDown removes the folder before
        // the next one starts.
        root = fs::temp_directory_path() / ("moravel-goto-" + std::to_string(::getpid()));
        fs::create_directories(root / "scenes");
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before the engine reads them.
        std::ofstream(root / "build_list.json") << R"({"scenes": ["AR", "Menu"]})";
        std::ofstream(root / "scenes/AR.json") << kScene;
        std::ofstream(root / "scenes/Menu.json") << R"({"objects": [{"name": "MenuRoot"}]})";
        EngineOptions options;
        options.assetsDir = root.string();
        e = std::make_unique<Engine>(options);
        // Each frame adds 1/60 s of virtual time, so delays and flights don't depend on how fast
        // the machine runs.
        e->SetClock(ClockMode::Virtual, 1.0 / 60);
        ASSERT_TRUE(e->LoadBuildList());
        ASSERT_TRUE(e->LoadSceneNow("AR"));
        e->Step();
        a = Marker("MarkerA");
        b = Marker("MarkerB");
        a->onStartVideo.AddListener([this] { journal.push_back("A start"); });
        a->onStopVideo.AddListener([this] { journal.push_back("A stop"); });
        a->onEndVideo.AddListener([this] { journal.push_back("A end"); });
        // For B only the stop hook is recorded. An empty journal therefore says nothing about B's
        // start or end.
        b->onStopVideo.AddListener([this] { journal.push_back("B stop"); });
    }
    void TearDown() override {
        // The engine goes first, so nothing of the scene is still alive when its folder is
        // deleted.
        e.reset();
        fs::remove_all(root);
    }
    // The name must be that of a child of Tracker, since the object found is used without a null
    // check.
    GoToScreenAnimation* Marker(const char* name) {
        return e->FindObject(std::string("Tracker/") + name)->GetComponent<GoToScreenAnimation>();
    }
    fs::path root;
    std::unique_ptr<Engine> e;
    GoToScreenAnimation* a = nullptr;
    GoToScreenAnimation* b = nullptr;
    std::vector<std::string> journal;
};

using Journal = std::vector<std::string>;

TEST_F(GoToScreenTest, EndDepthFollowsTheFittedCurve) {
    EXPECT_NEAR(GoToScreenAnimation::EndDepth(30), 0.3385f, 1e-4);
    EXPECT_NEAR(GoToScreenAnimation::EndDepth(60), 0.1861f, 1e-4);
    EXPECT_NEAR(GoToScreenAnimation::EndDepth(90), 0.1700f, 1e-4);
    a->SetEndPosition();
    Object* pose = e->FindObject("ARCamera/ScreenPose");
    EXPECT_EQ(pose->localPosition, (Vector3{0.01f, -0.02f, GoToScreenAnimation::EndDepth(60)}));
    EXPECT_FLOAT_EQ(a->camera_fov, 60);
}

// The template is inactive in the scene, so the copy has to be switched on as well as placed under
// the marker and played. The start also leaves the marker's name and the playing flag in the
// controller, and these make a later start of the same marker a resume.
TEST_F(GoToScreenTest, StartMakesAPlayingCopyOnTheMarker) {
    ScopedLogCapture log;
    a->StartAnimation(0);
    Object* copy = a->objectInstantiated();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->ActiveInHierarchy());
    EXPECT_EQ(copy->Parent(), e->FindObject("Tracker/MarkerA"));
    EXPECT_TRUE(copy->GetComponent<VideoPlayer>()->IsPlaying());
    EXPECT_TRUE(GoToScreenAnimationController::IsPlayingVideo());
    EXPECT_EQ(GoToScreenAnimationController::lastmarker, "MarkerA");
    EXPECT_TRUE(log->Contains(LogLevel::Info, "Start Animation:  MarkerA"));
}

TEST_F(GoToScreenTest, DetachFliesToTheScreenAndResumeFliesBack) {
    a->StartAnimation(0);
    Ref<Object> copy = a->objectInstantiated();
    EXPECT_FALSE(copy->GetComponent<MeshRenderer>()->Enabled());
    // The delay holds back the flight alone: m_gotoPosition is still false after 0.4 s and true
    // after 0.6 s, by which time the copy hangs under the camera instead of the marker.
    a->DetachAnimation(0.5f);
    EXPECT_TRUE(copy->GetComponent<MeshRenderer>()->Enabled());  // switched on at once
    e->RunSeconds(0.4);
    EXPECT_FALSE(a->m_gotoPosition);
    e->RunSeconds(0.2);
    EXPECT_TRUE(a->m_gotoPosition);
    EXPECT_EQ(copy->Parent(), e->FindObject("ARCamera"));
    Object* pose = e->FindObject("ARCamera/ScreenPose");
    // The flag drops by itself on arrival. The limit of 30 s makes a flight that never arrives
    // fail the test instead of running on for ever.
    ASSERT_TRUE(e->RunUntil([&] { return !a->m_gotoPosition; }, 30));
    EXPECT_LT(Vector3::Distance(copy->Position(), pose->Position()), 0.001f);
    // The start hook is raised by the arrival at the screen, not by StartAnimation.
    EXPECT_EQ(journal, Journal{"A start"});

    ScopedLogCapture log;
    a->StartAnimation(0);  // same marker, video playing: the way back
    EXPECT_TRUE(log->Contains(LogLevel::Info, "<color=orange>RESUME Animation</color>:  MarkerA"));
    // A resume keeps the same copy and puts it back under the marker at once; only its position
    // takes further frames to catch up.
    EXPECT_EQ(a->objectInstantiated(), copy.Get());
    EXPECT_TRUE(a->m_returnPosition);
    EXPECT_EQ(copy->Parent(), e->FindObject("Tracker/MarkerA"));
    ASSERT_TRUE(e->RunUntil([&] { return !a->m_returnPosition; }, 30));
    // The template marks the copy's place on the marker. It is inactive, so the lookup has to
    // include inactive objects.
    EXPECT_LT(
        Vector3::Distance(copy->Position(), e->FindObjectIncludingInactive("ContentA")->Position()),
        0.001f);
    EXPECT_EQ(journal, Journal{"A start"});  // arriving back raises nothing
}

// Found again while it is still on its way to the screen: it turns back at
// once instead of finishing the flight.
TEST_F(GoToScreenTest, ResumeDuringTheFlightToTheScreenTurnsBack) {
    a->StartAnimation(0);
    Ref<Object> copy = a->objectInstantiated();
    a->DetachAnimation(0);
    e->RunSeconds(0.1);
    // Makes sure the copy is still under way. Had it arrived already, the rest would only repeat
    // the ordinary way back.
    ASSERT_TRUE(a->m_gotoPosition);
    a->StartAnimation(0);
    EXPECT_FALSE(a->m_gotoPosition);
    EXPECT_TRUE(a->m_returnPosition);
    ASSERT_TRUE(e->RunUntil([&] { return !a->m_returnPosition; }, 30));
    EXPECT_LT(
        Vector3::Distance(copy->Position(), e->FindObjectIncludingInactive("ContentA")->Position()),
        0.001f);
    EXPECT_EQ(journal, Journal{}) << "it never reached the screen";
}

TEST_F(GoToScreenTest, EachFrameMovesByTheMoveRateAndTurnsByTheRotationRate) {
    a->m_moveSpeed = 3;
    a->m_rotationSpeed = 0;
    Object* pose = e->FindObject("ARCamera/ScreenPose");
    // The pose is turned by 90 degrees so that even a small rotation rate would show in the copy
    // after one frame.
    pose->SetRotation(Quaternion::AngleAxis(90, Vector3::Forward()));
    a->StartAnimation(0);
    Object* copy = a->objectInstantiated();
    // This is the step that DetachAnimation schedules by name. Calling it directly begins the
    // flight now, so the single Step below is the first frame of movement to be measured.
    a->m_activeAnimationPhase();
    const Vector3 before = copy->Position();
    const Quaternion turn = copy->Rotation();
    e->Step();
    // A frame covers the move rate times the frame time of the distance that is left: 3 * 1/60 =
    // 0.05, or 5% of the gap. The steps get shorter as the copy nears the pose.
    const Vector3 expected = before + (pose->Position() - before) * (3.0f / 60);
    EXPECT_LT(Vector3::Distance(copy->Position(), expected), 1e-5f);
    EXPECT_LT(Quaternion::Angle(copy->Rotation(), turn), 0.01f) << "a rotation rate of 0 holds it";
}

TEST_F(GoToScreenTest, StartingAnotherMarkerClearsTheFirstCopy) {
    a->StartAnimation(0);
    // A Ref turns false once its object is destroyed, so it can prove the removal where a plain
    // pointer would dangle.
    Ref<Object> first = a->objectInstantiated();
    b->StartAnimation(0);
    EXPECT_EQ(a->objectInstantiated(), nullptr);
    EXPECT_FALSE(GoToScreenAnimationController::IsPlayingVideo());  // B has no video
    EXPECT_TRUE(b->objectInstantiated());
    // B's start makes A forget its copy at once, but the object lives on until the frame ends, so
    // the check on it needs this step.
    e->Step();
    EXPECT_FALSE(first);
    EXPECT_EQ(GoToScreenAnimationController::lastmarker, "MarkerB");
}

TEST_F(GoToScreenTest, DelayedRemovalRaisesStopAndAllowsANewCopy) {
    ScopedLogCapture log;
    a->StartAnimation(0);
    Ref<Object> copy = a->objectInstantiated();
    a->StopAnimation(1);
    EXPECT_TRUE(log->Contains(LogLevel::Info, "Agosto2019: Stop Animation"));
    // m_destroy marks a removal that is pending. The copy stays until the delay of 1 s is over:
    // still there after 0.9 s, gone after 1.1 s.
    EXPECT_TRUE(a->m_destroy);
    e->RunSeconds(0.9);
    EXPECT_TRUE(copy);
    e->RunSeconds(0.2);
    EXPECT_FALSE(copy);
    EXPECT_FALSE(GoToScreenAnimationController::IsPlayingVideo());
    EXPECT_EQ(journal, Journal{"A stop"});
    a->StartAnimation(0);
    EXPECT_TRUE(a->objectInstantiated());
    EXPECT_NE(a->objectInstantiated(), copy.Get());
    // The capture began before the first start, so the count of 2 shows that both were plain
    // starts.
    EXPECT_EQ(log->Count("Start Animation:  MarkerA"), 2u);
}

// A lost hook and a control may both ask for the removal: it happens once.
TEST_F(GoToScreenTest, TwoStopsRemoveOnceAndRaiseStopOnce) {
    a->StartAnimation(0);
    a->StopAnimation(0.5f);
    a->StopAnimation(0.5f);
    // One second is well past both delays of 0.5 s, so a second stop hook would be in the journal
    // by now.
    e->RunSeconds(1);
    EXPECT_EQ(a->objectInstantiated(), nullptr);
    EXPECT_EQ(journal, Journal{"A stop"});
}

// A start within the delay calls the removal off and keeps the copy instead of making another. The
// run of 2 s goes far beyond the first delay, so a removal that was still pending would show.
TEST_F(GoToScreenTest, StartBeforeTheRemovalDelayKeepsTheCopy) {
    b->StartAnimation(0);
    Ref<Object> copy = b->objectInstantiated();
    b->StopAnimation(1);
    e->RunSeconds(0.5);
    b->StartAnimation(0);  // normal path: B plays no video
    EXPECT_FALSE(b->m_destroy);
    e->RunSeconds(2);
    EXPECT_TRUE(copy);
    EXPECT_EQ(b->objectInstantiated(), copy.Get());
    EXPECT_TRUE(journal.empty());
}

// A marker that flickers (lost, found, lost again) keeps its content for the
// whole delay of the last loss: the cancelled first removal does nothing.
TEST_F(GoToScreenTest, ACancelledRemovalDoesNotCutTheNextOneShort) {
    b->StartAnimation(0);
    Ref<Object> copy = b->objectInstantiated();
    b->StopAnimation(1);
    e->RunSeconds(0.5);
    b->StartAnimation(0);
    // This second stop comes at 0.5 s and is due at 1.5 s. The checks below stand at 1.2 s, after
    // the first removal's time of 1 s, and at 1.6 s, after its own.
    b->StopAnimation(1);
    e->RunSeconds(0.7);  // past the first removal's time
    EXPECT_TRUE(copy);
    EXPECT_TRUE(journal.empty());
    e->RunSeconds(0.4);
    EXPECT_FALSE(copy);
    EXPECT_EQ(journal, Journal{"B stop"});
}

// A removal may be pending on a marker whose copy is already gone (its video
// ended, another marker was started, or the AR scene's close cleared it):
// starting that marker again must still show its content.
TEST_F(GoToScreenTest, StartAfterThePendingCopyWentMakesANewOne) {
    // Each row loses the copy in its own way while the removal is still pending; the checks after
    // that are the same for all.
    struct Case {
        const char* name;
        std::function<void()> loseTheCopy;
    };
    const std::vector<Case> cases = {
        {"another marker started", [&] { b->StartAnimation(0); }},
        {"cleared", [&] { a->Clear(); }},
        {"video ended",
         [&] {
             // Cut to 0.2 s, the clip ends within the run of 0.3 s and so well before the removal
             // that is due after 1 s.
             a->objectInstantiated()->GetComponent<VideoPlayer>()->clipLength = 0.2;
             e->RunSeconds(0.3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row leaves A with a copy whose video plays, which would turn the start
        // below into a resume.
        a->Clear();
        b->Clear();
        a->StartAnimation(0);
        a->StopAnimation(1);
        c.loseTheCopy();
        ASSERT_EQ(a->objectInstantiated(), nullptr);
        a->StartAnimation(0);
        ASSERT_TRUE(a->objectInstantiated());
        // In the first row B held a copy until A was started again, so this also checks that the
        // clearing works in the other direction.
        EXPECT_EQ(b->objectInstantiated(), nullptr);
        EXPECT_TRUE(GoToScreenAnimationController::IsPlayingVideo());
        e->RunSeconds(1.5);  // the cancelled removal leaves the new copy alone
        EXPECT_TRUE(a->objectInstantiated());
    }
}

// A copy that goes while it flies to the screen leaves nothing of its flight
// behind: the marker's next copy waits on the marker for its own detach.
TEST_F(GoToScreenTest, ANewCopyStaysOnTheMarkerAfterTheLastOneWentMidFlight) {
    struct Case {
        const char* name;
        std::function<void()> loseTheCopy;
    };
    const std::vector<Case> cases = {
        {"another marker started", [&] { b->StartAnimation(0); }},
        {"removed after its delay",
         [&] {
             // The copy has flown for 0.1 s by now, and the removal follows 0.1 s later, before
             // the flight can finish.
             a->StopAnimation(0.1f);
             e->RunSeconds(0.2);
         }},
    };
    Object* content = e->FindObjectIncludingInactive("ContentA");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        a->Clear();
        b->Clear();
        journal.clear();
        a->StartAnimation(0);
        a->DetachAnimation(0);
        e->RunSeconds(0.1);
        ASSERT_TRUE(a->m_gotoPosition);
        c.loseTheCopy();
        ASSERT_EQ(a->objectInstantiated(), nullptr);
        a->StartAnimation(0);
        Ref<Object> copy = a->objectInstantiated();
        ASSERT_TRUE(copy);
        // One second gives any flight left over from the first copy enough time to carry the new
        // one visibly off the marker.
        e->RunSeconds(1);
        EXPECT_EQ(copy->Parent(), e->FindObject("Tracker/MarkerA"));
        EXPECT_LT(Vector3::Distance(copy->Position(), content->Position()), 0.001f);
        EXPECT_FALSE(a->m_gotoPosition);
        // Only an arrival raises the start hook, and neither copy arrived. The journal is not
        // compared as a whole because the delayed removal in the second row adds a stop.
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "A start"), 0);
    }
}

// The AR scene closed while a video played (not through its close button):
// the shared flags still name this marker, but the new scene's marker has no
// copy to resume and must show its content.
TEST_F(GoToScreenTest, AfterTheSceneClosedWithAVideoPlayingTheMarkerShowsAgain) {
    a->StartAnimation(0);
    ASSERT_TRUE(GoToScreenAnimationController::IsPlayingVideo());
    // The reload replaces the scene's objects, so a and b must not be used from here on; the
    // marker is looked up again below.
    ASSERT_TRUE(e->LoadSceneNow("AR"));
    e->Step();
    GoToScreenAnimation* again = Marker("MarkerA");
    ScopedLogCapture log;
    again->StartAnimation(0);
    ASSERT_TRUE(again->objectInstantiated());
    EXPECT_TRUE(again->objectInstantiated()->GetComponent<VideoPlayer>()->IsPlaying());
    EXPECT_TRUE(log->Contains(LogLevel::Info, "Start Animation:  MarkerA"));
    EXPECT_EQ(log->Count("RESUME Animation"), 0u);
}

TEST_F(GoToScreenTest, DetachWithoutACopyOrWithTheCopyGoneLeavesOnlyThePose) {
    a->DetachAnimation(0);
    // IsInvoking takes the name of the scheduled method. Without a copy, the detach schedules no
    // flight.
    EXPECT_FALSE(a->IsInvoking("m_activeAnimationPhase"));
    a->StartAnimation(0);
    a->DetachAnimation(1);
    // The copy goes while the flight is still waiting out its delay of 1 s. After that time no
    // flight may have begun, although the detach has still set the pose's depth.
    a->Clear();
    e->RunSeconds(1.1);
    EXPECT_FLOAT_EQ(e->FindObject("ARCamera/ScreenPose")->localPosition.z,
                    GoToScreenAnimation::EndDepth(60));
    EXPECT_FALSE(a->m_gotoPosition);
    EXPECT_EQ(a->objectInstantiated(), nullptr);
}

TEST_F(GoToScreenTest, TheVideoEndClearsTheCopy) {
    a->StartAnimation(0);
    // The scene gives the clip 600 s. Only the copy's player is cut to 2 s here, so the end comes
    // within the short run below.
    a->objectInstantiated()->GetComponent<VideoPlayer>()->clipLength = 2;
    ScopedLogCapture log;
    e->RunSeconds(2.1);
    EXPECT_TRUE(log->Contains(LogLevel::Info, "Video Is Over"));
    EXPECT_EQ(a->objectInstantiated(), nullptr);
    EXPECT_FALSE(GoToScreenAnimationController::IsPlayingVideo());
    // The end of the video raises the end hook alone; no stop hook comes with it.
    EXPECT_EQ(journal, Journal{"A end"});
}

// A cleared copy is destroyed at the end of the frame and its video plays on
// until then; if the clip ends in that frame, the end is not the marker's any
// more: no "Video Is Over", no end hook, and a copy made since stays.
TEST_F(GoToScreenTest, TheVideoEndOfAClearedCopyIsNotTheMarkers) {
    struct Case {
        const char* name;
        std::function<void()> replace;
        // Tells which marker holds the replacement. It is also the expected playing flag, because
        // A's copy has a video and B's has none.
        bool aHasACopy;
    };
    const std::vector<Case> cases = {
        {"another marker started", [&] { b->StartAnimation(0); }, false},
        {"the same marker shown anew",
         [&] {
             a->Clear();
             a->StartAnimation(0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        a->Clear();
        b->Clear();
        // Copies cleared above are destroyed in this step, so their videos cannot end in the
        // middle of this row.
        e->Step();
        journal.clear();
        a->StartAnimation(0);
        e->Step();
        auto* player = a->objectInstantiated()->GetComponent<VideoPlayer>();
        // A frame lasts about 0.017 s, so a clip with 0.001 s left is over within one step, while
        // the old copy still exists.
        player->clipLength = player->Time() + 0.001;  // ends in the next frame
        c.replace();
        Ref<Object> replacement = c.aHasACopy ? a->objectInstantiated() : b->objectInstantiated();
        ASSERT_TRUE(replacement);
        ScopedLogCapture log;
        e->Step();
        EXPECT_EQ(log->Count("Video Is Over"), 0u);
        EXPECT_TRUE(journal.empty());
        EXPECT_TRUE(replacement);
        EXPECT_EQ(c.aHasACopy ? a->objectInstantiated() : b->objectInstantiated(),
                  replacement.Get());
        EXPECT_EQ(GoToScreenAnimationController::IsPlayingVideo(), c.aHasACopy);
    }
}

// The first close takes the open content away and stays in the scene. Only the second, with no
// video playing any more, loads Menu.
TEST_F(GoToScreenTest, CloseRemovesOpenContentFirstThenLeaves) {
    auto* back = e->FindObject("Back")->GetComponent<SceneLoader>();
    a->StartAnimation(0);
    back->CheckActiveVideoAndClose();
    EXPECT_EQ(a->objectInstantiated(), nullptr);
    e->RunSeconds(0.4);
    // The copy is gone at once, but the stop hook comes from a delayed request: nothing is
    // recorded after 0.4 s, and the hook is there after 0.6 s.
    EXPECT_TRUE(journal.empty());
    e->RunSeconds(0.2);
    EXPECT_EQ(journal, Journal{"A stop"});  // the stop requested with the close
    EXPECT_TRUE(e->FindObject("Tracker"));
    back->CheckActiveVideoAndClose();
    e->Step();
    EXPECT_TRUE(e->FindObject("MenuRoot"));
    EXPECT_FALSE(e->FindObject("Tracker"));
}

// The scene sets m_LinkVelquist to an address of its own, yet the field holds m_DefaultLink once
// the scene has started.
TEST_F(GoToScreenTest, APlainLinkIsReplacedByTheDefault) {
    EXPECT_EQ(a->m_LinkVelquist, "https://brand.example/");
}

// Only a text-id reference is looked up, and only when the language handler
// is there; anything else opens the default link.
TEST(GoToScreenLink, TextReferencesNeedTheLanguageHandler) {
    struct Case {
        bool handler;
        const char* link;
        const char* opened;
    } cases[] = {
        {false, "txt::link_consumer", "https://brand.example/"},
        {true, "https://consumer.example/", "https://brand.example/"},
        {true, "txt::link_consumer", "https://consumer.example/it"},
    };
    TempFolder assets;
    Files::SetAssetsFolder(assets.Path());
    ASSERT_TRUE(Files::WriteWhole(assets / "resources/MultiLanguageConfig.json",
                                  R"({"useDefaultLanguage": true})"));
    // This is the only language file in the folder, so the link expected in the third row can come
    // from nowhere else.
    ASSERT_TRUE(Files::WriteWhole(assets / "resources/it.json", R"({"languageBody": {"txt_values":
        [{"m_id": "link_consumer", "m_value": "https://consumer.example/it"}]}})"));
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.handler ? "handler, " : "no handler, ") + c.link);
        // The handler pointer is static, so without this a row could see the handler of the
        // previous row's engine, which is destroyed by then.
        Multilanguages::MultiLanguagesHandler::self = nullptr;
        Engine e(EngineOptions{.assetsDir = assets.Path().string()});
        // The fragment brings its own trailing comma, so the list of objects stays valid JSON with
        // or without it.
        const std::string languages = c.handler ? R"({"name": "Languages", "components": [
                {"type": "Multilanguages.MultiLanguagesHandler"}]},)"
                                                : "";
        ASSERT_TRUE(e.LoadSceneFromText(
            "AR",
            R"({"objects": [)" + languages +
                R"({"name": "Marker", "components": [{"type": "GoToScreenAnimation", "fields": {
                "m_DefaultLink": "https://brand.example/", "m_LinkVelquist": ")" +
                c.link + R"("}}]}]})"));
        e.Step();
        EXPECT_EQ(e.FindObject("Marker")->GetComponent<GoToScreenAnimation>()->m_LinkVelquist,
                  c.opened);
    }
    Multilanguages::MultiLanguagesHandler::self = nullptr;
    // The assets folder is a global setting and the temporary folder goes away with this test, so
    // later tests need the usual folders back.
    Files::ResetFolders();
}

// A control switches the player on its own object (none set with the scene)
// through the six aspect-ratio modes; other numbers change nothing.
TEST(VideoScaleControl, SetsEachAspectRatioModeOfThePlayerOnItsObject) {
    Engine e;
    ASSERT_TRUE(e.LoadSceneFromText("AR", R"({"objects": [{"name": "Video", "components": [
        {"type": "Video.VideoPlayer"}, {"type": "VideoScale"}]}]})"));
    auto* scale = e.FindObject("Video")->GetComponent<VideoScale>();
    auto* player = e.FindObject("Video")->GetComponent<VideoPlayer>();
    for (int ratio = 0; ratio <= 5; ++ratio) {
        scale->SetVideoRation(ratio);
        EXPECT_EQ(static_cast<int>(player->aspectRatio), ratio);
    }
    ScopedLogCapture log;
    // The loop above ended with mode 5, Stretch. It must still be set after both bad numbers, and
    // each of them logs its own line.
    for (int ratio : {6, -1}) scale->SetVideoRation(ratio);
    EXPECT_EQ(player->aspectRatio, VideoAspectRatio::Stretch);
    EXPECT_EQ(log->Count("VideoScale: no aspect-ratio mode"), 2u);
}

TEST(GoToScreenScene, WithoutAScreenPoseItSaysSoOnceAndTheCopyStaysPut) {
    // This test doesn't use the fixture, so it has to reset the static playing flag itself, here
    // and again at the end.
    GoToScreenAnimationController::IsPlayingVideo(false);
    std::string scene = kScene;
    // Both markers have this field. The text runs on to ContentB so that only marker B's entry
    // matches. It must agree with kScene down to the line break and spaces; otherwise find fails
    // and replace throws.
    const std::string pose = R"(, "m_objectRefPosRot": "ARCamera/ScreenPose"}}],
     "children": [{"name": "ContentB")";
    scene.replace(scene.find(pose), pose.size(), R"(}}],
     "children": [{"name": "ContentB")");
    ScopedLogCapture log;
    Engine e;
    e.SetClock(ClockMode::Virtual, 1.0 / 60);
    ASSERT_TRUE(e.LoadSceneFromText("AR", scene));
    e.Step();
    auto* b = e.FindObject("Tracker/MarkerB")->GetComponent<GoToScreenAnimation>();
    b->StartAnimation(0);
    b->DetachAnimation(0);
    // The flight stays on through all these frames, so a message written in each of them would
    // push the count far above 1.
    e.RunSeconds(2);
    ASSERT_NE(b->objectInstantiated(), nullptr);
    EXPECT_TRUE(b->m_gotoPosition);  // it cannot arrive anywhere
    EXPECT_EQ(log->Count("GoToScreenAnimation on MarkerB: m_objectRefPosRot is not set"), 1u);
    EXPECT_EQ(log->Count("GoToScreenAnimation on MarkerA"), 0u);
    GoToScreenAnimationController::IsPlayingVideo(false);
}

}  // namespace
