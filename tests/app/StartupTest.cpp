/*
 * Runs the app's start-up components inside a real engine, fed by a small app that each fixture
 * test writes to a temporary folder. SetUp writes the build list, app data and three scenes, then
 * starts the engine on that folder; a test loads Boot, fetches a component from it, calls the
 * component and steps frames. Scene changes are read back through the active scene's name, and
 * errors through a log capture that must exist before the call that logs. AppInit, Loading and
 * StaticData also keep static state, which outlives a single object. The route test needs no files
 * and loads its scene from text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/AppInit.h"
#include "app/Loading.h"
#include "app/SceneLoader.h"
#include "app/StartupRoute.h"
#include "app/StaticData.h"
#include "app/UI_Logic.h"
#include "basic/SimpleSceneLoader.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"

namespace fs = std::filesystem;

namespace {

// A small app: a start-up scene with AppInit and two plain scenes.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes that run side by side out of each
        // other's folders, since TearDown deletes the whole tree.
        root = fs::temp_directory_path() /
               ("moravel-startup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root / "scenes");
        fs::create_directories(root / "resources");
        // The order here is the build index: Boot is 0, Menu 1 and Other 2. The tests that load by
        // index depend on it, so a new scene belongs at the end.
        Write("build_list.json", R"({"scenes": ["Boot", "Menu", "Other"]})");
        Write("resources/MoravelAppData.json", R"({"APP_VERSION": "9.8.7"})");
        // Boot holds every component under test. UI_Logic's onStartLoading is wired to the
        // SceneLoader on the same object, so raising it also runs LoadSceneCheckTutorial. Tutorial
        // and Canvas start inactive, so that a test can see them being switched on.
        Write("scenes/Boot.json", R"({"objects": [
            {"name": "App", "components": [ {"type": "AppInit"} ]},
            {"name": "Loaders", "components": [
                {"type": "SceneLoader", "fields": {"sceneName": "Menu",
                    "onShowTutorial": [ {"target": "Tutorial", "operation": "SetActive", "arg": true} ]}},
                {"type": "UI_Logic", "fields": {"onStartLoading": [ {"target": "Loaders", "component": "SceneLoader", "operation": "LoadSceneCheckTutorial"} ]}},
                {"type": "Kelmo.Basic.SimpleSceneLoader"} ]},
            {"name": "Tutorial", "active": false},
            {"name": "Overlay", "components": [
                {"type": "Loading", "fields": {"canvas": "Overlay/Canvas", "rotate": "Overlay/Canvas/Spinner"}} ],
             "children": [ {"name": "Canvas", "active": false, "children": [ {"name": "Spinner"} ]} ]}
        ]})");
        Write("scenes/Menu.json", R"({"objects": [ {"name": "MenuRoot"} ]})");
        Write("scenes/Other.json", R"({"objects": [ {"name": "OtherRoot"} ]})");
        engine::EngineOptions o;
        o.assetsDir = root.string();
        e = std::make_unique<engine::Engine>(o);
        ASSERT_TRUE(e->LoadBuildList());
        e->SetPlaying(true);
    }
    void TearDown() override {
        // The engine goes before the folder it was given as its assets directory.
        e.reset();
        fs::remove_all(root);
    }
    void Write(const std::string& rel, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before anything loads it.
        std::ofstream(root / rel) << text;
    }
    // With no active scene the answer is an empty string, so a comparison fails instead of
    // dereferencing null.
    std::string ActiveScene() { return e->ActiveScene() ? e->ActiveScene()->Name() : ""; }

    fs::path root;
    std::unique_ptr<engine::Engine> e;
};

TEST_F(StartupTest, AppInitLogsTheVersionSurvivesAndSetsTheFrameRate) {
    // The version line is logged while the scene loads, so the capture has to be in place before
    // that.
    engine::ScopedLogCapture log;
    ASSERT_TRUE(e->LoadSceneNow("Boot"));
    EXPECT_TRUE(
        log->Contains(engine::LogLevel::Info, "<color=green>MORAVEL App loaded: 9.8.7 </color>"));
    e->Step();
    EXPECT_EQ(e->TargetFrameRate(), 300);
    EXPECT_EQ(AppInit::MoravelAppDataAsset()->APP_VERSION, "9.8.7");
    AppInit* first = AppInit::Instance();
    ASSERT_TRUE(e->LoadSceneNow("Boot"));  // a second AppInit arrives and also survives
    e->Step();
    EXPECT_EQ(e->FindObjectsOfType<AppInit>().size(), 2u);
    EXPECT_EQ(AppInit::Instance(), first) << "answers from the first registered one";
    AppInit::LoadScene("Menu");
    e->Step();
    EXPECT_EQ(ActiveScene(), "Menu");
    // Menu has no AppInit of its own, so both found here were carried over from the two loads of
    // Boot.
    EXPECT_EQ(e->FindObjectsOfType<AppInit>().size(), 2u);
}

// A packaging fault in the app data is said, not covered by a default version.
TEST_F(StartupTest, AppDataThatIsMissingOrBrokenIsReported) {
    struct Case {
        const char* text;  // nullptr: no asset packaged
        const char* error;
    } cases[] = {
        {nullptr, "Data asset MoravelAppData not found among the packaged resources"},
        {R"({"APP_VERSION": )", "Data asset MoravelAppData does not parse"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        // SetUp has packaged a valid asset. Removing it first leaves nothing for the nullptr case,
        // while the other case then writes JSON that breaks off after the colon.
        fs::remove(root / "resources/MoravelAppData.json");
        if (c.text) Write("resources/MoravelAppData.json", c.text);
        engine::ScopedLogCapture log;
        e->LoadSceneNow("Boot");
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.error));
        // Without this check, a version line logged after the error would go unnoticed.
        EXPECT_FALSE(log->Contains("MORAVEL App loaded"));
    }
}

TEST_F(StartupTest, SceneLoaderShowsTheTutorialInsteadOfLoadingByDefault) {
    ASSERT_TRUE(e->LoadSceneNow("Boot"));
    auto* loader = e->FindObject("Loaders")->GetComponent<SceneLoader>();
    // The flag has not been touched yet, so the call raises onShowTutorial, whose entry in Boot
    // sets Tutorial active, and the scene stays. Once the flag is cleared, the same call loads the
    // loader's sceneName, Menu.
    loader->LoadSceneCheckTutorial();
    e->Step();
    EXPECT_EQ(ActiveScene(), "Boot");
    EXPECT_TRUE(e->FindObject("Tutorial"));
    loader->showTutoral = false;
    loader->LoadSceneCheckTutorial();
    e->Step();
    EXPECT_EQ(ActiveScene(), "Menu");
}

TEST_F(StartupTest, UILogicLoadsOnceAndIgnoresLaterRequests) {
    ASSERT_TRUE(e->LoadSceneNow("Boot"));
    auto* ui = e->FindObject("Loaders")->GetComponent<UI_Logic>();
    // Drops the entry that Boot wires to SceneLoader. Left in, it would react to the same event,
    // and the test could not tell whose work it sees.
    ui->onStartLoading.entries.clear();
    int starts = 0;
    ui->onStartLoading.AddListener([&] { ++starts; });
    ui->LoadScene("Other");
    ui->LoadScene("Menu");
    EXPECT_EQ(starts, 1) << "raised once, inside the call that starts the load";
    // Other is the first request. Arriving there shows that the second one, for Menu, did not
    // replace it.
    EXPECT_TRUE(e->RunUntil([&] { return ActiveScene() == "Other"; }, 1.0));
}

TEST_F(StartupTest, UILogicWithAnUnknownSceneStaysStarted) {
    ASSERT_TRUE(e->LoadSceneNow("Boot"));
    engine::ScopedLogCapture log;
    auto* ui = e->FindObject("Loaders")->GetComponent<UI_Logic>();
    ui->onStartLoading.entries.clear();
    ui->LoadScene("Missing");
    e->RunFrames(3);
    // A failed load does not clear the flag, which is why the valid request for Menu below is
    // ignored too and Boot stays active.
    EXPECT_TRUE(ui->started);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "'Missing' couldn't be loaded"));
    ui->LoadScene("Menu");
    e->RunFrames(3);
    EXPECT_EQ(ActiveScene(), "Boot");
}

// With a newer version published no connection event follows the update
// check, so the route itself must bring up the controls that lead to the menu.
TEST(StartupRouteTest, ShowsItsControlsOnlyWhenANewerVersionExists) {
    for (bool newUpdate : {false, true}) {
        SCOPED_TRACE(newUpdate ? "newer version" : "up to date");
        engine::Engine e;
        ASSERT_TRUE(e.LoadSceneFromText("Boot", R"({"objects": [
            {"name": "Route", "components": [ {"type": "StartupRoute", "fields": {"controls": ["Controls"]}} ]},
            {"name": "Controls", "active": false} ]})"));
        // The flag is static and outlives this engine. It is set just before the call and put back
        // right after it, ahead of the check, so no later test inherits a true value.
        StaticData::newUpdate = newUpdate;
        e.FindObject("Route")->GetComponent<StartupRoute>()->OnCheckUpdateCompleted();
        StaticData::newUpdate = false;
        // Controls starts inactive, so an up-to-date app must leave it as it was, and only the
        // newer version turns it on.
        EXPECT_EQ(e.FindObjectIncludingInactive("Controls")->ActiveSelf(), newUpdate);
    }
}

TEST_F(StartupTest, SimpleSceneLoaderHoldsTheSceneBackUntilOneFrameAfterCompletion) {
    ASSERT_TRUE(e->LoadSceneNow("Boot"));
    auto* s = e->FindObject("Loaders")->GetComponent<Kelmo::Basic::SimpleSceneLoader>();
    std::vector<std::string> events;
    s->onStartSceneLoading.AddListener(
        [&] { events.push_back("start@" + std::to_string(e->FrameCount())); });
    s->onCompleteSceneLoading.AddListener([&] {
        events.push_back("complete@" + std::to_string(e->FrameCount()) + " in " + ActiveScene());
    });
    s->LoadSceneByName("Other");
    ASSERT_EQ(events.size(), 1u) << "the start event is raised inside the call";
    // A second request stops the first: only its events follow.
    s->LoadSceneByIndex(1);
    ASSERT_TRUE(e->RunUntil([&] { return ActiveScene() == "Menu"; }, 2.0));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[2].find(" in Boot"), std::string::npos)
        << "completion comes before activation";
    // "complete@" is nine characters long, and stoull stops at the blank after the number. From
    // "complete@7 in Boot" it reads 7, and Menu would have to be active when the frame count is 9.
    uint64_t completeFrame = std::stoull(events[2].substr(9));
    EXPECT_EQ(e->FrameCount(), completeFrame + 2)
        << "activation allowed one frame later, applied the next";
}

// A build index outside the list is named as such in the log, whatever its
// sign, and the load never completes.
TEST_F(StartupTest, SimpleSceneLoaderWithAnIndexOutsideTheListSaysWhichIndex) {
    ASSERT_TRUE(e->LoadSceneNow("Boot"));
    auto* s = e->FindObject("Loaders")->GetComponent<Kelmo::Basic::SimpleSceneLoader>();
    int started = 0, completed = 0;
    s->onStartSceneLoading.AddListener([&] { ++started; });
    s->onCompleteSceneLoading.AddListener([&] { ++completed; });
    // The list holds indexes 0 to 2, so these are the nearest values outside it on either side.
    for (int index : {-1, 3}) {
        SCOPED_TRACE(index);
        engine::ScopedLogCapture log;
        s->LoadSceneByIndex(index);
        e->RunFrames(3);
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                                  "Scene with build index " + std::to_string(index) +
                                      " couldn't be loaded because it is not in the build list"));
        EXPECT_EQ(ActiveScene(), "Boot");
    }
    // The start event is raised before the index proves unusable, so both failed requests count as
    // started.
    EXPECT_EQ(started, 2);
    EXPECT_EQ(completed, 0);
}

TEST_F(StartupTest, LoadingSpinsTenRadiansPerSecondFromTheNextFrame) {
    ASSERT_TRUE(e->LoadSceneNow("Boot"));
    // A virtual clock advances a fixed 0.01 s per frame, so the angle depends on the number of
    // frames and not on the speed of the machine.
    e->SetClock(engine::ClockMode::Virtual, 0.01);
    ASSERT_TRUE(Loading::Instance);
    Loading::Instance->ShowLoading();
    EXPECT_TRUE(e->FindObject("Overlay/Canvas"));
    e->RunFrames(10);  // 0.1 s: 1 radian
    auto* spinner = e->FindObject("Overlay/Canvas/Spinner");
    ASSERT_NE(spinner, nullptr);
    float angle = engine::Quaternion::Angle(engine::Quaternion::Identity(), spinner->localRotation);
    // At 10 radians per second, 0.1 s makes 1 radian, about 57.3 degrees. Had the frame of the
    // call counted as well, the angle would be a tenth larger and far outside the tolerance.
    EXPECT_NEAR(angle, engine::kRad2Deg * 1.0f, 0.05f);
    // The angle between two rotations has no sign, so the direction is read from z, which is the
    // sine of half the angle: about 0.48 here, and negative for a turn the other way.
    EXPECT_GT(spinner->localRotation.z, 0) << "positive sense about z";
}

// An overlay whose scene left a reference unset says what is missing.
TEST_F(StartupTest, LoadingWithoutItsCanvasOrSpinnerIsReported) {
    ASSERT_TRUE(e->LoadSceneNow("Boot"));
    struct Case {
        bool canvas, rotate;
        const char* missing;
    } cases[] = {{false, true, "Loading on Bare: no canvas set; the overlay is not shown"},
                 {true, false, "Loading on Bare: no rotate element set; nothing spins"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        engine::Object* bare = e->CreateObject("Bare");
        auto* loading = bare->AddComponent<Loading>();
        if (c.canvas) loading->canvas = e->CreateObject("BareCanvas", bare);
        if (c.rotate) loading->rotate = e->CreateObject("BareSpinner", bare);
        // Opened after the object is built, so the count of one below covers ShowLoading alone.
        engine::ScopedLogCapture log;
        loading->ShowLoading();
        EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, c.missing));
        EXPECT_EQ(log->Count("Loading on Bare: "), 1u);
        // Both cases use the name Bare, so the first object, with the child made under it, goes
        // before the next is created.
        e->DestroyImmediate(bare);
    }
}

}  // namespace
