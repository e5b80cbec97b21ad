/*
 * Builds the service from its options in layers: a storage worker, request handling on top of it,
 * and a transport on top of that. Start binds the listeners before it serves, because the content
 * paths may have to name the port that was really bound. The objects live in Parts, where a set
 * http pointer means the server has started. Stop takes the layers down from the network side
 * inwards.
 */
#include "backend/Server.h"

#include <stdexcept>

#include "backend/DbWorker.h"
#include "backend/Faults.h"
#include "backend/HttpServer.h"
#include "backend/Log.h"
#include "backend/Service.h"
#include "backend/Text.h"

namespace backend {
namespace {

std::string UrlOf(const char* scheme, const std::string& address, std::uint16_t port) {
    const bool v6 = address.find(':') != std::string::npos;
    return std::string(scheme) + "://" + (v6 ? "[" + address + "]" : address) + ":" +
           std::to_string(port);
}

}  // namespace

// Members are destroyed from the last to the first, so each goes before the ones it was built on:
// http, service, worker, then faults.
struct Server::Parts {
    Faults faults;
    std::unique_ptr<DbWorker> worker;
    std::unique_ptr<Service> service;
    std::unique_ptr<HttpServer> http;
};

Server::Server(ServerOptions options)
    : m_Options(std::move(options)), m_Parts(std::make_unique<Parts>()) {}

// Defined here because the unique_ptr can delete Parts only where the type is complete.
Server::~Server() {
    Stop();
}

// Usable before Start and after Stop, since Stop leaves the faults in place.
Faults& Server::GetFaults() {
    return m_Parts->faults;
}

void Server::Start() {
    if (m_Parts->http) return;
    if (m_Options.dataDir.empty()) throw std::runtime_error("no data folder given");
    // True when either file is given, so that the next check catches half a pair.
    const bool tls = !m_Options.certFile.empty() || !m_Options.keyFile.empty();
    if (tls && (m_Options.certFile.empty() || m_Options.keyFile.empty())) {
        throw std::runtime_error("TLS needs both a certificate file and a key file");
    }
    for (const auto& change : m_Options.faults) {
        const std::string error = m_Parts->faults.Apply(change);
        if (!error.empty()) throw std::runtime_error("bad fault option: " + error);
    }
    m_Parts->worker = std::make_unique<DbWorker>(m_Options.dataDir);

    ServiceOptions serviceOptions;
    serviceOptions.basePath = m_Options.basePath;
    serviceOptions.adminOnServiceListeners = IsLoopbackName(m_Options.address);
    m_Parts->service = std::make_unique<Service>(*m_Parts->worker, m_Parts->faults, serviceOptions);

    TransportOptions transport;
    transport.threads = m_Options.threads;
    transport.maxBodyBytes = m_Options.maxBodyBytes;
    transport.writeTimeout = std::chrono::seconds(m_Options.writeTimeoutSeconds);
    transport.certFile = m_Options.certFile;
    transport.keyFile = m_Options.keyFile;
    // Held locally until everything has worked; if a Listen throws, m_Parts->http stays empty.
    auto http = std::make_unique<HttpServer>(*m_Parts->service, transport);

    ListenerConfig main;
    main.address = m_Options.address;
    main.port = m_Options.port.value_or(tls ? 8443 : 8080);
    main.tls = tls;
    main.kind = ListenerKind::Main;
    m_Port = http->Listen(main);
    m_Url = UrlOf(tls ? "https" : "http", m_Options.address, m_Port);
    if (m_Options.plainPort) {
        ListenerConfig plain = main;
        plain.port = *m_Options.plainPort;
        plain.tls = false;
        plain.kind = ListenerKind::Plain;
        m_PlainUrl = UrlOf("http", m_Options.address, http->Listen(plain));
    }
    if (m_Options.adminPort) {
        ListenerConfig admin;
        admin.address = "127.0.0.1";
        admin.port = *m_Options.adminPort;
        admin.kind = ListenerKind::Admin;
        m_AdminUrl = UrlOf("http", admin.address, http->Listen(admin));
    }
    if (m_Options.publicUrl.empty() &&
        (m_Options.address == "0.0.0.0" || m_Options.address == "::")) {
        LogWarning("listening on every address without --public-url: content paths name " + m_Url +
                   ", which no other machine can reach; give --public-url");
    }
    std::string publicUrl = m_Options.publicUrl.empty() ? m_Url : m_Options.publicUrl;
    while (!publicUrl.empty() && publicUrl.back() == '/') publicUrl.pop_back();
    // Set before the transport starts, because request handling reads it without a lock.
    m_Parts->service->SetPublicBaseUrl(publicUrl);
    http->Start();
    m_Parts->http = std::move(http);
}

// May be called again, as the destructor does: the pointers are empty by then.
void Server::Stop() {
    if (!m_Parts) return;
    // Listeners first, then the storage worker (it may still post answers,
    // which the stopped transport drops when it is destroyed).
    if (m_Parts->http) m_Parts->http->Stop();
    if (m_Parts->worker) m_Parts->worker->Stop();
    m_Parts->http.reset();
    m_Parts->service.reset();
    m_Parts->worker.reset();
}

}  // namespace backend
