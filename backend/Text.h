#pragma once
// Small text helpers of the service: identifiers, time stamps, byte checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace backend {

// A random version-4 UUID in lower-case hex, from the OpenSSL generator.
std::string RandomUuid();
// A name-based UUID (version 5 layout over SHA-1): the same name gives the
// same UUID on every machine, so generated demo data can be published again
// without creating new records.
std::string NameUuid(std::string_view name);
// Identifiers given by an administrator end up in file and URL names, so
// only letters, digits and '-' are allowed (1 to 64 of them).
bool IsSafeIdentifier(std::string_view text);

bool IsValidUtf8(std::string_view bytes);
// Length of the well-formed UTF-8 character that starts at bytes[at], or 0
// when none starts there.
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at);
std::string AsciiLower(std::string_view text);
// Whether a host name or address (without port or brackets) names this
// machine's loopback: localhost, ::1 or a dotted 127.x.x.x.
bool IsLoopbackName(std::string_view host);

// UTC time as ISO 8601 with milliseconds.
std::string UtcTimestamp();

std::string HexEncode(std::string_view bytes);

}  // namespace backend
