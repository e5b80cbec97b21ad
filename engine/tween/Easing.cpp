/*
 * Computes easing curves and converts between curve values and their names. Ease blends two
 * numbers by the progress Evaluate returns, and Evaluate picks one formula per EaseType, with
 * OutBounce shared by the three bounce curves. Both name functions read kNames, whose index is the
 * numeric value of the enum. No state is kept between calls, and t is not clamped in general, so
 * callers keep it within [0, 1].
 */
#include "engine/tween/Easing.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace engine {

namespace {

constexpr float kPiF = 3.14159265358979323846f;
// Sets how far the back curves overshoot: EaseInBack dips to about -0.1 near t = 0.42 before it
// rises to 1.
constexpr float kBack = 1.70158f;
constexpr float kBackInOut = kBack * 1.525f;

// Four parabolas of the same steepness, each shifted to its own centre and lifted so that
// neighbours meet at 1. The second, for example, bottoms out at 0.75 when t = 1.5 / 2.75, and half
// a unit of 1 / 2.75 later it has gained 7.5625 * (0.5 / 2.75)^2 = 0.25, which is 1 again.
float OutBounce(float t) {
    constexpr float n = 7.5625f;
    constexpr float d = 2.75f;
    if (t < 1 / d) return n * t * t;
    if (t < 2 / d) {
        t -= 1.5f / d;
        return n * t * t + 0.75f;
    }
    if (t < 2.5f / d) {
        t -= 2.25f / d;
        return n * t * t + 0.9375f;
    }
    t -= 2.625f / d;
    return n * t * t + 0.984375f;
}

// Must stay in the order of EaseType, since both look-ups use the index as the enum value. An
// entry left out at the end would be a null pointer, which EaseTypeFromName cannot turn into a
// string_view.
const char* const kNames[kEaseTypeCount] = {
    "linear",          "easeInQuad",     "easeOutQuad",      "easeInOutQuad", "easeInCubic",
    "easeOutCubic",    "easeInOutCubic", "easeInQuart",      "easeOutQuart",  "easeInOutQuart",
    "easeInQuint",     "easeOutQuint",   "easeInOutQuint",   "easeInSine",    "easeOutSine",
    "easeInOutSine",   "easeInExpo",     "easeOutExpo",      "easeInOutExpo", "easeInCirc",
    "easeOutCirc",     "easeInOutCirc",  "easeInBack",       "easeOutBack",   "easeInOutBack",
    "easeInElastic",   "easeOutElastic", "easeInOutElastic", "easeInBounce",  "easeOutBounce",
    "easeInOutBounce",
};

}  // namespace

float Evaluate(EaseType type, float t) {
    using std::cos, std::pow, std::sin, std::sqrt;
    switch (type) {
        case EaseType::Linear:
            return t;
        case EaseType::EaseInQuad:
            return t * t;
        case EaseType::EaseOutQuad:
            return 1 - (1 - t) * (1 - t);
        case EaseType::EaseInOutQuad:
            // The in-out curves join two mirrored halves at (0.5, 0.5): here t = 0.25 gives 0.125
            // and t = 0.75 gives 0.875.
            return t < 0.5f ? 2 * t * t : 1 - pow(-2 * t + 2, 2.0f) / 2;
        case EaseType::EaseInCubic:
            return t * t * t;
        case EaseType::EaseOutCubic:
            return 1 - pow(1 - t, 3.0f);
        case EaseType::EaseInOutCubic:
            return t < 0.5f ? 4 * t * t * t : 1 - pow(-2 * t + 2, 3.0f) / 2;
        case EaseType::EaseInQuart:
            return t * t * t * t;
        case EaseType::EaseOutQuart:
            return 1 - pow(1 - t, 4.0f);
        case EaseType::EaseInOutQuart:
            return t < 0.5f ? 8 * t * t * t * t : 1 - pow(-2 * t + 2, 4.0f) / 2;
        case EaseType::EaseInQuint:
            return t * t * t * t * t;
        case EaseType::EaseOutQuint:
            return 1 - pow(1 - t, 5.0f);
        case EaseType::EaseInOutQuint:
            return t < 0.5f ? 16 * t * t * t * t * t : 1 - pow(-2 * t + 2, 5.0f) / 2;
        case EaseType::EaseInSine:
            return 1 - cos(t * kPiF / 2);
        case EaseType::EaseOutSine:
            return sin(t * kPiF / 2);
        case EaseType::EaseInOutSine:
            return -(cos(kPiF * t) - 1) / 2;
        case EaseType::EaseInExpo:
            // The power alone would give 2^-10, about 0.001, at t = 0, so the start is pinned to
            // exactly 0. EaseOutExpo pins its end for the same reason.
            return t <= 0 ? 0 : pow(2.0f, 10 * t - 10);
        case EaseType::EaseOutExpo:
            return t >= 1 ? 1 : 1 - pow(2.0f, -10 * t);
        case EaseType::EaseInOutExpo:
            if (t <= 0) return 0;
            if (t >= 1) return 1;
            return t < 0.5f ? pow(2.0f, 20 * t - 10) / 2 : (2 - pow(2.0f, -20 * t + 10)) / 2;
        case EaseType::EaseInCirc:
            // The max keeps a t slightly past 1 from making the root's argument negative, which
            // would yield NaN.
            return 1 - sqrt(std::max(0.0f, 1 - t * t));
        case EaseType::EaseOutCirc:
            return sqrt(std::max(0.0f, 1 - (t - 1) * (t - 1)));
        case EaseType::EaseInOutCirc:
            return t < 0.5f ? (1 - sqrt(std::max(0.0f, 1 - 4 * t * t))) / 2
                            : (sqrt(std::max(0.0f, 1 - pow(-2 * t + 2, 2.0f))) + 1) / 2;
        case EaseType::EaseInBack:
            return (kBack + 1) * t * t * t - kBack * t * t;
        case EaseType::EaseOutBack:
            return 1 + (kBack + 1) * pow(t - 1, 3.0f) + kBack * pow(t - 1, 2.0f);
        case EaseType::EaseInOutBack:
            return t < 0.5f
                       ? (pow(2 * t, 2.0f) * ((kBackInOut + 1) * 2 * t - kBackInOut)) / 2
                       : (pow(2 * t - 2, 2.0f) * ((kBackInOut + 1) * (t * 2 - 2) + kBackInOut) +
                          2) /
                             2;
        case EaseType::EaseInElastic: {
            // The formula leaves a small remainder at t = 0, so the ends are returned exactly. In
            // between, the sine repeats every 0.3 of t while the power of two scales its swing.
            if (t <= 0) return 0;
            if (t >= 1) return 1;
            constexpr float c4 = 2 * kPiF / 3;
            return -pow(2.0f, 10 * t - 10) * sin((t * 10 - 10.75f) * c4);
        }
        case EaseType::EaseOutElastic: {
            if (t <= 0) return 0;
            if (t >= 1) return 1;
            constexpr float c4 = 2 * kPiF / 3;
            return pow(2.0f, -10 * t) * sin((t * 10 - 0.75f) * c4) + 1;
        }
        case EaseType::EaseInOutElastic: {
            if (t <= 0) return 0;
            if (t >= 1) return 1;
            constexpr float c5 = 2 * kPiF / 4.5f;
            return t < 0.5f ? -(pow(2.0f, 20 * t - 10) * sin((20 * t - 11.125f) * c5)) / 2
                            : (pow(2.0f, -20 * t + 10) * sin((20 * t - 11.125f) * c5)) / 2 + 1;
        }
        case EaseType::EaseInBounce:
            // The falling bounce played backwards: time and value are both mirrored.
            return 1 - OutBounce(1 - t);
        case EaseType::EaseOutBounce:
            return OutBounce(t);
        case EaseType::EaseInOutBounce:
            return t < 0.5f ? (1 - OutBounce(1 - 2 * t)) / 2 : (1 + OutBounce(2 * t - 1)) / 2;
    }
    // Reached only by a value outside the enum, which is then treated as linear, as EaseTypeName
    // does.
    return t;
}

float Ease(EaseType type, float from, float to, float t) {
    return from + (to - from) * Evaluate(type, t);
}

const char* EaseTypeName(EaseType type) {
    // An out-of-range value, negative ones included, must not index the table.
    int i = static_cast<int>(type);
    return i >= 0 && i < kEaseTypeCount ? kNames[i] : "linear";
}

std::optional<EaseType> EaseTypeFromName(std::string_view name) {
    for (int i = 0; i < kEaseTypeCount; ++i) {
        std::string_view candidate = kNames[i];
        // Equal lengths let the loop below index both strings by one counter; an empty name
        // matches no entry.
        if (candidate.size() != name.size()) continue;
        bool same = true;
        // The casts matter because tolower is undefined for negative values other than EOF, which
        // a plain char can hold.
        for (size_t k = 0; k < name.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(candidate[k])) ==
                   std::tolower(static_cast<unsigned char>(name[k]));
        if (same) return static_cast<EaseType>(i);
    }
    return std::nullopt;
}

}  // namespace engine
