#pragma once
// A version of up to four whole-number components. Build and revision may
// be undefined (-1), which orders below every defined value, so 1.2 < 1.2.0.
#include <compare>
#include <string>

namespace Kelmo::API {

struct VersionNumber {
    int major = 0;
    int minor = 0;
    int build = -1;
    int revision = -1;

    VersionNumber() = default;
    VersionNumber(int major_, int minor_) : major(major_), minor(minor_) {}
    VersionNumber(int major_, int minor_, int build_)
        : major(major_), minor(minor_), build(build_) {}
    VersionNumber(int major_, int minor_, int build_, int revision_)
        : major(major_), minor(minor_), build(build_), revision(revision_) {}

    auto operator<=>(const VersionNumber&) const = default;
    std::string ToString() const;
};

}  // namespace Kelmo::API
