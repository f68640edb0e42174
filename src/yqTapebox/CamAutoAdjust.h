#pragma once
// CamAutoAdjust: the top camera's automatic exposure. For each image it rates the brightness from 64
// small windows spread over the image (the 3 darkest and 3 brightest window means dropped) and, when
// the score leaves the band around the target, moves the gain and, once the gain range of the current
// exposure level is used up, the exposure along a plan of three exposure levels.
//
// Plain value object; not thread-safe (its owner calls it from one thread at a time, or under a lock).

#include <array>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

// The exposure plan: the step between neighbouring levels, then for levels 0, 1, 2 the exposure, the
// highest gain, the lowest gain and the score change caused by one unit of gain.
struct ExpoPlan {
    double exposure_step{10.0};
    std::array<double, 3> exposure_levels{{10.0, 20.0, 30.0}};
    std::array<double, 3> gain_max{{120.0, 110.0, 110.0}};
    std::array<double, 3> gain_min{{10.0, 60.0, 80.0}};
    std::array<double, 3> gain_slope{{0.99, 1.78, 2.25}};
};

class CamAutoAdjust {
public:
    // A target or bound outside 0..255 falls back to 128, 138 and 110, a rate outside 0..1 to 0.1, each
    // with a message on standard output. A null plan keeps the default plan above.
    CamAutoAdjust(int target_score, int upper_bound, int lower_bound, double rate, ExpoPlan const* plan);

    // The 64 window centres (row, column), column by column.
    std::vector<std::pair<int, int>> CropInstruction() const;
    // Brightness score 0..255 of the first channel. An image that does not cover every window scores
    // from the windows it covers (clipped); an empty image scores 0.
    int ImageEval(cv::Mat const& image) const;
    // True when the image is a non-empty 2-D picture that holds every one of the 64 windows whole: only
    // such an image gives a score worth steering the camera by (a smaller or empty one scores low and
    // would push the exposure up).
    bool CoversWindows(cv::Mat const& image) const;
    // The next (exposure, gain) for a score and the current pair; unchanged inside the band. An exposure
    // that is none of the plan's levels is taken as the nearest level.
    std::pair<int, int> ParaCompute(int const& score, std::pair<int, int> current) const;
    std::pair<int, int> ParaGen(cv::Mat const& image, std::pair<int, int> current) const;

    int target_score() const { return target_score_; }
    int upper_bound() const { return upper_bound_; }
    int lower_bound() const { return lower_bound_; }
    double rate() const { return rate_; }

private:
    int LevelOf(double exposure) const;

    int const image_width_{1280};
    int const image_height_{1024};
    int const grid_{8};
    int const window_half_{5};
    double const margin_{0.15};
    int const trim_{3};
    int upper_bound_;
    int lower_bound_;
    int target_score_;
    double rate_;
    std::vector<std::pair<int, int>> windows_;
    ExpoPlan plan_;
};
