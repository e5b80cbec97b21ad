#include "tools/runner/Demo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/platform/Files.h"
#include "engine/platform/PendingFile.h"
#include "tools/runner/AppBridge.h"

extern char** environ;

namespace fs = std::filesystem;

namespace runner {

namespace {

fs::path SelfDir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// Starts a command with its standard output on a pipe; -1 when it could not.
// The child is told to end with this process, so a demo that is killed or
// crashes leaves no backend serving behind it. In a group of its own, the
// terminal's Ctrl-C does not reach it: the demo stops it once the app's
// quit hooks have reported back to it.
int SpawnWithOutput(const std::vector<std::string>& args, pid_t& pid, bool ownGroup = false) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
        if (ownGroup && ::setpgid(0, 0) != 0) ::_exit(127);
        if (::dup2(pipefd[1], STDOUT_FILENO) < 0) ::_exit(127);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(pipefd[1]);
    if (pid < 0) {
        ::close(pipefd[0]);
        return -1;
    }
    return pipefd[0];
}

// How a child that was waited for ended, for a report.
std::string HowItEnded(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        return "killed by signal " + std::to_string(WTERMSIG(status)) +
               (name ? std::string(" (") + name + ")" : std::string());
    }
    return "status " + std::to_string(status);
}

// Runs a command to completion; its output is returned.
int RunCommand(const std::vector<std::string>& args, std::string& output) {
    pid_t pid = 0;
    int fd = SpawnWithOutput(args, pid);
    if (fd < 0) return -1;
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        output.append(buf.data(), static_cast<size_t>(n));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The backend as a child process; its first line names the port. Neither
// its start nor its stop may hang the demo: a backend that does not say it
// listens in time is given up on, one that does not end is killed.
class BackendChild {
public:
    bool Start(const std::vector<std::string>& args, std::string& url) {
        m_Out = SpawnWithOutput(args, m_Pid, /*ownGroup=*/true);
        if (m_Out < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        std::string seen;
        for (;;) {
            if (const auto end = seen.find('\n'); end != std::string::npos) {
                const std::string line = seen.substr(0, end);
                seen.erase(0, end + 1);
                if (auto at = line.find("listening "); at != std::string::npos) {
                    url = line.substr(at + 10);
                    while (!url.empty() && url.back() == '\r') url.pop_back();
                    return true;
                }
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                std::fprintf(stderr,
                             "moravel demo: the backend did not say it listens within %d s\n",
                             static_cast<int>(kStartLimit.count()));
                return false;
            }
            pollfd ready{m_Out, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) continue;
            std::array<char, 512> buf;
            const ssize_t n = ::read(m_Out, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // it ended before listening
            seen.append(buf.data(), static_cast<size_t>(n));
        }
    }
    void Stop() {
        if (m_Pid > 0) {
            int status = 0;
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                // Nobody asked it to: the app lost its backend part way through.
                m_EndedEarly = HowItEnded(status);
                m_Pid = 0;
            }
        }
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
            int status = 0;
            while (::waitpid(m_Pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    std::fprintf(stderr,
                                 "moravel demo: the backend did not end within %d s of being "
                                 "asked to; killing it\n",
                                 static_cast<int>(kStopLimit.count()));
                    ::kill(m_Pid, SIGKILL);
                    ::waitpid(m_Pid, &status, 0);
                    break;
                }
                ::usleep(10000);
            }
            m_Pid = 0;
        }
        if (m_Out >= 0) {
            ::close(m_Out);
            m_Out = -1;
        }
    }
    ~BackendChild() { Stop(); }
    // How the backend ended when it did so before Stop asked it to; empty otherwise.
    const std::string& EndedEarly() const { return m_EndedEarly; }

private:
    static constexpr std::chrono::seconds kStartLimit{60};
    static constexpr std::chrono::seconds kStopLimit{15};
    pid_t m_Pid = 0;
    int m_Out = -1;  // its output, kept open so its writes never fail
    std::string m_EndedEarly;
};

// A proxy named in the environment (as on many company machines) cannot
// reach the demo's backend on this machine's loopback, and the web client
// follows the environment as curl does; the loopback names join the list of
// hosts asked directly, after whatever the user listed there.
void AskLoopbackDirectly() {
    bool proxied = false;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
        proxied = proxied || (std::getenv(name) && *std::getenv(name));
    if (!proxied) return;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* listed = std::getenv(name);
        const std::string hosts =
            (listed && *listed ? std::string(listed) + "," : std::string()) + "127.0.0.1,localhost";
        ::setenv(name, hosts.c_str(), 1);
    }
    std::printf(
        "The backend on loopback is asked directly, not through the proxy named in the "
        "environment\n");
    std::fflush(stdout);
}

// Counts what the demo shows, from the app's own log.
struct Tally {
    std::map<std::string, int> counts;
    std::string version;
};

}  // namespace

int Demo(RunOptions o) {
    // The demo sets these to the backend it brings up: given for another
    // backend, --setting was dropped unseen and --backend sent the app away
    // while the summary read what the demo's own backend stored.
    std::string elsewhere = o.backend.empty() ? std::string() : "--backend " + o.backend;
    for (const std::string& setting : o.settings)
        for (const char* name : {"apiBaseUrl=", "GeoIP_API_URL=", "caBundle="})
            if (setting.rfind(name, 0) == 0) elsewhere = "--setting " + setting;
    if (!elsewhere.empty()) {
        std::fprintf(stderr,
                     "moravel demo: %s: the demo plays against the backend it starts on "
                     "loopback; play against another with moravel run\n",
                     elsewhere.c_str());
        return 2;
    }
    fs::path bin = SelfDir();
    fs::path backendExe = bin / "moravel-backend";
    if (!fs::exists(backendExe)) {
        std::fprintf(stderr, "moravel demo: %s is missing (build it with make)\n",
                     backendExe.c_str());
        return 2;
    }
    // As the XDG rules say: only an absolute XDG_DATA_HOME counts.
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The backend's database and certificates have no option of their own:
    // without either they once went to /tmp/.local/share, shared by every
    // user of the machine, even with --data-dir and --settings-dir given.
    if (!(xdg && *xdg == '/') && !(home && *home == '/')) {
        std::fprintf(stderr,
                     "moravel demo: neither XDG_DATA_HOME nor HOME names a folder (an absolute "
                     "path) for the demo's backend database and certificates; set one of them\n");
        return 2;
    }
    fs::path base = (xdg && *xdg == '/') ? fs::path(xdg) : fs::path(home) / ".local/share";
    fs::path demoRoot = base / "Kelmo" / "Moravel-demo";
    if (o.dataDir.empty()) o.dataDir = (demoRoot / "app-data").string();
    if (o.settingsDir.empty()) o.settingsDir = (demoRoot / "app-settings").string();
    fs::path backendData = demoRoot / "backend";
    fs::path certs = demoRoot / "certs";
    // Made durable here: the backend finds its folder already there and
    // would not flush its entry, so a power cut could take its database.
    if (std::string why; !engine::PendingFile::CreateFolders(backendData, why)) {
        std::fprintf(stderr,
                     "moravel demo: the demo folder %s could not be created: %s (point "
                     "XDG_DATA_HOME at a folder you can write)\n",
                     backendData.c_str(), why.c_str());
        return 2;
    }
    std::printf("Demo folders:\n  app data      %s\n  app settings  %s\n  backend       %s\n",
                o.dataDir.c_str(), o.settingsDir.c_str(), backendData.c_str());
    std::fflush(stdout);

    std::string out;
    // The set of an earlier run is kept while it is whole and valid for a while
    // yet; one that expired, or that a stopped run left half written, is made anew.
    if (RunCommand({backendExe.string(), "make-certs", "--out", certs.string(), "--keep"}, out) !=
        0) {
        std::fprintf(stderr, "moravel demo: making the development certificates failed:\n%s\n",
                     out.c_str());
        return 2;
    }
    out.clear();
    if (RunCommand({backendExe.string(), "seed-demo", "--data", backendData.string()}, out) != 0) {
        std::fprintf(stderr, "moravel demo: seeding the demo data failed:\n%s\n", out.c_str());
        return 2;
    }
    BackendChild backend;
    std::string url;
    if (!backend.Start(
            {backendExe.string(), "serve", "--data", backendData.string(), "--port", "0", "--cert",
             (certs / "server.pem").string(), "--key", (certs / "server.key").string(), "--quiet"},
            url)) {
        std::fprintf(stderr, "moravel demo: the backend did not start\n");
        return 2;
    }
    std::printf("Backend: %s\n", url.c_str());
    std::fflush(stdout);
    AskLoopbackDirectly();
    o.settings.push_back("apiBaseUrl=" + url);
    o.settings.push_back("GeoIP_API_URL=" + url + "/json/");
    o.settings.push_back("caBundle=" + (certs / "ca.pem").string());
    if (o.script.empty()) {
        std::string assets = o.assets.empty() ? std::string(MORAVEL_DEFAULT_ASSETS) : o.assets;
        o.script = assets + "/scripts/demo.json";
    }
    if (o.device.empty()) {
        std::string assets = o.assets.empty() ? std::string(MORAVEL_DEFAULT_ASSETS) : o.assets;
        o.device = assets + "/devices/tablet_it.json";
    }
    o.fast = true;
    if (o.seconds <= 0 && o.frames <= 0) o.seconds = 120;

    Tally tally;
    auto started = std::chrono::steady_clock::now();
    int observer = engine::Log::AddObserver([&](const engine::LogLine& line) {
        static const std::pair<const char*, const char*> patterns[] = {
            {"APPLICATION IS UPDATED", "update check: up to date"},
            {"APPLICATION NEED", "update check: newer version published"},
            {"TRACKING FOUND!!!", "markers found"},
            {"TRACKING LOST!!!", "markers lost"},
            {"UPDATE PROCESS DONE!!!", "download runs done"},
            {"START DOWNLOAD :", "files downloaded"},
            {"RESPONSE FROM DB :", "analytics requests answered"},
            {"OnLevelFinishedLoading: ", "scenes opened"},
        };
        if (line.text.rfind("VERSION :", 0) == 0) tally.version = line.text.substr(9);
        if (line.text.rfind("Visitor script ", 0) == 0 ||
            line.text.rfind("Expectation failed", 0) == 0)
            return;
        for (auto& [needle, name] : patterns)
            if (line.text.find(needle) != std::string::npos) ++tally.counts[name];
    });
    int rc = Run(o);
    engine::Log::RemoveObserver(observer);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    backend.Stop();
    if (!backend.EndedEarly().empty()) {
        std::fprintf(stderr, "moravel demo: the backend ended before the demo did (%s)\n",
                     backend.EndedEarly().c_str());
        if (rc == 0) rc = 1;
    }

    // 2: the app did not start (a folder in use, a bad option); a summary of
    // nothing would read as a demo that ran and found nothing.
    if (rc == 2) {
        std::fprintf(stderr, "moravel demo: the app did not start (see above); no summary\n");
        return rc;
    }
    std::string stats;
    const int statsStatus = RunCommand(
        {backendExe.string(), "stats", "--data", backendData.string(), "--latest", "0"}, stats);
    if (statsStatus != 0) {
        const std::string why = statsStatus < 0 ? std::string("it could not be run or was killed")
                                                : "exit status " + std::to_string(statsStatus);
        std::fprintf(stderr, "moravel demo: reading what the backend stored failed (%s):\n%s\n",
                     why.c_str(), stats.c_str());
    }
    std::printf("\n==== Moravel demo summary ====\n");
    std::printf("wall time: %.1f s\n", wall);
    std::printf("app version: %s\n", tally.version.c_str());
    for (auto& [k, v] : tally.counts) std::printf("%-40s %d\n", k.c_str(), v);
    const RunStats& st = Stats();
    std::printf("bytes downloaded: %llu in %.2f s\n",
                static_cast<unsigned long long>(st.bytesDownloaded), st.downloadSeconds);
    std::printf("dialogs shown: %zu\n", st.dialogsShown.size());
    for (auto& d : st.dialogsShown) std::printf("  %s\n", d.c_str());
    std::printf("dialogs answered: %zu", st.dialogsAnswered.size());
    for (auto& d : st.dialogsAnswered) std::printf(" %s", d.c_str());
    std::printf("\n");
    if (statsStatus == 0) std::printf("\nWhat the backend stored:\n%s\n", stats.c_str());
    return rc;
}

}  // namespace runner
