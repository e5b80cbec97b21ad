/*
 * Tests the main menu by loading a small scene from JSON text and watching what its two menu
 * components do. Events and buttons in the scene are wired to a recorder, so a test reads the
 * order of events from Recorder::Calls() and checks panels, stored settings, the log and the
 * active scene for the rest. Many tests set global state and then call Start(), which builds an
 * engine, loads the scene, runs one frame and empties the recorder. Tests about start-up itself
 * load the scene on their own, because Start() drops those records.
 */
#include <gtest/gtest.h>

#include "app/StaticData.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/platform/StoredSettings.h"
#include "multilanguages/MultiLanguagesHandler.h"
#include "ui/MenuLogic.h"
#include "ui/MoravelMainMenuLogic.h"
#include "ui/UiTestSupport.h"

using engine::StoredSettings;
using uitest::Recorder;

namespace {

using Calls = std::vector<std::string>;

// Builds one listener entry that makes the Recorder object note the given word. The word goes into
// the JSON unescaped, so it must not contain quotes or backslashes.
std::string Hit(const std::string& what) {
    return R"({"target": "Recorder", "component": "Test.Recorder", "operation": "Hit", "arg": ")" +
           what + "\"}";
}

// Builds one full set of panels and buttons whose names end in the suffix, so that two sets can
// share a scene. With "P" the names are UpdateP, MainP, PlayP and so on.
std::string Layout(const std::string& s) {
    // Panels begin inactive, so a panel that is shown later was opened by the menu code and not by
    // the scene.
    auto panel = [&](const std::string& name) {
        return R"({"name": ")" + name + s + R"(", "active": false})";
    };
    // A button records its own full name when clicked, so "ContinueP" in the calls tells both
    // which button was pressed and which layout it belongs to.
    auto button = [&](const std::string& name) {
        return R"({"name": ")" + name + s +
               R"(", "components": [ {"type": "UI.Button", "fields": {"onClick": [)" +
               Hit(name + s) + "]}} ]}";
    };
    return R"({"name": "Layout)" + s + R"(", "children": [)" + panel("Update") + "," +
           panel("Tutorial") + "," + panel("Camera") + "," + panel("Help") + "," + panel("Main") +
           "," + button("Play") + "," + button("Continue") + "]}";
}

// Fills one platform record of MenuLogic with the object names that Layout() makes for the same
// suffix; a name changed in one must be changed in the other. The two video buttons point to the
// ordinary Play and Continue buttons, so a recorded press does not tell which of the two fields
// was used.
std::string Record(const std::string& s) {
    return R"({"p_update": "Update)" + s + R"(", "p_tutorial": "Tutorial)" + s +
           R"(", "p_camera_popup": "Camera)" + s + R"(", "p_help": "Help)" + s +
           R"(", "p_main": "Main)" + s + R"(", "p_buttonPlay": "Play)" + s +
           R"(", "p_buttonContinue": "Continue)" + s + R"(", "p_buttonPlayVideo": "Play)" + s +
           R"(", "p_buttonContinueVideo": "Continue)" + s + R"("})";
}

// Puts both layouts and both menu components into one scene. The recorded words tell the
// components apart: "camera", "tutorial" and "update" come from MoravelMainMenuLogic, "over" and
// "hide" from MenuLogic.
std::string MenuScene() {
    return R"({"objects": [ {"name": "Recorder", "components": [ {"type": "Test.Recorder"} ]},)" +
           Layout("P") + "," + Layout("T") + R"(, {"name": "Menu", "components": [
      {"type": "MoravelMainMenuLogic", "fields": {"sceneName": "ARStub",
         "onShowCamera": [)" +
           Hit("camera") + R"(], "onShowTutorial": [)" + Hit("tutorial") + R"(],
         "onNewUpdate": [)" +
           Hit("update") + R"(]}},
      {"type": "MenuLogic", "fields": {"mobilePlatform": )" +
           Record("P") + R"(, "tabletPlatform": )" + Record("T") + R"(, "onShowOver": [)" +
           Hit("over") + R"(], "onHideOver": [)" + Hit("hide") + R"(]}} ]} ]})";
}

class MenuTest : public ::testing::Test {
protected:
    // The empty ARStub scene and the build list give the menu a real scene to change to, so a test
    // can see the change by the active scene's name.
    void SetUp() override {
        uitest::ResetPlatform();
        StaticData::newUpdate = false;
        ASSERT_TRUE(engine::Files::WriteWhole(assets / "scenes/ARStub.json", R"({"objects": []})"));
        ASSERT_TRUE(engine::Files::WriteWhole(assets / "build_list.json",
                                              R"({"scenes": ["Menu", "ARStub"]})"));
    }
    // These values are global and outlive the engine, so a test that set them would otherwise
    // change the next one.
    void TearDown() override {
        StaticData::newUpdate = false;
        engine::Device::Reset();
    }
    // Can be called several times in a test. Stored settings are left alone, which lets a second
    // call play the part of the next run of the program.
    void Start() {
        e.reset();  // one engine at a time: the current one is the last constructed
        e = std::make_unique<engine::Engine>(
            engine::EngineOptions{.assetsDir = assets.Path().string()});
        ASSERT_TRUE(e->LoadBuildList());
        ASSERT_TRUE(e->LoadSceneFromText("Menu", MenuScene()));
        e->Step();
        main = e->FindObject("Menu")->GetComponent<MoravelMainMenuLogic>();
        menu = e->FindObject("Menu")->GetComponent<MenuLogic>();
        // The start-up frame already records events, such as "hide" when there is no update.
        // Dropping them leaves just what the test's own calls cause.
        Recorder::Calls().clear();
    }
    // Asks for the state in the hierarchy, so a panel under an inactive parent counts as hidden.
    // An unknown name also gives false, so a false result does not prove that the panel exists.
    bool Shown(const std::string& name) {
        auto* o = e->FindObjectIncludingInactive(name);
        return o && o->ActiveInHierarchy();
    }
    std::string Scene() { return e->ActiveScene()->Name(); }

    // Declared before the engine and therefore destroyed after it, so the files are there for as
    // long as the engine lives.
    engine::TempFolder assets;
    engine::ScopedLogCapture log;
    std::unique_ptr<engine::Engine> e;
    // Both pointers refer to components inside the engine's scene and own nothing. Start() sets
    // them again because the earlier engine takes its components with it.
    MoravelMainMenuLogic* main = nullptr;
    MenuLogic* menu = nullptr;
};

// The camera flag is looked at first and the tutorial flag counts only once the camera flag is
// positive. So 0/1 still raises "camera", 7/0 raises "tutorial", and 2/5 loads the scene and
// leaves the tutorial flag at 1 instead of 5.
TEST_F(MenuTest, FirstRunDecisionFromTheTwoIntegerFlags) {
    struct Case {
        int camera, tutorial;  // -1: not stored
        const char* raised;    // "" when the AR scene is loaded
    } cases[] = {{-1, -1, "camera"}, {0, 1, "camera"},   {0, 0, "camera"}, {1, -1, "tutorial"},
                 {1, 0, "tutorial"}, {7, 0, "tutorial"}, {1, 1, ""},       {2, 5, ""}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.camera) + "/" + std::to_string(c.tutorial));
        uitest::ResetPlatform();
        // A negative value leaves the key out, which tests an absent setting apart from a stored
        // 0.
        if (c.camera >= 0) StoredSettings::SetInt("u_camera_permission", c.camera);
        if (c.tutorial >= 0) StoredSettings::SetInt("tutorial_check", c.tutorial);
        Start();
        main->CheckCameraPermission();  // the camera check alone never goes further
        EXPECT_EQ(Recorder::Calls(), c.camera <= 0 ? Calls{"camera"} : Calls{});
        // CheckFirstPlay() raises "camera" again for the same settings, so the first record has to
        // go or the list would hold it twice.
        Recorder::Calls().clear();
        main->CheckFirstPlay();
        // A frame is run in every case, so the rows that raise an event also show that no change
        // of scene was waiting.
        e->Step();
        if (*c.raised) {
            EXPECT_EQ(Recorder::Calls(), (Calls{c.raised}));
            EXPECT_EQ(Scene(), "Menu");
        } else {
            EXPECT_TRUE(Recorder::Calls().empty());
            EXPECT_EQ(Scene(), "ARStub");
            EXPECT_EQ(StoredSettings::GetInt("tutorial_check"), 1);
        }
    }
}

// Follows the flags from nothing stored to both set. The recorder is not emptied between the
// steps, so the second list still begins with "camera".
TEST_F(MenuTest, FreshInstallWalksCameraTutorialThenScene) {
    Start();
    main->CheckFirstPlay();
    EXPECT_EQ(Recorder::Calls(), (Calls{"camera"}));
    main->SetCameraPermission();
    EXPECT_EQ(Recorder::Calls(), (Calls{"camera", "tutorial"}));
    EXPECT_EQ(StoredSettings::GetInt("u_camera_permission"), 1);
    main->LoadScene();
    EXPECT_EQ(StoredSettings::GetInt("tutorial_check"), 1);
    e->Step();
    EXPECT_EQ(Scene(), "ARStub");

    // Next run: straight on.
    Start();
    main->CheckFirstPlay();
    e->Step();
    EXPECT_TRUE(Recorder::Calls().empty());
    EXPECT_EQ(Scene(), "ARStub");
}

// With the tutorial already done, confirming the camera stores its flag and stops there. It does
// not load the scene either, which the extra frame makes sure of.
TEST_F(MenuTest, ConfirmingTheCameraAfterTheTutorialRaisesNothing) {
    StoredSettings::SetInt("tutorial_check", 1);
    Start();
    main->SetCameraPermission();
    e->Step();
    EXPECT_TRUE(Recorder::Calls().empty());
    EXPECT_EQ(Scene(), "Menu");
    EXPECT_EQ(StoredSettings::GetInt("u_camera_permission"), 1);
}

// Loads the scene without Start(), since the events of the first frame are what is checked. The
// notice takes the place of the main panel until CloseUpdate() swaps them.
TEST_F(MenuTest, UpdateNoticeAtStart) {
    StaticData::newUpdate = true;
    e = std::make_unique<engine::Engine>(
        engine::EngineOptions{.assetsDir = assets.Path().string()});
    ASSERT_TRUE(e->LoadSceneFromText("Menu", MenuScene()));
    e->Step();
    EXPECT_EQ(Recorder::Calls(), (Calls{"update", "over"}));
    EXPECT_TRUE(Shown("UpdateP"));
    EXPECT_FALSE(Shown("MainP"));
    menu = e->FindObject("Menu")->GetComponent<MenuLogic>();
    Recorder::Calls().clear();
    menu->CloseUpdate();
    EXPECT_FALSE(Shown("UpdateP"));
    EXPECT_TRUE(Shown("MainP"));
    // The closing "hide" is followed by "over" here, where the main panel comes back. When a
    // tutorial stays on screen, the next test expects "hide" alone.
    EXPECT_EQ(Recorder::Calls(), (Calls{"hide", "over"}));
}

// A scene that opens with the tutorial on screen keeps the main panel
// behind it, at the start and when the update notice is closed.
TEST_F(MenuTest, AShownTutorialKeepsTheMainPanelHidden) {
    std::string scene = MenuScene();
    const std::string hidden = R"("name": "TutorialP", "active": false)";
    // Drops the inactive setting from the phone layout's tutorial only. The searched text must
    // match what Layout() writes, spaces included; if it were not found, replace would throw
    // std::out_of_range.
    scene.replace(scene.find(hidden), hidden.size(), R"("name": "TutorialP")");
    for (bool newUpdate : {false, true}) {
        SCOPED_TRACE(newUpdate ? "update notice" : "no update");
        StaticData::newUpdate = newUpdate;
        Recorder::Calls().clear();
        // Assigning directly would construct the new engine first and destroy the old one
        // afterwards, so the old one is released beforehand.
        e.reset();
        e = std::make_unique<engine::Engine>(
            engine::EngineOptions{.assetsDir = assets.Path().string()});
        ASSERT_TRUE(e->LoadSceneFromText("Menu", scene));
        e->Step();
        EXPECT_EQ(Recorder::Calls(), newUpdate ? (Calls{"update", "over"}) : Calls{});
        EXPECT_FALSE(Shown("MainP"));
        if (!newUpdate) continue;
        Recorder::Calls().clear();
        e->FindObject("Menu")->GetComponent<MenuLogic>()->CloseUpdate();
        EXPECT_EQ(Recorder::Calls(), (Calls{"hide"}));
        EXPECT_FALSE(Shown("MainP"));
    }
}

// The usual start: one "hide", and the main panel of the chosen layout alone. The other layout's
// main panel stays inactive.
TEST_F(MenuTest, WithoutUpdateTheMainPanelIsShown) {
    e = std::make_unique<engine::Engine>(
        engine::EngineOptions{.assetsDir = assets.Path().string()});
    ASSERT_TRUE(e->LoadSceneFromText("Menu", MenuScene()));
    e->Step();
    EXPECT_EQ(Recorder::Calls(), (Calls{"hide"}));
    EXPECT_TRUE(Shown("MainP"));
    EXPECT_FALSE(Shown("MainT"));
}

// The engine is started once and the screen changes afterwards, so a layout remembered from the
// start would fail. Both 2048x1536 and 1536x2048 have a ratio of 1.33 and give the T layout, while
// 2560x1600 at 1.6 gives P: the shape decides, not the size or the orientation.
TEST_F(MenuTest, LayoutFollowsTheScreenAtEveryAccess) {
    struct Case {
        int w, h;
        const char* main;
    } cases[] = {
        {2048, 1536, "MainT"}, {1536, 2048, "MainT"}, {2560, 1600, "MainP"}, {1080, 2340, "MainP"}};
    Start();
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        engine::Device::Reset();
        ASSERT_TRUE(engine::Device::LoadFromText("{\"screen\": {\"width\": " + std::to_string(c.w) +
                                                 ", \"height\": " + std::to_string(c.h) + "}}"));
        EXPECT_EQ(menu->Main()->Name(), c.main);
        menu->ClickPlay();
        // The fifth letter of the expected panel name is the layout suffix, so "MainT" leads to
        // "PlayT". Calls pile up over the rows, hence only the last one is compared.
        EXPECT_EQ(Recorder::Calls().back(), std::string("Play") + (c.main[4]));
    }
}

// This flag is text under the key "tutorial", apart from the integer "tutorial_check" used by
// MoravelMainMenuLogic. Absent and "0" show the tutorial, while other text such as "x" counts as
// seen. Showing it stores "1" at once, before it is closed.
TEST_F(MenuTest, TutorialTextFlag) {
    struct Case {
        const char* stored;  // nullptr: absent
        bool shows;
    } cases[] = {{nullptr, true}, {"0", true}, {"1", false}, {"x", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        uitest::ResetPlatform();
        if (c.stored) StoredSettings::SetString("tutorial", c.stored);
        Start();
        menu->CheckForFirstTutorial();
        EXPECT_EQ(Shown("TutorialP"), c.shows);
        EXPECT_EQ(menu->tutorialFirstTime, c.shows);
        EXPECT_EQ(Recorder::Calls(), c.shows ? Calls{"over"} : Calls{});
        if (c.shows) {
            EXPECT_EQ(StoredSettings::GetString("tutorial"), "1");
        }
    }
}

// When the flag says the popup was answered, ShowCameraPermission() goes straight on by pressing
// Continue, which is why "ContinueP" is recorded in place of "over".
TEST_F(MenuTest, CameraPopupTextFlag) {
    struct Case {
        const char* stored;
        bool popup;
    } cases[] = {{nullptr, true}, {"0", true}, {"1", false}, {"2", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        uitest::ResetPlatform();
        if (c.stored) StoredSettings::SetString("camera_permission", c.stored);
        Start();
        menu->ShowCameraPermission();
        EXPECT_EQ(Shown("CameraP"), c.popup);
        EXPECT_EQ(Recorder::Calls(), c.popup ? Calls{"over"} : Calls{"ContinueP"});
    }
}

// Closing the popup leads into the first tutorial, giving "over", "hide", "over". Closing that
// tutorial presses Continue, because it was opened as a first time.
TEST_F(MenuTest, ClosingTheCameraPopupStoresTheFlagAndOpensTheTutorialOnce) {
    Start();
    menu->ShowCameraPermission();
    menu->CloseCameraPermission();
    EXPECT_EQ(StoredSettings::GetString("camera_permission"), "1");
    EXPECT_FALSE(Shown("CameraP"));
    EXPECT_TRUE(Shown("TutorialP"));
    EXPECT_EQ(Recorder::Calls(), (Calls{"over", "hide", "over"}));
    Recorder::Calls().clear();
    menu->CloseTutorial();
    EXPECT_EQ(Recorder::Calls(), (Calls{"hide", "ContinueP"}));
}

TEST_F(MenuTest, SmallOperations) {
    Start();
    menu->SetLevelToLoad(3);
    // The log text is compared letter for letter, so its spelling must stay the same here and in
    // MenuLogic.
    EXPECT_TRUE(log->Contains("Level to load setted to: 3"));
    EXPECT_EQ(MenuLogic::levelToLoad, 3);
    menu->ShowHelp();
    EXPECT_TRUE(Shown("HelpP"));
    menu->CloseHelp();
    EXPECT_FALSE(Shown("HelpP"));
    menu->ShowTutorial();
    EXPECT_TRUE(Shown("TutorialP"));
    menu->CloseTutorial();  // not a first time: no continue
    EXPECT_EQ(Recorder::Calls(), (Calls{"over", "hide", "over", "hide"}));
}

TEST_F(MenuTest, OutsideLinksComeFromSettingsAndTheLanguage) {
    StaticData::linkStore = "https://store.example/apps";
    engine::DeploySettings::Set("url_privacy", "https://privacy.example/");
    engine::DeploySettings::Set("url_markerprova", "https://content.example/moravel.pdf");
    Start();
    // Resetting the settings after the start shows that the two addresses were taken into the
    // component's fields and are not looked up again when a link is opened.
    engine::DeploySettings::Reset();
    EXPECT_EQ(main->m_url_privacy, "https://privacy.example/");
    EXPECT_EQ(main->m_url_markerprova, "https://content.example/moravel.pdf");
    main->OpenStorelink();
    main->OpenMarkerDiProva();
    main->OpenPrivacy();
    menu->GotoStore();
    // OpenStorelink() and GotoStore() belong to different components but open the same address,
    // which makes two log entries.
    EXPECT_EQ(log->Count("https://store.example/apps"), 2u);
    EXPECT_TRUE(log->Contains(main->m_url_markerprova));
    EXPECT_TRUE(log->Contains(main->m_url_privacy));
}

// StaticData::linkStore changes after Start(), so both functions have to read it when the link is
// opened. A page named there wins over the deployed setting.
TEST_F(MenuTest, TheStoreLinkIsTheDeployedPageUntilTheUpdateCheckNamesOne) {
    struct Case {
        const char* linkStore;  // as the update check left it
        const char* opened;
    } cases[] = {
        {"", "https://store.example/deployed"},
        {"https://store.example/newest", "https://store.example/newest"},
    };
    engine::DeploySettings::Set("linkStore", "https://store.example/deployed");
    Start();
    for (auto& c : cases) {
        SCOPED_TRACE(c.linkStore);
        StaticData::linkStore = c.linkStore;
        log->Clear();
        main->OpenStorelink();
        menu->GotoStore();
        EXPECT_EQ(log->Count(c.opened), 2u);
    }
    // TearDown() resets neither of these, so the test puts them back itself.
    StaticData::linkStore.clear();
    engine::DeploySettings::Reset();
}

// With no privacy address in the deployment settings, it comes from the language texts under the
// id link_privacy. If that lookup fails, start-up logs an error and stops before the update event.
TEST_F(MenuTest, PrivacyLinkFromTheLanguageTableAndItsFailure) {
    engine::Files::SetAssetsFolder(assets.Path());
    ASSERT_TRUE(engine::Files::WriteWhole(assets / "resources/MultiLanguageConfig.json",
                                          R"({"useDefaultLanguage": true})"));
    struct Case {
        const char* texts;
        const char* privacy;  // nullptr: the lookup fails
    } cases[] = {
        {R"([{"m_id": "link_privacy", "m_value": "https://privacy.example/it"}])",
         "https://privacy.example/it"},
        {R"([{"m_id": "other", "m_value": "x"}])", nullptr},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(engine::Files::WriteWhole(
            assets / "resources/it.json",
            std::string(R"({"languageBody": {"txt_values": )") + c.texts + "}}"));
        // The flag makes a completed start visible: "update" is recorded only if the code got past
        // the privacy lookup.
        StaticData::newUpdate = true;
        log->Clear();
        engine::Engine local(engine::EngineOptions{.assetsDir = assets.Path().string()});
        ASSERT_TRUE(local.LoadSceneFromText("Menu", R"({"objects": [
          {"name": "Languages", "components": [ {"type": "Multilanguages.MultiLanguagesHandler"} ]},
          {"name": "Recorder", "components": [ {"type": "Test.Recorder"} ]},
          {"name": "Menu", "components": [ {"type": "MoravelMainMenuLogic", "fields": {"onNewUpdate": [)" +
                                                        Hit("update") + R"(]}} ]} ]})"));
        Recorder::Calls().clear();
        local.Step();
        auto* logic = local.FindObject("Menu")->GetComponent<MoravelMainMenuLogic>();
        if (c.privacy) {
            EXPECT_EQ(logic->m_url_privacy, c.privacy);
            EXPECT_EQ(Recorder::Calls(), (Calls{"update"}));
        } else {
            EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "link_privacy"));
            EXPECT_TRUE(Recorder::Calls().empty());
        }
    }
    engine::Files::ResetFolders();
    // The handler was part of an engine that is gone by now, so the static pointer is cleared
    // before another test can follow it.
    Multilanguages::MultiLanguagesHandler::self = nullptr;
}

}  // namespace
