/*
 * Turns a form body into an ordered list of decoded fields and back. The body is split before
 * anything is decoded, so an escaped '&' or '=' stays part of its name or value. Parsing stops at
 * the first bad field and returns an error with an empty form, so callers must look at the error
 * first.
 */
#include "backend/Form.h"

#include <algorithm>
#include <unordered_set>

namespace backend {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Decode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" fails because 0 + 2 reaches its size of
            // 2, while "%41" passes and gives 4 * 16 + 1 = 65, an 'A'.
            if (i + 2 >= text.size()) return false;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// Shows a piece of the client's text in an error without letting odd bytes
// into the answer: anything outside printable ASCII becomes an escape.
std::string Printable(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string shown;
    for (const char b : text.substr(0, 60)) {
        // As a signed char, a byte from 0x80 up would be negative and index kHex before its start.
        const auto c = static_cast<unsigned char>(b);
        if (c >= 0x20 && c < 0x7f) {
            shown.push_back(b);
        } else {
            shown.push_back('%');
            shown.push_back(kHex[c >> 4]);
            shown.push_back(kHex[c & 0x0f]);
        }
    }
    if (text.size() > 60) shown += "...";
    return shown;
}

}  // namespace

// Compares decoded names exactly, case included. The pointer leads into this form, so it must not
// outlive it.
const std::string* Form::Find(std::string_view name) const {
    for (const auto& [fieldName, value] : m_Fields) {
        if (fieldName == name) return &value;
    }
    return nullptr;
}

std::string Form::Encode() const {
    return Encode({});
}

// The result can differ from the body once parsed: "x=a+b" comes back as "x=a%20b", and a bare
// "flag" as "flag=".
std::string Form::Encode(const std::vector<std::string_view>& skip) const {
    std::string body;
    for (const auto& [name, value] : m_Fields) {
        if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        // Depends on what has been written, not on the position, so skipping the first field
        // leaves no leading '&'.
        if (!body.empty()) body.push_back('&');
        body += UrlEncode(name);
        body.push_back('=');
        body += UrlEncode(value);
    }
    return body;
}

FormParse ParseForm(std::string_view body) {
    FormParse parse;
    std::vector<Form::Field> fields;
    std::unordered_set<std::string> names;
    std::size_t start = 0;
    int index = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view piece = body.substr(start, end - start);
        start = end + 1;
        // Empty pieces are passed over and not counted, so "a=1&&b=2" holds fields 1 and 2. An
        // empty body ends here as an empty form without an error.
        if (piece.empty()) {
            if (end == body.size()) break;
            continue;
        }
        ++index;
        // Only the first '=' splits, so "a=b=c" has the value "b=c". Without one, npos makes the
        // whole piece the name and the value is empty.
        const std::size_t equals = piece.find('=');
        const std::string_view rawName = piece.substr(0, equals);
        const std::string_view rawValue =
            equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
        std::string name;
        std::string value;
        if (!Decode(rawName, name)) {
            parse.error = "field " + std::to_string(index) + " (\"" + Printable(rawName) +
                          "\") has a malformed %-escape in its name";
            return parse;
        }
        if (!Decode(rawValue, value)) {
            parse.error = "field \"" + Printable(name) + "\" has a malformed %-escape in its value";
            return parse;
        }
        if (name.empty()) {
            parse.error = "field " + std::to_string(index) + " has no name";
            return parse;
        }
        // A set, not a look through the fields so far: a body of many
        // distinct short names would otherwise take a network thread for
        // many seconds.
        if (!names.insert(name).second) {
            parse.error = "field \"" + Printable(name) + "\" is given more than once";
            return parse;
        }
        fields.emplace_back(std::move(name), std::move(value));
        if (end == body.size()) break;
    }
    parse.form = Form(std::move(fields));
    return parse;
}

std::string UrlEncode(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // Room for the worst case, where each byte becomes three characters, as '/' (0x2F) becomes
    // "%2F".
    out.reserve(text.size() * 3);
    for (const char b : text) {
        const auto c = static_cast<unsigned char>(b);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(b);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

}  // namespace backend
