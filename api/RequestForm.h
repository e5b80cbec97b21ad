#pragma once
// The body of one backend request: fields in the order they were added,
// sent as application/x-www-form-urlencoded.
#include <string>
#include <utility>
#include <vector>

namespace Kelmo::API {

class RequestForm {
public:
    using Field = std::pair<std::string, std::string>;

    void AddField(const std::string& name, const std::string& value) { m_Fields.emplace_back(name, value); }
    const std::vector<Field>& Fields() const { return m_Fields; }
    // name=value pairs joined by "&", both sides escaped the standard way
    // (unreserved characters kept, space as "+", everything else %XX).
    std::string Encode() const;
    static std::string Escape(const std::string& text);

private:
    std::vector<Field> m_Fields;
};

}  // namespace Kelmo::API
