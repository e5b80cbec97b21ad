// The shipped visitor scripts, played with the shipped device profiles.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class ScriptedVisitTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("moravel-visit-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Plays one shipped script.
    int Play(const std::string& scene, const std::string& device, const std::string& script,
             std::string& log) {
        fs::path file = fs::path(MORAVEL_TEST_SOURCE_DIR) / "tests" / "scripts" / script;
        return PlayFile(scene, device, file.replace_extension(".json").string(), log);
    }
    // Plays a script given as text, for a road no shipped script walks.
    int PlayText(const std::string& scene, const std::string& device, const std::string& text,
                 std::string& log) {
        fs::path file = dir / (device + "-inline.json");
        std::ofstream(file) << text;
        return PlayFile(scene, device, file.string(), log);
    }
    // The backend is unreachable on purpose (port 1), so these runs show the
    // screens as a device without network sees them.
    int PlayFile(const std::string& scene, const std::string& device, const std::string& script,
                 std::string& log) {
        std::string src = MORAVEL_TEST_SOURCE_DIR;
        fs::path logFile = dir / fs::path(script).filename().replace_extension(".log");
        std::string cmd = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" +
                          (dir / "home").string() + "' '" + std::string(MORAVEL_TEST_BINARY_DIR) +
                          "/moravel' run --fast --scene " + scene + " --device '" + src +
                          "/assets/devices/" + device + ".json' --script '" + script +
                          "' --data-dir '" + (dir / "data").string() + "' --settings-dir '" +
                          (dir / "settings").string() +
                          "' --setting apiBaseUrl=http://127.0.0.1:1 --setting "
                          "GeoIP_API_URL=http://127.0.0.1:1/json/"
                          " --log-file '" +
                          logFile.string() + "' >/dev/null 2>&1";
        int status = std::system(cmd.c_str());
        std::ifstream in(logFile);
        std::stringstream ss;
        ss << in.rdbuf();
        log = ss.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path dir;
};

TEST_F(ScriptedVisitTest, MenusShowTheLayoutAndLanguageOfTheDevice) {
    struct Case {
        const char* device;
        const char* script;
    } cases[] = {{"tablet_it", "menu_tablet_it"}, {"phone_en", "menu_phone_en"}};
    for (auto& c : cases) {
        std::string log;
        EXPECT_EQ(Play("MainMenu", c.device, c.script, log), 0) << c.script << "\n" << log;
        EXPECT_EQ(log.find("Expectation failed"), std::string::npos) << log;
    }
}

TEST_F(ScriptedVisitTest, FirstRunWalksToTheCameraAndASecondRunGoesStraightThere) {
    std::string log;
    EXPECT_EQ(Play("MainMenu", "tablet_it", "first_run_road", log), 0) << log;
    EXPECT_EQ(Play("MainMenu", "tablet_it", "second_run_straight_to_ar", log), 0) << log;
    EXPECT_EQ(log.find("Accesso alla fotocamera"), std::string::npos);
}

TEST_F(ScriptedVisitTest, AMarkerIsFoundShownAndLostInOrder) {
    std::string log;
    ASSERT_EQ(Play("AR", "phone_en", "ar_marker", log), 0) << log;
    const char* order[] = {"Start Animation:  KitchenContent", "TRACKING FOUND!!!TrackerKitchen",
                           "Agosto2019: Stop Animation", "TRACKING LOST!!!TrackerKitchen"};
    size_t at = 0;
    for (const char* line : order) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order\n" << log;
        at = found;
    }
}

// A marker step may give no more than its image and change; what it leaves
// out must not keep the marker from being tracked.
TEST_F(ScriptedVisitTest, AMarkerGivenOnlyItsImageIsTracked) {
    const char* script = R"([
        { "at": 1.0, "marker": { "image": "sample_kitchen", "change": "added" } },
        { "by": 2.0, "expect_log": "TRACKING FOUND!!!TrackerKitchen" },
        { "at": 3.0, "app": "quit" }
    ])";
    std::string log;
    EXPECT_EQ(PlayText("AR", "phone_en", script, log), 0) << log;
}

// The help screen hands over to the tutorial: the help panel must close
// before the tutorial opens, since the panel stack pops its newest entry
// whichever panel closes. Otherwise the tutorial's entry goes, the hidden help
// panel's stays, and the back key over the tutorial presses the hidden help
// panel's close button.
TEST_F(ScriptedVisitTest, TheTutorialOpenedFromHelpIsTheNewestPanel) {
    const char* script = R"([
        { "at": 1.0, "click": "ButtonHelp" },
        { "at": 2.0, "click": "ButtonShowTutorial" },
        { "at": 3.0, "back": true },
        { "by": 4.0, "expect_log": "Cant go back" },
        { "at": 5.0, "app": "quit" }
    ])";
    for (const char* device : {"tablet_it", "phone_en"}) {
        SCOPED_TRACE(device);
        std::string log;
        EXPECT_EQ(PlayText("MainMenu", device, script, log), 0) << log;
        EXPECT_NE(log.find("GoBack: 1"), std::string::npos) << log;
        EXPECT_EQ(log.find("Drop: Help_"), std::string::npos) << log;
    }
}

TEST_F(ScriptedVisitTest, TheScannerHintsSpeakTheLanguageOfTheDevice) {
    struct Case {
        const char* device;
        const char* scan;
        const char* marker;
    } cases[] = {
        {"tablet_it", "Inquadra una pagina del catalogo",
         "Nessun catalogo? Usa il marker di prova"},
        {"phone_en", "Point at a catalogue page", "No catalogue? Use the sample marker"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.device);
        std::string script = std::string(R"([ { "by": 4.0, "expect_screen": ")") + c.scan +
                             R"(" }, { "by": 4.0, "expect_screen": ")" + c.marker +
                             R"(" }, { "at": 5.0, "app": "quit" } ])";
        std::string log;
        EXPECT_EQ(PlayText("AR", c.device, script, log), 0) << log;
    }
}

// The fly-back control brings the kitchen content home from the screen; it is
// offered only while that content is on screen. Pressed at any other time it
// started the kitchen content (and its video) with no marker in view, or in
// place of another marker's content.
TEST_F(ScriptedVisitTest, TheFlyBackControlActsOnlyOnContentOnScreen) {
    const char* script = R"([
        { "at": 1.0, "click": "ButtonBackToMarker" },
        { "at": 2.0, "marker": { "image": "sample_kitchen", "change": "added", "state": "Tracking",
          "size": [0.21, 0.297], "position": [0, -0.05, 0.5], "rotation": [0, 0, 0, 1] } },
        { "on_log": "TRACKING FOUND!!!TrackerKitchen", "after": 6.0, "click": "ButtonBackToMarker" },
        { "at": 12.0, "click": "ButtonBackToMarker" },
        { "at": 14.0, "marker": { "image": "Sample_Recipe", "change": "added", "state": "Tracking",
          "size": [0.21, 0.297], "position": [0.3, -0.05, 0.5], "rotation": [0, 0, 0, 1] } },
        { "at": 15.0, "click": "ButtonBackToMarker" },
        { "by": 16.0, "expect_log": "Start Animation:  RecipeContent" },
        { "at": 17.0, "app": "quit" }
    ])";
    std::string log;
    ASSERT_EQ(PlayText("AR", "phone_en", script, log), 0) << log;
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Start Animation:  KitchenContent"), 1u) << log;
    EXPECT_NE(log.find("Start Animation:  KitchenContent\ninfo\tTRACKING FOUND!!!TrackerKitchen"),
              std::string::npos)
        << "the kitchen content starts with its marker\n"
        << log;
    EXPECT_EQ(count("RESUME Animation"), 1u) << log;
}

}  // namespace
