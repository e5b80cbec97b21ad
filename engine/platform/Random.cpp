#include "engine/platform/Random.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {

namespace {

std::mt19937& Shared() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

// 2^24 + 1 equally likely steps from 0 to 1: every float step of [0, 1)
// that a 24-bit mantissa can tell apart, and 1 itself.
constexpr uint32_t kSteps = 1u << 24;

float UnitInclusive(std::mt19937& engine) {
    std::uniform_int_distribution<uint32_t> d(0, kSteps);
    return static_cast<float>(d(engine)) / static_cast<float>(kSteps);
}

int IntRange(std::mt19937& engine, int min, int maxExclusive) {
    if (maxExclusive <= min) return min;
    std::uniform_int_distribution<int64_t> d(min, static_cast<int64_t>(maxExclusive) - 1);
    return static_cast<int>(d(engine));
}

}  // namespace

float Random::Range(float min, float max) {
    float t = UnitInclusive(Shared());
    const float span = max - min;
    // Bounds further apart than a float can hold (-3e38 to 3e38) make the
    // span infinite, and 0 times that NaN: weigh the bounds instead.
    float v = std::isfinite(span) ? min + t * span : min * (1 - t) + max * t;
    // Rounding must not step past either bound.
    return std::clamp(v, std::min(min, max), std::max(min, max));
}

int Random::Range(int min, int maxExclusive) {
    return IntRange(Shared(), min, maxExclusive);
}

float Random::Value() {
    return UnitInclusive(Shared());
}

void Random::Seed(uint32_t seed) {
    Shared().seed(seed);
}

Random::Generator::Generator() : m_Engine(std::random_device{}()) {}

Random::Generator::Generator(uint32_t seed) : m_Engine(seed) {}

int Random::Generator::Next() {
    return Next(0, std::numeric_limits<int>::max());
}

int Random::Generator::Next(int min, int maxExclusive) {
    return IntRange(m_Engine, min, maxExclusive);
}

// 53 random bits over 2^53: exact, and never 1 (the standard distribution
// may round up to its upper bound).
double Random::Generator::NextDouble() {
    uint64_t high = m_Engine() >> 5;
    uint64_t low = m_Engine() >> 6;
    return static_cast<double>((high << 26) | low) / 9007199254740992.0;
}

}  // namespace engine
