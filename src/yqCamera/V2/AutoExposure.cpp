// The MIPI camera's automatic exposure: block means, rank, and the half step towards the target.
#include "yqCamera/V2/AutoExposure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace mipi {

// The margin on each side is half of the quarter left out, an eighth of the side. Both fractions
// are dropped downwards, so offset plus size never exceeds the image.
MeasureRegion CentredRegion(int cols, int rows) {
    MeasureRegion r;
    r.x = static_cast<int>(static_cast<float>(cols) * 0.25f * 0.5f);
    r.y = static_cast<int>(static_cast<float>(rows) * 0.25f * 0.5f);
    r.width = static_cast<int>(static_cast<float>(cols) * 0.75f);
    r.height = static_cast<int>(static_cast<float>(rows) * 0.75f);
    return r;
}

bool BlockMeans(cv::Mat const& grey, MeasureRegion const& region, std::array<int, kBlockCount>& means) {
    // A height of 810 gives blocks of 50 rows, so 800 rows are measured and the last 10 are not.
    int const bw = region.width / kBlocksPerSide;
    int const bh = region.height / kBlocksPerSide;
    if (bw <= 0 || bh <= 0 || region.x < 0 || region.y < 0 || region.x + region.width > grey.cols ||
        region.y + region.height > grey.rows) {
        return false;
    }
    // Single-channel 8-bit frames, which the camera delivers, take this path; it gives the same
    // truncated means as the cv::mean loop below.
    if (grey.type() == CV_8UC1) {
        // Column sums over a block row (16-bit lanes, which the compiler vectorises; at most 257 rows
        // of 255 fit before they are flushed), then 16 sums of bw columns each.
        int const width = kBlocksPerSide * bw;
        // Kept per thread so that its memory is reused from frame to frame; assign clears what the
        // last call left.
        thread_local std::vector<std::uint16_t> columns;
        columns.assign(static_cast<std::size_t>(width), 0);
        std::array<std::uint32_t, kBlockCount> sums{};
        auto flush = [&](int block_row) {
            std::uint32_t* block_sums = &sums[static_cast<std::size_t>(block_row) * kBlocksPerSide];
            for (int c = 0; c < kBlocksPerSide; ++c) {
                std::uint16_t const* p = columns.data() + c * bw;
                std::uint32_t s = 0;
                for (int i = 0; i < bw; ++i) s += p[i];
                block_sums[c] += s;
            }
            // The columns must start from zero again, or the next block row would include this
            // one's pixels.
            std::fill(columns.begin(), columns.end(), 0);
        };
        for (int r = 0; r < kBlocksPerSide; ++r) {
            int pending = 0;
            for (int y = r * bh; y < (r + 1) * bh; ++y) {
                std::uint8_t const* row = grey.ptr<std::uint8_t>(region.y + y) + region.x;
                std::uint16_t* col = columns.data();
                for (int i = 0; i < width; ++i) col[i] = static_cast<std::uint16_t>(col[i] + row[i]);
                // 257 rows of 255 add up to exactly 65535, the largest 16-bit value; one more row
                // could wrap the sum.
                if (++pending == 257) {
                    flush(r);
                    pending = 0;
                }
            }
            if (pending > 0) flush(r);
        }
        std::uint32_t const area = static_cast<std::uint32_t>(bw) * static_cast<std::uint32_t>(bh);
        for (int i = 0; i < kBlockCount; ++i) means[static_cast<std::size_t>(i)] = static_cast<int>(sums[i] / area);
        return true;
    }
    for (int r = 0; r < kBlocksPerSide; ++r) {
        for (int c = 0; c < kBlocksPerSide; ++c) {
            cv::Rect const block(region.x + c * bw, region.y + r * bh, bw, bh);
            means[static_cast<std::size_t>(r * kBlocksPerSide + c)] = static_cast<int>(cv::mean(grey(block))[0]);
        }
    }
    return true;
}

// 50 percent gives 127.5 on the 0 to 255 scale. The result is never 0, so a target always lies
// above a black picture.
float TargetLevel(int bright_percent) {
    if (bright_percent <= 1) return 2.55f;
    if (bright_percent >= 100) return 255.0f;
    return static_cast<float>(bright_percent) / 100.0f * 255.0f;
}

int RankPosition(int percentile) {
    // This must come before the test for 1 or less, which would otherwise catch 0. The default of
    // 90 gives 90 * 256 / 100 = 230.4, so index 230.
    if (percentile == 0) percentile = 90;
    if (percentile <= 1) return kBlockCount / 100;
    // 100 % would be one past the end; the brightest block is the last.
    if (percentile >= 100) return kBlockCount - 1;
    return static_cast<int>(static_cast<float>(percentile) * static_cast<float>(kBlockCount) / 100.0f);
}

YQ_STATE AutoExposure(cv::Mat image, float cur_shutter, float cur_gain, float step, int bright_percent,
                      float max_shutter, float min_shutter, float max_gain, float min_gain, float* out_shutter,
                      float* out_gain, int percentile, LogSink const& log) {
    *out_shutter = cur_shutter;
    *out_gain = cur_gain;
    if (image.empty()) return kExposureNoImage;

    cv::Mat grey;
    // A single row or column is taken for an encoded image file held in memory and is decoded, not
    // measured as pixels.
    if (image.rows == 1 || image.cols == 1) {
        grey = cv::imdecode(image, cv::IMREAD_GRAYSCALE);
    } else if (image.channels() == 3) {
        cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
    } else {
        // This shares the pixels with the caller's matrix; nothing below writes to them.
        grey = image;
    }
    if (grey.empty()) return kExposureNoImage;

    std::array<int, kBlockCount> means{};
    if (!BlockMeans(grey, CentredRegion(grey.cols, grey.rows), means)) return kExposureNoImage;
    std::sort(means.begin(), means.end());

    float const target = TargetLevel(bright_percent);
    int const current = means[static_cast<std::size_t>(RankPosition(percentile))];
    // For a black block at the chosen rank the division gives infinity. The step then ends at
    // max_shutter and the gain heads for max_gain.
    float const ratio = target / static_cast<float>(current);
    // This is cur + step * (cur * ratio - cur). With shutter 10000, level 102, target 127.5 and
    // step 0.5, the ratio is 1.25, the full correction 12500 and h 11250.
    float const h = std::fmaf(std::fmaf(cur_shutter, ratio, -cur_shutter), step, cur_shutter);

    // Because h holds only `step` of the correction, the band amounts to a ratio within about 10
    // percent of 1 whatever the step. For target 127.5, levels 116 to 141 change nothing.
    if (static_cast<double>(std::fabs(h / cur_shutter - 1.0f)) < static_cast<double>(step) * 0.1) {
        return kExposureOk;
    }

    float shutter = h;
    float gain = cur_gain;
    // What the shutter can't take goes to the gain as a factor: h 1200000 against a maximum of
    // 1000000 turns gain 100 into 120. While h is within the bounds the gain stays as it is.
    if (h > max_shutter) {
        shutter = max_shutter;
        gain = std::min(cur_gain * (h / max_shutter), max_gain);
    } else if (h < min_shutter) {
        shutter = min_shutter;
        gain = std::max(cur_gain * (h / min_shutter), min_gain);
    }
    // Large gain rises are taken in steps too; small ones and every fall at once.
    float const d = step * (gain - cur_gain);
    // With step 0.5 only rises above 40 are halved: 100 to 160 gives d = 30 and gain 130, while
    // 100 to 130 gives d = 15 and is taken whole.
    if (d > 20.0f) gain = cur_gain + d;

    *out_shutter = shutter;
    *out_gain = gain;
    if (log) {
        std::ostringstream line;
        line << "current value " << current << " target_bright_level " << target << " current shutter " << cur_shutter
             << " target shutter " << h;
        log(common::debug, line.str());
    }
    return kExposureOk;
}

}  // namespace mipi
