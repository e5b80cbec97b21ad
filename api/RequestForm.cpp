#include "api/RequestForm.h"

namespace Kelmo::API {

std::string RequestForm::Escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '*';
        if (unreserved) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string RequestForm::Encode() const {
    std::string out;
    for (const auto& [name, value] : m_Fields) {
        if (!out.empty()) out += '&';
        out += Escape(name);
        out += '=';
        out += Escape(value);
    }
    return out;
}

}  // namespace Kelmo::API
