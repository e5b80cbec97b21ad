/*
 * Builds random version 4 GUID text from sixteen OpenSSL random bytes, and throws when OpenSSL
 * cannot supply them.
 */
#include "api/AnalyticsIds.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace Kelmo::API {

std::string NewGuid() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw std::runtime_error("no random bytes for a GUID (OpenSSL RAND_bytes failed)");
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t k = 0; k < b.size(); ++k) {
        // Each byte gives two digits, so dashes before bytes 4, 6, 8 and 10 make groups of
        // 8-4-4-4-12.
        if (k == 4 || k == 6 || k == 8 || k == 10) out.push_back('-');
        out.push_back(kHex[b[k] >> 4]);
        out.push_back(kHex[b[k] & 0x0F]);
    }
    return out;
}

}  // namespace Kelmo::API
