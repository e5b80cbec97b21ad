/*
 * Produces an upper-case hexadecimal MD5 of a text and a sortable local date text. The digest is
 * taken over an ASCII reduction of the input, not over its original bytes.
 */
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "api/StringUtility.h"
#include "api/Utf8.h"

namespace Kelmo::API {

namespace {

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
        // A length of 0 marks a malformed byte, which is stepped over singly so the loop still
        // advances. A two-byte "é" gives one "?", not two.
        const size_t len = Utf8SequenceLength(input, i);
        out.push_back('?');
        i += len ? len : 1;
    }
    return out;
}

}  // namespace

std::string StringUtility::CreateMD5(const std::string& input) {
    // Texts that differ only outside ASCII share a digest: "é" and "ü" are both hashed as "?".
    const std::string ascii = ToAscii(input);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // The size check also guards the fixed 32-character output below, two digits per byte.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), ascii.data(), ascii.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != 16)
        throw std::runtime_error("MD5 digest failed in OpenSSL");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(32, '0');
    for (unsigned int k = 0; k < size; ++k) {
        // High half first: byte 0xAF becomes "AF".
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
    // strftime returns 0 when the text doesn't fit, which would give an empty string.
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace Kelmo::API
