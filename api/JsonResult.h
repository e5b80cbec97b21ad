#pragma once
// The result record of every backend call, as the backend answers it.
#include <string>

namespace Kelmo::API {

class JsonResult {
public:
    std::string result;
    std::string query;
    bool success = false;
    std::string error;

    // Reads an answer body. A body that is not a JSON object gives success
    // false with the reader's error text. `result` holds JSON text either
    // way the backend sends it: a string is taken as the text it holds, an
    // array or object as its own JSON text.
    static JsonResult FromBody(const std::string& body);
};

}  // namespace Kelmo::API
