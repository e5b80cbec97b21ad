#pragma once
// What the transport hands the service and what it asks the transport to
// send. Kept free of Boost so that only the transport's own file pays for
// Beast at compile time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace backend {

enum class ListenerKind { Main, Plain, Admin };

struct HttpRequest {
    std::string method;
    std::string target;
    std::string contentType;
    std::string contentEncoding;  // the Content-Encoding header, empty when the body is as sent
    std::string host;             // the Host header as sent
    std::string origin;           // the Origin header, which browsers add for a page's requests
    std::string body;
    std::string peerAddress;
    bool peerIsLoopback = false;
    ListenerKind listener = ListenerKind::Main;
};

// A file sent as the body, read in pieces so large files need no memory.
struct FileReply {
    std::filesystem::path path;
    std::uint64_t size = 0;       // announced in Content-Length
    std::uint64_t sendBytes = 0;  // sent before the body ends (less than size: truncated)
    double bytesPerSecond = 0;    // above 0: sent slowly at this rate
};

struct Reply {
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::optional<FileReply> file;
    std::string allow;        // the methods a 405 answer names in its Allow header
    bool close = false;       // close the connection after this answer
    double delaySeconds = 0;  // wait before answering
    bool stall = false;       // never answer; the connection stays open until the peer leaves
};

using ReplyCallback = std::function<void(Reply)>;

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // May answer at once or later, from any thread; must answer exactly once.
    virtual void Handle(HttpRequest request, ReplyCallback reply) = 0;
    // Asked for every new connection on a service listener: true closes it at once.
    virtual bool RefuseConnection() = 0;
    // A request the transport could not read (too large, malformed), from
    // the peer at that address.
    virtual Reply TransportError(unsigned status, const std::string& why,
                                 const std::string& peer) = 0;
};

}  // namespace backend
