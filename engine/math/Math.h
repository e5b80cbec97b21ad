/*
 * Small value types for positions, rotations, colours and rectangles, with the short arithmetic
 * defined inline and the longer operations, such as Euler conversion and slerp, declared here. The
 * types hold plain floats with no shared or hidden state, so copies are independent. Vector
 * lengths come from Magnitude, on which Normalized and Distance build. Rotations are combined and
 * applied through the two forms of Quaternion's operator*, and undone with Inverse, which expects
 * unit length.
 */
#pragma once
// Vectors and quaternions in the engine's conventions: left-handed, y up,
// z forward; quaternions as (x, y, z, w); Euler angles in degrees applied
// z, then x, then y.
#include <cmath>
#include <string>

namespace engine {

constexpr float kPi = 3.14159265358979323846f;
// Factors to multiply by: 90 * kDeg2Rad is kPi / 2, and kRad2Deg turns that back into 90.
constexpr float kDeg2Rad = kPi / 180.0f;
constexpr float kRad2Deg = 180.0f / kPi;

struct Vector2 {
    float x = 0, y = 0;
    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
    // Defaulted equality compares each float exactly, with no tolerance, so results of different
    // calculations may differ in the last bit. A NaN makes a value unequal even to itself.
    bool operator==(const Vector2&) const = default;
    Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    Vector2 operator*(float s) const { return {x * s, y * s}; }
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    static constexpr Vector3 Zero() { return {0, 0, 0}; }
    static constexpr Vector3 One() { return {1, 1, 1}; }
    static constexpr Vector3 Forward() { return {0, 0, 1}; }
    static constexpr Vector3 Up() { return {0, 1, 0}; }
    static constexpr Vector3 Right() { return {1, 0, 0}; }

    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator-() const { return {-x, -y, -z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    // A zero `s` is not caught and gives infinities or NaN, so callers test the divisor first, as
    // Normalized does.
    Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vector3& operator+=(const Vector3& o) { return *this = *this + o; }
    Vector3& operator-=(const Vector3& o) { return *this = *this - o; }
    bool operator==(const Vector3&) const = default;

    float Magnitude() const { return std::sqrt(x * x + y * y + z * z); }
    // (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). A length of 1e-5 or less, or NaN, fails
    // the test and gives Zero, which avoids dividing by almost nothing; callers must expect a zero
    // direction.
    Vector3 Normalized() const {
        float m = Magnitude();
        return m > 1e-5f ? *this / m : Zero();
    }
    static float Dot(const Vector3& a, const Vector3& b) {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    }
    // The order of arguments sets the sign: Cross(Right(), Up()) is (0, 0, 1), Forward, and
    // swapping them gives its negative.
    static Vector3 Cross(const Vector3& a, const Vector3& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    static Vector3 Scale(const Vector3& a, const Vector3& b) {
        return {a.x * b.x, a.y * b.y, a.z * b.z};
    }
    static float Distance(const Vector3& a, const Vector3& b) { return (a - b).Magnitude(); }
    static Vector3 Lerp(const Vector3& a, const Vector3& b, float t);
    // Values of t outside 0..1 extrapolate: from 0 to 10 with t = 1.5 gives 15.
    static Vector3 LerpUnclamped(const Vector3& a, const Vector3& b, float t) {
        return a + (b - a) * t;
    }
    static Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDelta);
};

inline Vector3 operator*(float s, const Vector3& v) {
    return v * s;
}

struct Vector4 {
    float x = 0, y = 0, z = 0, w = 0;
    bool operator==(const Vector4&) const = default;
};

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    constexpr Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    static constexpr Quaternion Identity() { return {0, 0, 0, 1}; }
    bool operator==(const Quaternion&) const = default;

    Quaternion operator*(const Quaternion& o) const;
    Vector3 operator*(const Vector3& v) const;
    // Negating x, y and z inverts a unit quaternion. Nothing is divided by the squared length, so
    // one of another length must go through Normalized first.
    Quaternion Inverse() const { return {-x, -y, -z, w}; }
    Quaternion Normalized() const;

    static Quaternion AngleAxis(float degrees, const Vector3& axis);
    static Quaternion Euler(float xDeg, float yDeg, float zDeg);
    static Quaternion Euler(const Vector3& e) { return Euler(e.x, e.y, e.z); }
    Vector3 EulerAngles() const;
    // For unit quaternions this is the cosine of half the angle between them. q and -q are the
    // same rotation but give opposite signs.
    static float Dot(const Quaternion& a, const Quaternion& b) {
        return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    }
    static float Angle(const Quaternion& a, const Quaternion& b);
    // Normalised linear interpolation along the shorter arc.
    static Quaternion Lerp(const Quaternion& a, const Quaternion& b, float t);
    static Quaternion LerpUnclamped(const Quaternion& a, const Quaternion& b, float t);
    static Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);
};

struct Color {
    // The defaults make opaque white, and the three-value constructor leaves alpha at 1.
    float r = 1, g = 1, b = 1, a = 1;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
    bool operator==(const Color&) const = default;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

float Clamp01(float v);
float Lerp(float a, float b, float t);
float LerpUnclamped(float a, float b, float t);

// The engine's text form of a vector, one decimal place: "(1.0, 2.5, -0.3)".
std::string ToString(const Vector2& v);
std::string ToString(const Vector3& v);
std::string ToString(const Quaternion& q);

}  // namespace engine
