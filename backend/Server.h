#pragma once
// The running service: storage worker, request handling and listeners,
// brought up and down together. What `moravel-backend serve` runs, and what
// tests and benchmarks start in process.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace backend {

class Faults;

struct ServerOptions {
    std::filesystem::path dataDir;
    std::string address = "127.0.0.1";
    // The main listener; by default 8443 with TLS, 8080 without.
    std::optional<std::uint16_t> port;
    // An extra plain-HTTP listener serving the same (for clients that ask
    // plain HTTP, such as the app's GeoIP request), when given.
    std::optional<std::uint16_t> plainPort;
    // The administration listener, always on 127.0.0.1; none when empty.
    std::optional<std::uint16_t> adminPort = 0;
    // TLS on the main listener when both are given.
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    std::string basePath = "/kelmoApi/";
    // The scheme://host:port content paths start with; by default the main
    // listener's own address.
    std::string publicUrl;
    std::size_t maxBodyBytes = 1024 * 1024;
    int writeTimeoutSeconds = 60;  // for a client to read what it is sent
    int threads = 0;
    // Fault changes applied at start (the JSON the admin endpoint takes).
    std::vector<std::string> faults;
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the store, binds every listener and serves. Throws with the reason.
    void Start();
    void Stop();

    std::uint16_t Port() const { return m_Port; }
    // scheme://address:port of each listener (empty when there is none).
    std::string Url() const { return m_Url; }
    std::string PlainUrl() const { return m_PlainUrl; }
    std::string AdminUrl() const { return m_AdminUrl; }
    Faults& GetFaults();

private:
    struct Parts;
    ServerOptions m_Options;
    std::unique_ptr<Parts> m_Parts;
    std::uint16_t m_Port = 0;
    std::string m_Url;
    std::string m_PlainUrl;
    std::string m_AdminUrl;
};

}  // namespace backend
