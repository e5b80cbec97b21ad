#pragma once
#include <string>

namespace Kelmo::API {

// A random (version 4) GUID: 36 characters, lower-case hex in 8-4-4-4-12.
std::string NewGuid();

}  // namespace Kelmo::API
