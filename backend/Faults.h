#pragma once
// Faults a test can switch on in a running service, to see how a client
// copes: per API function, per content path, or for every connection.
// All off unless asked for.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

enum class ApiFaultMode { Status, Fail, NotJson, Delay, Stall };
enum class ContentFaultMode { NoContent, NotFoundBody, Truncate, Stall, Trickle };

struct ApiFault {
    ApiFaultMode mode = ApiFaultMode::Fail;
    int status = 0;      // Status: the HTTP status to answer with
    double seconds = 0;  // Delay: wait this long before answering
    std::string error;   // Fail: the error text (a default when empty)
    int remaining = -1;  // uses left; -1 until switched off
};

struct ContentFault {
    ContentFaultMode mode = ContentFaultMode::NoContent;
    std::optional<std::uint64_t> bytes;  // Truncate: body bytes sent (default half)
    double rate = 0;                     // Trickle: body bytes per second
    int remaining = -1;
};

class Faults {
public:
    // Applies changes given as JSON: one object or an array of them.
    //   {"api": "<function>|*", "mode": "status|fail|not_json|delay|stall|off",
    //    "status": 503, "seconds": 2, "error": "...", "count": 1}
    //   {"content": "<path>|*", "mode": "no_content|not_found_body|truncate|stall|trickle|off",
    //    "bytes": 10, "rate": 1000, "count": 1}
    //   {"refuse": true|false}
    //   {"clear": true}
    // Returns an error text, empty when every change was applied. A change
    // list with an error applies nothing.
    std::string Apply(std::string_view json);

    // The fault for a request, if any (an exact name wins over "*"); one use
    // of a counted fault is spent.
    std::optional<ApiFault> TakeApi(std::string_view function);
    std::optional<ContentFault> TakeContent(std::string_view path);
    bool Refusing() const;
    void Clear();
    // The current faults as JSON.
    std::string Describe() const;

private:
    mutable std::mutex m_Mutex;
    std::map<std::string, ApiFault, std::less<>> m_Api;
    std::map<std::string, ContentFault, std::less<>> m_Content;
    bool m_Refuse = false;
};

}  // namespace backend
