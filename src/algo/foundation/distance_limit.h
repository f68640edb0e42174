#pragma once
// Whether the distance of a difference (dx, dy), as std::hypot gives it, exceeds a limit, settled on
// the squared distance where the square settles it: hypot is several times the cost of the sum of
// squares, and most pairs lie far from the limit.

#include <cmath>
#include <limits>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

class DistanceLimit {
public:
    explicit DistanceLimit(double limit) : limit_(limit) {
        double const sq = limit * limit;
        if (limit > 0.0 && sq >= kLeastSquare && sq <= kMostSquare) {
            below_ = sq * (1.0 - kMargin);
            above_ = sq * (1.0 + kMargin);
        }
    }
    // std::hypot(dx, dy) > limit. The squares of distances in [kLeastSquare, kMostSquare] carry a
    // relative rounding error below 1e-15 (and hypot one in the last place), so a square more than
    // kMargin below (or above) the limit's square belongs to a distance below (above) it whatever the
    // rounding. Near the limit, for a limit that is not positive or whose square lies outside that
    // range, and for values that are not finite, hypot decides.
    bool exceededBy(double dx, double dy) const {
        double const sq = dx * dx + dy * dy;
        if (sq < below_) return false;
        if (sq > above_ && sq <= kMostSquare) return true;
        return std::hypot(dx, dy) > limit_;
    }

private:
    static constexpr double kMargin = 1e-9;
    static constexpr double kLeastSquare = 1e-280, kMostSquare = 1e280;
    double limit_;
    double below_ = -1.0;                                       // no square is below it: hypot decides
    double above_ = std::numeric_limits<double>::infinity();  // nor above it
};

YQ_ALGO_END
