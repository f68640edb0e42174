#pragma once
// The MIPI camera's own automatic exposure: measures how bright the brighter part of a frame is and
// moves the integration time halfway towards the value that would reach the target level; only at the
// integration time's bounds does the gain move. It only computes; the driver applies the result.
//
// Measurement: the centred region of three quarters of each side is cut into 16 x 16 equal blocks
// (the remainder right of and below them is not measured); the mean of each block, fraction dropped,
// is ranked, and the block at the given percentile stands for the picture.

#include <array>
#include <string>

#include <opencv2/core/mat.hpp>

#include "yqCamera/V2/V2Devices.h"

namespace mipi {

// Status of AutoExposure.
using YQ_STATE = int;
constexpr YQ_STATE kExposureOk = 0;
// No picture to measure (empty, undecodable, or too small for 16 x 16 blocks); the outputs equal the
// inputs.
constexpr YQ_STATE kExposureNoImage = -4;

constexpr int kBlocksPerSide = 16;
constexpr int kBlockCount = kBlocksPerSide * kBlocksPerSide;

struct MeasureRegion {
    int x{0};
    int y{0};
    int width{0};
    int height{0};
};

// The centred region of three quarters of each side (single precision, fraction dropped): 1920 x 1080
// gives (240, 135, 1440, 810).
MeasureRegion CentredRegion(int cols, int rows);

// The 256 block means of `region` in `grey` (first channel), row by row, fraction dropped. Blocks are
// region width / 16 by region height / 16 pixels. False when a block would be empty or the region
// leaves the image.
bool BlockMeans(cv::Mat const& grey, MeasureRegion const& region, std::array<int, kBlockCount>& means);

// Target level for `bright_percent` of full scale: 2.55 at 1 or less, 255 at 100 or more.
float TargetLevel(int bright_percent);

// Index into the 256 sorted means for `percentile`: 0 counts as 90; 1 or less gives 2; 100 or more
// gives 255, the last.
int RankPosition(int percentile);

// One step of the control. Writes the inputs through the outputs first; returns kExposureNoImage when
// there is nothing to measure, otherwise kExposureOk with the new integration time and gain (equal to
// the inputs inside the dead band of step / 10). `log`, when set, receives the debug line of a step
// that moves.
YQ_STATE AutoExposure(cv::Mat image, float cur_shutter, float cur_gain, float step, int bright_percent,
                      float max_shutter, float min_shutter, float max_gain, float min_gain, float* out_shutter,
                      float* out_gain, int percentile, LogSink const& log = {});

}  // namespace mipi
