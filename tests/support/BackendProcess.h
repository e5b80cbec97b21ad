#pragma once
// The reference backend as a child process, for integration tests and the
// benchmark: `moravel-backend serve --data DIR --port 0`, its address read
// from the line it prints, its administration endpoint for faults and
// counters, and the one-shot admin commands (seed-demo, publish-content...).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class BackendProcess {
public:
    struct Options {
        std::filesystem::path dataDir;
        // With a certificate folder from MakeCerts, the main listener speaks TLS.
        std::filesystem::path certDir;
        std::vector<std::string> extraArgs;
    };

    BackendProcess() = default;
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    // The service program: $MORAVEL_BACKEND, else the build folder's
    // moravel-backend.
    static std::filesystem::path Binary();
    static bool Available();
    // Runs `moravel-backend <args...>` to its end; its exit status (-1 when
    // it could not start), stdout into `output` when given.
    static int Run(const std::vector<std::string>& args, std::string* output = nullptr);
    // A development CA and server certificate in `folder` (ca.pem, server.pem, server.key).
    static bool MakeCerts(const std::filesystem::path& folder);

    // Starts the service and waits (generously) for its address; false with
    // Error() set when it does not come up.
    bool Start(const Options& options);
    // SIGTERM, then waits for the exit (SIGKILL if it does not go).
    void Stop();
    bool Running() const { return m_Pid > 0; }

    const std::string& Url() const { return m_Url; }
    std::string ApiBaseUrl() const { return m_Url + "/kelmoApi/"; }
    const std::string& AdminUrl() const { return m_AdminUrl; }
    const std::string& Error() const { return m_Error; }
    const std::filesystem::path& LogFile() const { return m_LogFile; }

    // POST /__admin/fault with a fault change (JSON); true on 200.
    bool SetFault(const std::string& json);
    bool ClearFaults() { return SetFault(R"({"clear": true})"); }
    // GET /__admin/counters as JSON text (empty on failure).
    std::string Counters();

private:
    bool AdminCall(const std::string& path, const std::string* body, std::string& answer);
    pid_t m_Pid = -1;
    int m_Stdout = -1;
    std::string m_Url, m_AdminUrl, m_Error;
    std::filesystem::path m_LogFile;
};

}  // namespace testsupport
