// spotscore: options, listing, extraction with the quality filter, pair evaluation, pictures and the run.
#include "yqKeyspotCheck/spotscore_eval.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "yqKeyspotCheck/tool_args.h"

namespace spotscore {

namespace {

// Scores and ranks closer than this count as equal when ordering.
constexpr float kSpotscoreTie = 0.000001f;
// The largest int, used as a marker for "no number". NumericStem returns it so that names without
// a number sort last, and Summary::Line prints a minimum that still holds it as 0.
constexpr int kSpotscoreNoValue = 2147483647;
// Extraction logs one progress line per this many images, starting with position 0.
constexpr int kSpotscoreProgressEvery = 50;

template <typename T>
std::string spotscoreText(T const& value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

// The format must consume exactly one double. Text longer than 63 characters is cut by snprintf,
// never written past the buffer.
std::string spotscoreFixed(double value, char const* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Makes the path absolute against the current folder, then quotes it, so a path with blanks stays
// one value in the options line.
std::string spotscoreQuoted(fs::path const& path) {
    std::ostringstream s;
    s << std::quoted(fs::absolute(path).string());
    return s.str();
}

// The standard decimal conversions; their exceptions carry "stoi" and "stof".
int spotscoreStoi(std::string const& text) {
    try {
        // Reads a leading number and ignores what follows it, so "12abc" gives 12. Text without a
        // number and numbers beyond int both end in the exception below.
        return std::stoi(text);
    } catch (std::exception const&) {
        throw std::invalid_argument("stoi");
    }
}

float spotscoreStof(std::string const& text) {
    try {
        return std::stof(text);
    } catch (std::exception const&) {
        throw std::invalid_argument("stof");
    }
}

// Turns a comma list into ascending strides without duplicates, dropping values below 1.
// "5,x,1,0,5" gives 1 and 5. If nothing usable remains the result is stride 1, so the list is
// never empty.
std::vector<int> spotscoreStrides(std::string const& text) {
    std::vector<int> strides;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, ',')) {
        try {
            int const value = std::stoi(piece);
            if (value >= 1) {
                strides.push_back(value);
            }
        } catch (std::exception const&) {
            // a piece that is no number is dropped
        }
    }
    if (strides.empty()) {
        strides.push_back(1);
    }
    // std::unique removes just neighbouring duplicates, so the sort has to come first.
    std::sort(strides.begin(), strides.end());
    strides.erase(std::unique(strides.begin(), strides.end()), strides.end());
    return strides;
}

// The key point width of a feature set: c of keyPoints when at least 1, else 2.
int spotscoreKeypointWidth(XFEAT_API::Xfeat const& feat) { return feat.keyPoints.c >= 1 ? feat.keyPoints.c : 2; }

// A coordinate taken to the nearest integer pixel, halves away from zero; far-off and non-finite values
// are held at a distance that still lies outside every picture.
int spotscoreNearest(float value) {
    if (!std::isfinite(value)) {
        // NaN fails the comparison with 0 and therefore takes the positive distance, as does
        // positive infinity.
        return value < 0 ? -1000000000 : 1000000000;
    }
    return static_cast<int>(std::lround(std::clamp(value, -1.0e9f, 1.0e9f)));
}

// Maps a coordinate to a grid cell between 0 and cells - 1. With extent 640 and 8 cells, x=639
// scales to 7.98 and falls in cell 7; x=640 scales to 8 and is pulled back to 7. Positive infinity
// goes to the last cell, NaN and negative infinity to the first.
int spotscoreGridIndex(float coordinate, int extent, int cells) {
    float const scaled = coordinate / static_cast<float>(std::max(extent, 1)) * static_cast<float>(cells);
    if (!std::isfinite(scaled)) {
        return scaled > 0 ? cells - 1 : 0;
    }
    // Narrows the range while still in float, because converting a float that does not fit into
    // int is undefined. The second clamp then settles the edge values -1 and cells.
    float const clamped = std::clamp(scaled, -1.0f, static_cast<float>(cells));
    return std::clamp(static_cast<int>(clamped), 0, cells - 1);
}

std::string spotscoreFlag(bool value) { return value ? "1" : "0"; }

}  // namespace

std::string UsageText() {
    static char const* const lines[] = {
        "Usage: spotscore [options]",
        "Defaults are for this repo layout. Common options:",
        "  --image-dir PATH",
        "  --model-dir PATH    directory containing model.rknn",
        "  --config-dir PATH   directory containing config.json",
        "  --model PATH        alias; file paths are normalized to parent dir",
        "  --config PATH       alias; file paths are normalized to parent dir",
        "  --out PATH",
        "  --strides 1,2,5,10,20",
        "  --max-images N",
        "  --draw-all 0|1",
        "  --draw-every N",
        "  --similarity FLOAT",
        "  --ratio FLOAT",
        "  --cross-check 0|1",
        "  --match-topk N",
        "  --valid-match-threshold N",
        "  --min-keypoint-threshold N",
        "  --quality-enable 0|1",
        "  --quality-score-ratio FLOAT",
        "  --quality-min-score FLOAT",
        "  --quality-min-texture FLOAT",
        "  --quality-max-per-cell N",
    };
    std::string text;
    for (char const* line : lines) {
        text += line;
        text += '\n';
    }
    return text + yqkeyspot::DescriptorStandInLine("spotscore");
}

// Whatever is not in this list counts as false without an error, including "ON" and "Yes", since
// the comparison is case-sensitive.
bool ParseBool(std::string const& text) {
    return text == "1" || text == "true" || text == "TRUE" || text == "True" || text == "yes" || text == "on";
}

// Looks each option up in one table and stores its value through the rule's kind. It returns false
// after printing help as well as after an error, and RunSpotscore answers both with 1. Options
// parsed before a failure stay stored, and a repeated option keeps its last value.
bool ParseArgs(int argc, char const* const* argv, Options* options) {
    enum class Kind { Path, Int, Float, Bool, Strides };
    // The field pointer has lost its type, so kind must name the real type of the Options member.
    // The compiler cannot catch a mismatch, so changing a member's type means changing its rule
    // too.
    struct Rule {
        char const* name;
        Kind kind;
        void* field;
    };
    Options& o = *options;
    // Two names may point at one member: --model and --model-dir both fill model_dir, and
    // RunSpotscore later reduces a file path to its folder.
    Rule const rules[] = {
        {"--image-dir", Kind::Path, &o.image_dir},
        {"--model-dir", Kind::Path, &o.model_dir},
        {"--model", Kind::Path, &o.model_dir},
        {"--config-dir", Kind::Path, &o.config_dir},
        {"--config", Kind::Path, &o.config_dir},
        {"--out", Kind::Path, &o.out},
        {"--strides", Kind::Strides, &o.strides},
        {"--max-images", Kind::Int, &o.max_images},
        {"--draw-all", Kind::Bool, &o.draw_all},
        {"--draw-every", Kind::Int, &o.draw_every},
        {"--draw-match-limit", Kind::Int, &o.draw_match_limit},
        {"--similarity", Kind::Float, &o.similarity},
        {"--ratio", Kind::Float, &o.ratio},
        {"--cross-check", Kind::Bool, &o.cross_check},
        {"--match-topk", Kind::Int, &o.match_topk},
        {"--valid-match-threshold", Kind::Int, &o.valid_match_threshold},
        {"--min-keypoint-threshold", Kind::Int, &o.min_keypoint_threshold},
        {"--quality-enable", Kind::Bool, &o.quality_enable},
        {"--quality-score-ratio", Kind::Float, &o.quality_score_ratio},
        {"--quality-min-score", Kind::Float, &o.quality_min_score},
        {"--quality-min-texture", Kind::Float, &o.quality_min_texture},
        {"--quality-patch-radius", Kind::Int, &o.quality_patch_radius},
        {"--quality-grid-cols", Kind::Int, &o.quality_grid_cols},
        {"--quality-grid-rows", Kind::Int, &o.quality_grid_rows},
        {"--quality-max-per-cell", Kind::Int, &o.quality_max_per_cell},
    };
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << UsageText() << std::flush;
            return false;
        }
        Rule const* rule = nullptr;
        for (Rule const& r : rules) {
            if (arg == r.name) {
                rule = &r;
                break;
            }
        }
        if (rule == nullptr) {
            std::cerr << "unknown option: " << arg << std::endl;
            return false;
        }
        if (i + 1 >= argc) {
            std::cerr << "missing value for " << arg << std::endl;
            return false;
        }
        // Takes the next argument as the value whatever it looks like, even if it starts with
        // dashes.
        std::string const value = argv[++i];
        try {
            switch (rule->kind) {
                case Kind::Path:
                    *static_cast<fs::path*>(rule->field) = value;
                    break;
                case Kind::Int:
                    *static_cast<int*>(rule->field) = spotscoreStoi(value);
                    break;
                case Kind::Float:
                    *static_cast<float*>(rule->field) = spotscoreStof(value);
                    break;
                case Kind::Bool:
                    *static_cast<bool*>(rule->field) = ParseBool(value);
                    break;
                case Kind::Strides:
                    *static_cast<std::vector<int>*>(rule->field) = spotscoreStrides(value);
                    break;
            }
        } catch (std::exception const& e) {
            std::cerr << e.what() << std::endl;
            return false;
        }
    }
    return true;
}

// Writes the settings on one line, which RunSpotscore puts into both run.log and summary.txt so
// that results can be traced to the options used.
std::string OptionsToString(Options const& o) {
    std::ostringstream s;
    s << "image_dir=" << spotscoreQuoted(o.image_dir) << " model_dir=" << spotscoreQuoted(o.model_dir)
      << " config_dir=" << spotscoreQuoted(o.config_dir) << " out=" << spotscoreQuoted(o.out)
      << " similarity=" << o.similarity << " ratio=" << o.ratio << " cross_check=" << (o.cross_check ? 1 : 0)
      << " match_topk=" << o.match_topk << " valid_match_threshold=" << o.valid_match_threshold
      << " min_keypoint_threshold=" << o.min_keypoint_threshold << " quality_enable=" << (o.quality_enable ? 1 : 0)
      << " quality_min_score=" << o.quality_min_score << " quality_score_ratio=" << o.quality_score_ratio
      << " quality_min_texture=" << o.quality_min_texture << " quality_patch_radius=" << o.quality_patch_radius
      << " quality_grid=" << o.quality_grid_cols << "x" << o.quality_grid_rows
      << " quality_max_per_cell=" << o.quality_max_per_cell;
    return s.str();
}

// Empties an existing log. Until this has succeeded, Info writes to standard output alone, which
// is how a failure to create the output folder can still be reported.
bool Logger::Open(fs::path const& path) {
    log_.open(path, std::ios::out | std::ios::trunc);
    return log_.is_open();
}

// Flushes both targets after each line, so the log shows how far a run came even if it ends
// abruptly.
void Logger::Info(std::string const& line) {
    std::cout << line << '\n' << std::flush;
    if (log_.is_open()) {
        log_ << line << '\n';
        log_.flush();
    }
}

// Quotes a cell only if it holds a comma, a quote or a line break, and doubles inner quotes: a,"b"
// becomes "a,""b""". Image names go through here because they could otherwise shift the columns.
std::string CsvCell(std::string const& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string cell = "\"";
    for (char c : value) {
        if (c == '"') {
            cell += '"';
        }
        cell += c;
    }
    cell += '"';
    return cell;
}

// Uses the number at the start of the file name: "0012.jpg" gives 12 and "12_a.png" gives 12 as
// well. A name without one, or with one too large for int, gives the marker value.
int NumericStem(fs::path const& path) {
    try {
        return std::stoi(path.filename().stem().string());
    } catch (std::exception const&) {
        return kSpotscoreNoValue;
    }
}

// Lists the pictures directly in folder in sequence order. A missing folder yields an empty list
// without an error, while a failed read sets *error and discards what was collected. Since *error
// is not touched on success, the caller must pass it in cleared. A max_count of 0 or less means no
// limit.
std::vector<fs::path> ListImages(fs::path const& folder, int max_count, std::error_code* error) {
    std::vector<fs::path> paths;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) {
        return paths;
    }
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // A separate error code keeps one entry that cannot be examined from ending the whole
        // listing; such an entry is skipped.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        std::string extension = it->path().filename().extension().string();
        for (char& c : extension) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".bmp") {
            paths.push_back(it->path());
        }
    }
    if (ec) {
        if (error != nullptr) {
            *error = ec;
        }
        return {};
    }
    // Computes each number once up front instead of in every comparison of the sort.
    std::vector<std::pair<int, fs::path>> keyed;
    keyed.reserve(paths.size());
    for (auto const& p : paths) {
        keyed.emplace_back(NumericStem(p), p);
    }
    // Orders by number, so 2.jpg comes before 10.jpg, which a plain text sort would reverse. Names
    // with equal numbers, such as 1.jpg and 01.jpg, are ordered by text, making the result
    // independent of the directory order.
    std::sort(keyed.begin(), keyed.end(), [](auto const& a, auto const& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return a.second.filename().string() < b.second.filename().string();
    });
    paths.clear();
    for (auto const& k : keyed) {
        paths.push_back(k.second);
    }
    // Cuts after sorting, so the limit keeps the start of the sequence and not a random part of
    // it.
    if (max_count > 0 && max_count < static_cast<int>(paths.size())) {
        paths.resize(static_cast<size_t>(max_count));
    }
    return paths;
}

// Puts the higher rank first, then the higher score, then the lower index. Differences up to
// kSpotscoreTie count as equal, so tiny rounding differences do not decide the order.
bool CandidateBefore(Candidate const& a, Candidate const& b) {
    if (std::fabs(a.rank - b.rank) > kSpotscoreTie) {
        return a.rank > b.rank;
    }
    if (std::fabs(a.score - b.score) > kSpotscoreTie) {
        return a.score > b.score;
    }
    return a.index < b.index;
}

// Returns an empty Mat for an empty image or a channel count other than 1, 3 or 4; callers test
// for that instead of catching an error.
cv::Mat GreyPicture(cv::Mat const& image) {
    cv::Mat grey;
    if (image.empty()) {
        return grey;
    }
    switch (image.channels()) {
        case 1:
            // Shares the pixels with the input rather than copying them, so the result must be
            // treated as read-only.
            grey = image;
            break;
        case 3:
            cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
            break;
        case 4:
            cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
            break;
        default:
            break;
    }
    return grey;
}

// Gives each pixel the strength of its local contrast: the absolute Laplacian, near 0 on flat
// areas and large at edges and corners. FilterFeature averages it around each key point.
cv::Mat TextureMap(cv::Mat const& image) {
    cv::Mat const grey = GreyPicture(image);
    if (grey.empty()) {
        return {};
    }
    cv::Mat grey32;
    // The Laplacian has negative values, which an 8-bit result would clip to 0 before the absolute
    // value is taken; hence float throughout.
    grey.convertTo(grey32, CV_32F);
    cv::Mat laplace;
    cv::Laplacian(grey32, laplace, CV_32F, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
    return cv::abs(laplace);
}

// Computes score statistics for one feature set and, with the quality filter on, replaces its
// tensors by the surviving points. Points pass a score threshold, then a texture test, then a
// limit per grid cell. Early returns leave feat unchanged. Key point k, score k and descriptor k
// describe the same point, before and after.
FilterStats FilterFeature(Options const& options, cv::Mat const& image, std::shared_ptr<XFEAT_API::Xfeat>& feat) {
    FilterStats stats;
    if (!feat) {
        return stats;
    }
    XFEAT_API::ShadowTensor const& desc = feat->descriptors;
    // Multiplies in 64 bits, since the product of three ints may not fit into one. A length
    // outside 1 to 1000000000 becomes 0, which ends the function before descriptors are touched.
    int64_t const dim64 = static_cast<int64_t>(desc.c) * desc.h * desc.w;
    int const dim = dim64 >= 1 && dim64 <= 1000000000 ? static_cast<int>(dim64) : 0;
    int64_t count = 0;
    if (dim >= 1) {
        // Trusts b if it is set, otherwise derives the count from the data. With a length of 64
        // and 6400 values, b=0 gives 100 points, while b=200 would need 12800 values and is reset
        // to 0.
        count = desc.b >= 1 ? desc.b : static_cast<int64_t>(desc.data.size()) / dim;
        if (count < 1 || count * dim > static_cast<int64_t>(desc.data.size())) {
            count = 0;  // the tensor does not add up
        }
    }
    int const width = spotscoreKeypointWidth(*feat);
    // A width of 1 leaves no y coordinate, so there is no point to filter.
    if (width == 1) {
        return stats;
    }
    int64_t const points = static_cast<int64_t>(feat->keyPoints.data.size()) / width;
    // Takes the smaller count so that each index below raw has both a descriptor and a key point.
    stats.raw_count = static_cast<int>(std::min(count, points));
    int const raw = stats.raw_count;
    if (dim < 1 || raw < 1) {
        return stats;
    }

    // Missing and non-finite scores become 0. This also protects the sort below, because NaN has
    // no consistent order.
    std::vector<float> scores(static_cast<size_t>(raw), 0.0f);
    for (int k = 0; k < raw; ++k) {
        if (k < static_cast<int>(feat->scores.data.size()) && std::isfinite(feat->scores.data[k])) {
            scores[k] = feat->scores.data[k];
        }
    }
    std::vector<float> sorted = scores;
    std::sort(sorted.begin(), sorted.end());
    float const last = static_cast<float>(raw - 1);
    // Picks the nearest rank without interpolation. For 11 scores last is 10, so the median is
    // sorted[5] and the 90 percent value sorted[9].
    auto const at = [&](float position) {
        long const p = std::lround(position);
        return sorted[static_cast<size_t>(std::min<long>(p, raw - 1))];
    };
    stats.score_min = sorted.front();
    stats.score_max = sorted.back();
    stats.score_p50 = at(last * 0.5f);
    stats.score_p90 = at(last * 0.9f);
    float sum = 0.0f;
    for (float s : sorted) {
        sum += s;
    }
    stats.score_avg = sum / static_cast<float>(raw);

    // The threshold is the larger of the fixed minimum and a share of the best score. With a
    // minimum of 0.1 and a ratio of 0.5, a best score of 0.9 gives 0.45, while a best score of 0.1
    // leaves 0.1. A ratio of 1 or more is treated as 1, so the ratio alone cannot reject the best
    // point.
    float threshold = options.quality_min_score > 0.0f ? options.quality_min_score : 0.0f;
    if (options.quality_score_ratio > 0.0f && stats.score_max > 0.0f) {
        float const byRatio =
            options.quality_score_ratio < 1.0f ? stats.score_max * options.quality_score_ratio : stats.score_max;
        threshold = std::max(threshold, byRatio);
    }
    stats.score_threshold = threshold;

    // With the filter off the statistics are still reported, but the points and their tensors stay
    // as extracted.
    if (!options.quality_enable) {
        stats.kept_count = raw;
        return stats;
    }

    cv::Mat const texture = TextureMap(image);
    // Skips the texture test if no grey picture could be made; otherwise each point would be
    // rejected for lacking texture.
    bool const textureOn = options.quality_min_texture > 0.0f && !texture.empty();
    bool const gridOn = options.quality_grid_cols > 0 && options.quality_grid_rows > 0 &&
                        options.quality_max_per_cell > 0 && image.rows >= 1 && image.cols >= 1;
    // Held at 1 or more so that the cell arithmetic stays valid; whether the grid is used at all
    // is decided by gridOn.
    int const gc = std::max(options.quality_grid_cols, 1);
    int const gr = std::max(options.quality_grid_rows, 1);
    int const radius = std::max(options.quality_patch_radius, 1);

    std::vector<float> const& kp = feat->keyPoints.data;
    std::vector<Candidate> candidates;
    candidates.reserve(static_cast<size_t>(raw));
    double textureSum = 0.0;
    int textureCount = 0;
    for (int k = 0; k < raw; ++k) {
        float const x = kp[static_cast<size_t>(width) * k];
        float const y = kp[static_cast<size_t>(width) * k + 1];
        float const s = scores[k];
        if (s < threshold) {
            ++stats.score_reject;
            continue;
        }
        float t = 0.0f;
        if (textureOn) {
            int const cx = spotscoreNearest(x);
            int const cy = spotscoreNearest(y);
            // Clips the patch to the picture. A point at x=2 with radius 4 averages columns 0 to
            // 6. If the patch lies wholly outside, the bounds cross, value stays 0 and the
            // positive minimum rejects the point.
            int const x0 = std::max(cx - radius, 0);
            int const x1 = std::min(cx + radius, texture.cols - 1);
            int const y0 = std::max(cy - radius, 0);
            int const y1 = std::min(cy + radius, texture.rows - 1);
            float value = 0.0f;
            if (x0 <= x1 && y0 <= y1) {
                value = static_cast<float>(cv::mean(texture(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1)))[0]);
            }
            // Counted before the test below, so texture_avg includes points rejected for texture
            // but not those already rejected by score.
            textureSum += value;
            ++textureCount;
            if (value < options.quality_min_texture) {
                ++stats.texture_reject;
                continue;
            }
            // Becomes the bonus in rank, which stops growing at a mean texture of 20.
            t = value / 20.0f;
        }
        int cell = 0;
        if (gridOn) {
            int const row = spotscoreGridIndex(y, image.rows, gr);
            int const col = spotscoreGridIndex(x, image.cols, gc);
            cell = col + row * gc;
        }
        // Texture can at most double a score. For s=0.5, texture 10 gives t=0.5 and rank 0.75,
        // while texture 20 or more gives 1.0. With the texture test off, t is 0 and rank equals
        // the score.
        float const rank = t < 1.0f ? s * (1.0f + t) : 2.0f * s;
        candidates.push_back({rank, s, k, cell});
    }
    if (textureCount > 0) {
        stats.texture_avg = static_cast<float>(textureSum / textureCount);
    }

    // A stable merge sort: the tolerance makes "equal" intransitive, which an introsort must not see.
    std::stable_sort(candidates.begin(), candidates.end(), CandidateBefore);
    std::vector<int> survivors;
    survivors.reserve(candidates.size());
    // One counter per cell, matching cell = col + row * gc, whose largest value is gc * gr - 1.
    std::vector<int> perCell(gridOn ? static_cast<size_t>(gc) * gr : 0, 0);
    // Walks from best to worst, so a cell fills up with its best points and those after them are
    // rejected.
    for (Candidate const& c : candidates) {
        if (gridOn) {
            if (perCell[c.cell] >= options.quality_max_per_cell) {
                ++stats.grid_reject;
                continue;
            }
            ++perCell[c.cell];
        }
        survivors.push_back(c.index);
    }
    // Returns to the order of extraction; ranking decided who stays, not where they stand.
    std::sort(survivors.begin(), survivors.end());
    int const kept = static_cast<int>(survivors.size());
    stats.kept_count = kept;

    // Builds new tensors aside, because kp and desc still refer to the old ones. Only x and y are
    // copied, so key points that had more columns come out with a width of 2.
    XFEAT_API::ShadowTensor keyPoints{2, 1, 1, kept, {}};
    XFEAT_API::ShadowTensor keptScores{1, 1, 1, kept, {}};
    XFEAT_API::ShadowTensor descriptors{dim, 1, 1, kept, {}};
    keyPoints.data.reserve(2 * survivors.size());
    keptScores.data.reserve(survivors.size());
    descriptors.data.reserve(survivors.size() * dim);
    for (int k : survivors) {
        keyPoints.data.push_back(kp[static_cast<size_t>(width) * k]);
        keyPoints.data.push_back(kp[static_cast<size_t>(width) * k + 1]);
        keptScores.data.push_back(scores[k]);
        // Descriptors lie one after another, each dim values long, so number k starts at k * dim.
        auto const first = desc.data.begin() + static_cast<std::ptrdiff_t>(k) * dim;
        descriptors.data.insert(descriptors.data.end(), first, first + dim);
    }
    // Must follow the copy loop: these moves replace the data that kp and desc refer to.
    feat->keyPoints = std::move(keyPoints);
    feat->scores = std::move(keptScores);
    feat->descriptors = std::move(descriptors);
    return stats;
}

// Builds the record of one picture. An unreadable one still gets a record with its path and name,
// so that positions in the record list keep matching the image list and strides keep their
// meaning.
ImageRecord ExtractFromImage(Options const& options, XFEAT_API::XfeatHandle const& handle, cv::Mat const& image,
                             fs::path const& path, int position, int count, Logger& log) {
    ImageRecord record;
    record.path = path;
    record.name = path.filename().string();
    if (image.empty()) {
        log.Info("WARN read failed: " + record.name);
        return record;
    }
    record.width = image.cols;
    record.height = image.rows;
    cv::Mat const grey = GreyPicture(image);
    if (!grey.empty()) {
        cv::Scalar mean;
        cv::Scalar deviation;
        cv::meanStdDev(grey, mean, deviation);
        record.gray_mean = mean[0];
        record.gray_std = deviation[0];
    }
    record.feat = XFEAT_API::getFeat(handle, image);
    // Judged before filtering, so a picture whose points are all filtered out still counts as
    // extracted, with kept_count 0.
    record.extract_ok = record.feat && !record.feat->descriptors.data.empty();
    // Replaces the tensors inside record.feat, so later comparisons see the filtered points.
    record.stats = FilterFeature(options, image, record.feat);
    if (position % kSpotscoreProgressEvery == 0) {
        std::ostringstream line;
        line << "extract " << position << "/" << count << " " << record.name << " raw=" << record.stats.raw_count
             << " kept=" << record.stats.kept_count << " score_thr=" << record.stats.score_threshold
             << " tex_avg=" << record.stats.texture_avg;
        log.Info(line.str());
    }
    return record;
}

ImageRecord ExtractImageRecord(Options const& options, XFEAT_API::XfeatHandle const& handle, fs::path const& path,
                               int position, int count, Logger& log) {
    cv::Mat image;
    try {
        image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    } catch (cv::Exception const&) {
        // Treats a throwing read like an empty one; ExtractFromImage then logs the warning for
        // both.
        image.release();
    }
    return ExtractFromImage(options, handle, image, path, position, count, log);
}

// The order of the names must match FeaturesRow, which writes the same 20 columns by position.
std::string FeaturesHeader() {
    return "index,name,width,height,gray_mean,gray_std,raw_count,kept_count,score_threshold,score_min,score_p50,"
           "score_p90,score_max,score_avg,texture_avg,keypoint_reject,score_reject,texture_reject,grid_reject,"
           "extract_ok\n";
}

std::string FeaturesRow(int index, ImageRecord const& r) {
    FilterStats const& s = r.stats;
    std::ostringstream row;
    row << index << "," << CsvCell(r.name) << "," << r.width << "," << r.height << "," << r.gray_mean << ","
        << r.gray_std << "," << s.raw_count << "," << s.kept_count << "," << s.score_threshold << "," << s.score_min
        << "," << s.score_p50 << "," << s.score_p90 << "," << s.score_max << "," << s.score_avg << "," << s.texture_avg
        << "," << s.keypoint_reject << "," << s.score_reject << "," << s.texture_reject << "," << s.grid_reject << ","
        << (r.extract_ok ? 1 : 0) << "\n";
    return row.str();
}

// Adds one evaluated pair to the totals of its stride. A pair whose extraction failed is added as
// well, so it counts in the averages and minima.
void Summary::Add(PairRecord const& pair) {
    ++pairs;
    used_sum += pair.used_matches;
    inlier_sum += pair.ransac_inliers;
    used_min = std::min(used_min, pair.used_matches);
    inlier_min = std::min(inlier_min, pair.ransac_inliers);
    pass_keypoint += pair.pass_keypoint_count ? 1 : 0;
    pass_match += pair.pass_match_count ? 1 : 0;
    pass_inlier += pair.pass_inlier_count ? 1 : 0;
}

// Prints averages and minima as 0 if no pair was added, which happens when the stride is not
// smaller than the number of images.
std::string Summary::Line(int stride) const {
    double const usedAvg = pairs > 0 ? static_cast<double>(used_sum) / pairs : 0.0;
    double const inlierAvg = pairs > 0 ? static_cast<double>(inlier_sum) / pairs : 0.0;
    std::ostringstream s;
    s << "stride=" << stride << " pairs=" << pairs << " used_avg=" << usedAvg
      << " used_min=" << (used_min == kSpotscoreNoValue ? 0 : used_min) << " inlier_avg=" << inlierAvg
      << " inlier_min=" << (inlier_min == kSpotscoreNoValue ? 0 : inlier_min) << " pass_keypoint=" << pass_keypoint
      << "/" << pairs << " pass_match=" << pass_match << "/" << pairs << " pass_inlier=" << pass_inlier << "/" << pairs;
    return s.str();
}

// Reads point index from the flat data; at width 2, index 3 uses entries 6 and 7. It returns false
// for a negative index, a width of 1 or an index past the end, and then leaves *point untouched.
bool KeypointAt(XFEAT_API::Xfeat const& feat, int index, cv::Point2f* point) {
    int const width = spotscoreKeypointWidth(feat);
    if (index < 0 || width == 1) {
        return false;
    }
    size_t const first = static_cast<size_t>(width) * static_cast<size_t>(index);
    if (first + 1 >= feat.keyPoints.data.size()) {
        return false;
    }
    *point = {feat.keyPoints.data[first], feat.keyPoints.data[first + 1]};
    return true;
}

// Puts the best matches first, then keeps match_topk of them, or all if that is 0 or less. The
// order matters later too, since PairPictureLines draws from the front.
std::vector<yqkeyspot::XfeatMatchPair> SortAndLimitMatches(yqkeyspot::XfeatCompareResult const& result,
                                                           Options const& options) {
    std::vector<yqkeyspot::XfeatMatchPair> matches = result.matches;
    // With cosine a larger score is better, with L2 a smaller distance is, so the direction of the
    // sort follows the option.
    bool const larger = options.use_cosine;
    std::stable_sort(matches.begin(), matches.end(),
                     [larger](yqkeyspot::XfeatMatchPair const& a, yqkeyspot::XfeatMatchPair const& b) {
                         if (std::fabs(a.score - b.score) > kSpotscoreTie) {
                             return larger ? a.score > b.score : a.score < b.score;
                         }
                         return a.idx1 < b.idx1;
                     });
    if (options.match_topk > 0 && options.match_topk < static_cast<int>(matches.size())) {
        matches.resize(static_cast<size_t>(options.match_topk));
    }
    return matches;
}

// Takes its argument by value because it sorts it. For an even count it returns the upper of the
// two middle values: 1, 2, 8, 9 gives 8.
float MedianDisplacement(std::vector<float> displacements) {
    if (displacements.empty()) {
        return 0.0f;
    }
    std::sort(displacements.begin(), displacements.end());
    return displacements[displacements.size() / 2];
}

// Compares two records and checks how well their matches agree with one homography. The caller
// still has to fill in index1 and index2, and drawn is set by DrawPairImage.
PairRecord EvaluatePair(ImageRecord const& first, ImageRecord const& second, int stride, Options const& options,
                        yqkeyspot::XfeatComparer const& comparer) {
    PairRecord pair;
    pair.stride = stride;
    pair.kp1 = first.stats.kept_count;
    pair.kp2 = second.stats.kept_count;
    // Decided before the early return, so pairs without usable features report this check too.
    pair.pass_keypoint_count = std::min(pair.kp1, pair.kp2) >= options.min_keypoint_threshold;
    if (!first.extract_ok || !second.extract_ok || !first.feat || !second.feat) {
        return pair;
    }
    yqkeyspot::XfeatCompareResult const result = comparer.Compare(*first.feat, *second.feat);
    pair.raw_matches = result.match_count;
    pair.avg_score = result.avg_score;
    pair.matches = SortAndLimitMatches(result, options);
    pair.used_matches = static_cast<int>(pair.matches.size());
    pair.pass_match_count = pair.used_matches >= options.valid_match_threshold;

    std::vector<cv::Point2f> points1;
    std::vector<cv::Point2f> points2;
    std::vector<float> displacements;
    for (auto const& m : pair.matches) {
        cv::Point2f p1;
        cv::Point2f p2;
        // Skipped matches get no entry in the point lists, while used_matches still counts them.
        // From here on, positions in points1, points2 and inlier_mask can differ from positions in
        // pair.matches.
        if (!KeypointAt(*first.feat, m.idx1, &p1) || !KeypointAt(*second.feat, m.idx2, &p2)) {
            continue;
        }
        points1.push_back(p1);
        points2.push_back(p2);
        float const dx = p1.x - p2.x;
        float const dy = p1.y - p2.y;
        displacements.push_back(std::sqrt(dx * dx + dy * dy));
    }
    pair.median_displacement = MedianDisplacement(displacements);
    pair.inlier_mask.assign(points1.size(), 0);
    // A homography needs at least four point pairs; below that the mask stays all 0 and there are
    // no inliers.
    if (points1.size() >= 4) {
        std::vector<uint8_t> mask;
        try {
            // Only the mask is used, the matrix is dropped. A pair counts as an inlier when the
            // homography places its first point within 5 pixels of the second.
            cv::findHomography(points1, points2, cv::RANSAC, 5.0, mask, 2000, 0.995);
        } catch (cv::Exception const&) {
            mask.clear();  // degenerate points: no homography, no inliers
        }
        if (!mask.empty()) {
            size_t const n = std::min(mask.size(), pair.inlier_mask.size());
            std::copy(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n), pair.inlier_mask.begin());
            pair.ransac_inliers = static_cast<int>(
                std::count_if(pair.inlier_mask.begin(), pair.inlier_mask.end(), [](uint8_t v) { return v != 0; }));
        }
    }
    if (pair.used_matches > 0) {
        // Divides by all used matches, not just those with valid points. With 40 used matches and
        // 30 inliers the ratio is 0.75.
        pair.inlier_ratio = static_cast<float>(pair.ransac_inliers) / static_cast<float>(pair.used_matches);
    }
    // Uses the same threshold as the match check, so valid_match_threshold sets the demand on both
    // used matches and inliers.
    pair.pass_inlier_count = pair.ransac_inliers >= options.valid_match_threshold;
    return pair;
}

// Has to list its 17 columns in the order in which PairsRow writes them.
std::string PairsHeader() {
    return "stride,index1,index2,name1,name2,kp1,kp2,raw_matches,used_matches,ransac_inliers,inlier_ratio,"
           "avg_score,median_displacement,pass_keypoint_count,pass_match_count,pass_inlier_count,drawn\n";
}

std::string PairsRow(PairRecord const& p, ImageRecord const& first, ImageRecord const& second) {
    std::ostringstream row;
    row << p.stride << "," << p.index1 << "," << p.index2 << "," << CsvCell(first.name) << "," << CsvCell(second.name)
        << "," << p.kp1 << "," << p.kp2 << "," << p.raw_matches << "," << p.used_matches << "," << p.ransac_inliers
        << "," << p.inlier_ratio << "," << p.avg_score << "," << p.median_displacement << ","
        << spotscoreFlag(p.pass_keypoint_count) << "," << spotscoreFlag(p.pass_match_count) << ","
        << spotscoreFlag(p.pass_inlier_count) << "," << spotscoreFlag(p.drawn) << "\n";
    return row.str();
}

// The names keep their extensions, so stride 5 at index 12 gives s5_000012_12.jpg_to_17.jpg.jpg.
// Stride and index together keep the pictures of one run apart, and the padding makes them sort in
// sequence.
std::string PairPictureName(int stride, int index1, std::string const& name1, std::string const& name2) {
    std::ostringstream s;
    s << "s" << stride << "_" << std::setw(6) << std::setfill('0') << index1 << "_" << name1 << "_to_" << name2
      << ".jpg";
    return s.str();
}

// Turns the first matches of a pair into lines on a canvas with both pictures side by side.
// firstWidth is the width of the left picture and is added to each x of the second.
std::vector<PairLine> PairPictureLines(PairRecord const& pair, ImageRecord const& first, ImageRecord const& second,
                                       int firstWidth, Options const& options) {
    std::vector<PairLine> lines;
    if (!first.feat || !second.feat) {
        return lines;
    }
    int limit = std::min(pair.used_matches, static_cast<int>(pair.matches.size()));
    if (options.draw_match_limit > 0 && options.draw_match_limit < limit) {
        limit = options.draw_match_limit;
    }
    // Counts just the matches whose points resolve, repeating the skip in EvaluatePair. That keeps
    // it in step with inlier_mask; using m instead would colour the wrong lines after the first
    // skipped match.
    size_t correspondence = 0;
    for (int m = 0; m < limit; ++m) {
        auto const& match = pair.matches[static_cast<size_t>(m)];
        cv::Point2f p1;
        cv::Point2f p2;
        if (!KeypointAt(*first.feat, match.idx1, &p1) || !KeypointAt(*second.feat, match.idx2, &p2)) {
            continue;
        }
        bool const inlier = correspondence < pair.inlier_mask.size() && pair.inlier_mask[correspondence] != 0;
        ++correspondence;
        p2.x += static_cast<float>(firstWidth);
        lines.push_back({cv::Point(cvRound(p1.x), cvRound(p1.y)), cv::Point(cvRound(p2.x), cvRound(p2.y)), inlier});
    }
    return lines;
}

// Reads both pictures again from their paths and draws the pair. An empty Mat means that at least
// one could not be read.
cv::Mat PairPicture(PairRecord const& pair, ImageRecord const& first, ImageRecord const& second,
                    Options const& options) {
    cv::Mat image1;
    cv::Mat image2;
    try {
        // IMREAD_COLOR gives three 8-bit channels for grey and transparent pictures too, which
        // matches the CV_8UC3 canvas.
        image1 = cv::imread(first.path.string(), cv::IMREAD_COLOR);
        image2 = cv::imread(second.path.string(), cv::IMREAD_COLOR);
    } catch (cv::Exception const&) {
        return {};
    }
    if (image1.empty() || image2.empty()) {
        return {};
    }
    cv::Mat canvas(std::max(image1.rows, image2.rows), image1.cols + image2.cols, CV_8UC3, cv::Scalar(20, 20, 20));
    image1.copyTo(canvas(cv::Rect(0, 0, image1.cols, image1.rows)));
    image2.copyTo(canvas(cv::Rect(image1.cols, 0, image2.cols, image2.rows)));

    for (PairLine const& line : PairPictureLines(pair, first, second, image1.cols, options)) {
        // In BGR order, inliers are green and the remaining matches red.
        cv::Scalar const colour = line.inlier ? cv::Scalar(40, 220, 40) : cv::Scalar(40, 40, 240);
        cv::line(canvas, line.from, line.to, colour, 1, cv::LINE_AA);
        cv::circle(canvas, line.from, 2, colour, cv::FILLED, cv::LINE_AA);
        cv::circle(canvas, line.to, 2, colour, cv::FILLED, cv::LINE_AA);
    }
    std::ostringstream caption;
    caption << first.name << " -> " << second.name << " stride=" << pair.stride << " kp=" << pair.kp1 << "/" << pair.kp2
            << " matches=" << pair.used_matches << " inliers=" << pair.ransac_inliers << " ratio=" << std::fixed
            << std::setprecision(2) << pair.inlier_ratio;
    // Drawn after the lines so that the caption stays readable; the bar covers the top 32 rows of
    // the picture.
    cv::rectangle(canvas, cv::Rect(0, 0, canvas.cols, 32), cv::Scalar(0, 0, 0), cv::FILLED, cv::LINE_8);
    cv::putText(canvas, caption.str(), cv::Point(8, 22), cv::FONT_HERSHEY_SIMPLEX, 0.55, cv::Scalar(255, 255, 255), 1,
                cv::LINE_AA);
    return canvas;
}

// Draws failed pairs always, and the others when draw_all is set or index1 is a multiple of
// draw_every. It reads index1, so the caller must have set it. A picture that cannot be written is
// logged and does not stop the run.
void DrawPairImage(PairRecord& pair, ImageRecord const& first, ImageRecord const& second, fs::path const& out,
                   Options const& options, DrawCounters& counters, Logger& log) {
    bool const failed = pair.failed();
    bool const planned =
        (options.draw_every > 0 && pair.index1 % options.draw_every == 0) || options.draw_all || failed;
    if (!planned) {
        return;
    }
    // Set before the picture is made, so the drawn column and the counters say that drawing was
    // planned, not that a file exists.
    pair.drawn = true;
    if (failed) {
        ++counters.fail;
    } else {
        ++counters.sample;
    }
    fs::path const folder = out / (failed ? "pairs_fail" : "pairs_sample");
    fs::path const file = folder / PairPictureName(pair.stride, pair.index1, first.name, second.name);
    cv::Mat const canvas = PairPicture(pair, first, second, options);
    if (canvas.empty()) {
        return;  // an image that cannot be read again: counted, not drawn
    }
    std::error_code ec;
    // The error code is not looked at, since a missing folder shows up as a failed write below.
    fs::create_directories(folder, ec);
    bool written = false;
    try {
        written = cv::imwrite(file.string(), canvas);
    } catch (cv::Exception const&) {
        written = false;
    }
    if (!written) {
        log.Info("WARN picture not written: " + file.string());
    }
}

namespace {

// Writes a whole table; false when the file cannot be opened or written.
bool spotscoreWriteFile(fs::path const& path, std::string const& text) {
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    file << text;
    // Closing writes out buffered text, so a full disk may first show here; the check has to come
    // after it.
    file.close();
    return !file.fail();
}

// Lets an option name either a folder or a file in it. A bare file name has an empty parent and
// becomes ".". A path that does not exist is returned unchanged and is caught by the later file
// checks.
fs::path spotscoreFolderOf(fs::path const& path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        return path.parent_path().empty() ? fs::path(".") : path.parent_path();
    }
    return path;
}

}  // namespace

// Runs the whole job and returns 0, or 1 for options or help, 2 for missing input, 3 for no
// images, 4 for a failed model start and 5 for output that cannot be written.
int RunSpotscore(int argc, char const* const* argv) {
    Options options;
    if (!ParseArgs(argc, argv, &options)) {
        return 1;
    }
    options.image_dir = fs::absolute(options.image_dir);
    options.model_dir = fs::absolute(spotscoreFolderOf(options.model_dir));
    options.config_dir = fs::absolute(spotscoreFolderOf(options.config_dir));
    options.out = fs::absolute(options.out);

    Logger log;
    auto const cannotWrite = [&log](fs::path const& path) {
        log.Info("ERROR cannot write " + path.string());
        return 5;
    };
    // Created before the log is opened, because run.log lies in the first of them.
    for (fs::path const& folder : {options.out, options.out / "pairs_fail", options.out / "pairs_sample"}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec)) {
            return cannotWrite(folder);
        }
    }
    fs::path const logPath = options.out / "run.log";
    if (!log.Open(logPath)) {
        return cannotWrite(logPath);
    }
    log.Info("spotscore start");
    std::string standIn = yqkeyspot::DescriptorStandInLine("spotscore");
    standIn.pop_back();  // the run log ends its lines itself
    log.Info(standIn);
    log.Info(OptionsToString(options));

    std::error_code ec;
    if (!fs::exists(options.image_dir, ec)) {
        log.Info("ERROR image dir not found");
        return 2;
    }
    if (!fs::is_directory(options.image_dir, ec)) {
        log.Info("ERROR image dir not a folder");
        return 2;
    }
    fs::path const modelFile = options.model_dir / "model.rknn";
    if (!fs::exists(modelFile, ec)) {
        log.Info("ERROR model file not found: " + modelFile.string());
        return 2;
    }
    fs::path const configFile = options.config_dir / "config.json";
    if (!fs::exists(configFile, ec)) {
        log.Info("ERROR config file not found: " + configFile.string());
        return 2;
    }

    std::error_code listError;
    std::vector<fs::path> const images = ListImages(options.image_dir, options.max_images, &listError);
    if (listError) {
        log.Info("ERROR image dir not a folder");
        return 2;
    }
    log.Info("images=" + spotscoreText(images.size()));
    if (images.empty()) {
        log.Info("ERROR no images");
        return 3;
    }

    log.Info("init xfeat...");
    XFEAT_API::XfeatHandle const handle = XFEAT_API::init(options.model_dir.string(), options.config_dir.string());
    if (!handle) {
        log.Info("ERROR xfeat init failed");
        return 4;
    }

    // The clock starts after the model is loaded, so elapsed_sec covers extraction, comparison and
    // drawing but not the start-up.
    auto const started = std::chrono::steady_clock::now();
    // All features stay in memory, since each record serves several pairs and strides. The list is
    // complete before pairs refer to it, so those references stay valid.
    std::vector<ImageRecord> records;
    records.reserve(images.size());
    int const count = static_cast<int>(images.size());
    for (int i = 0; i < count; ++i) {
        records.push_back(ExtractImageRecord(options, handle, images[static_cast<size_t>(i)], i, count, log));
    }
    std::string features = FeaturesHeader();
    for (int i = 0; i < count; ++i) {
        features += FeaturesRow(i, records[static_cast<size_t>(i)]);
    }
    fs::path const featuresPath = options.out / "features.csv";
    if (!spotscoreWriteFile(featuresPath, features)) {
        return cannotWrite(featuresPath);
    }

    yqkeyspot::XfeatComparer const comparer(options.compareConfig());
    fs::path const pairsPath = options.out / "pairs.csv";
    std::ofstream pairsFile(pairsPath, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!pairsFile.is_open()) {
        return cannotWrite(pairsPath);
    }
    pairsFile << PairsHeader();
    std::map<int, Summary> summaries;
    DrawCounters drawn;
    for (int stride : options.strides) {
        log.Info("analyze stride=" + spotscoreText(stride));
        // Creates the entry even if the stride yields no pair, so each stride gets its line in the
        // summary.
        Summary& summary = summaries[stride];
        // Pairs image i with image i + stride. With 10 images and stride 5, i runs from 0 to 4 and
        // gives 5 pairs.
        for (int i = 0; i + stride < count; ++i) {
            ImageRecord const& first = records[static_cast<size_t>(i)];
            ImageRecord const& second = records[static_cast<size_t>(i + stride)];
            PairRecord pair = EvaluatePair(first, second, stride, options, comparer);
            pair.index1 = i;
            pair.index2 = i + stride;
            summary.Add(pair);
            // Must run after the indices are set and before PairsRow, which prints the drawn flag
            // set here.
            DrawPairImage(pair, first, second, options.out, options, drawn, log);
            pairsFile << PairsRow(pair, first, second);
            // Flushing per row leaves finished rows in the file if the run breaks off, and lets
            // the next check notice a write error at once.
            pairsFile.flush();
            if (!pairsFile) {
                return cannotWrite(pairsPath);
            }
        }
    }
    pairsFile.close();
    if (pairsFile.fail()) {
        return cannotWrite(pairsPath);
    }

    fs::path const summaryPath = options.out / "summary.txt";
    std::ofstream summaryFile(summaryPath, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!summaryFile.is_open()) {
        return cannotWrite(summaryPath);
    }
    // Sends each summary line to the run log and to summary.txt, so both carry the same text.
    auto const emit = [&](std::string const& line) {
        log.Info(line);
        summaryFile << line << '\n';
    };
    double const elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count() /
        1000000000.0;
    // Replaced by a real count in the loop below, as an empty image list has already ended the
    // run. The same fact keeps the average from dividing by 0.
    int keptMin = kSpotscoreNoValue;
    int keptMax = 0;
    int zero = 0;
    int belowMin = 0;
    double keptSum = 0.0;
    for (ImageRecord const& r : records) {
        int const kept = r.stats.kept_count;
        keptSum += kept;
        keptMin = std::min(keptMin, kept);
        keptMax = std::max(keptMax, kept);
        zero += kept == 0 ? 1 : 0;
        belowMin += kept < options.min_keypoint_threshold ? 1 : 0;
    }
    emit("summary");
    emit(OptionsToString(options));
    emit("image_count=" + spotscoreText(records.size()));
    emit("elapsed_sec=" + spotscoreFixed(elapsed, "%f"));
    emit("feature_kept_avg=" + spotscoreFixed(keptSum / static_cast<double>(records.size()), "%f") +
         " min=" + spotscoreText(keptMin) + " max=" + spotscoreText(keptMax) + " zero_feature=" + spotscoreText(zero) +
         " below_min_keypoint=" + spotscoreText(belowMin));
    // The map yields the strides in ascending order.
    for (auto const& [stride, summary] : summaries) {
        emit(summary.Line(stride));
    }
    emit("drawn_fail=" + spotscoreText(drawn.fail) + " drawn_sample=" + spotscoreText(drawn.sample));
    emit("outputs: features.csv pairs.csv summary.txt run.log pairs_fail/ pairs_sample/");
    summaryFile.close();
    if (summaryFile.fail()) {
        return cannotWrite(summaryPath);
    }
    log.Info("done");
    return 0;
}

}  // namespace spotscore
