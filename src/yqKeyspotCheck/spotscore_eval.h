#pragma once
// spotscore: offline check of how well the descriptors of one image sequence hold up. Every image of a
// folder (in numeric order) is extracted through the descriptor inference library, thinned by a quality
// filter, compared with the image a stride later through the descriptor comparer and verified by a
// RANSAC homography; the run writes "features.csv", "pairs.csv", "summary.txt", "run.log" and pictures
// of failed and sampled pairs into one output folder.
//
// The steps are functions of their own so that tests can drive each one; RunSpotscore is the program.
// One thread throughout.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>

#include "neurorun/neurorun.h"
#include "yqKeyspotCheck/comparer/xfeat_compare.h"

namespace spotscore {

namespace fs = std::filesystem;

struct Options {
    fs::path image_dir = "src/yqKeyspotCheck/images";
    fs::path model_dir = "src/yqKeyspotCheck/xfeat_weight";
    fs::path config_dir = "src/yqKeyspotCheck/xfeat_weight";
    fs::path out = "src/yqKeyspotCheck/offline_eval_out";
    std::vector<int> strides{1, 2, 5, 10, 20};
    int max_images = 0;    // 0 or less: no cap
    int match_topk = 512;  // 0 or less: no cap
    int valid_match_threshold = 120;
    int min_keypoint_threshold = 160;
    // Handed to the comparer as one value, in this order.
    float similarity = 0.6f;
    float ratio = 0.9f;
    bool use_cosine = true;  // always true in this program
    bool cross_check = false;
    bool draw_all = false;
    int draw_every = 50;         // 0 or less: no periodic pictures
    int draw_match_limit = 120;  // 0 or less: every used match
    bool quality_enable = true;
    float quality_min_score = 0.0f;
    float quality_score_ratio = 0.0f;
    float quality_min_texture = 2.0f;
    int quality_patch_radius = 4;
    int quality_grid_cols = 8;
    int quality_grid_rows = 6;
    int quality_max_per_cell = 96;

    yqkeyspot::XfeatCompareConfig compareConfig() const { return {similarity, ratio, use_cosine, cross_check}; }
};

// The usage text, every line ended by a newline.
std::string UsageText();
// True exactly for "1", "true", "TRUE", "True", "yes" and "on".
bool ParseBool(std::string const& text);
// Fills `options` from the arguments after the program name. False after the usage text (--help, -h)
// or an error line on standard error ("missing value for <option>", "stoi", "stof", "unknown option: ").
bool ParseArgs(int argc, char const* const* argv, Options* options);
// The options echo: key=value items on one line, the four folders absolute and quoted.
std::string OptionsToString(Options const& options);

// Every line on standard output and, when "run.log" is open, in it; both flushed per line.
class Logger {
public:
    bool Open(fs::path const& path);
    void Info(std::string const& line);

private:
    std::ofstream log_;
};

// A text cell of the tables: a value holding a comma, a double quote, a carriage return or a line feed
// is quoted with its inner quotes doubled; any other value stays as it is.
std::string CsvCell(std::string const& value);

// The stem of the file name as a 32-bit integer (leading blanks, a sign, digits; trailing text ignored),
// 2147483647 when it holds no number or one out of range.
int NumericStem(fs::path const& path);
// The .jpg, .jpeg, .png and .bmp files of `folder` (any case; links followed; no subfolders) by numeric
// stem, then file name; at most max_count of them when that is positive. A missing folder gives an
// empty list; one that cannot be walked too, with `error` set.
std::vector<fs::path> ListImages(fs::path const& folder, int max_count, std::error_code* error = nullptr);

struct FilterStats {
    int raw_count = 0;
    int kept_count = 0;
    int keypoint_reject = 0;
    int score_reject = 0;
    int texture_reject = 0;
    int grid_reject = 0;
    float score_threshold = 0.0f;
    float score_min = 0.0f;
    float score_p50 = 0.0f;
    float score_p90 = 0.0f;
    float score_max = 0.0f;
    float score_avg = 0.0f;
    float texture_avg = 0.0f;
};

// A feature that passed the score and texture tests.
struct Candidate {
    float rank = 0.0f;
    float score = 0.0f;
    int index = 0;
    int cell = 0;
};
// The filter's order: larger rank first, within 1e-6 the larger score, within 1e-6 the smaller index.
bool CandidateBefore(Candidate const& a, Candidate const& b);

// The grey picture the statistics and the texture test use: one channel as it is, three (BGR) and four
// (BGRA) converted; empty for any other channel count.
cv::Mat GreyPicture(cv::Mat const& image);
// The texture map: |Laplacian| (3 x 3, reflect-101 border) of the grey picture in 32-bit float; empty
// without a grey picture.
cv::Mat TextureMap(cv::Mat const& image);
// Thins the feature set in place by score threshold, texture and grid quota, and reports what it did.
FilterStats FilterFeature(Options const& options, cv::Mat const& image, std::shared_ptr<XFEAT_API::Xfeat>& feat);

struct ImageRecord {
    fs::path path;
    std::string name;
    int width = 0;
    int height = 0;
    double gray_mean = 0.0;
    double gray_std = 0.0;
    std::shared_ptr<XFEAT_API::Xfeat> feat;
    FilterStats stats;
    bool extract_ok = false;
};

// One image's record from its decoded picture (empty when decoding failed): statistics, extraction,
// filter, and the progress line at every 50th position.
ImageRecord ExtractFromImage(Options const& options, XFEAT_API::XfeatHandle const& handle, cv::Mat const& image,
                             fs::path const& path, int position, int count, Logger& log);
// The same, decoding the file (unchanged mode) first.
ImageRecord ExtractImageRecord(Options const& options, XFEAT_API::XfeatHandle const& handle, fs::path const& path,
                               int position, int count, Logger& log);
std::string FeaturesHeader();
std::string FeaturesRow(int index, ImageRecord const& record);

struct PairRecord {
    int index1 = 0;
    int index2 = 0;
    int stride = 0;
    int kp1 = 0;
    int kp2 = 0;
    int raw_matches = 0;
    int used_matches = 0;
    int ransac_inliers = 0;
    float avg_score = 0.0f;
    float inlier_ratio = 0.0f;
    float median_displacement = 0.0f;
    bool pass_match_count = false;
    bool pass_inlier_count = false;
    bool pass_keypoint_count = false;
    bool drawn = false;
    std::vector<yqkeyspot::XfeatMatchPair> matches;
    std::vector<uint8_t> inlier_mask;

    bool failed() const { return !(pass_inlier_count && pass_keypoint_count); }
};

struct Summary {
    int pairs = 0;
    int pass_keypoint = 0;
    int pass_match = 0;
    int pass_inlier = 0;
    int64_t used_sum = 0;
    int64_t inlier_sum = 0;
    int used_min = 2147483647;
    int inlier_min = 2147483647;

    void Add(PairRecord const& pair);
    // "stride=... pairs=... used_avg=... ... pass_inlier=n/pairs".
    std::string Line(int stride) const;
};

// Key point `index` of a feature set, false when it has none (negative index, width 1, values missing).
bool KeypointAt(XFEAT_API::Xfeat const& feat, int index, cv::Point2f* point);
// The comparer's matches by score (best first; within 1e-6 the lower first index), cut to match_topk.
std::vector<yqkeyspot::XfeatMatchPair> SortAndLimitMatches(yqkeyspot::XfeatCompareResult const& result,
                                                           Options const& options);
// The median of the displacements: the value at n / 2 of the sorted list, 0 for none.
float MedianDisplacement(std::vector<float> displacements);
PairRecord EvaluatePair(ImageRecord const& first, ImageRecord const& second, int stride, Options const& options,
                        yqkeyspot::XfeatComparer const& comparer);
std::string PairsHeader();
std::string PairsRow(PairRecord const& pair, ImageRecord const& first, ImageRecord const& second);

struct DrawCounters {
    int fail = 0;
    int sample = 0;
};

// "s<stride>_<index1, six digits or more>_<name1>_to_<name2>.jpg".
std::string PairPictureName(int stride, int index1, std::string const& name1, std::string const& name2);
// One line of a pair picture: from the first image's key point to the second's (shifted by the first
// image's width), green for a RANSAC inlier, red otherwise.
struct PairLine {
    cv::Point from;
    cv::Point to;
    bool inlier = false;
};
// The lines a pair picture draws: the used matches cut to draw_match_limit, those without both key
// points left out, the j-th remaining one coloured by entry j of the inlier mask.
std::vector<PairLine> PairPictureLines(PairRecord const& pair, ImageRecord const& first, ImageRecord const& second,
                                       int firstWidth, Options const& options);
// The picture of two images side by side with the pair's matches and its caption; empty when either
// image cannot be read.
cv::Mat PairPicture(PairRecord const& pair, ImageRecord const& first, ImageRecord const& second,
                    Options const& options);
// Plans, counts and writes the picture of a failed or sampled pair ("WARN picture not written: " when the
// file cannot be written; the count stays).
void DrawPairImage(PairRecord& pair, ImageRecord const& first, ImageRecord const& second, fs::path const& out,
                   Options const& options, DrawCounters& counters, Logger& log);

// The program: exit code 0 (done), 1 (command line), 2 (image folder, model or config file missing; image
// folder not a folder), 3 (no image), 4 (the library did not start), 5 (an output that cannot be written).
int RunSpotscore(int argc, char const* const* argv);

}  // namespace spotscore
