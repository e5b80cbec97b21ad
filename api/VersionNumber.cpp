/*
 * Prints a version as dotted text up to the first undefined part: 1, 2, -1, 5 gives "1.2".
 */
#include "api/VersionNumber.h"

namespace Kelmo::API {

std::string VersionNumber::ToString() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor);
    if (build >= 0) out += "." + std::to_string(build);
    if (build >= 0 && revision >= 0) out += "." + std::to_string(revision);
    return out;
}

}  // namespace Kelmo::API
