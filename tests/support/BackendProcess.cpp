/*
 * Runs the backend program as a child process and talks to its administration endpoint over HTTP.
 * Start spawns the service on a free port and reads its addresses from the child's stdout; the
 * admin calls build on the address found there, so they need a successful Start first. Stop ends
 * the child and closes the pipe, and the destructor calls it too. Run uses the same Spawn for
 * commands that finish by themselves.
 */
#include "support/BackendProcess.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace testsupport {

namespace {

// Spawns `binary args...` with stdout into a pipe and stderr into `errFile`.
pid_t Spawn(const std::filesystem::path& binary, const std::vector<std::string>& args,
            int& stdoutFd, const std::filesystem::path& errFile) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 does not inherit
    // the flag, so only the child's stdout survives. `stdoutFd` is set on success only, and the
    // caller then owns it.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv{binary.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of `argv`, which must not change until the spawn is
    // done. The list has to end with a null pointer.
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or reading would never reach end of file after the
    // child exits.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    stdoutFd = pipeFds[0];
    return pid;
}

// Reads one line, waiting at most until `deadline`; false at end or timeout.
bool ReadLine(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
    line.clear();
    while (true) {
        // Worked out anew for each byte, so a child that prints slowly cannot stretch the wait
        // past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char c;
        // One byte at a time, because nothing is kept between calls: a larger read could swallow
        // the start of the next line and lose it.
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
    // curl takes any return value other than the full size as a write error and aborts the
    // transfer.
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

BackendProcess::~BackendProcess() {
    Stop();
}

std::filesystem::path BackendProcess::Binary() {
    if (const char* env = std::getenv("MORAVEL_BACKEND")) return env;
#ifdef MORAVEL_TEST_BINARY_DIR
    return std::filesystem::path(MORAVEL_TEST_BINARY_DIR) / "moravel-backend";
#else
    return std::filesystem::current_path() / "moravel-backend";
#endif
}

bool BackendProcess::Available() {
    return access(Binary().c_str(), X_OK) == 0;
}

int BackendProcess::Run(const std::vector<std::string>& args, std::string* output) {
    int fd = -1;
    pid_t pid = Spawn(Binary(), args, fd, "/dev/null");
    if (pid < 0) return -1;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    // Waits only after stdout has been read to its end; the other way round, a child with more
    // output than the pipe holds would block forever. A child ended by a signal is reported as -1,
    // like one that never started.
    waitpid(pid, &status, 0);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool BackendProcess::MakeCerts(const std::filesystem::path& folder) {
    return Run({"make-certs", "--out", folder.string()}) == 0;
}

bool BackendProcess::Start(const Options& options) {
    Stop();
    // Port 0 lets the system pick a free port, so services running side by side do not collide.
    // The real port is known only from what the child prints.
    std::vector<std::string> args{"serve", "--data", options.dataDir.string(), "--port", "0"};
    if (!options.certDir.empty()) {
        args.insert(args.end(), {"--cert", (options.certDir / "server.pem").string(), "--key",
                                 (options.certDir / "server.key").string()});
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    // The folder has to exist before the spawn, because the child's stderr goes to a log file
    // inside it.
    std::filesystem::create_directories(options.dataDir);
    m_LogFile = options.dataDir / "backend.log";
    m_Pid = Spawn(Binary(), args, m_Stdout, m_LogFile);
    if (m_Pid < 0) {
        m_Error = "cannot start " + Binary().string();
        return false;
    }
    // Generous: the service opens its database and binds before printing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string line;
    // With --no-admin no admin line will come, so the loop ends at the main address instead of
    // waiting out the 30 seconds. The admin address then falls back to the main one.
    const bool noAdmin = std::find(options.extraArgs.begin(), options.extraArgs.end(),
                                   "--no-admin") != options.extraArgs.end();
    while (ReadLine(m_Stdout, line, deadline)) {
        // 10 is the length of "listening " with its space, and 6 that of "admin " below, so only
        // the address is kept.
        if (line.rfind("listening ", 0) == 0) m_Url = line.substr(10);
        if (line.rfind("admin ", 0) == 0) m_AdminUrl = line.substr(6);
        // The admin line comes last when there is one; the main one always.
        if (!m_Url.empty() && (!m_AdminUrl.empty() || noAdmin)) break;
    }
    if (m_Url.empty()) {
        m_Error = "the service printed no address (see " + m_LogFile.string() + ")";
        Stop();
        return false;
    }
    if (m_AdminUrl.empty()) m_AdminUrl = m_Url;
    return true;
}

void BackendProcess::Stop() {
    if (m_Pid > 0) {
        kill(m_Pid, SIGTERM);
        int status = 0;
        // A pidfd becomes readable when the child exits.
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_Pid, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            // Allows 10 seconds for a clean exit. The process id cannot be reused in the meantime,
            // because an exited child keeps it until the waitpid below collects it.
            if (poll(&p, 1, 10000) <= 0) kill(m_Pid, SIGKILL);
            close(pidfd);
        }
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
    }
    // The read end stays open for as long as the child runs, since a child printing to a pipe
    // without a reader would get SIGPIPE.
    if (m_Stdout >= 0) {
        close(m_Stdout);
        m_Stdout = -1;
    }
}

bool BackendProcess::AdminCall(const std::string& path, const std::string* body,
                               std::string& answer) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    const std::string url = m_AdminUrl + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // A body makes this a POST; without one it stays a GET. curl does not copy the text, so the
    // caller's string must live until the transfer is over.
    if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Without an HTTP answer the status stays 0, so the error text shows both the curl result and
    // the status.
    if (rc != CURLE_OK || status != 200) {
        m_Error = "admin call " + path + " failed: " + curl_easy_strerror(rc) + " status " +
                  std::to_string(status) + " " + answer;
        return false;
    }
    return true;
}

bool BackendProcess::SetFault(const std::string& json) {
    std::string answer;
    return AdminCall("/__admin/fault", &json, answer);
}

std::string BackendProcess::Counters() {
    std::string answer;
    // On failure `answer` may hold an error page or part of a reply, so it is dropped rather than
    // passed on as counters.
    return AdminCall("/__admin/counters", nullptr, answer) ? answer : std::string();
}

}  // namespace testsupport
