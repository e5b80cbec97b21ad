// build/moravel on a disk that refuses its writes: the child runs with a
// small RLIMIT_FSIZE and SIGXFSZ ignored, so every write past the limit fails
// with EFBIG as on a full disk, while its output (a pipe) is not limited.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/BackendProcess.h"

namespace fs = std::filesystem;
using testsupport::BackendProcess;

namespace {

struct Ended {
    int status = -1;
    std::string output;
    bool Shows(const std::string& text) const { return output.find(text) != std::string::npos; }
};

class AppFullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(BackendProcess::Available()) << BackendProcess::Binary();
        dir = fs::temp_directory_path() / ("moravel-full-disk-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        ASSERT_EQ(BackendProcess::Run({"seed-demo", "--data", (dir / "backend").string()}), 0);
    }
    void TearDown() override {
        backend.Stop();
        if (!HasFailure()) fs::remove_all(dir);
    }
    fs::path Data() const { return dir / "data"; }

    // One run whose files may grow to `fileBytes` at most; its output.
    Ended Play(rlim_t fileBytes, const std::vector<std::string>& extra) {
        // Joined as paths: g++ 12 at -O2 saw `std::string(DIR) + "..."` here as a
        // copy out of bounds for some lengths of the checkout's path, and the
        // build stopped (-Werror=array-bounds).
        std::vector<std::string> args{
            (fs::path(MORAVEL_TEST_BINARY_DIR) / "moravel").string(),
            "run",
            "--fast",
            "--device",
            (fs::path(MORAVEL_TEST_SOURCE_DIR) / "assets" / "devices" / "tablet_it.json").string(),
            "--data-dir",
            Data().string(),
            "--settings-dir",
            (dir / "settings").string(),
            "--setting",
            "apiBaseUrl=" + backend.Url(),
            "--setting",
            "GeoIP_API_URL=" + backend.Url() + "/json/"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string home = "HOME=" + (dir / "home").string();
        Ended r;
        int out[2];
        if (::pipe(out) != 0) return r;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileBytes, fileBytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("XDG_CONFIG_HOME");
            ::putenv(const_cast<char*>(home.c_str()));
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid < 0) {
            ::close(out[0]);
            return r;
        }
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0)
            r.output.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    fs::path dir;
    BackendProcess backend;
};

TEST_F(AppFullDiskTest, AQuitUploadWithoutAnAnswerWhoseSaveFailedIsReportedLost) {
    ASSERT_TRUE(
        backend.Start({dir / "backend",
                       {},
                       {"--quiet", "--fault", R"({"api": "statsCrateNew", "mode": "stall"})"}}))
        << backend.Error();
    // The stored settings (a few bytes) fit; the analytics file does not.
    Ended r = Play(1024, {"--seconds", "5"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.Shows("JsonAnalytics.json\": writing: File too large")) << r.output;
    EXPECT_FALSE(r.Shows("what it carries is in the local analytics file")) << r.output;
    EXPECT_TRUE(r.Shows("could not be saved to the local analytics file and is lost")) << r.output;
    EXPECT_FALSE(fs::exists(Data() / "JsonAnalytics.json"));
    for (const auto& entry : fs::directory_iterator(Data()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
}

}  // namespace
