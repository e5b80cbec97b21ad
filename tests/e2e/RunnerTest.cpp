// Whole runs of build/moravel, as a user starts them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string output;
    std::string log;
};

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("moravel-e2e-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        home = dir / "home";
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the runner with a private HOME so nothing touches the user's folders.
    // Without `logged`, the arguments name their own log file.
    // `env` adds variables (NAME=VALUE ...) to the runner's environment.
    Result Moravel(const std::string& args, bool logged = true, const std::string& env = "") {
        fs::path log = dir / "run.log";
        fs::remove(log);
        std::string cmd = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + home.string() + "' " +
                          env + " '" + std::string(MORAVEL_TEST_BINARY_DIR) + "/moravel' " + args +
                          (logged ? " --log-file '" + log.string() + "'" : std::string()) + " 2>&1";
        Result r;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
        int status = ::pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        r.log = ss.str();
        return r;
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
    }
    // Plays `script` on the Italian tablet with no backend to reach.
    Result Visit(const std::string& script, const std::string& args) {
        Write("script.json", script);
        return Moravel("run --fast " + args +
                       " --setting apiBaseUrl=http://127.0.0.1:1 --setting "
                       "GeoIP_API_URL=http://127.0.0.1:1/json/ --device '" +
                       MORAVEL_TEST_SOURCE_DIR + "/assets/devices/tablet_it.json' --script '" +
                       (dir / "script.json").string() + "'" + Folders());
    }
    std::string Folders() {
        return " --data-dir '" + (dir / "data").string() + "' --settings-dir '" +
               (dir / "settings").string() + "'";
    }
    fs::path dir;
    fs::path home;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Processes whose command line names `what`.
std::vector<pid_t> ProcessesNaming(const std::string& what) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (ReadAll(entry.path() / "cmdline").find(what) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Polls a real process's state, up to a generous limit.
template <class Condition>
bool WaitFor(Condition done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(RunnerTest, StartsLogsTheVersionAndExitsCleanly) {
    struct Case {
        const char* args;
        const char* line;
    } cases[] = {
        {"--seconds 1 --setting apiBaseUrl=http://127.0.0.1:1",
         "info\t<color=green>MORAVEL App loaded: 1.3.0 </color>\n"},
        // A frame limit alone ends the run too.
        {"--frames 60 --setting apiBaseUrl=http://127.0.0.1:1",
         "info\t<color=green>MORAVEL App loaded: 1.3.0 </color>\n"},
        {"--seconds 1 --backend http://127.0.0.1:1",
         "info\tAPI QUERY URL :http://127.0.0.1:1/kelmoApi/applicationUpdateCheck\n"},
        // A misspelt setting changes nothing; the run says so and goes on.
        {"--seconds 1 --backend http://127.0.0.1:1 --setting apiBaseUrll=http://127.0.0.1:2",
         "warning\t--setting apiBaseUrll: "},
    };
    for (auto& c : cases) {
        auto r = Moravel(std::string("run --fast ") + c.args +
                         " --setting GeoIP_API_URL=http://127.0.0.1:1/json/" + Folders());
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.output;
        EXPECT_NE(r.log.find(c.line), std::string::npos) << c.args << "\n" << r.log;
    }
}

TEST_F(RunnerTest, MalformedScriptsAreRefusedBeforeTheAppStarts) {
    using namespace std::string_literals;
    struct Case {
        std::string script;
        const char* reason;
    } cases[] = {
        {"[ {\"at\": 1} ]", "step 0: needs exactly one action"},
        {"[ {\"at\": 1, \"fly\": true} ]", "step 0: unknown step \"fly\""},
        {"[ {\"at\": 1, \"click\": \"A\"}, {\"on_log\": \"x\", \"at\": 2, \"back\": true} ]",
         "step 1: needs exactly one trigger"},
        {"[ {\"at\": 1, \"dialog\": \"MAYBE\"} ]", "expected \"OK\" or \"CANCEL\""},
        {"[ {\"at\": 1, \"scroll\": {\"object\": \"S\", \"value\": 1e300}} ]",
         "step 0: \"scroll\": \"value\" 1e+300 is out of range (-1e30 to 1e30)"},
        {"[ {\"at\": 1, \"scroll\": {\"object\": \"S\", \"value\": \"0.5\"}} ]",
         "step 0: \"scroll\": expected { \"object\": name, \"value\": number }"},
        {"[ {\"at\": 1, \"marker\": {\"image\": \"m\", \"change\": \"added\", \"position\": [0, "
         "1e99, 0]}} ]",
         "\"position\" must be 3 numbers from -1e30 to 1e30"},
        {"[ {\"by\": 3} , ", "at byte"},
        {"[ {\"at\": 1, \"call\": {\"object\": \"A\", \"component\": \"AppInit\", \"operation\": "
         "\"Nope\"}} ]",
         "AppInit has no operation \"Nope\""},
        {"[ {\"at\": 1, \"marker\": {\"image\": \"m\", \"change\": 5}} ]",
         "\"change\" must be added, updated or removed"},
        {"[ {\"at\": 1, \"marker\": {\"image\": \"m\", \"change\": \"added\", \"state\": 5}} ]",
         "\"state\" must be None, Limited or Tracking"},
        {"[ {\"at\": 1e400, \"back\": true} ]", "number overflow"},
        {"[ {\"at\": 1, \"back\": false} ]", "step 0: \"back\": expected true"},
        {"[ {\"at\": 1, \"call\": {\"object\": \"A\", \"component\": \"AppInit\", \"operation\": "
         "\"CheckFirstPlay\", \"arg\": [1]}} ]",
         "\"arg\" must be a bool, a number or a text"},
        // An expectation has no trigger to wait after or to repeat.
        {"[ {\"by\": 3, \"expect_log\": \"x\", \"after\": 1} ]",
         "step 0: an expectation has only \"by\""},
        {"[ {\"by\": 3, \"expect_screen\": \"x\", \"repeat\": true} ]",
         "step 0: an expectation has only \"by\""},
        {"[ {\"by\": -1, \"expect_log\": \"x\"} ]", "step 0: an expectation needs \"by\""},
        // A time comes once; it has nothing to repeat.
        {"[ {\"at\": 1, \"repeat\": true, \"back\": true} ]",
         "step 0: \"repeat\" belongs to \"on_screen\" and \"on_log\""},
        {"[ {\"at\": 1, \"after\": -1, \"back\": true} ]",
         "step 0: \"after\" must be a number of seconds >= 0"},
        {"[ {\"at\": 1, \"app\": \"sleep\"} ]",
         "step 0: \"app\": expected pause, resume, focus, unfocus or quit"},
        {"[ {\"by\": 3, \"expect_screen\": \"x\", \"expect_log\": \"y\"} ]",
         "step 0: one expectation per step"},
        {"[ {\"at\": 1, \"by\": 2, \"back\": true} ]", "step 0: \"by\" belongs to expectations"},
        // An empty text is in every line and on every screen.
        {"[ {\"on_log\": \"\", \"back\": true} ]", "step 0: \"on_log\" must be a non-empty text"},
        {"[ {\"at\": 1, \"call\": {\"object\": \"A\", \"component\": \"NoSuchType\", "
         "\"operation\": \"X\"}} ]",
         "step 0: \"call\": unknown component type \"NoSuchType\""},
        // The JSON reader ends the text at a NUL byte: the bad step after it went unseen.
        {"[ {\"at\": 1, \"back\": true} ]\0[ {\"at\": 1, \"fly\": true} ]"s,
         "at byte 28: a NUL byte"},
    };
    const std::string deep =
        "[ {\"at\": 1, \"call\": {\"object\": \"A\", \"arg\": " + std::string(100000, '[') +
        std::string(100000, ']') + ", \"component\": \"AppInit\"}} ]";
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({deep, "nested more than"});
    for (auto& c : all) {
        Write("script.json", c.script);
        auto r = Moravel("run --fast --seconds 1 --script '" + (dir / "script.json").string() +
                         "'" + Folders());
        EXPECT_NE(r.status, 0) << c.script;
        EXPECT_NE(r.log.find(c.reason), std::string::npos) << c.script << "\n" << r.log;
        EXPECT_EQ(r.log.find("MORAVEL App loaded"), std::string::npos)
            << "refused before the app started";
    }
}

TEST_F(RunnerTest, BadOptionValuesAreRefusedBeforeTheAppStarts) {
    struct Case {
        const char* args;
        const char* reason;
    } cases[] = {
        // A limit that can never be reached would play on forever; --frames ends it here.
        {"--seconds nan --frames 120", "expected a number >= 0"},
        {"--seconds 1 --scene NoSuchScene",
         "--scene NoSuchScene: the build list has no such scene"},
        {"--seconds 1 --script /", "visitor script / is not a file"},
        // What could not be opened, and why.
        {"--seconds 1 --script /nonexistent/s.json",
         "visitor script /nonexistent/s.json could not be read: No such file or directory"},
        {"--seconds 1 --log-file /nonexistent/run.log",
         "moravel: cannot write the log file /nonexistent/run.log: No such file or directory"},
        {"--seconds 1 --device /nonexistent/d.json",
         "The device profile /nonexistent/d.json could not be used"},
        {"--seconds 1 --setting apiBaseUrl", "--setting expects NAME=VALUE, got \"apiBaseUrl\""},
        // A settings file holds UTF-8 text only; from the command line such a
        // value went on into the analytics forms unsaid.
        {"--seconds 1 --setting \"runtimeLabel=$(printf 'C++\\377')\"",
         "\"runtimeLabel\": not UTF-8 text at byte 4 of its value"},
        // The loop gives --setting apiBaseUrl=...: --backend took its place unseen.
        {"--seconds 1 --backend http://127.0.0.1:2",
         "--backend http://127.0.0.1:2 and --setting apiBaseUrl=http://127.0.0.1:1 both name"},
        // Limits that are never reached, taken as given, played on for ever (the
        // other limit ends such a run here).
        {"--seconds inf --frames 120", "--seconds: expected a number >= 0"},
        {"--seconds 1e400 --frames 120", "--seconds: expected a number >= 0"},
        {"--frames 99999999999999999999 --seconds 1", "--frames: expected a number >= 0"},
        // A leading zero read the count as octal: 010 stopped after 8 frames.
        {"--frames 010 --seconds 1", "--frames: expected a whole number in decimal"},
        // An empty value ("$UNSET") read as not given: no script played, no log written.
        {"--seconds 1 --script ''", "--script: expected a value, got an empty text"},
        {"--seconds 1 --log-file ''", "--log-file: expected a value, got an empty text"},
    };
    for (auto& c : cases) {
        const std::string args = c.args;
        auto r =
            Moravel("run --fast " + args + " --setting apiBaseUrl=http://127.0.0.1:1" + Folders(),
                    args.find("--log-file") == std::string::npos);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE((r.output + r.log).find(c.reason), std::string::npos) << c.args << "\n"
                                                                        << r.output;
        EXPECT_EQ(r.log.find("MORAVEL App loaded"), std::string::npos) << c.args;
        // A refused run makes no folder: a mistyped option leaves nothing to clear away.
        EXPECT_FALSE(fs::exists(dir / "data")) << c.args;
        EXPECT_FALSE(fs::exists(dir / "settings")) << c.args;
    }
}

// Refused only once the other folder had been made: a folder left to clear away.
TEST_F(RunnerTest, AFolderOptionNamingAFileIsRefusedBeforeAnyFolderIsMade) {
    Write("file", "not a folder");
    const std::string file = (dir / "file").string();
    struct Case {
        const char* which;
        std::string folders;
        fs::path notMade;
    } cases[] = {
        {"settings", " --data-dir '" + (dir / "data").string() + "' --settings-dir '" + file + "'",
         dir / "data"},
        {"data", " --data-dir '" + file + "' --settings-dir '" + (dir / "settings").string() + "'",
         dir / "settings"},
    };
    for (const auto& c : cases) {
        auto r =
            Moravel("run --fast --seconds 1 --setting apiBaseUrl=http://127.0.0.1:1" + c.folders);
        EXPECT_EQ(r.status, 2) << c.which << "\n" << r.output;
        EXPECT_NE(
            r.output.find(std::string("The ") + c.which + " folder " + file + " is not a folder"),
            std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(c.notMade)) << c.which;
        EXPECT_EQ(ReadAll(file), "not a folder");
    }
}

// Opening the log empties its file: the user's script or device profile was erased.
TEST_F(RunnerTest, ALogFileThatIsAnInputFileIsRefusedAndTheInputKept) {
    const std::string script = "[ {\"at\": 0.5, \"back\": true} ]";
    const std::string device =
        ReadAll(std::string(MORAVEL_TEST_SOURCE_DIR) + "/assets/devices/phone_en.json");
    for (const auto& [option, text] :
         {std::pair{std::string("--script"), script}, {std::string("--device"), device}}) {
        Write("input.json", text);
        const std::string input = (dir / "input.json").string();
        auto r = Moravel("run --fast --seconds 1 " + option + " '" + input + "' --log-file '" +
                             input + "'" + Folders(),
                         false);
        EXPECT_EQ(r.status, 2) << option << "\n" << r.output;
        EXPECT_NE(r.output.find("--log-file " + input + " is the file given with " + option),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(ReadAll(dir / "input.json"), text) << option;
    }
}

TEST_F(RunnerTest, ExpectationsSeeWhatTheQuitHooksLog) {
    // Quit before the collector's first cycle: only its quit hook saves the session locally.
    Write("script.json",
          R"([ {"at": 2, "app": "quit"}, {"by": 30, "expect_log": "SAVE TO LOCAL"} ])");
    auto r = Moravel(
        "run --fast --seconds 5 --setting apiBaseUrl=http://127.0.0.1:1 --setting "
        "GeoIP_API_URL=http://127.0.0.1:1/json/ --script '" +
        (dir / "script.json").string() + "'" + Folders());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("info\tSAVE TO LOCAL"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Expectation failed"), std::string::npos) << r.log;
}

// A line counts at the app time it was logged, not at the frame that next looks:
// the first scene logs before any frame, the quit hooks at the limit's time.
TEST_F(RunnerTest, ExpectationsHoldForLinesLoggedRightAtTheirTime) {
    struct Case {
        const char* script;
        const char* seconds;
    } cases[] = {
        {R"([ {"by": 0, "expect_log": "MORAVEL App loaded"} ])", "1"},
        {R"([ {"by": 2, "expect_log": "SAVE TO LOCAL"} ])", "2"},
    };
    for (auto& c : cases) {
        Write("script.json", c.script);
        auto r = Moravel(std::string("run --fast --seconds ") + c.seconds +
                         " --setting apiBaseUrl=http://127.0.0.1:1 --setting "
                         "GeoIP_API_URL=http://127.0.0.1:1/json/ --script '" +
                         (dir / "script.json").string() + "'" + Folders());
        EXPECT_EQ(r.status, 0) << c.script << "\n" << r.log;
        EXPECT_EQ(r.log.find("Expectation failed"), std::string::npos) << c.script << "\n" << r.log;
    }
}

// Each case's step 0 does not hold, its next step does.
TEST_F(RunnerTest, FailedExpectationsFailTheRun) {
    struct Case {
        const char* script;
        const char* args;
        const char* failed;
        const char* held;
    } cases[] = {
        {R"([ {"by": 0.5, "expect_log": "never logged"},
              {"by": 0.5, "expect_log": "MORAVEL App loaded"} ])",
         "--seconds 1", "error\tExpectation failed: step 0 (expect_log \"never logged\"",
         "step 1 (expect_log"},
        // Too late is not by that time: the quit hooks log this at 2 s.
        {R"([ {"by": 1, "expect_log": "SAVE TO LOCAL"}, {"by": 2, "expect_log": "SAVE TO LOCAL"} ])",
         "--seconds 2", "error\tExpectation failed: step 0 (expect_log \"SAVE TO LOCAL\"",
         "step 1 (expect_log"},
        // The camera screen opens only when Play is pressed, at 2 s.
        {R"([ {"by": 1, "expect_screen": "Accesso alla fotocamera"},
              {"by": 3, "expect_screen": "Accesso alla fotocamera"},
              {"at": 2, "click": "ButtonPlay"} ])",
         "--seconds 4 --scene MainMenu",
         "error\tExpectation failed: step 0 (expect_screen \"Accesso alla fotocamera\"",
         "step 1 (expect_screen"},
    };
    for (auto& c : cases) {
        // A first start each time: nothing left over to upload early.
        fs::remove_all(dir / "data");
        fs::remove_all(dir / "settings");
        auto r = Visit(c.script, c.args);
        EXPECT_EQ(r.status, 1) << c.script << "\n" << r.log;
        EXPECT_NE(r.log.find(c.failed), std::string::npos) << c.script << "\n" << r.log;
        EXPECT_EQ(r.log.find(c.held), std::string::npos) << c.script << "\n" << r.log;
    }
}

TEST_F(RunnerTest, StepsThatCouldNotActAreReported) {
    struct Case {
        const char* script;
        const char* args;
        const char* warning;
        const char* never;  // what the step must not have caused
    } cases[] = {
        {R"([ {"at": 0.5, "after": 100, "back": true} ])", "--seconds 1",
         "warning\tVisitor script step 0 (at 0.500000, back) fired, but the run ended before its "
         "action was due\n",
         nullptr},
        // The AR scene is only on its way when the report is made: it must not find it later.
        {R"([ {"at": 0, "marker": {"image": "sample_kitchen", "change": "added"}},
              {"by": 5, "expect_log": "OnLevelFinishedLoading: AR"} ])",
         "--seconds 5 --scene AR",
         "warning\tVisitor script step 0 (at 0.000000, marker): no image tracking is running",
         "TRACKING FOUND!!!"},
    };
    for (auto& c : cases) {
        Write("script.json", c.script);
        auto r = Moravel(std::string("run --fast ") + c.args +
                         " --setting apiBaseUrl=http://127.0.0.1:1 --script '" +
                         (dir / "script.json").string() + "'" + Folders());
        EXPECT_EQ(r.status, 0) << c.script << "\n" << r.log;
        EXPECT_NE(r.log.find(c.warning), std::string::npos) << c.script << "\n" << r.log;
        if (c.never) {
            EXPECT_EQ(r.log.find(c.never), std::string::npos) << c.script << "\n" << r.log;
        }
    }
}

TEST_F(RunnerTest, CallStepsHandTheirArgumentToTheOperation) {
    auto r = Visit(R"([ {"at": 1, "call": {"object": "MainMenu", "component": "MenuLogic",
                                           "operation": "SetLevelToLoad", "arg": 2}} ])",
                   "--seconds 2 --scene MainMenu");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("info\tLevel to load setted to: 2\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Visitor script step 0"), std::string::npos) << r.log;
}

TEST_F(RunnerTest, AppStepsChangeTheAppState) {
    auto r = Visit(R"([ {"at": 1, "app": "pause"}, {"at": 2, "app": "resume"},
                        {"at": 3, "app": "unfocus"}, {"at": 4, "app": "focus"} ])",
                   "--seconds 5");
    EXPECT_EQ(r.status, 0) << r.log;
    size_t at = 0;
    for (const char* line : {"info\tPAUSE OR CLOSE!!\n", "info\tRESUME!!\n", "info\tLOSE FOCUS!!\n",
                             "info\tGOT FOCUS!!\n"}) {
        at = r.log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " missing or out of order\n" << r.log;
    }
}

// A repeating step acts each time its trigger comes again, and only then:
// its own warnings are not the app speaking, and a text still shown has
// not appeared again.
TEST_F(RunnerTest, RepeatingStepsActOncePerOccurrence) {
    struct Case {
        const char* script;
        const char* args;
        size_t times;
    } cases[] = {
        // The first scene, then the menu.
        {R"([ {"on_log": "OnLevelFinishedLoading", "repeat": true, "click": "NoSuchButton"} ])",
         "--scene MainMenu", 2},
        {R"([ {"on_log": "MORAVEL App loaded", "repeat": true, "click": "NoSuchButton"} ])", "", 1},
        {R"([ {"on_screen": "INIZIA", "repeat": true, "click": "NoSuchButton"} ])",
         "--scene MainMenu", 1},
    };
    for (auto& c : cases) {
        auto r = Visit(c.script, std::string("--seconds 3 ") + c.args);
        EXPECT_EQ(r.status, 0) << c.script << "\n" << r.log;
        size_t acted = 0;
        const std::string warning = "no active button on an object named \"NoSuchButton\"";
        for (size_t at = r.log.find(warning); at != std::string::npos;
             at = r.log.find(warning, at + 1))
            ++acted;
        EXPECT_EQ(acted, c.times) << c.script << "\n" << r.log;
    }
}

TEST_F(RunnerTest, DemoDownloadsOnceAndDeliversAnalytics) {
    auto first = Moravel("demo");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.log.find("START DOWNLOAD"), std::string::npos);
    EXPECT_NE(first.output.find("Moravel demo summary"), std::string::npos);
    EXPECT_NE(first.output.find("kl_stats_sessions             1"), std::string::npos)
        << first.output;

    // The app asks the backend the demo brought up, for its API and its GeoIP.
    const size_t named = first.output.find("Backend: ");
    ASSERT_NE(named, std::string::npos) << first.output;
    const std::string url =
        first.output.substr(named + 9, first.output.find('\n', named) - named - 9);
    EXPECT_NE(first.log.find("info\tAPI QUERY URL :" + url + "/kelmoApi/applicationUpdateCheck\n"),
              std::string::npos)
        << url << "\n"
        << first.log;
    EXPECT_NE(first.log.find("info\tURL :" + url + "/json/\n"), std::string::npos) << url << "\n"
                                                                                   << first.log;

    // Its own folders, printed; the user's are never touched.
    const fs::path demo = home / ".local/share/Kelmo/Moravel-demo";
    EXPECT_NE(first.output.find("  app data      " + (demo / "app-data").string() + "\n"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("  app settings  " + (demo / "app-settings").string() + "\n"),
              std::string::npos)
        << first.output;
    EXPECT_TRUE(fs::exists(demo / "app-settings/StoredSettings.json"));
    EXPECT_FALSE(fs::exists(home / ".local/share/Kelmo/Moravel"));
    EXPECT_FALSE(fs::exists(home / ".config/Kelmo/Moravel"));

    // The summary tells what was fetched, asked and seen.
    uintmax_t bytes = 0;
    int files = 0;
    for (auto& e : fs::recursive_directory_iterator(demo / "app-data"))
        if (e.is_regular_file() && e.path().parent_path() != demo / "app-data") {
            bytes += e.file_size();
            ++files;
        }
    EXPECT_EQ(files, 3);
    const std::string summary = first.output.substr(first.output.find("Moravel demo summary"));
    const std::vector<std::string> lines = {
        "app version: 1.3.0\n",
        "update check: up to date                 1\n",
        "files downloaded                         " + std::to_string(files) + "\n",
        "bytes downloaded: " + std::to_string(bytes) + " in ",
        "markers found                            1\n",
        "dialogs shown: 1\n  Warning: MANDATORY DOWNLOAD REQUIRED\n",
        "dialogs answered: 1 OK\n"};
    for (auto& line : lines)
        EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;

    auto second = Moravel("demo");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.log.find("START DOWNLOAD"), std::string::npos) << "nothing new to download";
    EXPECT_NE(second.output.find("kl_stats_sessions             2"), std::string::npos)
        << second.output;
    for (const char* line : {"bytes downloaded: 0 in ", "dialogs shown: 0\n"})
        EXPECT_NE(second.output.find(line), std::string::npos) << line << "\n" << second.output;
    EXPECT_EQ(second.output.find("files downloaded"), std::string::npos) << second.output;
}

// A proxy named in the environment, as on many company machines, cannot
// reach the demo's backend on loopback: the demo goes around it.
TEST_F(RunnerTest, ADemoAsksItsBackendDirectlyWhenTheEnvironmentNamesAProxy) {
    const std::string proxy = "http://127.0.0.1:9";
    auto r = Moravel("demo", true,
                     "https_proxy=" + proxy + " HTTPS_PROXY=" + proxy + " http_proxy=" + proxy +
                         " no_proxy=example.com NO_PROXY=example.com");
    ASSERT_EQ(r.status, 0) << r.output << r.log;
    EXPECT_NE(r.output.find("kl_stats_sessions             1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("not through the proxy named in the environment"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.log.find("port 9"), std::string::npos) << r.log;
}

// `script` gives the runner a terminal, as a person starting it has one.
TEST_F(RunnerTest, OnATerminalTheDemoShowsColoursAndItsDownloadAsAProgressBar) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    const std::string cmd = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + home.string() +
                            "' script -qfec \"'" + std::string(MORAVEL_TEST_BINARY_DIR) +
                            "/moravel' demo\" /dev/null 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_NE(out.find("\x1b[32mMORAVEL App loaded: 1.3.0 \x1b[0m"), std::string::npos) << out;
    EXPECT_EQ(out.find("<color="), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex(R"(\r\x1b\[K\[[# ]{30}\] [0-9.]+ kB / [0-9.]+ kB, [0-3]/3 files)")))
        << out;
}

TEST_F(RunnerTest, ADemoWhoseScriptFailsAnExpectationFails) {
    Write("script.json",
          R"([ {"by": 1, "expect_log": "never logged"}, {"at": 2, "app": "quit"} ])");
    auto r = Moravel("demo --script '" + (dir / "script.json").string() + "'");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.log.find("error\tExpectation failed: step 0"), std::string::npos) << r.log;
    EXPECT_NE(r.output.find("Moravel demo summary"), std::string::npos) << r.output;
}

// The demo points the app at the backend it starts: another backend's
// address was dropped unseen (--setting) or sent the app away while the
// summary read what the demo's own backend stored (--backend).
TEST_F(RunnerTest, ADemoRefusesTheAddressesOfAnotherBackend) {
    for (const char* args :
         {"--backend http://127.0.0.1:1", "--setting apiBaseUrl=http://127.0.0.1:1",
          "--setting GeoIP_API_URL=http://127.0.0.1:1/json/", "--setting caBundle=/none.pem"}) {
        auto r = Moravel(std::string("demo --seconds 1 ") + args, false);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("moravel demo: ") + args +
                                ": the demo plays against the backend it starts"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(home / ".local/share/Kelmo/Moravel-demo")) << args;
    }
}

// A summary of nothing read as a demo that ran and found nothing.
TEST_F(RunnerTest, ADemoWhoseAppDoesNotStartGivesNoSummary) {
    auto r = Moravel("demo --seconds 1 --scene NoSuchScene", false);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("--scene NoSuchScene: the build list has no such scene"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("moravel demo: the app did not start (see above); no summary"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Moravel demo summary"), std::string::npos) << r.output;
    // The demo only refuses --backend, so its help does not offer it; run's does.
    EXPECT_EQ(Moravel("demo --help", false).output.find("--backend"), std::string::npos);
    EXPECT_NE(Moravel("run --help", false).output.find("--backend"), std::string::npos);
}

TEST_F(RunnerTest, DemoRemakesHalfMadeCertificates) {
    // A demo stopped while making them leaves the CA without the server's pair.
    fs::path certs = home / ".local/share/Kelmo/Moravel-demo/certs";
    fs::create_directories(certs);
    std::ofstream(certs / "ca.pem") << "left by a stopped run";
    auto r = Moravel("demo");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(certs / "server.pem"));
    EXPECT_NE(r.output.find("Moravel demo summary"), std::string::npos) << r.output;
}

TEST_F(RunnerTest, DemoInAFolderItCannotMakeSaysSo) {
    std::ofstream(dir / "file") << "";
    home = dir / "file" / "home";
    auto r = Moravel("demo");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("moravel demo: the demo folder"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("could not be created"), std::string::npos) << r.output;
}

// A demo that plays until it is stopped, in a process group of its own as a
// shell's job is; its output goes to dir/demo.out, its log to dir/demo.log.
pid_t StartIdleDemo(const fs::path& dir, const fs::path& home) {
    std::ofstream(dir / "idle.json") << "[]";
    std::string cmd = "exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + home.string() +
                      "' '" + std::string(MORAVEL_TEST_BINARY_DIR) + "/moravel' demo --script '" +
                      (dir / "idle.json").string() + "' --seconds 1000000 --log-file '" +
                      (dir / "demo.log").string() + "' >'" + (dir / "demo.out").string() + "' 2>&1";
    pid_t demo = ::fork();
    if (demo == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return demo;
}

TEST_F(RunnerTest, AKilledDemoLeavesNoBackendServing) {
    pid_t demo = StartIdleDemo(dir, home);
    ASSERT_GT(demo, 0);
    const std::string backendData = (home / ".local/share/Kelmo/Moravel-demo/backend").string();
    bool serving =
        WaitFor([&] { return ReadAll(dir / "demo.out").find("Backend: ") != std::string::npos; });
    auto backends = ProcessesNaming(backendData);
    ::kill(demo, SIGKILL);
    ::waitpid(demo, nullptr, 0);
    ASSERT_TRUE(serving) << ReadAll(dir / "demo.out");
    ASSERT_FALSE(backends.empty());
    bool gone = WaitFor([&] { return ProcessesNaming(backendData).empty(); });
    for (pid_t p : ProcessesNaming(backendData)) ::kill(p, SIGTERM);
    EXPECT_TRUE(gone) << "the backend outlived the demo";
}

TEST_F(RunnerTest, CtrlCLetsTheDemoDeliverWhatItsQuitHooksSend) {
    pid_t demo = StartIdleDemo(dir, home);
    ASSERT_GT(demo, 0);
    // Once a first upload has reported back, the collector has a session for its quit hook.
    bool playing = WaitFor(
        [&] { return ReadAll(dir / "demo.log").find("ALL DATA SAVED!!") != std::string::npos; });
    // As the terminal does: the whole job gets it.
    ::kill(-demo, SIGINT);
    ::waitpid(demo, nullptr, 0);
    ASSERT_TRUE(playing) << ReadAll(dir / "demo.out");
    std::string log = ReadAll(dir / "demo.log");
    size_t quit = log.find("Interrupted: quitting");
    ASSERT_NE(quit, std::string::npos) << log;
    EXPECT_NE(log.find("ALL DATA SAVED!!", quit), std::string::npos) << log.substr(quit);
    EXPECT_EQ(log.find("ERROR SAVING TO DB!!", quit), std::string::npos) << log.substr(quit);
}

// A reader that leaves once it has seen what it waited for closes the pipe
// under the app; the app then quits as on Ctrl-C instead of being killed by
// its next log line, so the quit hooks still deliver the session.
TEST_F(RunnerTest, AReaderThatLeavesTheOutputEndsTheDemoCleanly) {
    std::ofstream(dir / "idle.json") << "[]";
    const std::string cmd = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + home.string() +
                            "' timeout 120 '" + std::string(MORAVEL_TEST_BINARY_DIR) +
                            "/moravel' demo --script '" + (dir / "idle.json").string() +
                            "' --seconds 1000000 --log-file '" + (dir / "demo.log").string() +
                            "' 2>&1 | grep -q -m1 'ALL DATA SAVED!!'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the reader never saw the first delivery";
    const std::string log = ReadAll(dir / "demo.log");
    const size_t quit = log.find("The console's reader has gone (its pipe is closed): quitting");
    ASSERT_NE(quit, std::string::npos) << log;
    EXPECT_NE(log.find("ALL DATA SAVED!!", quit), std::string::npos) << log.substr(quit);
    EXPECT_EQ(log.find("ERROR SAVING TO DB!!", quit), std::string::npos) << log.substr(quit);
}

TEST_F(RunnerTest, ADemoWhoseBackendEndedUnaskedSaysSoAndFails) {
    pid_t demo = StartIdleDemo(dir, home);
    ASSERT_GT(demo, 0);
    const fs::path backendData = home / ".local/share/Kelmo/Moravel-demo/backend";
    // Once the app has started, Ctrl-C reaches the demo's own handler.
    bool serving = WaitFor(
        [&] { return ReadAll(dir / "demo.log").find("MORAVEL App loaded") != std::string::npos; });
    for (pid_t p : ProcessesNaming(backendData.string())) ::kill(p, SIGKILL);
    bool gone = WaitFor([&] { return ProcessesNaming(backendData.string()).empty(); });
    // Nor can its store be read afterwards.
    fs::remove_all(backendData);
    std::ofstream(backendData) << "not a folder";
    ::kill(-demo, SIGINT);
    int status = 0;
    ::waitpid(demo, &status, 0);
    ASSERT_TRUE(serving && gone) << ReadAll(dir / "demo.out");
    const std::string out = ReadAll(dir / "demo.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << out;
    EXPECT_NE(out.find("moravel demo: the backend ended before the demo did (killed by signal 9"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("moravel demo: reading what the backend stored failed (exit status 1)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("What the backend stored:"), std::string::npos) << out;
}

}  // namespace
