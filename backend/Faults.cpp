/*
 * Keeps the faults the service has been told to act out and hands them over by function name or
 * content path. A change arrives as JSON, is turned into plain values and checked, and reaches the
 * stored state only when the whole text was valid. Looking up a fault also uses it up when it was
 * given a count. API faults, content faults and the refuse flag are guarded by one mutex, and
 * lookups return copies, so callers can act on a fault after the lock is released.
 */
#include "backend/Faults.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace backend {
namespace {

using nlohmann::json;

// The longest a fault makes the service wait in one go (a day); longer
// waits would overflow the transport's timers.
constexpr double kLongestWait = 24 * 3600;

// `kind` decides which other fields count: `target` and `off` go with Api and Content, together
// with the fault of the same kind, and `refuse` goes with Refuse alone. When `off` is set the
// fault itself is left at its defaults and not stored.
struct Change {
    enum class Kind { Api, Content, Refuse, Clear } kind = Kind::Clear;
    std::string target;
    bool off = false;
    ApiFault api;
    ContentFault content;
    bool refuse = false;
};

// Used in both directions, to parse a mode and through ModeName to print it. A mode without an
// entry cannot be requested, and Describe would show it as "?".
const std::map<std::string, ApiFaultMode, std::less<>>& ApiModes() {
    static const std::map<std::string, ApiFaultMode, std::less<>> modes = {
        {"status", ApiFaultMode::Status},
        {"fail", ApiFaultMode::Fail},
        {"not_json", ApiFaultMode::NotJson},
        {"delay", ApiFaultMode::Delay},
        {"stall", ApiFaultMode::Stall}};
    return modes;
}

const std::map<std::string, ContentFaultMode, std::less<>>& ContentModes() {
    static const std::map<std::string, ContentFaultMode, std::less<>> modes = {
        {"no_content", ContentFaultMode::NoContent},
        {"not_found_body", ContentFaultMode::NotFoundBody},
        {"truncate", ContentFaultMode::Truncate},
        {"stall", ContentFaultMode::Stall},
        {"trickle", ContentFaultMode::Trickle}};
    return modes;
}

template <class Mode>
std::string ModeName(const std::map<std::string, Mode, std::less<>>& modes, Mode mode) {
    for (const auto& [name, value] : modes) {
        if (value == mode) return name;
    }
    return "?";
}

// Returns -1 when no count is given, meaning the fault stays until it is removed. Zero is refused,
// so Take can treat positive values alone as counted.
int ReadCount(const json& object) {
    if (!object.contains("count")) return -1;
    // The object is const, and there operator[] must not be used with an absent key, so each
    // access in these readers comes after a `contains` test.
    const json& count = object["count"];
    // The type is tested first, since reading text as a number would throw a JSON error with a
    // misleading message. The range is tested before narrowing: 3000000000 is refused instead of
    // wrapping to another int.
    if (!count.is_number_integer() || count.get<long long>() < 1 ||
        count.get<long long>() > std::numeric_limits<int>::max()) {
        throw std::invalid_argument("\"count\" must be a whole number from 1 to " +
                                    std::to_string(std::numeric_limits<int>::max()));
    }
    return static_cast<int>(count.get<long long>());
}

double ReadNumber(const json& object, const char* name, bool positive) {
    if (!object.contains(name) || !object[name].is_number()) {
        throw std::invalid_argument(std::string("\"") + name + "\" must be given as a number");
    }
    const double value = object[name].get<double>();
    if (value < 0 || (positive && value <= 0)) {
        throw std::invalid_argument(std::string("\"") + name + "\" must be above 0");
    }
    return value;
}

// Turns one JSON object into a change or throws invalid_argument with the text for the caller. It
// touches no shared state. Fields that the chosen mode does not use are not read, so a stray
// "seconds" beside "stall" passes unnoticed.
Change ReadChange(const json& object) {
    if (!object.is_object()) throw std::invalid_argument("each fault change must be a JSON object");
    Change change;
    // One change does one thing: with two of these, one would be dropped unseen.
    const int kinds =
        static_cast<int>(object.contains("clear")) + static_cast<int>(object.contains("refuse")) +
        static_cast<int>(object.contains("api")) + static_cast<int>(object.contains("content"));
    if (kinds > 1) {
        throw std::invalid_argument(
            "a fault change names only one of \"api\", \"content\", \"refuse\" or \"clear\"");
    }
    if (object.contains("clear")) {
        // Refuses false as well as 1 or text, so a change that says not to clear is an error and
        // not a silent no-op.
        if (object["clear"] != true) throw std::invalid_argument("\"clear\" must be true");
        change.kind = Change::Kind::Clear;
        return change;
    }
    if (object.contains("refuse")) {
        if (!object["refuse"].is_boolean())
            throw std::invalid_argument("\"refuse\" must be a bool");
        change.kind = Change::Kind::Refuse;
        change.refuse = object["refuse"].get<bool>();
        return change;
    }
    const bool isApi = object.contains("api");
    if (!isApi && !object.contains("content")) {
        throw std::invalid_argument(
            "a fault change needs \"api\", \"content\", \"refuse\" or \"clear\"");
    }
    const json& target = object[isApi ? "api" : "content"];
    if (!target.is_string() || target.get<std::string>().empty()) {
        throw std::invalid_argument(std::string("\"") + (isApi ? "api" : "content") +
                                    "\" must name a function or path, or be \"*\"");
    }
    change.kind = isApi ? Change::Kind::Api : Change::Kind::Content;
    change.target = target.get<std::string>();
    if (!object.contains("mode") || !object["mode"].is_string()) {
        throw std::invalid_argument("a fault change needs a \"mode\"");
    }
    const std::string mode = object["mode"].get<std::string>();
    // Removal needs just the target, so this returns before the count and the mode's own settings
    // are read.
    if (mode == "off") {
        change.off = true;
        return change;
    }
    if (isApi) {
        const auto found = ApiModes().find(mode);
        if (found == ApiModes().end()) {
            throw std::invalid_argument("unknown API fault mode \"" + mode +
                                        "\" (status, fail, not_json, delay, stall, off)");
        }
        change.api.mode = found->second;
        change.api.remaining = ReadCount(object);
        if (change.api.mode == ApiFaultMode::Status) {
            const double status = ReadNumber(object, "status", true);
            // The range is tested first, so the cast sees only values an int can hold. The last
            // comparison then refuses fractions: 404.0 passes, 404.5 does not.
            if (status < 200 || status > 599 || status != static_cast<int>(status)) {
                throw std::invalid_argument("\"status\" must be an HTTP status from 200 to 599");
            }
            change.api.status = static_cast<int>(status);
        } else if (change.api.mode == ApiFaultMode::Delay) {
            // Zero is allowed here, unlike for "status" and "rate".
            change.api.seconds = ReadNumber(object, "seconds", false);
            if (change.api.seconds > kLongestWait) {
                throw std::invalid_argument("\"seconds\" must be at most " +
                                            std::to_string(static_cast<int>(kLongestWait)));
            }
        } else if (change.api.mode == ApiFaultMode::Fail && object.contains("error")) {
            if (!object["error"].is_string()) throw std::invalid_argument("\"error\" must be text");
            change.api.error = object["error"].get<std::string>();
        }
    } else {
        const auto found = ContentModes().find(mode);
        if (found == ContentModes().end()) {
            throw std::invalid_argument(
                "unknown content fault mode \"" + mode +
                "\" (no_content, not_found_body, truncate, stall, trickle, off)");
        }
        change.content.mode = found->second;
        change.content.remaining = ReadCount(object);
        if (change.content.mode == ContentFaultMode::Trickle) {
            change.content.rate = ReadNumber(object, "rate", true);
            // Bytes go one at a time below 10 per second, 1 / rate seconds apart.
            if (change.content.rate < 1 / kLongestWait) {
                throw std::invalid_argument("\"rate\" must be at least one byte in " +
                                            std::to_string(static_cast<int>(kLongestWait)) +
                                            " seconds");
            }
        } else if (change.content.mode == ContentFaultMode::Truncate && object.contains("bytes")) {
            // The parser stores whole numbers without a minus sign as unsigned, so 0 and 500 pass
            // while -1 and 5.0 are refused.
            if (!object["bytes"].is_number_unsigned()) {
                throw std::invalid_argument("\"bytes\" must be a whole number of 0 or more");
            }
            change.content.bytes = object["bytes"].get<std::uint64_t>();
        }
    }
    return change;
}

// An entry for the exact name wins, and "*" is used only when there is none. The copy is made
// before the count drops, because erasing destroys the entry. With a count of 2, the first call
// leaves 1, the second removes the entry, and the third falls back to "*" or finds nothing. The
// caller must hold the mutex.
template <class Fault>
std::optional<Fault> Take(std::map<std::string, Fault, std::less<>>& faults,
                          std::string_view name) {
    auto it = faults.find(name);
    if (it == faults.end()) it = faults.find(std::string_view("*"));
    if (it == faults.end()) return std::nullopt;
    Fault fault = it->second;
    if (it->second.remaining > 0 && --it->second.remaining == 0) faults.erase(it);
    return fault;
}

}  // namespace

// Returns an empty string on success and otherwise the reason. Parsing finishes before the lock is
// taken, so one bad item in an array leaves the state untouched and lookups do not wait for the
// parser. An empty array is valid and changes nothing.
std::string Faults::Apply(std::string_view text) {
    std::vector<Change> changes;
    try {
        const json parsed = json::parse(text);
        if (parsed.is_array()) {
            for (const auto& item : parsed) changes.push_back(ReadChange(item));
        } else {
            changes.push_back(ReadChange(parsed));
        }
    } catch (const json::exception& e) {
        return std::string("the fault change is not valid JSON: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // Held for the whole list, so a lookup sees the state from before or after all changes, not
    // halfway. They apply in order: a "clear" followed by new faults replaces everything, while a
    // "clear" at the end leaves nothing.
    std::lock_guard lock(m_Mutex);
    for (const auto& change : changes) {
        switch (change.kind) {
            case Change::Kind::Clear:
                m_Api.clear();
                m_Content.clear();
                m_Refuse = false;
                break;
            case Change::Kind::Refuse:
                m_Refuse = change.refuse;
                break;
            case Change::Kind::Api:
                if (change.off) {
                    // Removes this one entry: turning off "*" leaves faults set for single names
                    // in place, and an unknown name is ignored.
                    m_Api.erase(change.target);
                } else {
                    // Replaces an earlier fault of that name entirely, so sending it again also
                    // restarts its count.
                    m_Api[change.target] = change.api;
                }
                break;
            case Change::Kind::Content:
                if (change.off) {
                    m_Content.erase(change.target);
                } else {
                    m_Content[change.target] = change.content;
                }
                break;
        }
    }
    return {};
}

// Each call that finds a counted fault spends one use, so it should be called once per request to
// be answered.
std::optional<ApiFault> Faults::TakeApi(std::string_view function) {
    std::lock_guard lock(m_Mutex);
    if (m_Api.empty()) return std::nullopt;
    return Take(m_Api, function);
}

std::optional<ContentFault> Faults::TakeContent(std::string_view path) {
    std::lock_guard lock(m_Mutex);
    if (m_Content.empty()) return std::nullopt;
    return Take(m_Content, path);
}

// Reading the flag does not use it up; it holds until a later change or Clear resets it.
bool Faults::Refusing() const {
    std::lock_guard lock(m_Mutex);
    return m_Refuse;
}

void Faults::Clear() {
    std::lock_guard lock(m_Mutex);
    m_Api.clear();
    m_Content.clear();
    m_Refuse = false;
}

std::string Faults::Describe() const {
    std::lock_guard lock(m_Mutex);
    // The empty objects are explicit because a default JSON value is null. The result therefore
    // has all three keys even when no fault is set.
    json state = {{"refuse", m_Refuse}, {"api", json::object()}, {"content", json::object()}};
    for (const auto& [name, fault] : m_Api) {
        json item = {{"mode", ModeName(ApiModes(), fault.mode)}};
        if (fault.mode == ApiFaultMode::Status) item["status"] = fault.status;
        if (fault.mode == ApiFaultMode::Delay) item["seconds"] = fault.seconds;
        if (fault.mode == ApiFaultMode::Fail && !fault.error.empty()) item["error"] = fault.error;
        // This is the number of uses left, not the number first given. Faults without a limit show
        // no count.
        if (fault.remaining > 0) item["count"] = fault.remaining;
        state["api"][name] = item;
    }
    for (const auto& [name, fault] : m_Content) {
        json item = {{"mode", ModeName(ContentModes(), fault.mode)}};
        if (fault.bytes) item["bytes"] = *fault.bytes;
        if (fault.mode == ContentFaultMode::Trickle) item["rate"] = fault.rate;
        if (fault.remaining > 0) item["count"] = fault.remaining;
        state["content"][name] = item;
    }
    // Invalid UTF-8 is written as the replacement character, where the default handling would make
    // dump throw.
    return state.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace backend
