/*
 * Implements scalar, vector and quaternion arithmetic as functions without shared state.
 * Interpolators that limit t do so through Clamp01. Rotations are built from an angle and an axis;
 * Euler chains three of these, and EulerAngles undoes exactly that chain, so the order of turns
 * must change in both or neither.
 */
#include "engine/math/Math.h"

#include <algorithm>
#include <cstdio>

namespace engine {

float Clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}
float Lerp(float a, float b, float t) {
    return a + (b - a) * Clamp01(t);
}
float LerpUnclamped(float a, float b, float t) {
    return a + (b - a) * t;
}

Vector3 Vector3::Lerp(const Vector3& a, const Vector3& b, float t) {
    return LerpUnclamped(a, b, Clamp01(t));
}

Vector3 Vector3::MoveTowards(const Vector3& current, const Vector3& target, float maxDelta) {
    Vector3 d = target - current;
    float m = d.Magnitude();
    // Returning target itself avoids overshoot. The zero test matters for a negative maxDelta,
    // where the first test fails even at distance 0 and the division below would be 0 / 0.
    if (m <= maxDelta || m == 0.0f) return target;
    return current + d / m * maxDelta;
}

// Hamilton product: a * b turns by b first and then by a, so the operands cannot be swapped.
Quaternion Quaternion::operator*(const Quaternion& o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y + y * o.w + z * o.x - x * o.z,
            w * o.z + z * o.w + x * o.y - y * o.x, w * o.w - x * o.x - y * o.y - z * o.z};
}

// Gives q * v * conjugate(q) with two cross products. This holds for a unit quaternion; the length
// is not corrected here.
Vector3 Quaternion::operator*(const Vector3& v) const {
    Vector3 u{x, y, z};
    Vector3 t = Vector3::Cross(u, v) * 2.0f;
    return v + t * w + Vector3::Cross(u, t);
}

Quaternion Quaternion::Normalized() const {
    float m = std::sqrt(x * x + y * y + z * z + w * w);
    // Too short to hold a direction, and dividing by m could give NaN or infinity.
    if (m < 1e-9f) return Identity();
    return {x / m, y / m, z / m, w / m};
}

Quaternion Quaternion::AngleAxis(float degrees, const Vector3& axis) {
    Vector3 n = axis.Normalized();
    float half = degrees * kDeg2Rad * 0.5f;
    float s = std::sin(half);
    return {n.x * s, n.y * s, n.z * s, std::cos(half)};
}

Quaternion Quaternion::Euler(float xDeg, float yDeg, float zDeg) {
    // Rotation about z first, then x, then y.
    return AngleAxis(yDeg, Vector3::Up()) * AngleAxis(xDeg, Vector3::Right()) *
           AngleAxis(zDeg, Vector3::Forward());
}

Vector3 Quaternion::EulerAngles() const {
    Quaternion q = Normalized();
    // Inverse of Euler(): q = Ry * Rx * Rz.
    float sinX = 2.0f * (q.w * q.x - q.y * q.z);
    // Rounding can push the value just past 1, where asin returns NaN.
    sinX = std::clamp(sinX, -1.0f, 1.0f);
    float ex, ey, ez;
    // Within about 0.8 degrees of x = 90 or -90, y and z turn about the same line and cannot be
    // told apart. All of the turn goes to y: Euler(90, 30, 10) comes back as about (90, 20, 0).
    if (std::fabs(sinX) > 0.9999f) {
        ex = std::asin(sinX);
        ey = std::atan2(-2.0f * (q.x * q.z - q.w * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
        ez = 0;
    } else {
        ex = std::asin(sinX);
        ey = std::atan2(2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
        ez = std::atan2(2.0f * (q.x * q.y + q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z));
    }
    // fmod keeps the sign, so -30 stays negative and becomes 330.
    auto wrap = [](float deg) {
        deg = std::fmod(deg, 360.0f);
        return deg < 0 ? deg + 360.0f : deg;
    };
    return {wrap(ex * kRad2Deg), wrap(ey * kRad2Deg), wrap(ez * kRad2Deg)};
}

float Quaternion::Angle(const Quaternion& a, const Quaternion& b) {
    // q and -q are the same rotation, hence the absolute value.
    float d = std::min(std::fabs(Dot(a.Normalized(), b.Normalized())), 1.0f);
    // The cutoff makes angles under roughly 0.16 degrees read as exactly 0, hiding rounding noise.
    return d > 0.999999f ? 0.0f : std::acos(d) * 2.0f * kRad2Deg;
}

Quaternion Quaternion::LerpUnclamped(const Quaternion& a, const Quaternion& b, float t) {
    // Negating b when the dot product is negative takes the shorter way round.
    float sign = Dot(a, b) < 0 ? -1.0f : 1.0f;
    Quaternion r{a.x + (b.x * sign - a.x) * t, a.y + (b.y * sign - a.y) * t,
                 a.z + (b.z * sign - a.z) * t, a.w + (b.w * sign - a.w) * t};
    return r.Normalized();
}

Quaternion Quaternion::Lerp(const Quaternion& a, const Quaternion& b, float t) {
    return LerpUnclamped(a, b, Clamp01(t));
}

Quaternion Quaternion::Slerp(const Quaternion& a, const Quaternion& b, float t) {
    t = Clamp01(t);
    float d = Dot(a, b);
    Quaternion bb = b;
    if (d < 0) {
        d = -d;
        bb = {-b.x, -b.y, -b.z, -b.w};
    }
    // Nearly equal rotations make sin(theta) close to 0, and a dot product rounded above 1 would
    // make acos return NaN.
    if (d > 0.9995f) return LerpUnclamped(a, bb, t);
    float theta = std::acos(d);
    float s = std::sin(theta);
    // For d = 0.5 and t = 0.5, theta is 60 degrees and both weights are sin 30 / sin 60, about
    // 0.577.
    float wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
    return Quaternion{a.x * wa + bb.x * wb, a.y * wa + bb.y * wb, a.z * wa + bb.z * wb,
                      a.w * wa + bb.w * wb}
        .Normalized();
}

std::string ToString(const Vector2& v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.1f, %.1f)", v.x, v.y);
    return buf;
}
std::string ToString(const Vector3& v) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "(%.1f, %.1f, %.1f)", v.x, v.y, v.z);
    return buf;
}
std::string ToString(const Quaternion& q) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "(%.1f, %.1f, %.1f, %.1f)", q.x, q.y, q.z, q.w);
    return buf;
}

}  // namespace engine
