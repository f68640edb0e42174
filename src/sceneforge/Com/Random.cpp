#include "sceneforge/Com/Random.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "sceneforge/Com/DateTime.h"

namespace Com {
namespace {

bool g_randIntSeeded = false;
bool g_randDoubleSeeded = false;

unsigned comRandSeed() { return static_cast<unsigned>(static_cast<uint64_t>(DateTime::getTimestamp()) & 0xffffffffu); }

// The minimal standard generator and the polar method's kept deviate.
class ComNormalSource {
public:
    ComNormalSource() {
        uint64_t const seed = static_cast<uint64_t>(comRandSeed()) % kModulus;
        state_ = seed == 0 ? 1 : seed;
    }

    double next() {
        if (haveKept_) {
            haveKept_ = false;
            return kept_;
        }
        double x = 0.0, y = 0.0, r = 0.0;
        do {
            x = 2.0 * uniform() - 1.0;
            y = 2.0 * uniform() - 1.0;
            r = x * x + y * y;
        } while (r > 1.0 || r == 0.0);
        double const m = std::sqrt(-2.0 * std::log(r) / r);
        kept_ = x * m;
        haveKept_ = true;
        return y * m;
    }

private:
    static constexpr uint64_t kModulus = 2147483647;

    uint64_t draw() { return state_ = state_ * 16807 % kModulus; }

    // Two outputs make one uniform number in [0, 1) with 53 bits.
    double uniform() {
        constexpr double range = 2147483646.0;
        double const g1 = static_cast<double>(draw() - 1);
        double const g2 = static_cast<double>(draw() - 1);
        double const u = (g1 + g2 * range) / (range * range);
        return u >= 1.0 ? std::nextafter(1.0, 0.0) : u;
    }

    uint64_t state_ = 1;
    double kept_ = 0.0;
    bool haveKept_ = false;
};

}  // namespace

int Random::randInt(int lo, int hi) {
    if (hi < lo) {
        throw std::invalid_argument("[ERROR] [randInt] hi is below lo! #(" + std::to_string(lo) + "," +
                                    std::to_string(hi) + ")");
    }
    if (!g_randIntSeeded) {
        std::srand(comRandSeed());
        g_randIntSeeded = true;
    }
    // In 64 bits: hi − lo + 1 of the whole int range does not fit an int.
    int64_t const span = static_cast<int64_t>(hi) - lo + 1;
    return static_cast<int>(lo + std::rand() % span);
}

double Random::randDouble() {
    if (!g_randDoubleSeeded) {
        std::srand(comRandSeed());
        g_randDoubleSeeded = true;
    }
    return std::rand() / 2147483647.0;
}

double Random::randNormal() {
    static ComNormalSource source;  // created once, thread-safe
    return source.next();
}

Eigen::MatrixXd randNormal(int rows, int cols) {
    Eigen::MatrixXd m(rows < 0 ? 0 : rows, cols < 0 ? 0 : cols);
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        for (Eigen::Index c = 0; c < m.cols(); ++c) m(r, c) = Random::randDouble();
    }
    return m;
}

}  // namespace Com
