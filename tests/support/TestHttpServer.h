#pragma once
// A small threaded HTTP/1.1 server on loopback for tests of web clients,
// plain or over TLS, that can also answer badly: a body shorter than its
// Content-Length, headers and then silence, a closed connection, a body held
// back until the test lets it go. Header-only so any test folder can use it.
//
//     testsupport::TestHttpServer server([](const testsupport::TestHttpRequest& r) {
//         testsupport::TestHttpResponse answer;
//         answer.body = "hello " + r.target;
//         return answer;
//     });
//     auto request = engine::WebClient::Current().Get(server.Url("/x"));
//
// The handler runs on the server's connection threads: keep it free of
// engine calls and shared state without a lock. Requests() is safe to call
// from the test thread. Stopping (the destructor) closes every connection,
// so a connection kept silent does not hold the test.
//
// TLS: MakeTestCertificates() makes a CA and a server certificate signed by
// it for 127.0.0.1 (IP only, so "localhost" does not match it); hand the
// server its certificate and key and the client the CA.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct TestHttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::string Header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return {};
    }
};

struct TestHttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Announced instead of the real length when not negative.
    long long contentLength = -1;
    // After the headers and `body`: wait for Release() (or the server's
    // stop), then send `rest`. The announced length covers both.
    bool waitForRelease = false;
    std::string rest;
    // After everything: send nothing more and keep the connection open
    // until the server stops.
    bool stall = false;
    // Close the connection after the answer (with a larger contentLength, a
    // truncated body).
    bool close = false;
    // Close the connection without answering at all.
    bool noAnswer = false;

    static TestHttpResponse Redirect(int status, std::string location) {
        TestHttpResponse r;
        r.status = status;
        r.reason = "Found";
        r.headers.emplace_back("Location", std::move(location));
        return r;
    }
};

struct TestCertificates {
    std::string caPem;
    std::string certPem;
    std::string keyPem;
};

namespace detail {

inline void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

inline std::string ToPem(const std::function<int(BIO*)>& write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    Check(bio && write(bio.get()) == 1, "PEM output");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

inline Cert MakeCert(EVP_PKEY* key, const char* commonName, long serial) {
    Cert cert(X509_new(), &X509_free);
    Check(cert != nullptr, "new certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

}  // namespace detail

// A fresh CA and a server certificate for IP 127.0.0.1 signed by it.
inline TestCertificates MakeTestCertificates() {
    using namespace detail;
    Key caKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Key serverKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Check(caKey && serverKey, "key generation");

    Cert ca = MakeCert(caKey.get(), "Moravel Test CA", 1);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    Cert cert = MakeCert(serverKey.get(), "127.0.0.1", 2);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
    AddExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1");
    AddExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    Check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    TestCertificates out;
    out.caPem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
    out.certPem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
    out.keyPem = ToPem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return out;
}

class TestHttpServer {
public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest&)>;

    // Plain HTTP, or TLS with `tls` (certificate and key PEM).
    explicit TestHttpServer(Handler handler, const TestCertificates* tls = nullptr)
        : m_Handler(std::move(handler)) {
        // OpenSSL writes with write(2): a client that hangs up must not kill
        // the test program.
        std::signal(SIGPIPE, SIG_IGN);
        if (tls) m_Tls = MakeContext(*tls);
        m_Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_Listen < 0) throw std::runtime_error("test server: no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_Listen, 64) != 0 ||
            ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(m_Listen);
            throw std::runtime_error("test server: cannot listen on loopback");
        }
        m_Port = ntohs(address.sin_port);
        m_Acceptor = std::thread([this] { AcceptLoop(); });
    }

    ~TestHttpServer() { Stop(); }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    uint16_t Port() const { return m_Port; }
    std::string Url(const std::string& path = "/") const {
        return std::string(m_Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_Port) +
               path;
    }

    std::vector<TestHttpRequest> Requests() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }
    size_t ConnectionCount() const { return m_Connections.load(); }

    // Lets every answer held with waitForRelease go on.
    void Release() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        m_Wake.notify_all();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Stopping) return;
            m_Stopping = true;
            m_Wake.notify_all();
            // Unblocks accept() and every read or write under way.
            ::shutdown(m_Listen, SHUT_RDWR);
            for (int fd : m_OpenSockets) ::shutdown(fd, SHUT_RDWR);
        }
        if (m_Acceptor.joinable()) m_Acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            threads.swap(m_Threads);
        }
        for (auto& t : threads) t.join();
        ::close(m_Listen);
        if (m_Tls) SSL_CTX_free(m_Tls);
        m_Tls = nullptr;
    }

private:
    // One connection, plain or TLS, with blocking reads and writes.
    struct Stream {
        int fd = -1;
        SSL* ssl = nullptr;
        long Read(char* buffer, size_t size) {
            if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
            return ::recv(fd, buffer, size, 0);
        }
        bool Write(std::string_view data) {
            while (!data.empty()) {
                long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                             : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (n <= 0) return false;
                data.remove_prefix(static_cast<size_t>(n));
            }
            return true;
        }
    };

    static SSL_CTX* MakeContext(const TestCertificates& tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
            BIO_new_mem_buf(tls.certPem.data(), static_cast<int>(tls.certPem.size())), &BIO_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
            BIO_new_mem_buf(tls.keyPem.data(), static_cast<int>(tls.keyPem.size())), &BIO_free);
        X509* cert = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
        bool ok = ctx && cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, key) == 1;
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!ok) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("test server: unusable certificate or key");
        }
        return ctx;
    }

    void AcceptLoop() {
        for (;;) {
            int fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (fd < 0 || m_Stopping) {
                if (fd >= 0) ::close(fd);
                if (m_Stopping) return;
                continue;
            }
            ++m_Connections;
            m_OpenSockets.push_back(fd);
            m_Threads.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        Stream stream{fd, nullptr};
        if (m_Tls) {
            stream.ssl = SSL_new(m_Tls);
            SSL_set_fd(stream.ssl, fd);
            if (SSL_accept(stream.ssl) != 1)
                ERR_clear_error();
            else
                ServeRequests(stream);
            SSL_free(stream.ssl);
        } else {
            ServeRequests(stream);
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_OpenSockets.erase(std::remove(m_OpenSockets.begin(), m_OpenSockets.end(), fd),
                            m_OpenSockets.end());
        ::close(fd);
    }

    // Reads one request; false when the peer closed or sent nonsense.
    static bool ReadRequest(Stream& stream, std::string& pending, TestHttpRequest& out) {
        char buffer[16384];
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            long n = stream.Read(buffer, sizeof buffer);
            if (n <= 0) return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
        std::string head = pending.substr(0, end);
        pending.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        size_t s1 = requestLine.find(' ');
        size_t s2 = requestLine.find(' ', s1 + 1);
        if (s1 == std::string::npos || s2 == std::string::npos) return false;
        out.method = requestLine.substr(0, s1);
        out.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
        size_t contentLength = 0;
        while (lineEnd != std::string::npos) {
            size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            std::string line = head.substr(
                start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            size_t valueStart = line.find_first_not_of(' ', colon + 1);
            std::string value = valueStart == std::string::npos ? "" : line.substr(valueStart);
            if (name == "content-length") contentLength = std::stoul(value);
            out.headers.emplace_back(std::move(name), std::move(value));
        }
        while (pending.size() < contentLength) {
            long n = stream.Read(buffer, sizeof buffer);
            if (n <= 0) return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
        out.body = pending.substr(0, contentLength);
        pending.erase(0, contentLength);
        return true;
    }

    void ServeRequests(Stream& stream) {
        std::string pending;
        for (;;) {
            TestHttpRequest request;
            if (!ReadRequest(stream, pending, request)) return;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Requests.push_back(request);
            }
            TestHttpResponse answer = m_Handler(request);
            if (answer.noAnswer) return;
            const long long length =
                answer.contentLength >= 0
                    ? answer.contentLength
                    : static_cast<long long>(answer.body.size() + answer.rest.size());
            std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason +
                               "\r\nContent-Length: " + std::to_string(length) + "\r\n";
            for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
            if (answer.close) head += "Connection: close\r\n";
            head += "\r\n";
            if (!stream.Write(head) || !stream.Write(answer.body)) return;
            if (answer.waitForRelease) {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Wake.wait(lock, [this] { return m_Released || m_Stopping; });
                if (m_Stopping) return;
                lock.unlock();
                if (!stream.Write(answer.rest)) return;
            }
            if (answer.stall) {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Wake.wait(lock, [this] { return m_Stopping; });
                return;
            }
            if (answer.close) return;
        }
    }

    Handler m_Handler;
    SSL_CTX* m_Tls = nullptr;
    int m_Listen = -1;
    uint16_t m_Port = 0;
    std::thread m_Acceptor;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
    bool m_Released = false;
    std::vector<int> m_OpenSockets;
    std::vector<std::thread> m_Threads;
    std::vector<TestHttpRequest> m_Requests;
    std::atomic<size_t> m_Connections{0};
};

}  // namespace testsupport
