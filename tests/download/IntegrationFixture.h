#pragma once
// The reference backend on loopback, seeded with content files of the
// test's own, and the app's folders in a temp folder of the test: what the
// integration tests of the backend client and of the download flow share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/platform/StoredSettings.h"
#include "support/BackendProcess.h"

namespace integration {

namespace fs = std::filesystem;

// One content file as the service published it.
struct Published {
    std::string uuid, version, mime, fileName, bytes;
    std::string source;  // the name it was published from
    // The URL path the service serves it under (the fault key of a content fault).
    std::string Path() const { return "/content/" + uuid + "/" + version + "/" + fileName; }
};

// Bytes that never spell "not found": the service refuses such files.
inline std::string Bytes(size_t count, uint32_t seed) {
    std::string out(count, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return out;
}

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::BackendProcess::Available())
            GTEST_SKIP() << "no service program at " << testsupport::BackendProcess::Binary();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        root =
            fs::temp_directory_path() / ("moravel-int-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(root);
        fs::create_directories(root / "published");
        fs::create_directories(DataFolder());
        engine::Files::SetDataFolder(DataFolder());
        ASSERT_TRUE(engine::StoredSettings::Open(root / "settings"));
        ASSERT_TRUE(engine::Device::LoadFromText(
            R"({"app": {"identifier": "com.kelmo.moravel", "version": "1.3.0"}})"));
    }
    void TearDown() override {
        app.reset();
        service.Stop();
        engine::Files::ResetFolders();
        engine::StoredSettings::OpenInMemory();
        engine::Device::Reset();
        engine::DeploySettings::Reset();
        if (!root.empty()) fs::remove_all(root);
    }

    fs::path DataFolder() const { return root / "data"; }
    fs::path ServiceData() const { return root / "service"; }

    // Seeds the demo app (1.3.0) with `files` (name and bytes) as its content.
    void Seed(const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files)
            ASSERT_TRUE(engine::Files::WriteWhole(root / "published" / name, bytes));
        std::string out;
        ASSERT_EQ(testsupport::BackendProcess::Run({"seed-demo", "--data", ServiceData().string(),
                                                    "--content", (root / "published").string()},
                                                   &out),
                  0)
            << out;
        ReadPublished(out, files);
        ASSERT_EQ(published.size(), files.size()) << out;
    }
    // Publishes `bytes` as the next version of a content.
    Published PublishNewVersion(const Published& of, const std::string& bytes) {
        const fs::path file = root / "published" / ("next-" + of.fileName);
        EXPECT_TRUE(engine::Files::WriteWhole(file, bytes));
        std::string out;
        EXPECT_EQ(
            testsupport::BackendProcess::Run({"publish-content", "--data", ServiceData().string(),
                                              "--file", file.string(), "--uuid", of.uuid},
                                             &out),
            0)
            << out;
        auto found = Parse(out);
        EXPECT_EQ(found.size(), 1u) << out;
        if (found.empty()) return of;
        found[0].bytes = bytes;
        return found[0];
    }

    using Options = testsupport::BackendProcess::Options;
    static Options WithArgs(std::vector<std::string> args) {
        Options o;
        o.extraArgs = std::move(args);
        return o;
    }
    // A fault change in effect from the start.
    static Options WithFault(const std::string& json) { return WithArgs({"--fault", json}); }
    static Options WithCerts(const fs::path& folder) {
        Options o;
        o.certDir = folder;
        return o;
    }
    bool StartService(Options options = Options()) {
        options.dataDir = ServiceData();
        options.extraArgs.push_back("--quiet");
        if (!service.Start(options)) {
            ADD_FAILURE() << service.Error();
            return false;
        }
        engine::DeploySettings::Set("apiBaseUrl", service.ApiBaseUrl());
        return true;
    }
    // Requests the service has seen of one kind ("content", a function name).
    int Seen(const std::string& kind) {
        const std::string counters = service.Counters();
        std::smatch m;
        if (std::regex_search(counters, m, std::regex("\"" + kind + "\":([0-9]+)")))
            return std::stoi(m[1]);
        return 0;
    }

    // Every file under the data folder, as relative paths.
    std::vector<std::string> DataFiles() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(DataFolder()))
            if (entry.is_regular_file())
                out.push_back(fs::relative(entry.path(), DataFolder()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Whether the data folder holds the published bytes under the file's
    // local name (a mismatch is reported by size, not by content).
    ::testing::AssertionResult Holds(const Published& p) const {
        auto stored = engine::Files::ReadAll(DataFolder() / p.mime / p.fileName);
        if (!stored) return ::testing::AssertionFailure() << p.source << ": no local file";
        if (*stored != p.bytes)
            return ::testing::AssertionFailure()
                   << p.source << ": " << stored->size() << " bytes differ from the "
                   << p.bytes.size() << " published";
        return ::testing::AssertionSuccess();
    }
    const Published& Named(const std::string& source) const {
        for (const auto& p : published)
            if (p.source == source) return p;
        ADD_FAILURE() << "nothing published as " << source;
        return published.at(0);
    }

    static std::vector<Published> Parse(const std::string& out) {
        static const std::regex line(
            R"(published (\S+) version (\S+) \(([^,]+), [0-9]+ bytes, file ([^)]+)\))");
        std::vector<Published> found;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line);
             it != std::sregex_iterator(); ++it)
            found.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4], "", ""});
        return found;
    }

    fs::path root;
    testsupport::BackendProcess service;
    // Published entries in the service's order (file names sorted).
    std::vector<Published> published;
    std::unique_ptr<engine::Engine> app;
    engine::ScopedLogCapture log;

private:
    void ReadPublished(const std::string& out, const std::map<std::string, std::string>& files) {
        published = Parse(out);
        // seed-demo publishes the folder's files in name order, as the map holds them.
        size_t i = 0;
        for (const auto& [name, bytes] : files) {
            if (i == published.size()) break;
            published[i].source = name;
            published[i++].bytes = bytes;
        }
    }
};

}  // namespace integration
