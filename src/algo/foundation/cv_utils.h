#pragma once
// Image forms of the grid-map functions: the blob filter and the image-to-feasibility conversion.
// Only this header of the grid-map functions needs OpenCV's core header.

#include <opencv2/core.hpp>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"

namespace cv {
class FileStorage;
}

YQ_ALGO_BEGIN

// Fills the cells of an already sized feasibility layer from an 8-bit one-channel image: a pixel of 0
// gives 1 (free), any other 0. Pixels beyond the layer and cells beyond the image are left alone.
void convert2FeasibleMap(cv::Mat const& image, GridMapFeasible& feasible);

// Blob filter on an 8-bit one-channel image: outer contours whose polygon area is at most `area` are
// filled with 0, the others filled with 255 (holes included). The result shares its pixels with
// `image`, which therefore shows the same changes. With `debug` the contours are printed and shown in
// a window "bwareaopen" and the call waits for a key press: only for interactive use.
cv::Mat bwareaopen(cv::Mat const& image, int area, bool debug);

// What an image file's header says, read without decoding.
struct ImageHeader {
    std::string format;  // "png", "pnm" (P1 to P6) or "bmp"
    long long width = 0;
    long long height = 0;
};

// Reads the format and size from the first bytes of the file. False (with the reason in `error`) for
// a file that cannot be read, is none of the three formats, or announces no pixels.
bool readImageHeader(std::string const& path, ImageHeader& header, std::string& error);

// Reads an image file with cv::imread's flags; a missing, unreadable or corrupt file gives an empty
// image (decoders that raise are caught), so callers test empty() only. Before decoding, the header
// is read: a file whose content is not the format its name says (.pgm/.ppm/.pbm/.pnm, .png, .bmp), is
// none of PNG, PNM and BMP, or has more pixels than maxGridCells() is refused with a line naming it.
cv::Mat imreadSafe(std::string const& path, int flags);

// Opens a YAML description for reading with OpenCV's persistence reader. Files without the "%YAML"
// directive on their first line (as other mapping tools write them) are read with one prepended.
// Returns false when the file cannot be read; a text the reader cannot parse raises cv::Exception.
bool openYamlStorage(std::string const& path, cv::FileStorage& fs);

YQ_ALGO_END
