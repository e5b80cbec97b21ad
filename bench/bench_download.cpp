// Content download throughput on loopback: the app's DownloadManager, with
// the frame loop unpaced (it waits on the web client between frames), next
// to `curl --parallel --parallel-max 4` fetching the same files in the same
// run, from the same service, in two phases: many small files, a few large.
//
// Goals: the large-file phase at least 0.8x curl's throughput with CPU time
// per MiB within 1.5x of curl's; the small-file phase at least 0.5x (a free
// transfer slot is noticed only once per frame).
//
// The app makes every file durable before it counts as downloaded; curl
// leaves its files to the page cache. So each phase also writes the same
// files from memory with the app's own durable writer (PendingFile, four
// files at a time, as the file committer does), without any network: the
// disk's durable write rate, which bounds the app's rate whatever its
// network path does. "app/disk" near 1x says the disk is what is left.
//
// CPU time: the app's is the frame loop thread's (getrusage RUSAGE_THREAD:
// the web client and the manager run there) plus that of the file
// committer's threads, which write the files and make them durable; curl's
// is its process (RUSAGE_CHILDREN once it has been waited for). The service
// runs in this process on threads of its own, counted for neither.
//
//     build/bench/bench_download [--small N] [--small-kib K] [--large N] [--large-mib M]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/KelmoAPI.h"
#include "backend/Log.h"
#include "backend/Server.h"
#include "download/DownloadManager.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/FileCommitter.h"
#include "engine/platform/Files.h"
#include "engine/platform/PendingFile.h"
#include "engine/platform/StoredSettings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Phase {
    const char* name;
    int files;
    uint64_t bytesEach;
};

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;
    double fileThreadSeconds = 0;  // the part of cpuSeconds spent making files durable
    uint64_t frames = 0;
    uint64_t bytes = 0;
    bool ok = false;
    double MiBps() const { return seconds > 0 ? bytes / 1048576.0 / seconds : 0; }
    double CpuMsPerMiB() const { return bytes ? cpuSeconds * 1000 / (bytes / 1048576.0) : 0; }
};

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end; its exit status, or -1.
int RunProgram(const std::string& program, std::vector<std::string> args, bool searchPath) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc =
        searchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                   : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path ServiceProgram(const char* argv0) {
    if (const char* env = std::getenv("MORAVEL_BACKEND")) return env;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0);
    return self.parent_path().parent_path() / "moravel-backend";
}

// Files of pseudo-random bytes (never the text "not found", which the
// service refuses).
bool WriteContent(const fs::path& folder, const Phase& phase) {
    fs::create_directories(folder);
    std::string bytes(phase.bytesEach, '\0');
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < phase.files; ++i) {
        for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&bytes[k], &x, 8);
        }
        char name[32];
        std::snprintf(name, sizeof name, "file%04d.bin", i);
        std::ofstream out(folder / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    return true;
}

uint64_t BytesUnder(const fs::path& folder, const std::string& except = {}) {
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != except) total += e.file_size();
    return total;
}

// Keeps the warnings and errors of a run, for its report.
class ProblemSink : public engine::ILogSink {
public:
    void Write(const engine::LogLine& line) override {
        if (line.level != engine::LogLevel::Info && lines.size() < 20) lines.push_back(line.text);
    }
    std::vector<std::string> lines;
};

// The app: update check, content list, then the confirmed download, timed
// from the confirmation to the download-finished event.
Measure RunApp(const std::string& apiBase, const fs::path& dataFolder,
               std::vector<std::string>& urls) {
    Measure m;
    fs::create_directories(dataFolder);
    engine::Files::SetDataFolder(dataFolder);
    engine::StoredSettings::OpenInMemory();
    engine::DeploySettings::Set("apiBaseUrl", apiBase);
    engine::Device::LoadFromText(
        R"({"app": {"identifier": "com.kelmo.moravel", "version": "1.3.0"}})");

    engine::EngineOptions options;
    options.clock = engine::ClockMode::Unpaced;
    engine::Engine e(options);
    engine::Log::ClearSinks();
    auto problems = std::make_shared<ProblemSink>();
    engine::Log::AddSink(problems);

    int queued = -1, finished = -1;
    const int updateToken =
        DownloadManager::onContentUpdate.Add([&](bool required) { queued = required ? 1 : 0; });
    const int doneToken =
        DownloadManager::onContendDownload.Add([&](bool succes) { finished = succes ? 1 : 0; });
    e.LoadSceneFromText("Bench", R"({"objects": [
        {"name": "Api", "components": [{"type": "Kelmo.API.KelmoAPIConnection"}, {"type": "Kelmo.API.KelmoAPI"}]},
        {"name": "Manager", "components": [{"type": "DownloadManager"}]}]})");
    if (!e.RunUntil([&] { return queued >= 0; }, 60) || queued != 1) {
        std::fprintf(stderr, "the app found nothing to download\n");
    } else {
        for (const auto& entry : DownloadManager::self->Queue().collection)
            urls.push_back(entry.path);
        engine::FileCommitter& committer = engine::FileCommitter::Current();
        const double frame0 = CpuSeconds(RUSAGE_THREAD), files0 = committer.CpuSeconds();
        const double t0 = Now();
        const uint64_t frame0Count = e.FrameCount();
        DownloadManager::ConfirmDownload();
        e.RunUntil([&] { return finished >= 0; }, 3600);
        m.seconds = Now() - t0;
        m.frames = e.FrameCount() - frame0Count;
        m.fileThreadSeconds = committer.CpuSeconds() - files0;
        m.cpuSeconds = CpuSeconds(RUSAGE_THREAD) - frame0 + m.fileThreadSeconds;
        m.bytes = BytesUnder(dataFolder, "JsonContentDatabase.json");
        m.ok = finished == 1;
    }
    DownloadManager::onContentUpdate.Remove(updateToken);
    DownloadManager::onContendDownload.Remove(doneToken);
    if (!m.ok)
        for (const auto& line : problems->lines) std::fprintf(stderr, "  app: %s\n", line.c_str());
    engine::Log::ClearSinks();
    return m;
}

Measure RunCurl(const std::vector<std::string>& urls, const fs::path& folder) {
    Measure m;
    fs::create_directories(folder);
    const fs::path config = folder.parent_path() / "curl.cfg";
    {
        std::ofstream out(config);
        for (size_t i = 0; i < urls.size(); ++i)
            out << "url = \"" << urls[i] << "\"\noutput = \""
                << (folder / std::to_string(i)).string() << "\"\n";
    }
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN), t0 = Now();
    const int status = RunProgram("curl",
                                  {"--parallel", "--parallel-max", "4", "--no-progress-meter",
                                   "--show-error", "--fail", "-K", config.string()},
                                  true);
    m.seconds = Now() - t0;
    m.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    m.bytes = BytesUnder(folder);
    m.ok = status == 0;
    if (!m.ok) std::fprintf(stderr, "  curl exited with status %d\n", status);
    return m;
}

// The phase's files written durably from memory, four at a time, in pieces
// of the size the app hands its writer.
Measure RunDisk(const Phase& phase, const fs::path& folder) {
    Measure m;
    fs::create_directories(folder);
    std::string bytes(phase.bytesEach, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 2654435761u >> 24);
    constexpr size_t kPiece = 1u << 20;
    std::atomic<int> next{0};
    std::atomic<uint64_t> written{0};
    std::atomic<bool> failed{false};
    auto writer = [&] {
        for (int i = next++; i < phase.files; i = next++) {
            std::string error;
            auto file = engine::PendingFile::Create(folder / std::to_string(i), error);
            bool ok = file != nullptr;
            for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
                ok = file->Append(std::string_view(bytes).substr(at, kPiece)) &&
                     file->StartWriteBack();
            }
            ok = ok && file->Commit(/*syncFolder=*/false);
            if (!ok) {
                std::fprintf(stderr, "  disk: %s\n", file ? file->Error().c_str() : error.c_str());
                failed = true;
                return;
            }
            written += bytes.size();
        }
    };
    const double t0 = Now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(writer);
    for (auto& t : threads) t.join();
    const int folderError = engine::PendingFile::SyncFolder(folder);
    m.seconds = Now() - t0;
    m.bytes = written;
    m.ok = !failed && folderError == 0;
    return m;
}

int ArgInt(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const Phase phases[] = {
        {"small", ArgInt(argc, argv, "--small", 200),
         uint64_t(ArgInt(argc, argv, "--small-kib", 256)) * 1024},
        {"large", ArgInt(argc, argv, "--large", 4),
         uint64_t(ArgInt(argc, argv, "--large-mib", 64)) * 1024 * 1024},
    };
    const fs::path service = ServiceProgram(argv[0]);
    if (access(service.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no service program at %s (set MORAVEL_BACKEND)\n", service.c_str());
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "moravel-bench-download-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    const fs::path root = pattern;
    backend::SetLogThreshold(backend::LogLevel::Error);

    std::printf("%-6s %5s %9s | %10s %10s %6s | %12s %12s %6s | %10s %8s\n", "phase", "files",
                "MiB", "app MiB/s", "curl MiB/s", "ratio", "app CPU ms/MiB", "curl ms/MiB", "ratio",
                "disk MiB/s", "app/disk");
    bool allOk = true;
    for (const Phase& phase : phases) {
        const fs::path dir = root / phase.name;
        if (!WriteContent(dir / "published", phase) ||
            RunProgram(service.string(),
                       {"seed-demo", "--data", (dir / "service").string(), "--content",
                        (dir / "published").string()},
                       false) != 0) {
            std::fprintf(stderr, "could not publish the %s files\n", phase.name);
            allOk = false;
            continue;
        }
        backend::ServerOptions options;
        options.dataDir = dir / "service";
        options.port = 0;
        options.adminPort.reset();
        backend::Server server(options);
        server.Start();

        // Each contender starts on a quiet disk: the files written to set the
        // phase up (and curl's, which it never flushes) would otherwise still
        // be on their way to the disk while the app makes its own durable.
        std::vector<std::string> urls;
        ::sync();
        const Measure app = RunApp(server.Url() + "/kelmoApi/", dir / "app", urls);
        ::sync();
        const Measure curl = RunCurl(urls, dir / "curl");
        server.Stop();
        ::sync();
        const Measure disk = RunDisk(phase, dir / "disk");

        const uint64_t expected = uint64_t(phase.files) * phase.bytesEach;
        const bool ok = app.ok && curl.ok && disk.ok && app.bytes == expected &&
                        curl.bytes == expected && disk.bytes == expected;
        allOk = allOk && ok;
        std::printf(
            "%-6s %5d %9.1f | %10.1f %10.1f %5.2fx | %12.2f %12.2f %5.2fx | %10.1f %7.2fx%s\n",
            phase.name, phase.files, expected / 1048576.0, app.MiBps(), curl.MiBps(),
            curl.MiBps() > 0 ? app.MiBps() / curl.MiBps() : 0, app.CpuMsPerMiB(),
            curl.CpuMsPerMiB(), curl.CpuMsPerMiB() > 0 ? app.CpuMsPerMiB() / curl.CpuMsPerMiB() : 0,
            disk.MiBps(), disk.MiBps() > 0 ? app.MiBps() / disk.MiBps() : 0,
            ok ? "" : "  (FAILED: see above)");
        std::printf(
            "       app %.3f s, %.3f s CPU (%.3f s of it making files durable), %llu frames; curl "
            "%.3f s, %.3f s CPU\n",
            app.seconds, app.cpuSeconds, app.fileThreadSeconds,
            static_cast<unsigned long long>(app.frames), curl.seconds, curl.cpuSeconds);
        std::fflush(stdout);
        fs::remove_all(dir);
    }
    std::printf(
        "goals: large >= 0.80x curl's throughput, CPU/MiB <= 1.50x curl's; small >= 0.50x\n");
    engine::Files::ResetFolders();
    fs::remove_all(root);
    return allOk ? 0 : 1;
}
