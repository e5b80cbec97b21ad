// Against the reference backend on loopback: sessions left by a run whose
// upload failed arrive with the next run, each record stored once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "analytics/Datacollector.h"
#include "api/AnalyticsJson.h"
#include "api/KelmoAPIConnection.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/platform/StoredSettings.h"
#include "support/BackendProcess.h"

using namespace Kelmo::API;
namespace fs = std::filesystem;

namespace {

const char* const kScene = R"({"objects": [
    {"name": "API", "components": [{"type": "Kelmo.API.KelmoAPIConnection"}]},
    {"name": "Collector", "components": [{"type": "Kelmo.API.Datacollector"}]}]})";

// Gives each test its own data folder, in-memory settings and a fixed app identity. Engines made
// one after another in a test share that folder, which is how a session left by one run reaches
// the next.
class AnalyticsBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown still runs after a skip; m_Dir is then empty, which is why it checks before
        // deleting.
        if (!testsupport::BackendProcess::Available()) GTEST_SKIP() << "no moravel-backend built";
        // The process id keeps parallel test processes apart, and the removal below clears what an
        // earlier process with the same id may have left.
        m_Dir = fs::temp_directory_path() / ("moravel-analytics-e2e-" + std::to_string(::getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "app");
        engine::Files::SetDataFolder(m_Dir / "app");
        engine::StoredSettings::OpenInMemory();
        engine::DeploySettings::Reset();
        engine::DeploySettings::Set("bundelID", "com.kelmo.moravel");
        engine::DeploySettings::Set("placeholderEmail", "nobody@example.com");
        engine::DeploySettings::Set("runtimeLabel", "C++20");
        ASSERT_TRUE(engine::Device::LoadFromText(
            R"({"app": {"identifier": "com.kelmo.moravel", "version": "1.3.0"}})"));
    }
    void TearDown() override {
        engine::Device::Reset();
        engine::DeploySettings::Reset();
        engine::Files::ResetFolders();
        if (!m_Dir.empty()) fs::remove_all(m_Dir);
    }

    // One app run: start-up, a marker seen twice, an upload, the app quits.
    std::string Run(const std::string& apiBaseUrl, const char* reportLine) {
        engine::DeploySettings::Set("apiBaseUrl", apiBaseUrl);
        // Declared before the engine, so it captures start-up lines and outlives the engine's
        // destruction.
        engine::ScopedLogCapture log;
        engine::Engine e;
        EXPECT_NE(e.LoadSceneFromText("Startup", kScene), nullptr);
        e.Step();
        Datacollector* c = Datacollector::self.Get();
        EXPECT_NE(c, nullptr);
        // EXPECT_NE does not stop the function, and the ASSERT macros cannot be used where a value
        // is returned.
        if (!c) return {};
        const KelmoMeta meta(Datacollector::GetBundle() + "_kitchen", "", "name", "kitchen");
        // Two rounds of open and close make four user events, all carrying the same meta.
        for (int k = 0; k < 2; ++k) {
            Datacollector::RegisterUserEvent(AnalyticsAction::open, "Start Marker Tracking",
                                             UserInterfaceType::camera, meta);
            Datacollector::RegisterUserEvent(AnalyticsAction::close, "Stop Marker Tracking",
                                             UserInterfaceType::camera, meta);
        }
        Datacollector::RegisterApplicationEvent("run", "started");
        Datacollector::RegisterLocalizationEvent(45.4642, 9.19, "GEO_IP_INFO");
        // The wait needs a new line, not one logged during start-up: with one already counted, it
        // ends at two.
        const size_t before = log->Count(reportLine);
        EXPECT_TRUE(
            e.RunUntil([&] { return log->Count(reportLine) > before && c->analyticsStarted; }, 60))
            << "no \"" << reportLine << "\" within a minute";
        return c->kelmoAnalytics._id;
    }

    fs::path m_Dir;
};

// Follows one session from a failed upload into the local file, through the next run's start-up
// and into the backend's tables, then checks the row counts for duplicates.
TEST_F(AnalyticsBackendTest, SessionsOfAFailedRunArriveWithTheNextRunOnce) {
    // Run 1: the service is down, so the session stays in the local file.
    const std::string first = Run("http://127.0.0.1:1/kelmoApi/", "SAVE TO LOCAL");
    auto left = engine::Files::ReadAll(Datacollector::LocalDatabase());
    ASSERT_TRUE(left);
    auto leftSessions = AnalyticsJson::Read(*left);
    ASSERT_TRUE(leftSessions.ok);
    ASSERT_EQ(leftSessions.value.collection.size(), 1u);
    EXPECT_EQ(leftSessions.value.collection[0]._id, first);

    testsupport::BackendProcess backend;
    testsupport::BackendProcess::Options options;
    // Kept beside the app folder, so TearDown removes it too; the stats command below reads this
    // same folder.
    options.dataDir = m_Dir / "backend";
    ASSERT_TRUE(backend.Start(options)) << backend.Error();

    // Run 2 drains the file, then uploads its own session twice (the
    // collector always re-sends the live session in full).
    std::string second;
    {
        // Written out instead of calling Run, because the local file has to be checked before this
        // run records events of its own, and Run would add its marker events to the totals.
        engine::DeploySettings::Set("apiBaseUrl", backend.ApiBaseUrl());
        engine::ScopedLogCapture log;
        engine::Engine e;
        ASSERT_NE(e.LoadSceneFromText("Startup", kScene), nullptr);
        e.Step();
        Datacollector* c = Datacollector::self.Get();
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(e.RunUntil([&] { return c->analyticsStarted; }, 60));
        EXPECT_TRUE(log->Contains("ALL DATA SAVED!!"));
        // Run 1 left this file behind, so its absence shows that the start-up upload consumed it.
        EXPECT_FALSE(engine::Files::Exists(Datacollector::LocalDatabase()));
        second = c->kelmoAnalytics._id;
        Datacollector::RegisterUserEvent(AnalyticsAction::click, "Play", UserInterfaceType::button);
        for (int upload = 0; upload < 2; ++upload) {
            // Counted anew in each round, so the second upload cannot be satisfied by the first
            // one's line.
            const size_t saved = log->Count("ALL DATA SAVED!!");
            Datacollector::CollectAnalytics();
            ASSERT_TRUE(e.RunUntil(
                [&] { return log->Count("ALL DATA SAVED!!") > saved && c->analyticsStarted; }, 60));
        }
    }
    // Stopped before the stats command opens the data folder, so the server is not writing while
    // it is read.
    backend.Stop();

    std::string out;
    ASSERT_EQ(
        testsupport::BackendProcess::Run(
            {"stats", "--data", (m_Dir / "backend").string(), "--json", "--latest", "100"}, &out),
        0);
    // Cuts off whatever follows the last closing brace. With no brace at all, npos + 1 wraps to 0
    // and parsing the empty text throws, which fails the test.
    const auto stats = nlohmann::json::parse(out.substr(0, out.rfind('}') + 1));
    const auto& tables = stats["tables"];
    EXPECT_EQ(tables["kl_stats_sessions"], 2);
    // The click on "Play" is uploaded twice; storing it again would give 6 instead of 5.
    EXPECT_EQ(tables["kl_stats_user_events"], 4 + 1)
        << "the left session's four, the new session's one";
    // Only run 1 registers an application and a localization event, so one row each means they
    // were delivered and not repeated.
    EXPECT_EQ(tables["kl_stats_app_events"], 1);
    EXPECT_EQ(tables["kl_stats_localization_events"], 1);
    // The four marker events share one meta and "Play" is registered without one, so five user
    // events leave a single row.
    EXPECT_EQ(tables["kl_stats_meta"], 1);
    std::set<std::string> sessionIds;
    // Looks for the two ids in any text column, so the test does not depend on a column name. The
    // set would hide repeated rows; the session count above catches those.
    for (const auto& row : stats["latest"]["kl_stats_sessions"])
        for (const auto& [k, v] : row.items())
            if (v.is_string() && (v == first || v == second))
                sessionIds.insert(v.get<std::string>());
    EXPECT_EQ(sessionIds, (std::set<std::string>{first, second}));
}

}  // namespace
