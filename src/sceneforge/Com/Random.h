#pragma once
// Random numbers of the utility library Com.
//
// randInt and randDouble draw from the platform's POSIX rand generator. Each seeds it (srand) with the
// low 32 bits of DateTime::getTimestamp() on its own first call, so the first use of the second
// function re-seeds the shared generator. Random::randNormal has its own generator: the minimal
// standard linear congruential one (× 16807 mod 2^31 − 1) seeded the same way on its first call, with
// standard normal deviates made in pairs by the Marsaglia polar method; the second deviate of a pair
// is kept and returned by the next call.
//
// Threading: the generator state is process-wide and unguarded beyond the one-time creation of the
// normal source; callers that draw from several threads serialise their calls.

#include <Eigen/Core>

namespace Com {

class Random {
public:
    // lo + rand() % (hi − lo + 1). hi below lo throws std::invalid_argument
    // ("[ERROR] [randInt] hi is below lo! #(<lo>,<hi>)"); the range must fit an int.
    static int randInt(int lo, int hi);
    // rand() ÷ 2147483647.0: a value in [0, 1], both ends possible.
    static double randDouble();
    // A standard normal deviate (mean 0, standard deviation 1).
    static double randNormal();
};

// A rows × cols matrix of successive randDouble() values, filled row by row: uniform in [0, 1], not
// normal, whatever the name says. Negative sizes count as 0.
Eigen::MatrixXd randNormal(int rows, int cols);

}  // namespace Com
