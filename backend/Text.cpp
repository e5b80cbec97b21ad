/*
 * Stateless text helpers: they make UUIDs, timestamps and hex, and check identifiers, UTF-8 and
 * host names. Character tests use explicit ASCII ranges, so the locale has no effect on them. The
 * checks answer with a value, while the UUID makers throw when OpenSSL fails.
 */
#include "backend/Text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace backend {
namespace {

// Expects 16 bytes. Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36
// characters in all.
std::string FormatUuid(const unsigned char* bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

std::string RandomUuid() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("the random number generator failed to make a UUID");
    }
    // Marks the UUID as version 4 with the standard variant, leaving 122 random bits. A byte of
    // 0xff becomes 0x4f here and 0xbf on the next line.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    return FormatUuid(bytes.data());
}

// The same name gives the same UUID on every run, so changing the namespace would change them all.
// SHA-1 yields 20 bytes, of which the first 16 are used.
std::string NameUuid(std::string_view name) {
    // A fixed namespace of our own, so these never equal another system's v5 UUIDs.
    static const unsigned char kNamespace[16] = {0x6d, 0x6f, 0x72, 0x61, 0x76, 0x65, 0x6c, 0x2d,
                                                 0x62, 0x61, 0x63, 0x6b, 0x65, 0x6e, 0x64, 0x00};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, kNamespace, sizeof kNamespace) == 1 &&
                    EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest, &length) == 1;
    // Freed before the check so that the throw does not leak it; OpenSSL accepts null here.
    EVP_MD_CTX_free(context);
    if (!ok || length < 16) throw std::runtime_error("SHA-1 failed while making a name-based UUID");
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
    return FormatUuid(digest);
}

// Accepts 1 to 64 characters, enough for a 36-character UUID. Dots, slashes and underscores are
// refused.
bool IsSafeIdentifier(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Returns 1 to 4, or 0 when no valid sequence starts at this position, which must lie inside the
// text. The bytes E2 82 AC build up 0x2, 0x82 and 0x20AC and give 3. C0 80 decodes to 0, an
// overlong form, and gives 0.
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xe0) == 0xc0) {
        extra = 1;
        code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        extra = 2;
        code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        extra = 3;
        code = c & 0x07;
    } else {
        return 0;
    }
    // The last byte of the sequence must exist: a three-byte lead at position 0 of a two-byte text
    // fails here, before the loop could read past the end.
    if (at + extra >= bytes.size()) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if ((next & 0xc0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) ||
        (extra == 3 && code < 0x10000) || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return extra + 1;
}

bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Judges the text alone and resolves nothing. The digit test keeps a name like "127.example.com"
// out, and an IPv6 address must come without brackets.
bool IsLoopbackName(std::string_view host) {
    const std::string lower = AsciiLower(host);
    if (lower == "localhost" || lower == "::1") return true;
    return lower.starts_with("127.") && std::all_of(lower.begin(), lower.end(), [](char c) {
               return (c >= '0' && c <= '9') || c == '.';
           });
}

// Bytes outside A to Z stay as they are, so UTF-8 text survives.
std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string UtcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two parts cannot disagree. They are
    // padded to three digits: 7 becomes ".007Z".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char tail[16];
    std::snprintf(tail, sizeof tail, ".%03dZ", static_cast<int>(millis));
    return std::string(text, length) + tail;
}

std::string HexEncode(std::string_view bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        // Without the cast, a byte above 0x7f could be negative and index before the start of the
        // digits.
        const auto c = static_cast<unsigned char>(b);
        text.push_back(kHex[c >> 4]);
        text.push_back(kHex[c & 0x0f]);
    }
    return text;
}

}  // namespace backend
