// Stats requests per second under 16 concurrent keep-alive clients, next to
// a no-op API function on the same service in the same run. Storing is
// durable as served (each answer waits for its commit; commits are shared).
// Goal: a stored record costs at most twice the no-op request.
//
// With one request in flight per client, a client's rate is one over its
// round trip, and a stored record's round trip holds at least one flush of
// the disk on top of the no-op's. The run ends with the disk's flush time,
// measured in the service's data folder, that floor, and both round trips of
// one client alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/Log.h"
#include "backend/Server.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr int kClients = 16;

// One service for the whole run, in a fresh data folder on the temp disk.
struct Service {
    Service() {
        backend::SetLogThreshold(backend::LogLevel::Error);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "moravel-bench-backend-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dataDir = pattern;
        backend::ServerOptions options;
        options.dataDir = dataDir;
        options.port = 0;
        options.adminPort.reset();
        server = std::make_unique<backend::Server>(options);
        server->Start();
    }
    ~Service() {
        server->Stop();
        std::error_code ec;
        std::filesystem::remove_all(dataDir, ec);
    }
    std::filesystem::path dataDir;
    std::unique_ptr<backend::Server> server;
};

Service& TheService() {
    static Service service;
    return service;
}

// A device's connection: one socket kept alive for every request.
class Client {
public:
    explicit Client(std::uint16_t port) : m_Socket(m_Io) {
        m_Socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        m_Socket.set_option(tcp::no_delay(true));
    }

    bool Post(const std::string& target, const std::string& body) {
        http::request<http::string_body> request{http::verb::post, target, 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::content_type, "application/x-www-form-urlencoded");
        request.body() = body;
        request.prepare_payload();
        beast::error_code ec;
        http::write(m_Socket, request, ec);
        if (ec) return false;
        http::response<http::string_body> response;
        http::read(m_Socket, m_Buffer, response, ec);
        return !ec && response.result_int() == 200 &&
               response.body().find("\"success\":true") != std::string::npos;
    }

private:
    net::io_context m_Io;
    tcp::socket m_Socket;
    beast::flat_buffer m_Buffer;
};

std::atomic<long> g_NextEvent{0};

void BM_NoOpFunction(benchmark::State& state) {
    Client client(TheService().server->Port());
    for (auto _ : state) {
        if (!client.Post("/kelmoApi/connectionCheck", "")) {
            state.SkipWithError("the no-op request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StoreEvent(benchmark::State& state) {
    Client client(TheService().server->Port());
    const std::string session = "bench-session-" + std::to_string(state.thread_index());
    for (auto _ : state) {
        const std::string body = "session_UUID=" + session + "&event_UUID=bench-" +
                                 std::to_string(g_NextEvent++) +
                                 "&event_time=2024-05-01+10%3A00%3A00&action=open&description="
                                 "Start+Marker+Tracking&uiType=camera&metaUUID=&table_name=kl_"
                                 "stats_user_events";
        if (!client.Post("/kelmoApi/statsAddEvent", body)) {
            state.SkipWithError("a stats request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_NoOpFunction)->Threads(kClients)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StoreEvent)->Threads(kClients)->UseRealTime()->MinTime(2.0);
// One client alone shows the round trips without any crowd: when the no-op
// takes as long alone as among 16, its rate is set by waking threads, not by
// work, and a stored record's extra time is what waiting for the disk adds.
BENCHMARK(BM_NoOpFunction)->Threads(1)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StoreEvent)->Threads(1)->UseRealTime()->MinTime(1.0);

// The median time to write a page over an existing one and flush it to the
// disk, in microseconds; 0 when the disk could not be asked.
double FlushMicroseconds(const std::filesystem::path& folder) {
    const std::string path = (folder / "flush-probe").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const std::string page(4096, 'x');
    std::vector<double> times;
    bool ok =
        ::pwrite(fd, page.data(), page.size(), 0) == ssize_t(page.size()) && ::fdatasync(fd) == 0;
    for (int i = 0; ok && i < 400; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ok = ::pwrite(fd, page.data(), page.size(), 0) == ssize_t(page.size()) &&
             ::fdatasync(fd) == 0;
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    ::close(fd);
    ::unlink(path.c_str());
    if (!ok || times.empty()) return 0;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// Keeps the request rates so the run ends with the ratio the goal is about.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const auto found = run.counters.find("items_per_second");
            if (found != run.counters.end()) m_Rates[run.benchmark_name()] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& Rates() const { return m_Rates; }

private:
    std::map<std::string, double> m_Rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The rate of a benchmark at a number of client threads; 0 when it did not run.
    const auto rateOf = [&reporter](const std::string& benchmark, int threads) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        for (const auto& [name, rate] : reporter.Rates()) {
            if (name.rfind(benchmark + "/", 0) == 0 && name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return rate;
        }
        return 0.0;
    };
    const double noOp = rateOf("BM_NoOpFunction", kClients);
    const double store = rateOf("BM_StoreEvent", kClients);
    const double loneNoOp = rateOf("BM_NoOpFunction", 1);
    const double loneStore = rateOf("BM_StoreEvent", 1);
    if (noOp > 0 && store > 0) {
        const double cost = noOp / store;
        std::printf("stats request cost: %.2fx the no-op request (goal: at most 2x) - %s\n", cost,
                    cost <= 2.0 ? "met" : "NOT met");
        const double roundTrip = kClients / noOp * 1e6;
        const double flush = FlushMicroseconds(TheService().dataDir);
        if (flush > 0) {
            std::printf(
                "one disk flush here: %.0f us; no-op round trip at %d clients: %.0f us; floor "
                "for a stored record that waits for its flush: (%.0f + %.0f) / %.0f = %.2fx\n",
                flush, kClients, roundTrip, roundTrip, flush, roundTrip,
                (roundTrip + flush) / roundTrip);
        }
    }
    if (loneNoOp > 0 && loneStore > 0) {
        std::printf("one client alone: no-op round trip %.0f us, stored record %.0f us\n",
                    1e6 / loneNoOp, 1e6 / loneStore);
    }
    benchmark::Shutdown();
    return 0;
}
