#pragma once
// Numbers as the analytics forms and log lines write them: one form
// whatever the device's locale, "." as decimal separator, no grouping. A
// double or float is the shortest text that reads back to the same value
// (so 45.4642f widened to double is "45.46419906616211"); an integer is
// plain decimal.
#include <cstdint>
#include <string>

namespace Kelmo::API {

std::string NumberText(double value);
std::string NumberText(float value);
std::string NumberText(int64_t value);
inline std::string NumberText(int value) {
    return NumberText(static_cast<int64_t>(value));
}

}  // namespace Kelmo::API
