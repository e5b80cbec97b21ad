/*
 * Runs the service under test either as a server object inside the test process or as a child
 * process of the built command, and talks to it through libcurl or a bare socket. A request fills
 * an HttpResult through two curl callbacks, and the JSON helpers then check its body and unpack
 * it. Failed checks are recorded with GoogleTest and the helper still returns, so a test carries
 * on unless it looks at what came back. A child's output arrives over one pipe, read by lines or
 * to its end, and its pid is dropped once the exit status has been collected.
 */
#include "BackendTestKit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backend/Database.h"
#include "backend/Log.h"

namespace backend_test {
namespace {

// Ties libcurl's global setup to a static object, so it is done before any test creates a handle
// or starts server threads.
struct CurlGlobal {
    CurlGlobal() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // The service logs warnings for what tests do on purpose; errors stay visible.
        backend::SetLogThreshold(backend::LogLevel::Error);
    }
    ~CurlGlobal() { curl_global_cleanup(); }
};
const CurlGlobal g_CurlGlobal;

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* result = static_cast<HttpResult*>(user);
    result->body.append(data, size * count);
    // Counts callback calls, which lets a test see whether the body arrived in several pieces.
    ++result->bodyPieces;
    // Any other return value would make curl abort the transfer with a write error.
    return size * count;
}

// Curl calls this once per header line, line ending included. "Content-Length: 42\r\n" is stored
// as the text "42", so a test can compare exactly what was sent; if the header occurs again, the
// later value wins.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* result = static_cast<HttpResult*>(user);
    const std::string line(data, size * count);
    const std::string name = "content-length:";
    if (line.size() > name.size()) {
        std::string lower = line.substr(0, name.size());
        // The cast matters because tolower is undefined for negative char values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == name) {
            std::string value = line.substr(name.size());
            while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
                value.pop_back();
            result->contentLength = value;
        }
    }
    return size * count;
}

}  // namespace

Client::Client(ClientOptions options) : m_Options(std::move(options)), m_Curl(curl_easy_init()) {}

Client::~Client() {
    curl_easy_cleanup(m_Curl);
}

HttpResult Client::Request(const std::string& method, const std::string& url,
                           const std::string& body) {
    HttpResult result;
    char error[CURL_ERROR_SIZE] = "";
    CURL* curl = m_Curl;
    // Clears the options of the previous request but keeps the handle's open connections, so
    // successive requests of one Client can share a connection.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // Keeps curl from using signals for timeouts, which would be unsuitable in a process that also
    // runs server threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_Options.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
    if (!m_Options.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_Options.caFile.c_str());
        // Drops the default certificate directory, so that verification rests on the given file.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    // Without this curl resolves "/../" and "/./" in the path itself and the service would not see
    // them.
    if (m_Options.pathAsIs) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_slist* resolve = nullptr;
    // Appending to a null list creates it, and the returned head has to be kept. Curl does not
    // copy these lists, so they are freed only after the transfer.
    for (const auto& pin : m_Options.resolve) resolve = curl_slist_append(resolve, pin.c_str());
    if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_slist* headers = nullptr;
    if (!m_Options.contentType.empty()) {
        headers = curl_slist_append(headers, ("Content-Type: " + m_Options.contentType).c_str());
    }
    if (m_Options.expectContinue) {
        // Waits for the service's go-ahead for as long as the whole transfer may take.
        headers = curl_slist_append(headers, "Expect: 100-continue");
        curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 10L * m_Options.timeoutMs);
    } else {
        // A header name without a value removes the header, here the Expect that curl may add by
        // itself for large bodies.
        headers = curl_slist_append(headers, "Expect:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") {
        // Curl keeps only the pointer, so body has to outlive the transfer. The explicit size lets
        // bodies with zero bytes through whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method != "GET") {
        // Replaces only the verb. Without a body the request otherwise goes out like a GET; with
        // one, the post fields below make curl send it.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
        }
    }
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // Prefers curl's detailed message; the buffer starts out empty, so an untouched one falls back
    // to the general text for the code.
    result.error = error[0] ? error : curl_easy_strerror(result.code);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    return result;
}

HttpResult Client::Post(const std::string& url, const std::string& body) {
    return Request("POST", url, body);
}

HttpResult Client::Get(const std::string& url) {
    return Request("GET", url, "");
}

HttpResult Post(const std::string& url, const std::string& body, const ClientOptions& options) {
    Client client(options);
    return client.Post(url, body);
}

HttpResult Get(const std::string& url, const ClientOptions& options) {
    Client client(options);
    return client.Get(url);
}

// Builds a form body: the fields {"a", "x y"} and {"b", "1&2"} become "a=x%20y&b=1%262". Order and
// duplicate names are kept.
std::string Encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        char* n = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
        char* v = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
        if (!body.empty()) body += "&";
        body += std::string(n) + "=" + v;
        curl_free(n);
        curl_free(v);
    }
    return body;
}

// Accepts only an object with exactly these four members and types. Parsing runs without
// exceptions, so invalid JSON yields a discarded value that fails the object check. A bad body
// records a failure and returns JSON null, which callers have to test for.
nlohmann::ordered_json Answer(const HttpResult& result) {
    const auto answer = nlohmann::ordered_json::parse(result.body, nullptr, false);
    const bool shaped = answer.is_object() && answer.size() == 4 && answer.contains("result") &&
                        answer["result"].is_string() && answer.contains("query") &&
                        answer["query"].is_string() && answer.contains("success") &&
                        answer["success"].is_boolean() && answer.contains("error") &&
                        answer["error"].is_string();
    if (!shaped) {
        ADD_FAILURE() << "not an API answer (status " << result.status << ", " << result.error
                      << "): " << result.body;
        return nullptr;
    }
    return answer;
}

// Parses twice, because the result member is itself JSON text: "[1,2]" inside the string becomes
// an array of two numbers. An empty array is valid and differs from the null returned on failure.
nlohmann::ordered_json ResultArray(const HttpResult& result) {
    const auto answer = Answer(result);
    if (answer.is_null()) return nullptr;
    const auto array =
        nlohmann::ordered_json::parse(answer["result"].get<std::string>(), nullptr, false);
    if (!array.is_array()) {
        ADD_FAILURE() << "result is not an array's text: " << result.body;
        return nullptr;
    }
    return array;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "moravel-backend-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so the string has to be modifiable.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_Path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_Path, ec);
}

TestServer::TestServer(std::function<void(backend::ServerOptions&)> tweak) {
    m_Options.dataDir = m_Data.Path();
    m_Options.port = 0;
    m_Options.adminPort = 0;
    m_Options.threads = 2;
    // Runs after the defaults, so a test can override any of them before the server starts.
    if (tweak) tweak(m_Options);
    Start();
}

TestServer::~TestServer() {
    Stop();
}

void TestServer::Start() {
    m_Server = std::make_unique<backend::Server>(m_Options);
    m_Server->Start();
}

void TestServer::Stop() {
    if (m_Server) m_Server->Stop();
}

// The port is read while the old server still exists and then pinned, so URLs a test already holds
// stay valid. The old server is destroyed before its successor opens the same data directory. The
// admin port is not pinned; ask for AdminUrl again afterwards.
void TestServer::Restart() {
    const std::uint16_t port = m_Server->Port();
    Stop();
    m_Server.reset();
    m_Options.port = port;
    Start();
}

void TestServer::Fault(const std::string& json) {
    const HttpResult result = Post(AdminUrl() + "/__admin/fault", json);
    // ASSERT_EQ leaves only this function; the calling test continues.
    ASSERT_EQ(result.status, 200) << result.body;
}

// Reads through a database connection of its own. The table name is joined into the SQL because
// SQLite cannot bind identifiers. Returns -1 if no row comes back.
std::int64_t TestServer::Count(const std::string& table) {
    backend::Database db(m_Data.Path() / "moravel-backend.sqlite");
    backend::Statement& st = db.Prepared("SELECT COUNT(*) FROM " + table);
    return st.Step() ? st.Int(0) : -1;
}

std::filesystem::path BackendCommand() {
    return std::filesystem::path(MORAVEL_TEST_BINARY_DIR) / "moravel-backend";
}

namespace {

// Only the soft limit: lifting it again needs no privilege.
rlimit FileSizeRlimit(FileSizeLimit limit) {
    return rlimit{limit ? static_cast<rlim_t>(*limit) : RLIM_INFINITY, RLIM_INFINITY};
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, bool withLog,
                           FileSizeLimit limit) {
    int pipeFds[2];
    // Close-on-exec drops both original ends in the child at execv, while the copies made by dup2
    // stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string command = BackendCommand().string();
    // Built before the fork, since the child of a process with threads should do very little
    // before exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    m_Pid = fork();
    if (m_Pid < 0) throw std::runtime_error("fork failed");
    if (m_Pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (withLog) dup2(pipeFds[1], STDERR_FILENO);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. SetFileSizeLimit does not touch the signal, so this happens only when a limit is
        // given at the start.
        if (limit) {
            // Ignored signals stay ignored across exec.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit value = FileSizeRlimit(limit);
            if (setrlimit(RLIMIT_FSIZE, &value) != 0) _exit(126);
        }
        execv(command.c_str(), argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held this end open, reading would never report the end of output.
    close(pipeFds[1]);
    m_Out = pipeFds[0];
}

// Changes the limit of the running child; an empty limit lifts it.
void ChildProcess::SetFileSizeLimit(FileSizeLimit limit) {
    const rlimit value = FileSizeRlimit(limit);
    if (m_Pid <= 0 || prlimit(m_Pid, RLIMIT_FSIZE, &value, nullptr) != 0) {
        ADD_FAILURE() << "cannot change the file size limit of the child: " << std::strerror(errno);
    }
}

ChildProcess::~ChildProcess() {
    if (m_Pid > 0) Stop(SIGKILL);
    if (m_Out >= 0) close(m_Out);
}

// Returns one line without its newline and keeps the rest: after "ab\ncd" it gives "ab" and holds
// "cd". An empty string can mean a blank line, a timeout or the end of output. The timeout applies
// to each wait, not to the whole call, and an unfinished line stays in m_Pending.
std::string ChildProcess::ReadLine(int timeoutMs) {
    for (;;) {
        const auto newline = m_Pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_Pending.substr(0, newline);
            m_Pending.erase(0, newline + 1);
            return line;
        }
        pollfd fd{m_Out, POLLIN, 0};
        const int ready = poll(&fd, 1, timeoutMs);
        if (ready <= 0) return "";
        char buffer[4096];
        const ssize_t n = read(m_Out, buffer, sizeof buffer);
        if (n <= 0) return "";
        m_Pending.append(buffer, static_cast<std::size_t>(n));
    }
}

int ChildProcess::Stop(int signal) {
    if (m_Pid <= 0) return -1;
    kill(m_Pid, signal);
    return Wait();
}

// Gives the exit code, or 128 plus the signal number: a child ended by SIGKILL (9) gives 137. It
// does not drain the pipe, so a child blocked on a full pipe would keep it waiting.
int ChildProcess::Wait() {
    if (m_Pid <= 0) return -1;
    int status = 0;
    while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Prevents a later Stop from signalling a process that has since been given the same pid.
    m_Pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

std::string ChildProcess::ReadToEnd(int timeoutMs) {
    // Starts with what ReadLine had read but not handed out.
    std::string output = std::move(m_Pending);
    m_Pending.clear();
    for (;;) {
        pollfd fd{m_Out, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(m_Out, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    return output;
}

std::pair<int, std::string> RunCommand(const std::vector<std::string>& args, bool withLog,
                                       FileSizeLimit limit) {
    ChildProcess child(args, withLog, limit);
    // Output is read before waiting, so that a child with much to say can finish writing and exit.
    std::string output = child.ReadToEnd();
    return {child.Wait(), output};
}

// Sends raw bytes, so a test controls exactly what goes over the wire, and returns everything
// received until the close. Only the port is taken from the URL, from its last colon on; the
// connection goes to loopback whatever the host.
std::string Exchange(const std::string& url, const std::string& requests, bool endSending) {
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, requests.data(), requests.size(), 0) != static_cast<ssize_t>(requests.size())) {
        ADD_FAILURE() << "cannot send to " << url;
        close(fd);
        return received;
    }
    // Closes only the sending half: the service sees the end of input while its answer can still
    // be read.
    if (endSending) shutdown(fd, SHUT_WR);
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) {
            // Each exchange ends in a close the service owes the client
            // (asked for, after a refusal, or after the client left).
            ADD_FAILURE() << "the service kept the connection open after " << received;
            break;
        }
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero means the service closed; an error such as a reset also ends the loop, without a
        // recorded failure.
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return received;
}

}  // namespace backend_test
