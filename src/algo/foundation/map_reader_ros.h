#pragma once
// Reader of an occupancy map stored as a grey image with a small YAML description ("image",
// "resolution", "origin"), and readers that turn any grey image into rows with row 0 at the lowest y
// (image rows bottom-up).
//
// No state is shared between calls; a reader object belongs to one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

namespace Eigen {
// Eigen::MatrixXd without Eigen's headers; callers of readImageToEigenMat include <Eigen/Core>.
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
}

YQ_ALGO_BEGIN

// The result of reading one grid pair. cells: `height` rows of `width` values, row 0 at the lowest y;
// -1 is unknown, otherwise (pixel - 1) / 100.
class MapReaderRos {
public:
    MapReaderRos() = default;

    // Reads the description and the image it names (relative to the description's folder) into the
    // members; true on success. Failures print one line and return false: a description that cannot be
    // opened ("map failed. Cannot find: <path>") or parsed, an "origin" with fewer than two numbers, a
    // "resolution" that is not a number, a missing or undecodable image ("Read map failed. Cannot find
    // image: <path>"; `resolution` has been overwritten by then, the other members are unchanged).
    bool readYaml(std::string const& yaml_path);

    std::vector<std::vector<double>> cells;
    point<double> origin;
    int width{0};
    int height{0};
    double resolution{0.0};
};

// Grey values of an image (read as colour, converted with the standard luminance weights), image row r
// from the top becoming result row rows - 1 - r. A missing or undecodable image gives an empty result
// and one line on standard output.
Eigen::Matrix<double, -1, -1, 0, -1, -1> readImageToEigenMat(std::string const& path);
std::vector<std::vector<uint8_t>> readImageToVectorCompact(std::string const& path);
std::vector<std::vector<double>> readImageToVector(std::string const& path);

YQ_ALGO_END
