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

    void AddField(const std::string& name, const std::string& value) {
        m_Fields.emplace_back(name, value);
    }
    const std::vector<Field>& Fields() const { return m_Fields; }
    // The body as the web client sends it: name=value pairs joined by "&".
    std::string Encode() const;

private:
    std::vector<Field> m_Fields;
};

}  // namespace Kelmo::API
