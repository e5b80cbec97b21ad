#pragma once
// The standard Penner easing curves. Evaluate maps progress t in [0, 1] to
// eased progress (0 at t = 0, 1 at t = 1; back and elastic curves overshoot).
#include <optional>
#include <string_view>

namespace engine {

enum class EaseType {
    Linear,
    EaseInQuad,
    EaseOutQuad,
    EaseInOutQuad,
    EaseInCubic,
    EaseOutCubic,
    EaseInOutCubic,
    EaseInQuart,
    EaseOutQuart,
    EaseInOutQuart,
    EaseInQuint,
    EaseOutQuint,
    EaseInOutQuint,
    EaseInSine,
    EaseOutSine,
    EaseInOutSine,
    EaseInExpo,
    EaseOutExpo,
    EaseInOutExpo,
    EaseInCirc,
    EaseOutCirc,
    EaseInOutCirc,
    EaseInBack,
    EaseOutBack,
    EaseInOutBack,
    EaseInElastic,
    EaseOutElastic,
    EaseInOutElastic,
    EaseInBounce,
    EaseOutBounce,
    EaseInOutBounce,
};
inline constexpr int kEaseTypeCount = static_cast<int>(EaseType::EaseInOutBounce) + 1;

float Evaluate(EaseType type, float t);
// from + (to - from) * Evaluate(type, t)
float Ease(EaseType type, float from, float to, float t);

// Names as the curves are known: "linear", "easeInOutSine", ... (case is
// ignored).
const char* EaseTypeName(EaseType type);
std::optional<EaseType> EaseTypeFromName(std::string_view name);

}  // namespace engine
