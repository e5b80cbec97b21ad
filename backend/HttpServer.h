#pragma once
// The HTTP/1.1 transport (plain or TLS) of the service. Beast stays inside
// HttpServer.cpp; this header is cheap to include.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "backend/Http.h"

namespace backend {

struct ListenerConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    bool tls = false;
    ListenerKind kind = ListenerKind::Main;
};

struct TransportOptions {
    int threads = 0;  // 0: picked from the processor count
    std::size_t maxBodyBytes = 1024 * 1024;
    // How long a client may take to read what it is sent before it is cut off.
    std::chrono::seconds writeTimeout{60};
    std::filesystem::path certFile;  // TLS listeners need both
    std::filesystem::path keyFile;
};

class HttpServer {
public:
    HttpServer(RequestHandler& handler, TransportOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds at once, so a caller that asked for port 0 learns the port;
    // connections are served after Start. Throws with the reason on failure.
    std::uint16_t Listen(const ListenerConfig& listener);
    void Start();
    // Stops accepting and serving; connections are dropped. Pending answers
    // of other threads may still be posted until the object is destroyed.
    void Stop();

    // The transport's insides, known to HttpServer.cpp only.
    struct Impl;

private:
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace backend
