// Automatic exposure of the top camera: window layout, brightness score and the gain/exposure step.
#include "yqTapebox/CamAutoAdjust.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

// Rates an image's brightness and works out the exposure and gain to command next. The constructor
// checks the settings and lays out the measuring windows once; ImageEval averages the image over
// them, and ParaCompute turns that score into a new pair. The current pair is passed in and the
// next one returned, so the caller has to store it between images. The caller should ask
// CoversWindows before ParaGen, because ImageEval gives a score for a partly covered image too.
CamAutoAdjust::CamAutoAdjust(int target_score, int upper_bound, int lower_bound, double rate, ExpoPlan const* plan)
    : upper_bound_(upper_bound), lower_bound_(lower_bound), target_score_(target_score), rate_(rate) {
    // Compared as unsigned, so negative values fail too.
    if (static_cast<unsigned>(target_score_) > 255u) {
        std::cout << "Invalid opt score, set to default (128)." << std::endl;
        target_score_ = 128;
    }
    if (static_cast<unsigned>(upper_bound_) > 255u) {
        std::cout << "Invalid upper bound, set to default (138)." << std::endl;
        upper_bound_ = 138;
    }
    if (static_cast<unsigned>(lower_bound_) > 255u) {
        std::cout << "Invalid lower bound, set to default (110)." << std::endl;
        lower_bound_ = 110;
    }
    // Written as a negated range test so that a not-a-number rate, which fails both comparisons,
    // also falls back to 0.1.
    if (!(rate_ >= 0.0 && rate_ <= 1.0)) {
        std::cout << "Invalid adjusting rate, set to default (0.1)." << std::endl;
        rate_ = 0.1;
    }
    if (plan != nullptr) plan_ = *plan;
    windows_ = CropInstruction();
}

std::vector<std::pair<int, int>> CamAutoAdjust::CropInstruction() const {
    int const r0 = static_cast<int>(margin_ * image_height_);
    int const c0 = static_cast<int>(margin_ * image_width_);
    // Integer division fixes the spacing. For 1024 rows the start is 153 and the step (870 - 153)
    // / 8 = 89, so the last centre is at row 776; for 1280 columns it is 192 + 7 * 112 = 976.
    int const row_step = (static_cast<int>((1.0 - margin_) * image_height_) - r0) / grid_;
    int const col_step = (static_cast<int>(image_width_ * (1.0 - margin_)) - c0) / grid_;
    std::vector<std::pair<int, int>> centres;
    centres.reserve(static_cast<size_t>(grid_ * grid_));
    for (int i = 0; i < grid_; ++i) {
        for (int j = 0; j < grid_; ++j) centres.emplace_back(r0 + j * row_step, c0 + i * col_step);
    }
    return centres;
}

bool CamAutoAdjust::CoversWindows(cv::Mat const& image) const {
    if (image.empty() || image.dims != 2) return false;
    for (auto const& centre : windows_) {
        // The windows reach 5 pixels either side of the centre with the far edge exclusive, so an
        // image needs at least 781 rows and 981 columns to pass.
        if (centre.first - window_half_ < 0 || centre.second - window_half_ < 0) return false;
        if (centre.first + window_half_ > image.rows || centre.second + window_half_ > image.cols) return false;
    }
    return true;
}

int CamAutoAdjust::ImageEval(cv::Mat const& image) const {
    if (image.empty() || image.dims != 2) return 0;
    cv::Mat grey;
    if (image.channels() == 1) {
        // Shares the pixels without a copy. The conversion below allocates a new buffer when the
        // depth differs, so the caller's image is not changed.
        grey = image;
    } else {
        cv::extractChannel(image, grey, 0);
    }
    if (grey.depth() != CV_8U) grey.convertTo(grey, CV_8U);
    cv::Rect const whole(0, 0, grey.cols, grey.rows);
    std::vector<int> means;
    means.reserve(windows_.size());
    for (auto const& centre : windows_) {
        // Centres are (row, column) while cv::Rect takes x first, hence the swapped order. The
        // intersection clips the window to the image, and one left without area is skipped.
        cv::Rect const window =
            cv::Rect(centre.second - window_half_, centre.first - window_half_, 2 * window_half_, 2 * window_half_) &
            whole;
        if (window.area() <= 0) continue;
        // The mean over the window's histogram is the plain mean of its values, truncated.
        cv::Scalar const sum = cv::sum(grey(window));
        means.push_back(static_cast<int>(sum[0] / window.area()));
    }
    if (means.empty()) return 0;
    std::sort(means.begin(), means.end());
    // With all 64 means the middle 58 are averaged. With six or fewer, dropping three at both ends
    // would leave nothing, so none are dropped.
    size_t const trim = means.size() > static_cast<size_t>(2 * trim_) ? static_cast<size_t>(trim_) : 0;
    long total = 0;
    for (size_t i = trim; i < means.size() - trim; ++i) total += means[i];
    return static_cast<int>(total / static_cast<long>(means.size() - 2 * trim));
}

int CamAutoAdjust::LevelOf(double exposure) const {
    int best = 0;
    for (int k = 1; k < 3; ++k) {
        // The strict comparison lets the lower level win a tie: with levels 10 and 20, an exposure
        // of 15 counts as level 0.
        if (std::fabs(plan_.exposure_levels[k] - exposure) < std::fabs(plan_.exposure_levels[best] - exposure))
            best = k;
    }
    return best;
}

// Works in score units: the wanted change is compared with what the gain can still give at this
// level, and the remainder is carried to the neighbouring level. The casts to int drop fractions.
std::pair<int, int> CamAutoAdjust::ParaCompute(int const& score, std::pair<int, int> current) const {
    double const e = current.first;
    double const g = current.second;
    if (score > lower_bound_ && score < upper_bound_) return current;
    if (score < lower_bound_) {
        double const need = (target_score_ - score) * rate_;
        int const k = LevelOf(e);
        double const headroom = (plan_.gain_max[k] - g) * plan_.gain_slope[k];
        // With target 100, rate 0.1, score 50 and the default plan, need is 5. From (10, 50) the
        // headroom is 69.3, so the gain becomes 50 + 5 / 0.99, cut to 55.
        if (need <= headroom) return {static_cast<int>(e), static_cast<int>(g + need / plan_.gain_slope[k])};
        if (k == 2) {
            std::cout << "reaching max expo cap!!" << std::endl;
            return {static_cast<int>(plan_.exposure_levels[2]), static_cast<int>(plan_.gain_max[2])};
        }
        double const e2 = e + plan_.exposure_step;
        int const k2 = LevelOf(e2);
        // The remainder is counted from the new level's lowest gain and capped at its highest.
        // From (10, 118) with need 5 the headroom is 1.98; the other 3.02 give 60 + 3.02 / 1.78,
        // so the result is (20, 61).
        double const g2 = std::min((need - headroom) / plan_.gain_slope[k2] + plan_.gain_min[k2], plan_.gain_max[k2]);
        return {static_cast<int>(e2), static_cast<int>(g2)};
    }
    double const excess = (score - target_score_) * rate_;
    int const k = LevelOf(e);
    double const room = (g - plan_.gain_min[k]) * plan_.gain_slope[k];
    if (excess <= room) return {static_cast<int>(e), static_cast<int>(g - excess / plan_.gain_slope[k])};
    if (k == 0) {
        std::cout << "reaching min expo cap!!" << std::endl;
        return {static_cast<int>(plan_.exposure_levels[0]), static_cast<int>(plan_.gain_min[0])};
    }
    double const e2 = e - plan_.exposure_step;
    int const k2 = LevelOf(e2);
    // The mirror case enters the lower level from its highest gain. From (20, 61) with excess 5
    // the room is 1.78, and 120 - 3.22 / 0.99 gives (10, 116).
    double const g2 = std::max(plan_.gain_max[k2] - (excess - room) / plan_.gain_slope[k2], plan_.gain_min[k2]);
    return {static_cast<int>(e2), static_cast<int>(g2)};
}

std::pair<int, int> CamAutoAdjust::ParaGen(cv::Mat const& image, std::pair<int, int> current) const {
    return ParaCompute(ImageEval(image), current);
}
