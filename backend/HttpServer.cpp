#include "backend/HttpServer.h"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/Log.h"

namespace backend {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
constexpr auto kCloseTimeout = std::chrono::seconds(5);
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;
// What a connection may hold of a request before its parser takes it. The
// header limit and the body limit leave chunk lines and trailers out, so
// without this one client could grow the service's memory without end.
constexpr std::size_t kReadLimit = 64 * 1024;

const char* KindName(ListenerKind kind) {
    switch (kind) {
        case ListenerKind::Main:
            return "main";
        case ListenerKind::Plain:
            return "plain";
        case ListenerKind::Admin:
            return "admin";
    }
    return "?";
}

bool IsQuietDisconnect(const beast::error_code& ec) {
    return ec == net::error::eof || ec == net::error::connection_reset ||
           ec == net::error::broken_pipe || ec == net::error::operation_aborted ||
           ec == beast::error::timeout || ec == ssl::error::stream_truncated;
}

// Asio names every OpenSSL failure "asio.ssl error"; OpenSSL knows the reason.
std::string SslReason(const beast::error_code& ec) {
    if (ec.category() == net::error::get_ssl_category()) {
        if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
            return reason;
        }
    }
    return ec.message();
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A request that arrived whole enough to be answered but is not HTTP.
bool IsMalformedRequest(const beast::error_code& ec) {
    return ec && ec.category() == beast::error_code(http::error::bad_target).category() &&
           ec != http::error::partial_message && ec != http::error::end_of_stream &&
           ec != http::error::body_limit;
}

}  // namespace

struct HttpServer::Impl {
    Impl(RequestHandler& h, TransportOptions o) : handler(h), options(std::move(o)) {}

    RequestHandler& handler;
    TransportOptions options;
    std::optional<ssl::context> tls;
    // Declared after what sessions refer to, so pending sessions are
    // destroyed first.
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<ListenerConfig> listeners;
    std::vector<std::thread> threads;
    bool started = false;

    ssl::context& Tls();
    void Accept(std::size_t index);
};

namespace {

// The request/answer cycle shared by plain and TLS connections. Derived
// gives the stream and how to close it.
template <class Derived>
class Session {
public:
    Session(HttpServer::Impl& server, ListenerKind kind, const net::any_io_executor& executor)
        : m_Server(server), m_Kind(kind), m_Timer(executor) {}

protected:
    Derived& Self() { return static_cast<Derived&>(*this); }
    auto& Stream() { return Self().Stream(); }
    beast::tcp_stream& Tcp() { return beast::get_lowest_layer(Self().Stream()); }

    void NotePeer() {
        beast::error_code ec;
        const auto endpoint = Tcp().socket().remote_endpoint(ec);
        if (!ec) {
            auto address = endpoint.address();
            // On a dual-stack listener ("::") an IPv4 client arrives as
            // ::ffff:a.b.c.d; GeoIP and the log name it as the client knows it.
            if (address.is_v6() && address.to_v6().is_v4_mapped()) {
                address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
            }
            m_PeerAddress = address.to_string();
            m_PeerIsLoopback = address.is_loopback();
        }
    }

    void DoRead() {
        // A refusal of the next request must not be taken for an answer to
        // the HEAD before it.
        m_HeadRequest = false;
        m_Parser.emplace();
        m_Parser->body_limit(m_Server.options.maxBodyBytes);
        m_Parser->header_limit(kHeaderLimit);
        Tcp().expires_after(kIdleTimeout);
        http::async_read_header(Stream(), m_Buffer, *m_Parser,
                                [self = Self().shared_from_this()](
                                    beast::error_code ec, std::size_t) { self->OnHeader(ec); });
    }

    // A client that asks "Expect: 100-continue" holds its body back until
    // told to go on (libcurl does so for larger bodies).
    void OnHeader(beast::error_code ec) {
        if (ec) return OnRead(ec);
        // A connection kept from before the service started refusing is
        // refused at its next request, as a new one would be at once.
        if (m_Kind != ListenerKind::Admin && m_Server.handler.RefuseConnection()) {
            Tcp().close();
            return;
        }
        // Read as having no body, its body would be run as the requests
        // that follow (a way to smuggle requests past a proxy).
        const auto coding = m_Parser->get()[http::field::transfer_encoding];
        if (!coding.empty() && !m_Parser->chunked()) {
            return Refuse(400, "its Transfer-Encoding \"" + std::string(coding) +
                                   "\" does not end in chunked, so where its body ends "
                                   "cannot be known");
        }
        // Read as chunks only, a body also sent compressed would be taken
        // for a form and refused for fields it does hold.
        const auto bare = Trimmed(std::string_view(coding.data(), coding.size()));
        if (!coding.empty() &&
            !beast::iequals(beast::string_view(bare.data(), bare.size()), "chunked")) {
            return Refuse(501, "its Transfer-Encoding \"" + std::string(coding) +
                                   "\" asks for a coding this service does not decode; send the "
                                   "body chunked only or with a Content-Length");
        }
        const auto expect = m_Parser->get()[http::field::expect];
        // HTTP/1.0 knows no interim answers (its clients take one for the
        // answer), so the expectation is ignored there.
        if (!beast::iequals(expect, "100-continue") || m_Parser->get().version() < 11) {
            return ReadBody();
        }
        const auto length = m_Parser->content_length();
        if (length && *length > m_Server.options.maxBodyBytes) {
            return OnRead(http::error::body_limit);
        }
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        net::async_write(
            Stream(), net::buffer(kContinue),
            [self = Self().shared_from_this()](beast::error_code writeEc, std::size_t) {
                if (writeEc) return self->OnRead(writeEc);
                self->ReadBody();
            });
    }

    void ReadBody() {
        http::async_read(Stream(), m_Buffer, *m_Parser,
                         [self = Self().shared_from_this()](beast::error_code ec, std::size_t) {
                             self->OnRead(ec);
                         });
    }

    void OnRead(beast::error_code ec) {
        if (ec == http::error::end_of_stream) return Self().DoClose();
        if (ec == http::error::body_limit) {
            return Refuse(413, "the request body is larger than the limit of " +
                                   std::to_string(m_Server.options.maxBodyBytes) + " bytes");
        }
        if (ec == http::error::buffer_overflow) {
            return Refuse(400, "a chunk line or trailer of the request is longer than " +
                                   std::to_string(kReadLimit) + " bytes");
        }
        if (IsMalformedRequest(ec)) {
            return Refuse(400, "the request is not valid HTTP/1.1: " + ec.message());
        }
        if (ec) {
            if (!IsQuietDisconnect(ec) && ec != http::error::partial_message) {
                LogWarning(std::string("reading a request from ") + m_PeerAddress +
                           " failed: " + ec.message());
            } else if (m_Parser && m_Parser->got_some()) {
                // A connection that ends or idles out between requests is
                // normal; one that ends inside a request loses that request.
                LogWarning("a request from " + m_PeerAddress +
                           " was cut off before it arrived whole: " + ec.message());
            }
            return;
        }
        auto& message = m_Parser->get();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.contentType = std::string(message[http::field::content_type]);
        request.contentEncoding = std::string(message[http::field::content_encoding]);
        request.host = std::string(message[http::field::host]);
        request.origin = std::string(message[http::field::origin]);
        request.body = std::move(message.body());
        request.peerAddress = m_PeerAddress;
        request.peerIsLoopback = m_PeerIsLoopback;
        request.listener = m_Kind;
        // Beast takes an HTTP/1.0 request naming both keep-alive and close
        // for keep-alive; close wins, and a client that asked for it reads
        // until the connection ends.
        m_KeepAlive = message.keep_alive();
        const auto [first, last] = message.equal_range(http::field::connection);
        for (auto field = first; field != last; ++field) {
            if (http::token_list(field->value()).exists("close")) m_KeepAlive = false;
        }
        m_HeadRequest = message.method() == http::verb::head;
        auto self = Self().shared_from_this();
        m_Server.handler.Handle(std::move(request), [self](Reply reply) {
            auto executor = self->Tcp().get_executor();
            net::post(executor, [self, reply = std::move(reply)]() mutable {
                self->Execute(std::move(reply));
            });
        });
    }

    // The rest of the connection cannot be read as requests.
    void Refuse(unsigned status, const std::string& why) {
        Reply reply = m_Server.handler.TransportError(status, why, m_PeerAddress);
        reply.close = true;
        m_Lingering = true;
        Write(std::move(reply));
    }

    void Execute(Reply reply) {
        if (reply.stall) return Park();
        if (reply.delaySeconds > 0) {
            m_Timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(reply.delaySeconds)));
            m_Timer.async_wait([self = Self().shared_from_this(),
                                reply = std::move(reply)](beast::error_code ec) mutable {
                if (!ec) self->Write(std::move(reply));
            });
            return;
        }
        Write(std::move(reply));
    }

    void Write(Reply reply) {
        if (reply.file) return StartFile(std::move(reply));
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(11);
        response->result(reply.status);
        response->set(http::field::server, "moravel-backend");
        if (!reply.allow.empty()) response->set(http::field::allow, reply.allow);
        if (reply.status != 204 && reply.status != 304) {
            response->set(http::field::content_type, reply.contentType);
            response->body() = std::move(reply.body);
        }
        const bool keep = m_KeepAlive && !reply.close;
        response->keep_alive(keep);
        response->prepare_payload();
        // An answer to HEAD announces its length but sends no body: the
        // client reads none, and bytes left over would be taken for the
        // start of the next answer on a kept connection.
        if (m_HeadRequest) response->body().clear();
        Tcp().expires_after(m_Server.options.writeTimeout);
        http::async_write(Stream(), *response,
                          [self = Self().shared_from_this(), response, keep](
                              beast::error_code ec, std::size_t) { self->AfterAnswer(ec, keep); });
    }

    void AfterAnswer(beast::error_code ec, bool keep) {
        if (ec) {
            // Here the service gives up on the client, not the client on
            // the answer: a download cut short must be seen in the log.
            if (ec == beast::error::timeout) {
                LogWarning("an answer to " + m_PeerAddress + " was cut off: the client did not " +
                           "read it within " +
                           std::to_string(m_Server.options.writeTimeout.count()) + " s");
            } else if (!IsQuietDisconnect(ec)) {
                LogWarning(std::string("writing an answer to ") + m_PeerAddress +
                           " failed: " + ec.message());
            }
            return;
        }
        if (!keep) return m_Lingering ? Self().DoLingeringClose() : Self().DoClose();
        DoRead();
    }

    void StartFile(Reply reply) {
        const FileReply& file = *reply.file;
        m_File.open(file.path, std::ios::binary);
        if (!m_File) {
            // Out of descriptors under a connection flood, or a file removed
            // by hand: the two need different mending.
            LogError("the content file " + file.path.string() +
                     " cannot be opened: " + std::strerror(errno));
            Reply failure = m_Server.handler.TransportError(500, "the content file cannot be read",
                                                            m_PeerAddress);
            return Write(std::move(failure));
        }
        m_FilePath = file.path;
        m_FileLeft = std::min(file.sendBytes, file.size);
        m_FileTruncated = m_FileLeft < file.size;
        m_Rate = file.bytesPerSecond;
        m_FileKeep = m_KeepAlive && !reply.close && !m_FileTruncated;
        m_Head =
            "HTTP/1.1 200 OK\r\nServer: moravel-backend\r\nContent-Type: " + reply.contentType +
            "\r\nContent-Length: " + std::to_string(file.size) + "\r\n" +
            (m_FileKeep ? "" : "Connection: close\r\n") + "\r\n";
        // An answer to HEAD is the header alone, as for the other answers.
        if (m_HeadRequest) m_FileLeft = 0;
        Tcp().expires_after(m_Server.options.writeTimeout);
        net::async_write(Stream(), net::buffer(m_Head),
                         [self = Self().shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->AfterAnswer(ec, false);
                             self->NextChunk();
                         });
    }

    void NextChunk() {
        if (m_FileLeft == 0) {
            m_File.close();
            return AfterAnswer({}, m_FileKeep);
        }
        std::size_t chunk = kFileChunk;
        std::chrono::steady_clock::duration pause{};
        if (m_Rate > 0) {
            // Pieces of about a tenth of a second each, so the rate holds
            // for slow rates too; no larger than a plain piece, so a very
            // high rate is sent as fast as the connection goes.
            chunk = static_cast<std::size_t>(
                std::clamp(m_Rate / 10.0, 1.0, static_cast<double>(kFileChunk)));
            pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(chunk) / m_Rate));
        }
        chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, m_FileLeft));
        m_Chunk.resize(chunk);
        m_File.read(m_Chunk.data(), static_cast<std::streamsize>(chunk));
        if (static_cast<std::size_t>(m_File.gcount()) != chunk) {
            LogError("the content file " + m_FilePath.string() +
                     " could not be read to its recorded size; the answer is cut short");
            return Self().DoClose();
        }
        m_FileLeft -= chunk;
        Tcp().expires_after(m_Server.options.writeTimeout);
        net::async_write(
            Stream(), net::buffer(m_Chunk),
            [self = Self().shared_from_this(), pause](beast::error_code ec, std::size_t) {
                if (ec) return self->AfterAnswer(ec, false);
                if (pause.count() > 0 && self->m_FileLeft > 0) {
                    self->m_Timer.expires_after(pause);
                    self->m_Timer.async_wait([self](beast::error_code waitEc) {
                        if (!waitEc) self->NextChunk();
                    });
                    return;
                }
                self->NextChunk();
            });
    }

    // Holds the connection without answering; it ends when the peer leaves.
    void Park() {
        Tcp().expires_never();
        Stream().async_read_some(
            net::buffer(&m_ParkByte, 1),
            [self = Self().shared_from_this()](beast::error_code ec, std::size_t) {
                if (!ec) self->Park();
            });
    }

    HttpServer::Impl& m_Server;
    ListenerKind m_Kind;
    net::steady_timer m_Timer;
    beast::flat_buffer m_Buffer{kReadLimit};
    std::optional<http::request_parser<http::string_body>> m_Parser;
    bool m_KeepAlive = false;
    bool m_HeadRequest = false;  // the request being answered is a HEAD
    bool m_Lingering = false;
    std::string m_PeerAddress = "?";
    bool m_PeerIsLoopback = false;
    std::ifstream m_File;
    std::filesystem::path m_FilePath;
    std::uint64_t m_FileLeft = 0;
    bool m_FileTruncated = false;
    bool m_FileKeep = false;
    double m_Rate = 0;
    std::string m_Head;
    std::vector<char> m_Chunk;
    char m_ParkByte = 0;
    std::array<char, 4096> m_Drain{};
};

class PlainSession : public Session<PlainSession>,
                     public std::enable_shared_from_this<PlainSession> {
public:
    PlainSession(tcp::socket&& socket, HttpServer::Impl& server, ListenerKind kind)
        : Session(server, kind, socket.get_executor()), m_Stream(std::move(socket)) {}

    beast::tcp_stream& Stream() { return m_Stream; }

    void Run() {
        NotePeer();
        net::dispatch(m_Stream.get_executor(), [self = shared_from_this()] { self->DoRead(); });
    }

    void DoClose() {
        beast::error_code ec;
        m_Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    // After refusing a request whose body was not read, the unread bytes
    // would make the kernel reset the connection and the client could lose
    // the answer; read them away first.
    void DoLingeringClose() {
        DoClose();
        m_Stream.expires_after(kCloseTimeout);
        Drain();
    }

private:
    void Drain() {
        m_Stream.async_read_some(net::buffer(m_Drain),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (!ec) self->Drain();
                                 });
    }
    beast::tcp_stream m_Stream;
};

class TlsSession : public Session<TlsSession>, public std::enable_shared_from_this<TlsSession> {
public:
    TlsSession(tcp::socket&& socket, ssl::context& context, HttpServer::Impl& server,
               ListenerKind kind)
        : Session(server, kind, socket.get_executor()), m_Stream(std::move(socket), context) {}

    beast::ssl_stream<beast::tcp_stream>& Stream() { return m_Stream; }

    void Run() {
        NotePeer();
        net::dispatch(m_Stream.get_executor(), [self = shared_from_this()] {
            beast::get_lowest_layer(self->m_Stream).expires_after(kHandshakeTimeout);
            self->m_Stream.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
                if (ec) {
                    LogWarning("TLS handshake with " + self->m_PeerAddress +
                               " failed: " + ec.message());
                    return;
                }
                self->DoRead();
            });
        });
    }

    void DoClose() {
        beast::get_lowest_layer(m_Stream).expires_after(kCloseTimeout);
        m_Stream.async_shutdown([self = shared_from_this()](beast::error_code) {});
    }
    // As on a plain connection, the unread body would make the kernel reset
    // the connection under the refusal; read it away until the client,
    // having read the answer, leaves.
    void DoLingeringClose() {
        beast::get_lowest_layer(m_Stream).expires_after(kCloseTimeout);
        Drain();
    }

private:
    void Drain() {
        m_Stream.async_read_some(net::buffer(m_Drain),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (!ec) return self->Drain();
                                     self->DoClose();
                                 });
    }
    beast::ssl_stream<beast::tcp_stream> m_Stream;
};

}  // namespace

ssl::context& HttpServer::Impl::Tls() {
    if (tls) return *tls;
    if (options.certFile.empty() || options.keyFile.empty()) {
        throw std::runtime_error("a TLS listener needs a certificate file and a key file");
    }
    tls.emplace(ssl::context::tls_server);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                     ssl::context::single_dh_use);
    for (const auto& file : {options.certFile, options.keyFile}) {
        std::ifstream probe(file);
        if (!probe) {
            tls.reset();
            throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
        }
    }
    beast::error_code ec;
    tls->use_certificate_chain_file(options.certFile.string(), ec);
    if (ec) {
        tls.reset();
        throw std::runtime_error("cannot load the certificate " + options.certFile.string() + ": " +
                                 SslReason(ec));
    }
    // Without a callback OpenSSL asks for a pass phrase on the terminal, and
    // with none there it fails with "processing error", which does not say
    // that the key is encrypted.
    auto askedForPassPhrase = std::make_shared<bool>(false);
    tls->set_password_callback(
        [askedForPassPhrase](std::size_t, ssl::context::password_purpose) {
            *askedForPassPhrase = true;
            return std::string();
        },
        ec);
    if (!ec) tls->use_private_key_file(options.keyFile.string(), ssl::context::pem, ec);
    if (ec) {
        tls.reset();
        throw std::runtime_error("cannot load the private key " + options.keyFile.string() + ": " +
                                 (*askedForPassPhrase
                                      ? std::string("it is encrypted, and a key with a pass "
                                                    "phrase is not supported")
                                      : SslReason(ec)));
    }
    // OpenSSL compares a key only with a certificate of its own type: an EC
    // key beside an RSA certificate loads, and then every handshake fails
    // with "no shared cipher" while the service says it is serving.
    if (SSL_CTX_check_private_key(tls->native_handle()) != 1) {
        const char* reason = ERR_reason_error_string(ERR_get_error());
        ERR_clear_error();
        tls.reset();
        throw std::runtime_error(
            "the private key " + options.keyFile.string() + " does not belong to the certificate " +
            options.certFile.string() + ": " + (reason ? reason : "no reason given"));
    }
    return *tls;
}

void HttpServer::Impl::Accept(std::size_t index) {
    tcp::acceptor& acceptor = *acceptors[index];
    acceptor.async_accept(net::make_strand(ioc), [this, index](beast::error_code ec,
                                                               tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        const ListenerConfig& listener = listeners[index];
        if (ec) {
            LogWarning(std::string("accepting a connection on the ") + KindName(listener.kind) +
                       " listener failed: " + ec.message());
            // Out of descriptors and the like: try again shortly instead of spinning.
            auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
            timer->async_wait([this, index, timer](beast::error_code) { Accept(index); });
            return;
        }
        if (listener.kind != ListenerKind::Admin && handler.RefuseConnection()) {
            beast::error_code ignored;
            socket.close(ignored);
        } else if (listener.tls) {
            std::make_shared<TlsSession>(std::move(socket), *tls, *this, listener.kind)->Run();
        } else {
            std::make_shared<PlainSession>(std::move(socket), *this, listener.kind)->Run();
        }
        Accept(index);
    });
}

HttpServer::HttpServer(RequestHandler& handler, TransportOptions options)
    : m_Impl(std::make_unique<Impl>(handler, std::move(options))) {}

HttpServer::~HttpServer() {
    Stop();
}

std::uint16_t HttpServer::Listen(const ListenerConfig& listener) {
    if (listener.tls) m_Impl->Tls();
    beast::error_code ec;
    const auto address = net::ip::make_address(listener.address, ec);
    if (ec) throw std::runtime_error("\"" + listener.address + "\" is not an IP address");
    const tcp::endpoint endpoint(address, listener.port);
    auto acceptor = std::make_unique<tcp::acceptor>(m_Impl->ioc);
    const auto fail = [&](const char* step) {
        throw std::runtime_error(std::string("cannot ") + step + " " + listener.address + ":" +
                                 std::to_string(listener.port) + ": " + ec.message());
    };
    acceptor->open(endpoint.protocol(), ec);
    if (ec) fail("open a socket for");
    // A service restarted on the same port must not wait for old
    // connections to time out.
    acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (ec) fail("set address reuse on");
    acceptor->bind(endpoint, ec);
    if (ec) fail("bind");
    acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) fail("listen on");
    const std::uint16_t port = acceptor->local_endpoint().port();
    m_Impl->acceptors.push_back(std::move(acceptor));
    ListenerConfig bound = listener;
    bound.port = port;
    m_Impl->listeners.push_back(bound);
    return port;
}

void HttpServer::Start() {
    if (m_Impl->started) return;
    m_Impl->started = true;
    for (std::size_t i = 0; i < m_Impl->acceptors.size(); ++i) m_Impl->Accept(i);
    int threads = m_Impl->options.threads;
    if (threads <= 0) {
        threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    }
    for (int i = 0; i < threads; ++i) {
        try {
            m_Impl->threads.emplace_back([this] {
                for (;;) {
                    try {
                        m_Impl->ioc.run();
                        return;
                    } catch (const std::exception& e) {
                        LogError(std::string("a connection handler failed: ") + e.what());
                    }
                }
            });
        } catch (const std::system_error& e) {
            // Without this the log says only "Resource temporarily unavailable".
            throw std::runtime_error("cannot start connection thread " + std::to_string(i + 1) +
                                     " of " + std::to_string(threads) + ": " + e.what());
        }
    }
}

void HttpServer::Stop() {
    if (!m_Impl) return;
    m_Impl->ioc.stop();
    for (auto& thread : m_Impl->threads) {
        if (thread.joinable()) thread.join();
    }
    m_Impl->threads.clear();
    for (auto& acceptor : m_Impl->acceptors) {
        beast::error_code ignored;
        acceptor->close(ignored);
    }
}

}  // namespace backend
