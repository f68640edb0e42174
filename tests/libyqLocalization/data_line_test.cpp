// The data log lines' number text is the stream's default format, value for value: the replay tools
// read these lines back, and the lines once came from a stream.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "libyqLocalization/LocDataLine.h"

namespace {

// Builds the expected text with a fresh stream, so its default six significant digits apply. The
// space goes before every value but the first, so an empty list gives the prefix alone.
std::string streamedDataLine(std::string const& prefix, std::vector<double> const& values) {
    std::ostringstream out;
    out << prefix;
    for (std::size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
    return out.str();
}

TEST(LocDataLine, NumbersAreWrittenAsTheStreamWritesThem) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        char const* label;
        std::vector<double> values;
    };
    // Default format turns to an exponent when the decimal exponent is below -4 or at least 6:
    // 0.0001 stays as it is, 0.00001 becomes 1e-05 and 1234567.0 becomes 1.23457e+06.
    std::vector<Case> cases = {
        {"empty", {}},
        {"zeros and signs", {0.0, -0.0, 1.0, -1.0}},
        {"six digits and rounding", {0.1, 1.0 / 3.0, 123456.4, 123456.5, 999999.5, 1234567.0, -2.5e-7}},
        {"exponent switch", {0.0001, 0.00001, 0.000123456789, 1e15, 9.999995e5, 1e-300, 5e-324}},
        {"not finite", {inf, -inf, nan, -nan}},
        {"largest", {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> metres(-80.0, 80.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    Case sweep{"a sweep over coordinates and magnitudes", {}};
    // The division is between integers, so -30..30 becomes whole powers -10..10, and draws of -2
    // to 2 all give a factor of 1.
    for (int i = 0; i < 20000; ++i) sweep.values.push_back(metres(rng) * std::pow(10.0, exponent(rng) / 3));
    cases.push_back(sweep);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(locdata::joined("Intensity: ", c.values.begin(), c.values.end()),
                  streamedDataLine("Intensity: ", c.values));
    }
    std::vector<algo::point<double>> const points = {{1.25, -3.5}, {0.000012, 7e8}};
    // Fixed text, independent of the helper above: x and y of successive points run on with single
    // spaces, nothing marking where a point ends.
    EXPECT_EQ(locdata::pointsLine("Scan: ", points), "Scan: 1.25 -3.5 1.2e-05 7e+08");
    std::vector<int> const whole = {3, -4};
    EXPECT_EQ(locdata::joined("Odom: ", whole.begin(), whole.end()), "Odom: 3 -4");
}

}  // namespace
