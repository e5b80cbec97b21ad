#include "engine/json/Json.h"

#include <charconv>
#include <cmath>

#include "engine/json/JsonRecord.h"

namespace engine::json_detail {

void ReadError::Within(const std::string& step) {
    if (m_Path.empty() || m_Path.front() == '[')
        m_Path = step + m_Path;
    else
        m_Path = step + "." + m_Path;
    m_Message = "at " + m_Path + ": " + m_Reason;
}

void ThrowType(const char* expected, const ojson& found) {
    throw ReadError(std::string("expected ") + expected + ", got " + found.type_name());
}

void RequireObject(const ojson& j) {
    if (!j.is_object()) ThrowType("an object", j);
}

double FloatAsDouble(float value) {
    if (!std::isfinite(value)) return value;
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double out = value;
    std::from_chars(buffer, written.ptr, out);
    return out;
}

std::string Write(ToFn to, const void* value, bool indented) {
    ojson j;
    to(j, value);
    return j.dump(indented ? 4 : -1, ' ', false, ojson::error_handler_t::replace);
}

namespace {
// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the log reads better without it.
std::string Reason(const std::exception& e) {
    std::string text = e.what();
    if (text.rfind("[json.exception.", 0) == 0)
        if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    return text;
}
}  // namespace

void RefuseNulByte(std::string_view text) {
    // The reader takes a NUL byte for the end of the text, so whatever
    // followed one (a damaged tail, steps or members after it) went unread
    // and a binary file read as an empty one. JSON text cannot hold one.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        throw ReadError("at byte " + std::to_string(nul + 1) +
                        ": a NUL byte, which JSON text cannot hold");
}

ojson ParseBounded(std::string_view text) {
    RefuseNulByte(text);
    // No record comes near this bound.
    constexpr int kMaxDepth = 512;
    const ojson::parser_callback_t limitDepth = [](int depth, ojson::parse_event_t, ojson&) {
        if (depth > kMaxDepth)
            throw ReadError("nested more than " + std::to_string(kMaxDepth) + " levels deep");
        return true;
    };
    return ojson::parse(text.begin(), text.end(), limitDepth);
}

bool Read(std::string_view text, FromFn from, void* value, std::string& error) {
    ojson j;
    try {
        j = ParseBounded(text);
    } catch (const std::exception& e) {
        error = Reason(e);
        return false;
    }
    if (j.is_array()) {
        ojson wrapped = ojson::object();
        wrapped["collection"] = std::move(j);
        j = std::move(wrapped);
    }
    try {
        from(j, value);
    } catch (const std::exception& e) {
        error = Reason(e);
        return false;
    }
    return true;
}

}  // namespace engine::json_detail
