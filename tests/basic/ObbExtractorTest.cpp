#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "basic/ObbExtractor.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/web/WebClient.h"

using namespace engine;
using Kelmo::Basic::ObbExtractor;
namespace fs = std::filesystem;

namespace {

// The folders, the device description and the request handler are set outside the fixture, so
// SetUp keeps the old folders and TearDown puts them back for later tests.
class ObbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder;
        // anything left by an earlier process with the same id is removed next.
        root = fs::temp_directory_path() / ("moravel-obb-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "assets" / ObbExtractor::kDatasetFolder);
        fs::create_directories(root / "data");
        savedData = Files::DataFolder();
        savedAssets = Files::AssetsFolder();
        Files::SetDataFolder(root / "data");
        Files::SetAssetsFolder(root / "assets");
        // Packaged files come back as their names; "broken.dat" fails to read.
        WebClient::Current().SetHandler([this](const std::shared_ptr<WebRequest>& r) {
            // Noted before the outcome is chosen, so failed reads count as requests too. Only the
            // file name is kept, without its folder.
            requested.push_back(fs::path(r->Url()).filename().string());
            if (r->Url().find("broken.dat") != std::string::npos)
                r->Fail("Cannot open file");
            else
                r->Complete(200, "bytes of " + fs::path(r->Url()).filename().string());
        });
    }
    void TearDown() override {
        Device::Reset();
        Files::SetDataFolder(savedData);
        Files::SetAssetsFolder(savedAssets);
        fs::remove_all(root);
    }
    // The platform is set before the scene is loaded, so the component finds it in place. The
    // fields are pasted into the JSON as they are and must be a valid list of members without the
    // outer braces.
    void Load(const std::string& platform, const std::string& fields) {
        Device::LoadFromText(R"({"platform": ")" + platform + R"("})");
        e.LoadSceneFromText("Obb", R"({"objects": [{"name": "Extractor", "components": [
            {"type": "Kelmo.Basic.ObbExtractor", "fields": {)" +
                                       fields + R"(}}]}]})");
    }
    fs::path Target(const std::string& file) {
        return root / "data" / ObbExtractor::kDatasetFolder / file;
    }
    // A missing file reads as an empty string, so a comparison with real contents also proves that
    // the file exists.
    std::string Read(const std::string& file) {
        std::ifstream in(Target(file));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Engine e;
    fs::path root, savedData, savedAssets;
    std::vector<std::string> requested;
};

TEST_F(ObbTest, CopiesSceneFilesFirstThenEachDatasetPairInOrder) {
    ScopedLogCapture log;
    Load(
        "Android",
        R"("filesInOBB": ["extra.bin", "extra.bin"], "listDatabaseTracking": ["Kitchen", "Recipes"])");
    e.RunSeconds(1);
    // The plain files come first and a name listed twice is copied twice. Each dataset name then
    // gives its .dat followed by its .xml: 2 + 2 * 2 = 6 requests.
    EXPECT_EQ(requested, (std::vector<std::string>{"extra.bin", "extra.bin", "Kitchen.dat",
                                                   "Kitchen.xml", "Recipes.dat", "Recipes.xml"}));
    EXPECT_EQ(Read("Kitchen.xml"), "bytes of Kitchen.xml");
    EXPECT_TRUE(log->Contains(LogLevel::Info,
                              "File successfully saved at: " + Target("Recipes.dat").string()));
    EXPECT_EQ(log->Lines().size(), 6u);  // without debug only the save lines
}

TEST_F(ObbTest, NothingIsCopiedOffAndroid) {
    ScopedLogCapture log;
    Load("Linux", R"("enableDebug": true, "listDatabaseTracking": ["Kitchen"])");
    e.RunSeconds(1);
    EXPECT_TRUE(requested.empty());
    // This line shows that the component did run, so the empty request list comes from the
    // platform check and not from a scene that failed to load.
    EXPECT_TRUE(log->Contains(LogLevel::Info, "Start ExtractObbDatasets: (is android) False"));
    EXPECT_FALSE(fs::exists(Target("Kitchen.dat")));
}

TEST_F(ObbTest, AFailedReadKeepsTheOldFileAndTheRestIsStillCopied) {
    fs::create_directories(Target("x").parent_path());
    // An earlier copy already in place. Had the target been opened for writing before the read
    // succeeded, this content would be gone.
    std::ofstream(Target("broken.dat")) << "good old dataset";
    ScopedLogCapture log;
    Load("Android", R"("enableDebug": true, "listDatabaseTracking": ["broken"])");
    e.RunSeconds(1);
    EXPECT_EQ(Read("broken.dat"), "good old dataset");
    EXPECT_TRUE(log->Contains(
        LogLevel::Warning,
        "Failure!! - File not copied: " + Target("broken.dat").string() + " (Cannot open file)"));
    EXPECT_FALSE(log->Contains("File successfully saved at: " + Target("broken.dat").string()));
    // The handler refuses only URLs holding "broken.dat", so the .xml of the same pair succeeds
    // and shows that the copying goes on after a failure.
    EXPECT_EQ(Read("broken.xml"), "bytes of broken.xml");
    EXPECT_TRUE(log->Contains(LogLevel::Info, "Start ExtractObbDatasets: (is android) True"));
    EXPECT_TRUE(log->Contains(LogLevel::Info, "ExtractObbDatasets (filename): file://"));
}

// Through the real client: names and folders that a file:// URL must carry
// escaped ("a%41" would read "aA", "#" starts a fragment, a space is refused,
// and a relative folder would be taken for a host name).
TEST_F(ObbTest, PackagedFilesAreReadByTheirOwnNamesFromAnyAssetsFolder) {
    WebClient::Current().ClearHandler();
    const std::vector<std::string> names = {"plain.dat", "Kitchen Set.dat", "a%41.dat", "a#b.dat",
                                            "q?.dat"};
    std::string listed;
    // Builds the items of a JSON list. The names hold no quote or backslash, so they need no
    // escaping here.
    for (const auto& name : names) listed += (listed.empty() ? "\"" : ", \"") + name + "\"";
    const fs::path spaced = root / "my assets";
    const fs::path relative = fs::relative(root / "assets", fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    for (const fs::path& assets : {spaced, relative}) {
        SCOPED_TRACE(assets.string());
        // Clears the copies of the first pass, which would otherwise satisfy the checks of the
        // second.
        fs::remove_all(root / "data");
        fs::create_directories(assets / ObbExtractor::kDatasetFolder);
        Files::SetAssetsFolder(assets);
        // A decoy: if "a%41.dat" were decoded once too often, this file would be read and the copy
        // would say "another file".
        std::ofstream(assets / ObbExtractor::kDatasetFolder / "aA.dat") << "another file";
        for (const auto& name : names)
            std::ofstream(assets / ObbExtractor::kDatasetFolder / name) << "bytes of " << name;
        // A new capture for each folder, so the count below starts from zero.
        ScopedLogCapture log;
        Load("Android", R"("filesInOBB": [)" + listed + "]");
        // Each file ends in a save line or a failure line.
        e.RunUntil(
            [&] {
                // Done when saves and failures together reach five, one for each name. A failure
                // ends the wait early and then shows up in the comparison below.
                return log->Count("File successfully saved at: ") + log->Count("Failure!!") ==
                       names.size();
            },
            5.0);
        for (const auto& name : names) EXPECT_EQ(Read(name), "bytes of " + name);
    }
}

TEST_F(ObbTest, ANameLeavingTheFolderIsRefused) {
    ScopedLogCapture log;
    Load("Android", R"("filesInOBB": ["../escape.dat", "ok.dat"])");
    e.RunSeconds(1);
    // The climbing name is refused before any request is made, as "escape.dat" would be listed
    // here otherwise, and the good name after it is still copied.
    EXPECT_EQ(requested, std::vector<std::string>{"ok.dat"});
    EXPECT_FALSE(fs::exists(root / "data" / "escape.dat"));
}

}  // namespace
