#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "api/StringUtility.h"

namespace Kelmo::API {

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the
// byte there does not start one (overlong forms, surrogates and values past
// U+10FFFF are not well formed).
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

// The text as 7-bit ASCII: one "?" per code point outside ASCII and per byte
// that is not part of a well-formed sequence.
std::string ToAscii(const std::string& input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size();) {
        const auto b = static_cast<unsigned char>(input[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const size_t len = Utf8SequenceLength(input, i);
        out.push_back('?');
        i += len ? len : 1;
    }
    return out;
}

}  // namespace

std::string StringUtility::CreateMD5(const std::string& input) {
    const std::string ascii = ToAscii(input);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), ascii.data(), ascii.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != 16)
        throw std::runtime_error("MD5 digest failed in OpenSSL");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(32, '0');
    for (unsigned int k = 0; k < size; ++k) {
        out[2 * k] = kHex[digest[k] >> 4];
        out[2 * k + 1] = kHex[digest[k] & 0x0F];
    }
    return out;
}

std::string StringUtility::SqlStringDateTime() {
    return SqlStringDateTime(std::time(nullptr));
}

std::string StringUtility::SqlStringDateTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace Kelmo::API
