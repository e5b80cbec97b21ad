#pragma once
// Random numbers. Random's static operations draw from one engine-wide
// source that tests seed for repeatable runs; a Generator is a separate
// source of its own (a shuffle that must not disturb the shared sequence).
#include <cstdint>
#include <random>

namespace engine {

class Random {
public:
    // Uniform in [min, max], both bounds included; the bounds may come in
    // either order.
    static float Range(float min, float max);
    // Uniform in [min, maxExclusive); min itself when maxExclusive <= min.
    static int Range(int min, int maxExclusive);
    // Uniform in [0, 1], both included.
    static float Value();
    static void Seed(uint32_t seed);

    // A pseudo-random generator of its own, seeded at creation.
    class Generator {
    public:
        // Seeded from the system's entropy source.
        Generator();
        explicit Generator(uint32_t seed);
        // Uniform in [0, 2^31 - 1).
        int Next();
        // Uniform in [min, maxExclusive); min itself when maxExclusive <= min.
        int Next(int min, int maxExclusive);
        // Uniform in [0, 1).
        double NextDouble();

    private:
        std::mt19937 m_Engine;
    };
};

}  // namespace engine
