#pragma once
// Arithmetic helpers of the utility library Com. The library's pi is the 13-decimal 3.1415926535897
// (half 1.57079632679485, twice 6.2831853071794); every conversion and wrap here uses it, so results
// differ from full-precision pi in the last digits.
//
// Stateless; any thread.

#include <vector>

namespace Com {

class Math {
public:
    static constexpr double kPi = 3.1415926535897;
    static constexpr double kHalfPi = 1.57079632679485;
    static constexpr double kTwoPi = 6.2831853071794;

    // x × pi ÷ 180 (multiplied first); an infinite x comes back unchanged.
    static double radians(double x);
    // x × 180 ÷ pi; an infinite x comes back unchanged.
    static double degrees(double x);
    // round(x × 10^digits) ÷ 10^digits, halves away from zero; negative digits round to tens, hundreds...
    static double fround(double x, int digits);
    // min(a, b) ≤ x ≤ max(a, b); false when any of the three is NaN.
    static bool inRange(double x, double a, double b);
    // x clamped into [min(a, b), max(a, b)]: the bounds may come in either order.
    static double clamp(double x, double a, double b);
    // Wraps angle by period. centered: into [−period/2, period/2) (+period/2 itself maps to −period/2);
    // otherwise into [0, period). The period is used as given.
    static double normAng(double angle, bool centered, double period);

    // Sum in list order; 0 for an empty list.
    static double sum(std::vector<double> const& values);
    // 0 for an empty list, else sum ÷ count.
    static double mean(std::vector<double> const& values);
    // The sum of squared deviations from the mean, NOT divided by the count (var([1, 2, 3]) is 2);
    // 0 for an empty list. Callers that want the variance divide by the count themselves.
    static double var(std::vector<double> const& values);
    // √var: the root of the sum of squared deviations (see var).
    static double stdev(std::vector<double> const& values);
    // Largest / smallest element (the first of equal ones). An empty list throws std::invalid_argument
    // ("[ERROR] [maxs] values are empty! #(0)", likewise for mins).
    static double maxs(std::vector<double> const& values);
    static double mins(std::vector<double> const& values);

    // The weighted functions throw std::invalid_argument when the lists differ in length, with the
    // message "[ERROR] [<name>] values and weights are of different size! #(<values>,<weights>)".
    // Σ values[i] × weights[i]; 0 for empty lists.
    static double wsum(std::vector<double> const& values, std::vector<double> const& weights);
    // wsum ÷ Σ weights; 0 for empty lists or when |Σ weights| < 1e-8.
    static double wmean(std::vector<double> const& values, std::vector<double> const& weights);
    // The first value, in ascending order, whose running weight sum exceeds half the total; 0 for empty
    // lists. Without a positive weight total (all weights 0, or a negative total) no running sum can
    // pass the half: the plain median is returned then, the upper middle value for an even count.
    static double wmedian(std::vector<double> const& values, std::vector<double> const& weights);
};

}  // namespace Com
