#pragma once
// What the backend tests share: a libcurl client that reports what arrived,
// temporary folders, an in-process service on a free loopback port, and
// the service's command as a child process.
#include <curl/curl.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/Server.h"
#include "backend/Store.h"

namespace backend_test {

struct HttpResult {
    CURLcode code = CURLE_OK;
    long status = 0;  // 0 when no status line arrived
    std::string body;
    std::string error;
    std::string contentLength;  // as announced
    int bodyPieces = 0;         // how many times body bytes arrived
};

struct ClientOptions {
    std::string caFile;                // trust only this CA (HTTPS)
    long timeoutMs = 30000;            // the whole transfer
    std::vector<std::string> resolve;  // "host:port:address" pins
    std::string contentType;           // for POST; libcurl's default when empty
    bool pathAsIs = false;             // send "../" in a path as it is
    bool expectContinue = false;       // hold the body back until "100 Continue" arrives
};

// One client, kept alive between requests as a device's would be.
class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    HttpResult Post(const std::string& url, const std::string& body);
    HttpResult Get(const std::string& url);
    HttpResult Request(const std::string& method, const std::string& url, const std::string& body);

private:
    ClientOptions m_Options;
    CURL* m_Curl;
};

HttpResult Post(const std::string& url, const std::string& body, const ClientOptions& options = {});
HttpResult Get(const std::string& url, const ClientOptions& options = {});

// Sends `requests` on one new connection and returns everything that
// arrives until the service closes it.
// With `endSending`, the client says it sends no more once the requests are out.
std::string Exchange(const std::string& url, const std::string& requests, bool endSending = false);

// application/x-www-form-urlencoded, the way a client library encodes it.
std::string Encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The API's answer: an object of result (text), query (text), success (bool)
// and error (text). Adds a test failure and returns null when it is not.
// Members keep the order they arrived in.
nlohmann::ordered_json Answer(const HttpResult& result);
// The array text an answer's result holds.
nlohmann::ordered_json ResultArray(const HttpResult& result);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return m_Path; }
    std::filesystem::path operator/(const std::string& name) const { return m_Path / name; }

private:
    std::filesystem::path m_Path;
};

// The service in this process, on 127.0.0.1 with a free port.
class TestServer {
public:
    explicit TestServer(std::function<void(backend::ServerOptions&)> tweak = {});
    ~TestServer();

    void Start();
    void Stop();
    // Stops and starts again on the same data folder (and the same port).
    void Restart();

    std::string Url() const { return m_Server->Url(); }
    std::string Api(const std::string& function) const { return Url() + "/kelmoApi/" + function; }
    std::string AdminUrl() const { return m_Server->AdminUrl(); }
    std::string PlainUrl() const { return m_Server->PlainUrl(); }
    const std::filesystem::path& DataDir() const { return m_Data.Path(); }
    backend::ServerOptions& Options() { return m_Options; }

    // Changes faults over the admin endpoint, as a test in another process would.
    void Fault(const std::string& json);
    // Rows of a table, read through a connection of its own.
    std::int64_t Count(const std::string& table);

private:
    TempDir m_Data;
    backend::ServerOptions m_Options;
    std::unique_ptr<backend::Server> m_Server;
};

// The largest file a child may write, in bytes; a write past it fails as
// on a full disk (EFBIG, SIGXFSZ ignored). No limit when empty.
using FileSizeLimit = std::optional<std::uint64_t>;

// Runs the service's command with arguments; returns its exit status and
// standard output (with its log lines too when `withLog`).
std::pair<int, std::string> RunCommand(const std::vector<std::string>& args, bool withLog = false,
                                       FileSizeLimit limit = std::nullopt);

// The service's command running in the background.
class ChildProcess {
public:
    // `withLog`: its log (standard error) is read with its output.
    explicit ChildProcess(const std::vector<std::string>& args, bool withLog = false,
                          FileSizeLimit limit = std::nullopt);
    ~ChildProcess();
    // Changes the running child's limit, as freeing room on its disk would.
    void SetFileSizeLimit(FileSizeLimit limit);
    // The next line of standard output, waiting up to `timeoutMs`; empty
    // when the child ended or nothing came.
    std::string ReadLine(int timeoutMs = 30000);
    // Everything it writes until it closes its output (or the time is up).
    std::string ReadToEnd(int timeoutMs = 60000);
    // Sends the signal and waits for the exit status.
    int Stop(int signal);
    // The exit status (128 + signal when a signal ended it).
    int Wait();

private:
    pid_t m_Pid = -1;
    int m_Out = -1;
    std::string m_Pending;
};

std::filesystem::path BackendCommand();

}  // namespace backend_test
