// Long runs of build/moravel: what a run holds must not grow with the time it
// has been running, only with what it is doing at the moment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TextFile.h"

namespace fs = std::filesystem;
using testsupport::Occurrences;
using testsupport::ReadText;

namespace {

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("moravel-soak-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
    }
    void TearDown() override {
        if (m_App > 0) {
            ::kill(m_App, SIGKILL);
            ::waitpid(m_App, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    // Starts the runner with no limit on its run; it ends when told to.
    void Start(const std::string& script) {
        std::ofstream(dir / "script.json") << script;
        const std::string bin = (fs::path(MORAVEL_TEST_BINARY_DIR) / "moravel").string();
        const std::string data = (dir / "data").string();
        const std::string settings = (dir / "settings").string();
        const std::string scriptFile = (dir / "script.json").string();
        const std::string log = LogPath().string();
        std::vector<const char*> argv = {bin.c_str(),
                                         "run",
                                         "--fast",
                                         "--seconds",
                                         "0",
                                         "--data-dir",
                                         data.c_str(),
                                         "--settings-dir",
                                         settings.c_str(),
                                         "--setting",
                                         "apiBaseUrl=http://127.0.0.1:1",
                                         "--setting",
                                         "GeoIP_API_URL=http://127.0.0.1:1/json/",
                                         "--script",
                                         scriptFile.c_str(),
                                         "--log-file",
                                         log.c_str(),
                                         nullptr};
        const std::string home = "HOME=" + (dir / "home").string();
        m_App = ::fork();
        ASSERT_GE(m_App, 0);
        if (m_App == 0) {
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("XDG_CONFIG_HOME");
            ::putenv(const_cast<char*>(home.c_str()));
            if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
                ::_exit(126);
            ::execv(bin.c_str(), const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
    }

    fs::path LogPath() const { return dir / "run.log"; }
    std::string Log() const { return fs::exists(LogPath()) ? ReadText(LogPath()) : std::string(); }

    // Files and sockets the running app holds open.
    size_t OpenDescriptors() const {
        std::error_code ec;
        size_t n = 0;
        for (fs::directory_iterator it("/proc/" + std::to_string(m_App) + "/fd", ec), end;
             !ec && it != end; it.increment(ec))
            ++n;
        return n;
    }

    // Waits until the log holds `count` lines with `text`; false when the app
    // ended first or the wait ran out.
    bool WaitForLogged(const std::string& text, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Occurrences(Log(), text) >= count) return true;
            if (::waitpid(m_App, nullptr, WNOHANG) == m_App) {
                m_App = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Ctrl-C, as a user ends a run; the exit status.
    int Stop() {
        ::kill(m_App, SIGINT);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_App, &status, WNOHANG) == m_App) {
                m_App = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -2;
    }

    fs::path dir;
    pid_t m_App = -1;
};

// Offline for a long while: every 15 s an upload fails and the pending
// sessions are written again, and the visitor retries the connection each
// time it is offered. A file or socket left open by any of these would pile up
// with each round; whatever is in flight at a moment is a handful at most.
TEST_F(SoakTest, ALongOfflineRunHoldsNoMoreOpenFilesThanItsFirstMinute) {
    Start(R"([{ "on_screen": "CONNECTION FAIL", "after": 1.0, "repeat": true, "dialog": "OK" }])");
    ASSERT_TRUE(WaitForLogged("SAVE TO LOCAL", 2)) << Log();
    const size_t early = OpenDescriptors();
    ASSERT_GT(early, 0u);
    constexpr size_t kRounds = 40;
    ASSERT_TRUE(WaitForLogged("SAVE TO LOCAL", kRounds)) << Log();
    const size_t late = OpenDescriptors();
    EXPECT_EQ(Stop(), 0) << Log();

    const std::string log = Log();
    EXPECT_GE(Occurrences(log, "RETRY!!!"), kRounds) << "the connection was retried all along";
    constexpr size_t kInFlight = 8;
    EXPECT_LE(late, early + kInFlight)
        << "open files and sockets grew from " << early << " after 2 failed uploads to " << late
        << " after " << kRounds;
}

}  // namespace
