#pragma once
// The application/x-www-form-urlencoded bodies the app posts.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace backend {

class Form {
public:
    using Field = std::pair<std::string, std::string>;

    Form() = default;
    explicit Form(std::vector<Field> fields) : m_Fields(std::move(fields)) {}

    // The decoded value of a field, or none when the form lacks it.
    const std::string* Find(std::string_view name) const;
    bool Has(std::string_view name) const { return Find(name) != nullptr; }
    const std::vector<Field>& Fields() const { return m_Fields; }

    // Encodes the fields again in their order (used to keep fields the
    // service has no column for).
    std::string Encode() const;
    std::string Encode(const std::vector<std::string_view>& skip) const;

private:
    std::vector<Field> m_Fields;
};

struct FormParse {
    Form form;
    std::string error;  // empty when the body was well formed
};

// Standard decoding: fields split at '&', name and value at the first '=',
// '+' is a space, %HH is one byte. Bytes are kept as sent (no character set
// is assumed). A malformed escape, a field without a name or a name given
// twice is an error that says which field is wrong.
FormParse ParseForm(std::string_view body);

std::string UrlEncode(std::string_view text);

}  // namespace backend
