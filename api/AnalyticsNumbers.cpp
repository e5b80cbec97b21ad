/*
 * Formats numbers through std::to_chars, with double and float sharing one template.
 */
#include "api/AnalyticsNumbers.h"

#include <charconv>
#include <cmath>

namespace Kelmo::API {

namespace {

// T keeps the caller's precision: 0.1f gives "0.1", while widened to double it would give
// "0.10000000149011612".
template <class T>
std::string Shortest(T value) {
    // The names the platform's own conversion gives the values that have no
    // digits.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

}  // namespace

std::string NumberText(double value) {
    return Shortest(value);
}
std::string NumberText(float value) {
    return Shortest(value);
}

std::string NumberText(int64_t value) {
    // The longest value, INT64_MIN, takes 20 characters, so 24 suffice and the error code can be
    // ignored.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

}  // namespace Kelmo::API
