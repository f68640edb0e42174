#pragma once
// Planar vectors and the rigid transform of the mapping engine. Angles are never normalised here:
// composing 3.0 and 3.0 gives 6.0; code that needs a normalised angle normalises it itself.

#include <cmath>
#include <cstdint>

namespace slam2d {

template <typename T>
struct Vector2 {
    T x{0};
    T y{0};

    Vector2() = default;
    Vector2(T x_, T y_) : x(x_), y(y_) {}
    template <typename U>
    Vector2<U> cast() const {
        return Vector2<U>(static_cast<U>(x), static_cast<U>(y));
    }
    T norm() const { return std::sqrt(x * x + y * y); }
    T squaredNorm() const { return x * x + y * y; }
    T dot(Vector2 const& o) const { return x * o.x + y * o.y; }
    Vector2 operator+(Vector2 const& o) const { return Vector2(x + o.x, y + o.y); }
    Vector2 operator-(Vector2 const& o) const { return Vector2(x - o.x, y - o.y); }
    Vector2 operator-() const { return Vector2(-x, -y); }
    Vector2 operator*(T s) const { return Vector2(x * s, y * s); }
    bool operator==(Vector2 const& o) const { return x == o.x && y == o.y; }
    bool operator!=(Vector2 const& o) const { return !(*this == o); }
};
using Vector2f = Vector2<float>;
using Vector2d = Vector2<double>;

// An integer cell index: x runs against map y, y against map x (see MapLimits).
struct CellIndex {
    int32_t x{0};
    int32_t y{0};
    CellIndex() = default;
    CellIndex(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    bool operator==(CellIndex const& o) const { return x == o.x && y == o.y; }
    bool operator!=(CellIndex const& o) const { return !(*this == o); }
    CellIndex operator+(CellIndex const& o) const { return CellIndex(x + o.x, y + o.y); }
};

template <typename T>
struct Rigid2 {
    using Vector = Vector2<T>;
    Vector translation;
    T angle{0};

    Rigid2() = default;
    Rigid2(Vector t, T a) : translation(t), angle(a) {}
    static Rigid2 Identity() { return Rigid2(); }

    // The rotation R(angle) applied to v.
    Vector Rotate(Vector const& v) const {
        T const c = std::cos(angle);
        T const s = std::sin(angle);
        return Vector(c * v.x - s * v.y, s * v.x + c * v.y);
    }
    Rigid2 inverse() const {
        Rigid2 r;
        r.angle = -angle;
        r.translation = -r.Rotate(translation);
        return r;
    }
    template <typename U>
    Rigid2<U> cast() const {
        return Rigid2<U>(translation.template cast<U>(), static_cast<U>(angle));
    }
};
using Rigid2d = Rigid2<double>;
using Rigid2f = Rigid2<float>;

template <typename T>
Rigid2<T> operator*(Rigid2<T> const& a, Rigid2<T> const& b) {
    return Rigid2<T>(a.Rotate(b.translation) + a.translation, a.angle + b.angle);
}

template <typename T>
Vector2<T> operator*(Rigid2<T> const& t, Vector2<T> const& v) {
    return t.Rotate(v) + t.translation;
}

// a reduced by 2*pi while above pi, then raised by 2*pi while below -pi.
inline double NormalizeAngle(double a) {
    while (a > M_PI) a -= 2.0 * M_PI;
    while (a < -M_PI) a += 2.0 * M_PI;
    return a;
}

}  // namespace slam2d
