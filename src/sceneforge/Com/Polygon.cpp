#include "sceneforge/Com/Polygon.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace Com {
namespace {

// Turns below this size are a straight run of edges, neither left nor right.
constexpr double kStraight = 1e-9;

bool onSegment(Line2D const& e, Eigen::Vector2d const& p) {
    Eigen::Vector2d const d = p - e.pnt1;
    if (e.len <= 1e-8) return d.norm() <= 1e-9;
    double const t = d.dot(e.direct);
    return t >= -1e-9 && t <= e.len + 1e-9 && std::fabs(d.dot(e.normal)) <= 1e-9;
}

}  // namespace

Polygon::Polygon(std::vector<Eigen::Vector2d> const& points) : vertices(points) {
    if (vertices.empty()) {
        vertices = {Eigen::Vector2d(-1e-6, -1e-6), Eigen::Vector2d(-1e-6, 1e-6), Eigen::Vector2d(1e-6, 1e-6),
                    Eigen::Vector2d(1e-6, -1e-6)};
    }
    size_t const n = vertices.size();
    edges.reserve(n);
    std::vector<double> turns;
    turns.reserve(n);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        edges.emplace_back(vertices[i], vertices[(i + 1) % n]);
        Line2D const previous(vertices[(i + n - 1) % n], vertices[i]);
        double const turn = cross2D(edges.back().direct, previous.direct);
        turns.push_back(turn);
        sum += turn;
    }
    if (sum > 0.0) {
        for (auto& e : edges) e = Line2D(e.pnt2, e.pnt1);
        for (size_t k = 0; k < n; ++k) vertices[k] = edges[k].pnt1;
    }
    bool const left = std::any_of(turns.begin(), turns.end(), [](double t) { return t > kStraight; });
    bool const right = std::any_of(turns.begin(), turns.end(), [](double t) { return t < -kStraight; });
    convex_ = !(left && right);
}

bool Polygon::contains(Eigen::Vector2d const& p) const {
    if (convex_) {
        for (auto const& e : edges) {
            if ((p - e.pnt1).dot(e.normal) < 0.0) return false;
        }
        return true;
    }
    bool inside = false;
    for (auto const& e : edges) {
        if (onSegment(e, p)) return true;
        Eigen::Vector2d const& a = e.pnt1;
        Eigen::Vector2d const& b = e.pnt2;
        if ((a.y() > p.y()) != (b.y() > p.y())) {
            double const x = a.x() + (p.y() - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
            if (p.x() < x) inside = !inside;
        }
    }
    return inside;
}

std::ostream& operator<<(std::ostream& os, Polygon const& polygon) {
    os << "Polygon: [";
    for (auto const& v : polygon.vertices) os << "(" << v.x() << "," << v.y() << ")";
    return os << "]";
}

}  // namespace Com
