#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/platform/Files.h"
#include "engine/platform/StoredSettings.h"
#include "support/EndedProcess.h"
#include "support/FailingStat.h"

using engine::Files;
using engine::StoredSettings;
using engine::TempFolder;
namespace fs = std::filesystem;

namespace {

class StoredSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StoredSettings::Open(dir.Path())); }
    void TearDown() override { StoredSettings::OpenInMemory(); }
    fs::path File() const { return dir / "StoredSettings.json"; }
    std::vector<fs::path> KeptAside() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir.Path()))
            if (e.path().filename().string().find(".bad-") != std::string::npos)
                out.push_back(e.path());
        return out;
    }
    TempFolder dir;
};

}  // namespace

TEST_F(StoredSettingsTest, ValuesSurviveARestartWithoutAnExplicitSave) {
    EXPECT_TRUE(StoredSettings::SetInt("FIRSTDOWNLOAD_API", -1));
    EXPECT_TRUE(StoredSettings::SetString("tutorial", "done"));
    EXPECT_TRUE(StoredSettings::SetString("empty", ""));
    EXPECT_TRUE(StoredSettings::SetInt("gone", 7));
    EXPECT_TRUE(StoredSettings::DeleteKey("gone"));
    EXPECT_TRUE(StoredSettings::SetInt("FIRSTDOWNLOAD_API", 1));

    // What another run finds: a fresh store read back from the folder.
    StoredSettings::OpenInMemory();
    EXPECT_FALSE(StoredSettings::HasKey("tutorial"));
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_EQ(StoredSettings::GetInt("FIRSTDOWNLOAD_API", 0), 1);
    EXPECT_EQ(StoredSettings::GetString("tutorial", "x"), "done");
    EXPECT_TRUE(StoredSettings::HasKey("empty"));
    EXPECT_EQ(StoredSettings::GetString("empty", "x"), "");
    EXPECT_FALSE(StoredSettings::HasKey("gone"));
    EXPECT_EQ(StoredSettings::GetInt("gone", 42), 42);
}

// A run killed while writing a change leaves its temporary file beside the
// store; the next start removes it (saying so) and never reads it.
TEST_F(StoredSettingsTest, ATemporaryFileOfAKilledRunIsRemovedAtOpenAndNotRead) {
    ASSERT_TRUE(StoredSettings::SetInt("tutorial_check", 1));
    const fs::path leftover =
        dir / ("StoredSettings.json.tmp-" + std::to_string(testsupport::EndedProcess()) + "-0");
    ASSERT_TRUE(Files::WriteWhole(leftover, "{\"tutorial_check\": 0, \"tut"));
    engine::ScopedLogCapture log;
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Info, leftover.string()));
    EXPECT_EQ(StoredSettings::GetInt("tutorial_check", 0), 1);
}

// A deletion that is the last change before the app ends must not come
// back in the next run.
TEST_F(StoredSettingsTest, DeletionsReachTheDiskLikeOtherChanges) {
    ASSERT_TRUE(StoredSettings::SetString("tutorial", "1"));
    ASSERT_TRUE(StoredSettings::SetInt("tutorial_check", 1));
    EXPECT_TRUE(StoredSettings::DeleteKey("tutorial"));
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_FALSE(StoredSettings::HasKey("tutorial"));
    EXPECT_EQ(StoredSettings::GetInt("tutorial_check"), 1);
    EXPECT_TRUE(StoredSettings::DeleteAll());
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_FALSE(StoredSettings::HasKey("tutorial_check"));
}

TEST_F(StoredSettingsTest, AKeyHoldsOneKindAndTheOtherReadsAsTheDefault) {
    StoredSettings::SetInt("u_camera_permission", 1);
    EXPECT_EQ(StoredSettings::GetString("u_camera_permission", "none"), "none");
    EXPECT_TRUE(StoredSettings::HasKey("u_camera_permission"));
    StoredSettings::SetString("u_camera_permission", "1");
    EXPECT_EQ(StoredSettings::GetInt("u_camera_permission", -5), -5);
    EXPECT_EQ(StoredSettings::GetString("u_camera_permission"), "1");
    EXPECT_EQ(StoredSettings::GetInt("missing", 3), 3);
    EXPECT_EQ(StoredSettings::GetString("missing", "def"), "def");
    StoredSettings::SetInt("low", std::numeric_limits<int>::min());
    StoredSettings::SetInt("high", std::numeric_limits<int>::max());
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_EQ(StoredSettings::GetString("u_camera_permission"), "1");
    EXPECT_EQ(StoredSettings::GetInt("low"), std::numeric_limits<int>::min());
    EXPECT_EQ(StoredSettings::GetInt("high"), std::numeric_limits<int>::max());
}

TEST_F(StoredSettingsTest, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
    // 1e999 is too large for a double (an out_of_range error, not a parse error).
    for (const char* damaged : {"{\"tutorial\": \"do", "[1, 2]", "", "\x89PNG", "{\"a\": 1e999}"}) {
        SCOPED_TRACE(damaged);
        ASSERT_TRUE(Files::WriteWhole(File(), damaged));
        engine::ScopedLogCapture log;
        ASSERT_TRUE(StoredSettings::Open(dir.Path()));
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "is damaged"));
        EXPECT_TRUE(log->Contains(File().string()));
        EXPECT_FALSE(StoredSettings::HasKey("tutorial"));
        EXPECT_FALSE(fs::exists(File()));
        StoredSettings::SetString("tutorial", "again");
        ASSERT_TRUE(StoredSettings::Open(dir.Path()));
        EXPECT_EQ(StoredSettings::GetString("tutorial"), "again");
    }
    // Each damaged file is still there to look at.
    auto kept = KeptAside();
    ASSERT_EQ(kept.size(), 5u);
    std::vector<std::string> contents;
    for (const auto& k : kept) contents.push_back(*Files::ReadAll(k));
    std::vector<std::string> expected = {"{\"tutorial\": \"do", "[1, 2]", "", "\x89PNG",
                                         "{\"a\": 1e999}"};
    std::sort(contents.begin(), contents.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contents, expected);
}

// Left in place, a file that cannot be read would also refuse every later
// write, and no setting would be kept again.
TEST_F(StoredSettingsTest, AnUnreadableFileIsKeptAsideAndLaterChangesAreSaved) {
    fs::create_directories(File() / "inside");
    engine::ScopedLogCapture log;
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "is damaged"));
    EXPECT_EQ(KeptAside().size(), 1u);
    EXPECT_TRUE(StoredSettings::SetInt("u_camera_permission", 1));
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_EQ(StoredSettings::GetInt("u_camera_permission"), 1);
}

// Once taken for absent, the file was written over by the next change with
// that one value alone, and the run started as a first run.
TEST_F(StoredSettingsTest, AFileTheSystemWillNotLookForIsStillRead) {
    ASSERT_TRUE(StoredSettings::SetInt("FIRSTDOWNLOAD_API", 1));
    ASSERT_TRUE(StoredSettings::SetString("tutorial", "1"));
    engine::ScopedLogCapture log;
    {
        testsupport::FailingStat failing(File());
        ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    }
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "Input/output error"));
    EXPECT_EQ(StoredSettings::GetInt("FIRSTDOWNLOAD_API"), 1);
    EXPECT_TRUE(StoredSettings::SetInt("u_camera_permission", 1));
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_EQ(StoredSettings::GetString("tutorial"), "1");
    EXPECT_EQ(StoredSettings::GetInt("u_camera_permission"), 1);
}

TEST_F(StoredSettingsTest, AFileNestedTooDeeplyIsDamagedNotACrash) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    ASSERT_TRUE(Files::WriteWhole(File(), "{\"a\": " + deep + ", \"tutorial\": \"done\"}"));
    engine::ScopedLogCapture log;
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "nested more than"));
    EXPECT_FALSE(StoredSettings::HasKey("tutorial"));
}

TEST_F(StoredSettingsTest, ValuesOfOtherKindsAreSkippedAndTheRestKept) {
    const std::string text = R"({"a": 1, "b": "text", "big": 3000000000,
        "huge": 18446744073709551615, "fraction": 1.5, "flag": true, "list": [1], "none": null})";
    ASSERT_TRUE(Files::WriteWhole(File(), text));
    engine::ScopedLogCapture log;
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_EQ(StoredSettings::GetInt("a"), 1);
    EXPECT_EQ(StoredSettings::GetString("b"), "text");
    for (const char* skipped : {"big", "huge", "fraction", "flag", "list", "none"}) {
        EXPECT_FALSE(StoredSettings::HasKey(skipped)) << skipped;
        EXPECT_TRUE(log->Contains(std::string("\"") + skipped + "\"")) << skipped;
    }
    EXPECT_TRUE(KeptAside().empty());

    // Skipped, not dropped: the next change of another key used to write
    // the file without them.
    ASSERT_TRUE(StoredSettings::SetInt("a", 2));
    ASSERT_TRUE(StoredSettings::SetString("flag", "on"));
    ASSERT_TRUE(StoredSettings::DeleteKey("list"));
    const auto found = nlohmann::json::parse(text);
    const auto written = nlohmann::json::parse(Files::ReadAll(File()).value_or("{}"));
    for (const char* kept : {"big", "huge", "fraction", "none"})
        EXPECT_EQ(written.value(kept, nlohmann::json("(missing)")), found[kept]) << kept;
    EXPECT_EQ(written["a"], 2);
    EXPECT_EQ(written["flag"], "on");
    EXPECT_FALSE(written.contains("list"));
}

TEST_F(StoredSettingsTest, AFailedWriteIsLoggedKeptInMemoryAndRetried) {
    // The settings folder vanishes and a file takes its place, then it comes back.
    auto breakFolder = [&] {
        fs::remove_all(dir.Path());
        ASSERT_TRUE(Files::WriteWhole(dir.Path(), "not a folder"));
    };
    auto mendFolder = [&] {
        fs::remove(dir.Path());
        fs::create_directories(dir.Path());
    };
    breakFolder();
    {
        engine::ScopedLogCapture log;
        EXPECT_FALSE(StoredSettings::SetInt("tutorial_check", 1));
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "StoredSettings"));
        EXPECT_EQ(StoredSettings::GetInt("tutorial_check"), 1);
        EXPECT_FALSE(StoredSettings::Save());
    }
    mendFolder();
    // Setting the same value again must not be skipped as "unchanged".
    EXPECT_TRUE(StoredSettings::SetInt("tutorial_check", 1));
    EXPECT_EQ(nlohmann::json::parse(*Files::ReadAll(File())),
              nlohmann::json::parse(R"({"tutorial_check": 1})"));

    breakFolder();
    EXPECT_FALSE(StoredSettings::SetString("tutorial", "seen"));
    mendFolder();
    EXPECT_TRUE(StoredSettings::Save());
    ASSERT_TRUE(StoredSettings::Open(dir.Path()));
    EXPECT_EQ(StoredSettings::GetString("tutorial"), "seen");
    EXPECT_EQ(StoredSettings::GetInt("tutorial_check"), 1);
}
