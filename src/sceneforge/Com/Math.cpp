#include "sceneforge/Com/Math.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Com {
namespace {

// "[ERROR] [name] what #(a,b)": the one message style of the library's argument errors.
[[noreturn]] void throwComArgument(char const* name, char const* what, std::string const& numbers) {
    throw std::invalid_argument(std::string("[ERROR] [") + name + "] " + what + " #(" + numbers + ")");
}

void requireSameSize(char const* name, std::vector<double> const& values, std::vector<double> const& weights) {
    if (values.size() != weights.size()) {
        throwComArgument(name, "values and weights are of different size!",
                         std::to_string(values.size()) + "," + std::to_string(weights.size()));
    }
}

}  // namespace

double Math::radians(double x) {
    if (std::isinf(x)) return x;
    return x * kPi / 180.0;
}

double Math::degrees(double x) {
    if (std::isinf(x)) return x;
    return x * 180.0 / kPi;
}

double Math::fround(double x, int digits) {
    double const scale = std::pow(10.0, digits);
    return std::round(x * scale) / scale;
}

bool Math::inRange(double x, double a, double b) {
    if (std::isnan(x) || std::isnan(a) || std::isnan(b)) return false;
    return std::min(a, b) <= x && x <= std::max(a, b);
}

double Math::clamp(double x, double a, double b) {
    double const lo = std::min(a, b), hi = std::max(a, b);
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

double Math::normAng(double angle, bool centered, double period) {
    if (centered) {
        double const s = angle + period * 0.5;
        double const k = std::floor(s / period);
        return (s - period * k) - period * 0.5;
    }
    double const k = std::floor(angle / period);
    return angle - period * k;
}

double Math::sum(std::vector<double> const& values) {
    double s = 0.0;
    for (double v : values) s += v;
    return s;
}

double Math::mean(std::vector<double> const& values) {
    if (values.empty()) return 0.0;
    return sum(values) / static_cast<double>(values.size());
}

double Math::var(std::vector<double> const& values) {
    if (values.empty()) return 0.0;
    double const m = mean(values);
    double s = 0.0;
    for (double v : values) s += (v - m) * (v - m);
    return s;
}

double Math::stdev(std::vector<double> const& values) { return std::sqrt(var(values)); }

double Math::maxs(std::vector<double> const& values) {
    if (values.empty()) throwComArgument("maxs", "values are empty!", "0");
    double best = values.front();
    for (double v : values) {
        if (v > best) best = v;
    }
    return best;
}

double Math::mins(std::vector<double> const& values) {
    if (values.empty()) throwComArgument("mins", "values are empty!", "0");
    double best = values.front();
    for (double v : values) {
        if (v < best) best = v;
    }
    return best;
}

double Math::wsum(std::vector<double> const& values, std::vector<double> const& weights) {
    requireSameSize("wsum", values, weights);
    double s = 0.0;
    for (size_t i = 0; i < values.size(); ++i) s += values[i] * weights[i];
    return s;
}

double Math::wmean(std::vector<double> const& values, std::vector<double> const& weights) {
    requireSameSize("wmean", values, weights);
    if (values.empty()) return 0.0;
    double const total = sum(weights);
    if (std::fabs(total) < 1e-8) return 0.0;
    return wsum(values, weights) / total;
}

double Math::wmedian(std::vector<double> const& values, std::vector<double> const& weights) {
    requireSameSize("wmedian", values, weights);
    size_t const n = values.size();
    if (n == 0) return 0.0;
    std::vector<double> v = values, w = weights;
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (v[i] > v[j]) {
                std::swap(v[i], v[j]);
                std::swap(w[i], w[j]);
            }
        }
    }
    std::vector<double> running(n);
    double acc = 0.0;
    for (size_t i = 0; i < n; ++i) running[i] = (acc += w[i]);
    double const total = running.back();
    // Without a positive total "more than half the weight" means nothing (with a negative total the
    // first running sum would always pass): the plain median then.
    if (!(total > 0.0)) return v[n / 2];
    for (size_t i = 0; i < n; ++i) {
        if (running[i] > total * 0.5) return v[i];
    }
    return v[n / 2];
}

}  // namespace Com
