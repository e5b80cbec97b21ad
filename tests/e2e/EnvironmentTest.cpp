// Whole runs under environments unlike a developer's: home and XDG folders
// unset, empty or relative.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string output;
};

// `env` is what env(1) takes before the command (-u NAME, NAME=VALUE); the
// runner starts in `cwd`.
Result Moravel(const std::string& env, const std::string& args, const fs::path& cwd) {
    const std::string cmd =
        "cd '" + cwd.string() + "' && env -u XDG_DATA_HOME -u XDG_CONFIG_HOME " + env +
        " timeout 120 '" + std::string(MORAVEL_TEST_BINARY_DIR) + "/moravel' " + args + " 2>&1";
    Result r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Environment, ADemoWithoutAHomeOfItsOwnRefusesRatherThanKeepItsBackendInTmp) {
    const fs::path dir = fs::temp_directory_path() / ("moravel-env-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string folders = " --data-dir '" + (dir / "data").string() + "' --settings-dir '" +
                                (dir / "settings").string() + "'";
    struct Case {
        const char* name;
        std::string env;
    } cases[] = {
        {"HOME unset", "-u HOME"},
        {"HOME empty", "HOME="},
        {"HOME relative, XDG_DATA_HOME relative", "HOME=home XDG_DATA_HOME=data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From a folder of the test's own, so a relative one lands there.
        const Result r = Moravel(c.env, "demo --fast --seconds 1" + folders, dir);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("neither XDG_DATA_HOME nor HOME names a folder"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("Demo folders"), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(dir / "data")) << "the app's folder was made all the same";
    EXPECT_FALSE(fs::exists(dir / "home")) << "a relative HOME was taken as a folder";
    fs::remove_all(dir);
}

}  // namespace
