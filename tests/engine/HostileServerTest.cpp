// The web client against servers that answer wrongly at the HTTP or TLS
// level, in ways the line-based test server cannot: each connection gets
// fixed raw bytes, and then an ending the case chooses (a clean close, a TLS
// stream cut without its close_notify, or silence).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/web/WebClient.h"
#include "support/TestHttpServer.h"

namespace {

using engine::WebClient;
using engine::WebRequest;
using RequestPtr = std::shared_ptr<WebRequest>;

enum class Ending {
    Close,             // TLS: close_notify first
    CutWithoutNotify,  // TLS: the socket closed under the stream
    Hold,              // nothing more until the server stops
};

// Answers every request with `reply`, then ends the connection as told.
class ScriptedServer {
public:
    ScriptedServer(std::string reply, Ending ending,
                   const testsupport::TestCertificates* tls = nullptr)
        : m_Reply(std::move(reply)), m_Ending(ending) {
        std::signal(SIGPIPE, SIG_IGN);
        if (tls) m_Tls = MakeContext(*tls);
        m_Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_Listen < 0 || ::bind(m_Listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_Listen, 16) != 0 ||
            ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("scripted server: cannot listen on loopback");
        m_Port = ntohs(address.sin_port);
        m_Acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~ScriptedServer() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
            m_Wake.notify_all();
            ::shutdown(m_Listen, SHUT_RDWR);
            for (int fd : m_Open) ::shutdown(fd, SHUT_RDWR);
        }
        m_Acceptor.join();
        for (auto& t : m_Threads) t.join();
        ::close(m_Listen);
        if (m_Tls) SSL_CTX_free(m_Tls);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string Url(const std::string& path = "/") const {
        return std::string(m_Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_Port) +
               path;
    }

private:
    static SSL_CTX* MakeContext(const testsupport::TestCertificates& tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        BIO* certBio = BIO_new_mem_buf(tls.certPem.data(), static_cast<int>(tls.certPem.size()));
        BIO* keyBio = BIO_new_mem_buf(tls.keyPem.data(), static_cast<int>(tls.keyPem.size()));
        X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        const bool ok = ctx && cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(ctx, key) == 1;
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(certBio);
        BIO_free(keyBio);
        if (!ok) throw std::runtime_error("scripted server: unusable certificate or key");
        return ctx;
    }

    void AcceptLoop() {
        for (;;) {
            const int fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (fd < 0 || m_Stopping) {
                if (fd >= 0) ::close(fd);
                if (m_Stopping) return;
                continue;
            }
            m_Open.push_back(fd);
            m_Threads.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        SSL* ssl = nullptr;
        bool ready = true;
        if (m_Tls) {
            ssl = SSL_new(m_Tls);
            SSL_set_fd(ssl, fd);
            ready = SSL_accept(ssl) == 1;
        }
        auto read = [&](char* buffer, int size) {
            return ssl ? SSL_read(ssl, buffer, size)
                       : static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0));
        };
        // The request's head is enough: every case here answers a GET.
        std::string head;
        char buffer[4096];
        while (ready && head.find("\r\n\r\n") == std::string::npos) {
            const int n = read(buffer, sizeof buffer);
            if (n <= 0) ready = false;
            if (n > 0) head.append(buffer, static_cast<size_t>(n));
        }
        if (ready) {
            std::string_view out = m_Reply;
            while (!out.empty()) {
                const int n = ssl ? SSL_write(ssl, out.data(), static_cast<int>(out.size()))
                                  : static_cast<int>(::send(fd, out.data(), out.size(), 0));
                if (n <= 0) break;
                out.remove_prefix(static_cast<size_t>(n));
            }
            if (m_Ending == Ending::Hold) {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Wake.wait(lock, [this] { return m_Stopping; });
            } else if (ssl && m_Ending == Ending::Close) {
                SSL_shutdown(ssl);
            }
        }
        ERR_clear_error();
        if (ssl) SSL_free(ssl);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open.erase(std::remove(m_Open.begin(), m_Open.end(), fd), m_Open.end());
        ::close(fd);
    }

    std::string m_Reply;
    Ending m_Ending;
    SSL_CTX* m_Tls = nullptr;
    int m_Listen = -1;
    uint16_t m_Port = 0;
    std::thread m_Acceptor;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
    std::vector<int> m_Open;
    std::vector<std::thread> m_Threads;
};

const std::string kAnswer = R"({"result":"[{\"UUID\":\"abc\"}]","success":true})";

struct Case {
    const char* name;
    std::string reply;
    Ending ending;
    bool networkError;
    long status;
    std::string body;       // when it is no network error
    std::string errorPart;  // when it is
};

class HostileServerTest : public ::testing::Test {
protected:
    engine::Engine engine;
    WebClient& web = WebClient::Current();
    engine::ScopedLogCapture log;

    // Each case against its own server; the bound is a generous wait on the
    // sockets, far below the stall time, so only an answer ends a case.
    void Run(const std::vector<Case>& cases, const testsupport::TestCertificates* tls) {
        for (const Case& c : cases) {
            ScriptedServer server(c.reply, c.ending, tls);
            RequestPtr r = web.Get(server.Url("/kelmoApi/dataGetOsUUID"));
            ASSERT_TRUE(engine.RunUntil([&] { return r->IsDone(); }, 20)) << c.name;
            EXPECT_EQ(r->IsNetworkError(), c.networkError) << c.name << ": " << r->Error();
            EXPECT_EQ(r->ResponseCode(), c.status) << c.name;
            if (c.networkError) {
                EXPECT_NE(r->Error().find(c.errorPart), std::string::npos)
                    << c.name << ": " << r->Error();
                EXPECT_TRUE(
                    log->Contains(engine::LogLevel::Warning,
                                  "Web request failed: GET " + r->Url() + ": " + r->Error()))
                    << c.name;
            } else {
                EXPECT_EQ(r->Text(), c.body) << c.name;
            }
        }
    }
};

TEST_F(HostileServerTest, ASwitchOfProtocolsNobodyAskedForIsNoAnswer) {
    // What follows a 101 is no HTTP answer: taken as the body, it would pass
    // every status rule (below 204) as a success, and be saved as content.
    const std::string switched =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    const std::vector<Case> cases = {
        {"a 101, then bytes and a close", switched + kAnswer, Ending::Close, true, 0, "", "101"},
        {"a 101, then bytes and silence", switched + kAnswer, Ending::Hold, true, 0, "", "101"},
        {"a 100 before the answer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
         "Content-Length: " +
             std::to_string(kAnswer.size()) + "\r\n\r\n" + kAnswer,
         Ending::Close, false, 200, kAnswer, ""},
        // Without TLS there is no close_notify to ask for (see below).
        {"a body that runs to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kAnswer,
         Ending::Close, false, 200, kAnswer, ""},
    };
    web.SetStallTimeoutSeconds(600);
    Run(cases, nullptr);
}

TEST_F(HostileServerTest, ATlsBodyEndedByTheCloseNeedsTheCloseNotify) {
    // A body that runs to the close has no length to check it by: over TLS,
    // only the close_notify tells its end from a cut, so a cut must not pass
    // as the whole body. A body with its length (or in chunks) needs no close_notify.
    const auto certs = testsupport::MakeTestCertificates();
    const auto caFile = std::filesystem::temp_directory_path() /
                        ("moravel-hostile-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(caFile) << certs.caPem;
    web.SetCaBundle(caFile.string());
    const std::string toTheClose = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kAnswer;
    const std::string withLength =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kAnswer.size()) + "\r\n\r\n" +
        kAnswer;
    std::ostringstream size;
    size << std::hex << kAnswer.size();
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" +
                                size.str() + ";ext=1\r\n" + kAnswer + "\r\n0\r\n\r\n";
    const std::vector<Case> cases = {
        {"to the close, close_notify sent", toTheClose, Ending::Close, false, 200, kAnswer, ""},
        {"to the close, cut", toTheClose.substr(0, toTheClose.size() - 10),
         Ending::CutWithoutNotify, true, 200, "", "close_notify"},
        {"with its length, then cut", withLength, Ending::CutWithoutNotify, false, 200, kAnswer,
         ""},
        {"in chunks named in capitals, then cut", chunked, Ending::CutWithoutNotify, false, 200,
         kAnswer, ""},
    };
    Run(cases, &certs);
    std::filesystem::remove(caFile);
}

}  // namespace
