// Two build/moravel at once on the same folders, as a user who starts the
// app again (or a run beside a demo) does: each rewrites the analytics file
// and the stored settings whole from what it holds itself, so the one that
// wrote last used to drop the other's pending sessions without a word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/TextFile.h"

namespace fs = std::filesystem;
using testsupport::ReadText;

extern char** environ;

namespace {

// No backend listens here: every upload fails and is saved to the local file.
constexpr const char* kNoBackend = "http://127.0.0.1:1";

class TwoInstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("moravel-two-instances-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
    }
    void TearDown() override {
        for (pid_t pid : m_Started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (!HasFailure()) fs::remove_all(dir);
    }

    // Starts the app on the two folders, its log in `log`; `fast`: 40 s on
    // the virtual clock, else on the real clock until stopped.
    pid_t Launch(const fs::path& data, const fs::path& settings, const fs::path& log, bool fast,
                 std::string out = {}) {
        const std::string bin = std::string(MORAVEL_TEST_BINARY_DIR) + "/moravel";
        std::vector<std::string> args{bin,
                                      "run",
                                      "--seconds",
                                      fast ? "40" : "600",
                                      "--data-dir",
                                      data.string(),
                                      "--settings-dir",
                                      settings.string(),
                                      "--backend",
                                      kNoBackend,
                                      "--setting",
                                      std::string("GeoIP_API_URL=") + kNoBackend + "/json/",
                                      "--log-file",
                                      log.string()};
        if (fast) args.insert(args.begin() + 2, "--fast");
        // Its own home, and no XDG folders that could lead it elsewhere.
        std::vector<std::string> env{"HOME=" + (dir / "home").string()};
        for (char** e = environ; *e; ++e) {
            const std::string_view var(*e);
            if (var.rfind("HOME=", 0) != 0 && var.rfind("XDG_DATA_HOME=", 0) != 0 &&
                var.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.emplace_back(var);
        }
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (out.empty()) out = log.string() + ".out";
        posix_spawn_file_actions_t output;
        posix_spawn_file_actions_init(&output);
        posix_spawn_file_actions_addopen(&output, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&output, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        if (::posix_spawn(&pid, bin.c_str(), &output, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&output);
        if (pid > 0) m_Started.insert(pid);
        return pid;
    }
    // Its exit status; -1 after killing one that did not end in time.
    int WaitForExit(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "process " << pid << " did not end";
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_Started.erase(pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits until the log holds `text`; false when the process ended first.
    bool WaitForLog(pid_t pid, const fs::path& log, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadText(log).find(text) != std::string::npos) return true;
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                m_Started.erase(pid);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static std::set<std::string> SessionsSent(const std::string& log) {
        static const std::regex sent("SEND SESSION ID:(\\S+)");
        std::set<std::string> out;
        for (std::sregex_iterator it(log.begin(), log.end(), sent), end; it != end; ++it)
            out.insert((*it)[1]);
        return out;
    }
    static std::set<std::string> SessionsSaved(const fs::path& data) {
        std::set<std::string> out;
        const auto saved =
            nlohmann::json::parse(ReadText(data / "JsonAnalytics.json"), nullptr, false);
        if (saved.is_object() && saved["collection"].is_array())
            for (const auto& session : saved["collection"]) out.insert(session.value("_id", ""));
        return out;
    }

    fs::path dir;
    std::set<pid_t> m_Started;
};

TEST_F(TwoInstancesTest, ASecondAppOnAFolderInUseIsRefusedAndTheFirstKeepsAllItSaved) {
    const fs::path data = dir / "data", settings = dir / "settings";
    const fs::path firstLog = dir / "first.log";
    const pid_t first = Launch(data, settings, firstLog, /*fast=*/false);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForLog(first, firstLog, "Settings folder: ")) << ReadText(firstLog);

    struct Case {
        const char* what;
        fs::path data, settings;
        const char* refusedFolder;  // null: nothing shared, it runs
    };
    const Case cases[] = {
        {"both folders shared", data, settings, "data"},
        {"the data folder shared", data, dir / "own-settings", "data"},
        {"the settings folder shared", dir / "own-data", settings, "settings"},
        {"nothing shared", dir / "other-data", dir / "other-settings", nullptr},
        // One folder for both is one claim, not two that collide.
        {"one folder for data and settings", dir / "one", dir / "one", nullptr},
    };
    std::set<std::string> sessionsOnData;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path log = dir / ("second-" + std::to_string(i) + ".log");
        const pid_t second = Launch(c.data, c.settings, log, /*fast=*/true);
        ASSERT_GT(second, 0);
        const int status = WaitForExit(second);
        const std::string said = ReadText(log.string() + ".out");
        if (c.data == data)
            for (const std::string& id : SessionsSent(ReadText(log))) sessionsOnData.insert(id);
        if (!c.refusedFolder) {
            EXPECT_EQ(status, 0) << said;
            continue;
        }
        EXPECT_EQ(status, 2) << said;
        const fs::path shared = std::string(c.refusedFolder) == "data" ? data : settings;
        EXPECT_NE(said.find(std::string("The ") + c.refusedFolder + " folder \"" + shared.string() +
                            "\" is in use by process " + std::to_string(first)),
                  std::string::npos)
            << said;
    }

    // The first quits with its upload failing: its session goes to the file,
    // beside whatever the refused ones would have left there.
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(first), 0) << ReadText(firstLog);
    for (const std::string& id : SessionsSent(ReadText(firstLog))) sessionsOnData.insert(id);
    ASSERT_FALSE(sessionsOnData.empty()) << ReadText(firstLog);
    const std::set<std::string> saved = SessionsSaved(data);
    for (const std::string& id : sessionsOnData)
        EXPECT_TRUE(saved.count(id)) << "session " << id << " was lost:\n"
                                     << ReadText(data / "JsonAnalytics.json");
}

TEST_F(TwoInstancesTest, ASecondAppGivenTheSameLogFileLeavesTheFirstOnesLog) {
    // Opening the log empties it, and the second app is refused only for
    // its folders after that: it erased the log of the one running.
    const fs::path log = dir / "shared.log";
    const pid_t first = Launch(dir / "data", dir / "settings", log, /*fast=*/false);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForLog(first, log, "Settings folder: ")) << ReadText(log);
    const std::string before = ReadText(log);

    const std::string out = (dir / "second.out").string();
    const pid_t second =
        Launch(dir / "other-data", dir / "other-settings", log, /*fast=*/true, out);
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitForExit(second), 2);
    const std::string said = ReadText(out);
    EXPECT_NE(said.find("is in use by process " + std::to_string(first)), std::string::npos)
        << said;
    EXPECT_EQ(ReadText(log).rfind(before, 0), 0u) << "the first app's log was cut";
}

}  // namespace
