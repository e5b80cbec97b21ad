// The analytics record layer against the bare JSON library on the same text,
// and one upload of 10,000 records against the reference backend in process.
// Goals: writing and reading through the records within 1.5x of the
// library's own dump and parse; the upload bound by its one-request-per-frame
// spacing (frames ~ records), not by CPU per record.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/AnalyticsJson.h"
#include "api/KelmoAPIConnection.h"
#include "backend/Log.h"
#include "backend/Server.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"

using namespace Kelmo::API;

namespace {

// Sessions of `records` events each: location, application and user events
// and metas in the proportions a marker-heavy run produces.
AnalyticsCollection MakeCollection(int sessions, int records) {
    AnalyticsCollection c;
    for (int s = 0; s < sessions; ++s) {
        // The reference stays good while this session is filled, because the collection grows
        // again only on the next outer pass.
        KelmoAnalytics& a = c.collection.emplace_back("2024-03-01 10:00:00");
        a.deviceData.hardwareInformations.deviceModel = "Tablet 10";
        a.deviceData.hardwareInformations.deviceUniqueIdentifier =
            "bench-device-" + std::to_string(s);
        a.deviceData.softwareInformations.version = "1.3.0";
        for (int r = 0; r < records; ++r) {
            const std::string n = std::to_string(r);
            // Each ten records hold one location, two application events, one meta and six user
            // events, so 1,000 records give 100, 200, 100 and 600.
            switch (r % 10) {
                case 0:
                    // The small step keeps the positions of a session distinct: record 1000 lies
                    // at latitude 45.4652.
                    a.Localize(45.4642 + r * 1e-6, 9.19, "GPS_INFORMATION");
                    break;
                case 1:
                case 2:
                    a.CollectApplicationEvent("parent-" + n, "event " + n, nullptr);
                    break;
                case 3:
                    a.CollectNewMeta(KelmoMeta("com.kelmo.moravel_m" + n, "", "name", "m" + n));
                    break;
                default: {
                    // Dividing by ten makes neighbouring user events share a meta: records 14 to
                    // 19 all refer to m1.
                    const KelmoMeta meta("com.kelmo.moravel_m" + std::to_string(r / 10), "", "name",
                                         "m");
                    // Even records open and odd ones close, three of each in every ten.
                    a.CollectUserEvent(r % 2 ? AnalyticsAction::close : AnalyticsAction::open,
                                       "Start Marker Tracking", UserInterfaceType::camera, &meta);
                }
            }
        }
    }
    return c;
}

const AnalyticsCollection& BigCollection() {
    // 100 sessions of 1,000 records, built on first use and then shared, so the benchmarks work on
    // the same data and its construction stays out of the timed loops.
    static const AnalyticsCollection c = MakeCollection(100, 1000);
    return c;
}

const std::string& BigText() {
    static const std::string text = AnalyticsJson::Write(BigCollection());
    return text;
}

void BM_RecordsWrite(benchmark::State& state) {
    const AnalyticsCollection& c = BigCollection();
    for (auto _ : state) benchmark::DoNotOptimize(AnalyticsJson::Write(c));
    // Counting the bytes of the same text in each benchmark makes the throughput figures of
    // records and library comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BigText().size()));
}

void BM_LibraryDump(benchmark::State& state) {
    // Parsed ahead of the loop so that only the dump is timed; the ordered type keeps the keys in
    // the order of the text.
    const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(BigText());
    for (auto _ : state) benchmark::DoNotOptimize(tree.dump(4));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BigText().size()));
}

void BM_RecordsRead(benchmark::State& state) {
    const std::string& text = BigText();
    for (auto _ : state) {
        AnalyticsReadResult r = AnalyticsJson::Read(text);
        // A failed read is reported as an error, since a reader that gives up early would
        // otherwise look fast.
        if (!r.ok) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LibraryParse(benchmark::State& state) {
    const std::string& text = BigText();
    // The default json type keeps object keys sorted in a std::map, unlike the ordered parse
    // measured next.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The parse the engine's record serializer starts from (an insertion-ordered
// document): the floor a tree-based record reader could not go below.
void BM_LibraryParseOrdered(benchmark::State& state) {
    const std::string& text = BigText();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SendSession10k(benchmark::State& state) {
    // Keeps the backend's lower-level log lines for thousands of requests out of the measured
    // time.
    backend::SetLogThreshold(backend::LogLevel::Error);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "moravel-bench-stats-XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on pattern holds the name of the real
    // folder.
    if (!mkdtemp(pattern.data())) std::abort();
    backend::ServerOptions options;
    options.dataDir = pattern;
    // Port 0 lets the system pick a free port, so server.Url() is read only after Start().
    options.port = 0;
    options.adminPort.reset();
    backend::Server server(options);
    server.Start();

    // 4 session records plus 9,996 events: 10,000 requests.
    AnalyticsCollection one = MakeCollection(1, 9996);
    one.collection[0].userData.email = "bench@example.com";
    // Serialised before the loop: the time covers the upload, not the writing of the text.
    const std::string json = AnalyticsJson::Write(one);
    engine::Device::LoadFromText(R"({"app": {"identifier": "com.kelmo.moravel"}})");
    engine::DeploySettings::Set("bundelID", "com.kelmo.moravel");
    engine::DeploySettings::Set("runtimeLabel", "C++20");
    engine::DeploySettings::Set("apiBaseUrl", server.Url() + "/kelmoApi/");

    for (auto _ : state) {
        // Declared before the engine and so destroyed after it; the captured lines also supply the
        // reason when an upload fails.
        engine::ScopedLogCapture log;
        engine::Engine e;
        e.SetRunAheadOfRequests(true);
        e.LoadSceneFromText(
            "Bench",
            R"({"objects": [{"name": "API", "components": [{"type": "Kelmo.API.KelmoAPIConnection"}]}]})");
        bool done = false, success = false;
        // Taken after the scene has loaded, so the frames counter covers the upload alone.
        const uint64_t startFrame = e.FrameCount();
        // The outcome arrives through this callback while RunUntil advances the frames, so the
        // flags it captures by reference have to outlive that call.
        KelmoAPIConnection::SendToDB(json, [&](const JsonResult& r) {
            done = true;
            success = r.success;
        });
        // The limit ends the wait if no answer comes; success is then still false and the run is
        // reported as failed.
        e.RunUntil([&] { return done; }, 24 * 3600);
        if (!success) {
            std::string why = "the upload failed";
            for (const auto& line : log->Lines())
                if (line.level == engine::LogLevel::Error) {
                    // Only the first error is quoted, as later ones may just follow from it.
                    why += ": " + line.text;
                    break;
                }
            state.SkipWithError(why.c_str());
        }
        // At one request per frame this should come out near 10,000; a much larger value points to
        // frames spent waiting.
        state.counters["frames"] = static_cast<double>(e.FrameCount() - startFrame);
    }
    // kIsRate divides by the elapsed time: 10,000 records in 5 seconds show as 2,000 per second.
    // The constant has to follow the session size chosen above.
    state.counters["records/s"] = benchmark::Counter(
        10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The server stops before its data folder is deleted, so it is not still writing there.
    server.Stop();
    std::error_code ec;
    // With the error code overload, a folder that cannot be removed does not throw and spoil the
    // finished measurement.
    std::filesystem::remove_all(pattern, ec);
}

}  // namespace

BENCHMARK(BM_RecordsWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryParseOrdered)->Unit(benchmark::kMillisecond);
// A single iteration, as one upload is already 10,000 requests. Real time is used because waiting
// for the server takes no CPU time on this thread, and the records/s rate would come out too high
// without it.
BENCHMARK(BM_SendSession10k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
