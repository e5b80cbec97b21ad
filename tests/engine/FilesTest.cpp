/*
 * Checks the file helpers against a real temporary folder: whole-file replacement, reading, path
 * checks, keeping damaged files aside and the choice of standard folders. Failures are checked
 * through both the return value and the captured log. The write test forks a child that keeps
 * replacing a file while the parent reads it, then kills the child. The folder tests change
 * process-wide environment variables and folder overrides, so those are restored through ScopedEnv
 * and ResetFolders.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "EngineTestSupport.h"
#include "engine/core/Log.h"
#include "engine/platform/Files.h"

using engine::Files;
using engine::TempFolder;
namespace fs = std::filesystem;

namespace {

// Reads without going through Files::ReadAll, so a mistake shared by its reader and writer cannot
// hide. Binary mode keeps the bytes as they are.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    // Keeps the name as a bare pointer, so it must outlive the object; the callers pass literals.
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    ScopedEnv(const char* name, const char* value) : m_Name(name) {
        if (const char* old = std::getenv(name)) m_Old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_Old)
            ::setenv(m_Name, m_Old->c_str(), 1);
        else
            ::unsetenv(m_Name);
    }

private:
    const char* m_Name;
    // Empty when the variable was not set, so the destructor removes it instead of leaving it set
    // to an empty text.
    std::optional<std::string> m_Old;
};

}  // namespace

TEST(FilesWriteWhole, CreatesFoldersReplacesContentAndLeavesNoTemporaryFile) {
    TempFolder dir;
    fs::path target = dir / "a/b/data.bin";
    // The explicit length of 5 keeps the NUL in the middle; without it the string would end after
    // "x".
    std::string binary("x\0y\n\xff", 5);
    ASSERT_TRUE(Files::WriteWhole(target, binary));
    EXPECT_EQ(Slurp(target), binary);
    ASSERT_TRUE(Files::WriteWhole(target, "second"));
    EXPECT_EQ(Files::ReadAll(target), "second");
    // Empty content is still a file: ReadAll must give an empty text and not the empty optional it
    // returns for a missing file.
    ASSERT_TRUE(Files::WriteWhole(target, ""));
    EXPECT_EQ(Files::ReadAll(target), "");
    EXPECT_EQ(enginetest::FolderNames(dir / "a/b"), std::vector<std::string>{"data.bin"});
}

TEST(FilesWriteWhole, FailuresAreLoggedWithPathAndReasonAndKeepTheOldFile) {
    TempFolder dir;
    ASSERT_TRUE(Files::WriteWhole(dir / "plain", "old"));
    // The folder has content, so the check at the end can show that a refused write did not remove
    // or replace it.
    fs::create_directories(dir / "folder/inside");
    struct Case {
        fs::path target;
        const char* reason;
    } cases[] = {
        {dir / "plain/child.json", "Not a directory"},  // a file where a folder should be
        {dir / "folder", "Is a directory"},             // the target is a folder
    };
    for (const auto& c : cases) {
        engine::ScopedLogCapture log;
        EXPECT_FALSE(Files::WriteWhole(c.target, "new")) << c.target;
        ASSERT_EQ(log->Lines().size(), 1u) << c.target;
        EXPECT_EQ(log->Lines()[0].level, engine::LogLevel::Error);
        EXPECT_NE(log->Lines()[0].text.find(c.target.filename().string()), std::string::npos)
            << log->Lines()[0].text;
        EXPECT_NE(log->Lines()[0].text.find(c.reason), std::string::npos) << log->Lines()[0].text;
    }
    EXPECT_EQ(Files::ReadAll(dir / "plain"), "old");
    EXPECT_TRUE(fs::is_directory(dir / "folder/inside"));
    EXPECT_EQ(enginetest::FolderNames(dir.Path()), (std::vector<std::string>{"folder", "plain"}));
}

// A writer killed at an arbitrary point, and readers looking while it
// writes, only ever see a whole old or a whole new file.
TEST(FilesWriteWhole, ReadersAndCrashesSeeOnlyWholeFiles) {
    TempFolder dir;
    fs::path target = dir / "state.json";
    // Large enough, at 1 MiB each, for a reader to meet a write in progress if the target were
    // written in place.
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    ASSERT_TRUE(Files::WriteWhole(target, a));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first round writes b over the a already there, so the content changes from the
        // start. The loop ends only through the parent's kill or a failed write, and _exit leaves
        // without running the destructors inherited from the parent, such as the one that owns the
        // folder.
        for (int i = 0;; ++i)
            if (!Files::WriteWhole(target, i % 2 ? a : b)) ::_exit(1);
    }
    int seenA = 0, seenB = 0;
    // Stops early once both contents have been seen three times; the limit of 20000 ends the test
    // if the writer makes no progress.
    for (int i = 0; i < 20000 && (seenA < 3 || seenB < 3); ++i) {
        auto text = Files::ReadAll(target);
        ASSERT_TRUE(text);
        if (*text == a)
            ++seenA;
        else if (*text == b)
            ++seenB;
        else {
            ADD_FAILURE() << "a reader saw a partial file of " << text->size() << " bytes";
            // A break and not a return, so the child is still killed and waited for.
            break;
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that left through _exit(1) ended normally and was not signalled, which tells a
    // failed write from the intended kill.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    EXPECT_GT(seenB, 0) << "the writer never replaced the file";
    auto last = Files::ReadAll(target);
    ASSERT_TRUE(last);
    EXPECT_TRUE(*last == a || *last == b) << "after the crash: " << last->size() << " bytes";
}

TEST(FilesReadAll, MissingFileIsQuietOtherFailuresAreLogged) {
    TempFolder dir;
    engine::ScopedLogCapture log;
    // A missing file is an ordinary answer, so the caller gets an empty optional and no log line.
    EXPECT_FALSE(Files::ReadAll(dir / "nothing.json"));
    EXPECT_TRUE(log->Lines().empty());
    EXPECT_FALSE(Files::ReadAll(dir.Path()));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "Is a directory"));
}

TEST(FilesSafeJoin, RefusesEveryWayOut) {
    TempFolder dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "data/sub");
    fs::create_symlink(dir / "outside", dir / "data/link");
    // A link to itself, which cannot be resolved however often it is followed.
    fs::create_symlink(dir / "data/loop", dir / "data/loop");
    fs::path data = dir / "data";
    struct Case {
        // A std::string, so a row can hold control characters with an explicit length.
        std::string relative;
        bool allowed;
        const char* reason = "";  // of a refusal, when it matters
    } cases[] = {
        {"JsonAnalytics.json", true},
        {"image/png/marker.png", true},
        {"sub/./file", true},
        {"a//b", true},
        {"..hidden", true},
        {"name..", true},
        {"sub/..x/y", true},
        {"", false},
        {".", false},
        {"./", false},
        {"/etc/passwd", false},
        {"..", false},
        {"../outside/x", false},
        {"sub/../../outside", false},
        {"sub/..", false},
        {"a/b/../../..", false},
        {"link/x", false, "leads outside the folder"},  // a symbolic link that points outside
        // What cannot be resolved (a loop, a folder this user may not search)
        // was once reported as leading outside.
        {"loop/x", false, "cannot be resolved: Too many levels of symbolic links"},
        {"link", false},
        {std::string("a\nb"), false},
        {std::string("a\x01", 2), false},
        {std::string("tab\tname"), false},
        {std::string("del\x7f"), false},
    };
    for (const auto& c : cases) {
        engine::ScopedLogCapture log;
        auto joined = Files::SafeJoin(data, c.relative);
        EXPECT_EQ(joined.has_value(), c.allowed) << "\"" << c.relative << "\"";
        if (joined) {
            // The result is the plain join and is not normalised. Paths compare piece by piece, so
            // "sub/./file" has to keep its dot to match.
            EXPECT_EQ(*joined, data / c.relative);
            EXPECT_TRUE(log->Lines().empty());
        } else {
            EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "refused path")) << c.relative;
            std::string why;
            Files::SafeJoin(data, c.relative, &why);
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.relative << ": " << why;
        }
    }
}

// Both the spelling and the resolved location must lie inside. "a/x/../../ab/y" starts below a,
// but its dots lead to ab/y, so it is outside.
TEST(FilesIsInside, ComparesWholePiecesAndResolvesLinks) {
    TempFolder dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "ab");
    fs::create_directory_symlink(dir / "a", dir / "ab/to-a");
    struct Case {
        fs::path folder, candidate;
        bool inside;
    } cases[] = {
        {dir / "a", dir / "a/x", true},
        {dir / "a/", dir / "a/x", true},
        {dir / "a", dir / "a/new/deeper/file", true},  // need not exist yet
        {dir / "a", dir / "ab/x", false},              // a sibling sharing a prefix
        {dir / "a", dir / "a", false},                 // the folder itself
        {dir / "a", dir / "a/x/../../ab/y", false},
        {dir / "ab", dir / "ab/to-a/x", false},  // through a link
        // Spelled outside: refused even though the link lands inside.
        {dir / "a", dir / "ab/to-a/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Files::IsInside(c.folder, c.candidate), c.inside)
            << c.folder << " " << c.candidate;
}

TEST(FilesKeepAside, NeverOverwritesAnEarlierKeptFile) {
    TempFolder dir;
    fs::path file = dir / "StoredSettings.json";
    ASSERT_TRUE(Files::WriteWhole(file, "first damaged"));
    auto first = Files::KeepAside(file);
    // The first call moved the file away, so this write creates it anew under the same name.
    ASSERT_TRUE(Files::WriteWhole(file, "second damaged"));
    auto second = Files::KeepAside(file);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    for (const auto& kept : {*first, *second})
        EXPECT_EQ(kept.string().rfind(file.string() + ".bad-", 0), 0u) << kept;
    EXPECT_EQ(Files::ReadAll(*first), "first damaged");
    EXPECT_EQ(Files::ReadAll(*second), "second damaged");
    EXPECT_FALSE(fs::exists(file));

    engine::ScopedLogCapture log;
    EXPECT_FALSE(Files::KeepAside(dir / "missing"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "missing"));
}

TEST(FilesFolders, XdgDefaultsAndOverrides) {
    // Clears any override set earlier, as it would hide the environment values under test.
    Files::ResetFolders();
    ScopedEnv home("HOME", "/home/visitor");
    // A nullptr leaves the variable unset. The last row pairs a relative path with an empty text,
    // and both must lead to the defaults below HOME.
    struct Case {
        const char* dataHome;
        const char* configHome;
        fs::path data, settings;
    } cases[] = {
        {nullptr, nullptr, "/home/visitor/.local/share/Kelmo/Moravel",
         "/home/visitor/.config/Kelmo/Moravel"},
        {"/xdg/data", "/xdg/config", "/xdg/data/Kelmo/Moravel", "/xdg/config/Kelmo/Moravel"},
        // Relative XDG values are to be ignored.
        {"relative/data", "", "/home/visitor/.local/share/Kelmo/Moravel",
         "/home/visitor/.config/Kelmo/Moravel"},
    };
    for (const auto& c : cases) {
        // Both guards end with each round, so one row's values do not reach the next.
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(Files::DataFolder(), c.data);
        EXPECT_EQ(Files::SettingsFolder(), c.settings);
    }
    // A HOME that names no folder gives way to the account's own; a relative
    // one once put the data below the working directory of each run.
    for (const char* unusable : {"", "relative/home"}) {
        ScopedEnv noHome("HOME", unusable);
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        // The account's own home differs between machines, so only the path being absolute can be
        // checked.
        EXPECT_TRUE(Files::DataFolder().is_absolute()) << Files::DataFolder();
        EXPECT_TRUE(Files::SettingsFolder().is_absolute()) << Files::SettingsFolder();
    }
    // Folders set explicitly win over the environment.
    Files::SetDataFolder("/run/data");
    Files::SetSettingsFolder("/run/settings");
    Files::SetAssetsFolder("/run/assets");
    EXPECT_EQ(Files::DataFolder(), "/run/data");
    EXPECT_EQ(Files::SettingsFolder(), "/run/settings");
    EXPECT_EQ(Files::AssetsFolder(), "/run/assets");
    // Removes the overrides for later tests as well; the assets folder then returns to the default
    // fixed at build time.
    Files::ResetFolders();
    EXPECT_EQ(Files::AssetsFolder(), MORAVEL_DEFAULT_ASSETS);
}
