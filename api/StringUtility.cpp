/*
 * Reads dotted version texts in two ways and cuts file names out of paths. Version is strict and
 * rejects the whole text if one part is bad, while Major and Minor read a single part leniently
 * and fall back to 0. Both ways share the same splitter and digit reader.
 */
#include "api/StringUtility.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace Kelmo::API {

namespace {

// Empty parts are kept: "1..2" gives "1", "" and "2". Even an empty text gives one part, so Major
// can take element 0 unchecked.
std::vector<std::string> SplitDots(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        parts.push_back(
            text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Digits only, no sign, no blanks, within int.
bool ReadComponent(const std::string& part, int& out) {
    if (part.empty()) return false;
    for (char c : part)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    // Digits alone can still overflow: 2147483648 is refused here.
    return ec == std::errc() && end == part.data() + part.size();
}

// A lenient whole-number read: surrounding blanks and one sign allowed.
int ReadLenient(const std::string& part) {
    size_t b = 0, e = part.size();
    while (b < e && std::isspace(static_cast<unsigned char>(part[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(part[e - 1]))) --e;
    if (b == e) return 0;
    bool negative = false;
    if (part[b] == '+' || part[b] == '-') {
        negative = part[b] == '-';
        ++b;
    }
    int value = 0;
    // The sign is already cut off, so " -7 " gives -7 but "+-7" gives 0.
    if (!ReadComponent(part.substr(b, e - b), value)) return 0;
    return negative ? -value : value;
}

}  // namespace

std::optional<VersionNumber> StringUtility::Version(const std::string& text) {
    auto parts = SplitDots(text);
    if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
    // Parts not given keep these defaults: "1.2" becomes 1, 2, -1, -1.
    int v[4] = {0, 0, -1, -1};
    for (size_t i = 0; i < parts.size(); ++i)
        if (!ReadComponent(parts[i], v[i])) return std::nullopt;
    return VersionNumber(v[0], v[1], v[2], v[3]);
}

int StringUtility::Major(const std::string& text) {
    return ReadLenient(SplitDots(text)[0]);
}

int StringUtility::Minor(const std::string& text) {
    auto parts = SplitDots(text);
    return parts.size() < 2 ? 0 : ReadLenient(parts[1]);
}

std::string StringUtility::ExtractNameFromPath(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace Kelmo::API
