// pairview: extracts the learned features of two images, compares their descriptors with the
// descriptor comparer, prints the match summary and draws key points and matches for inspection.
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QStringList>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "neurorun/neurorun.h"
#include "yqKeyspotCheck/comparer/xfeat_compare.h"
#include "yqKeyspotCheck/tool_args.h"

namespace {

// Runs one straight pass over two pictures: parse the command line, load the model, read and
// prepare both images, extract features, compare them, print and draw. ParseArgs fills one Options
// value through HandleOption, which tries plain flags first and a table of handlers last. The
// steps after the comparison are tied by the indices in result.matches, where idx1 and idx2 each
// name an x,y pair in the flat keyPoints data of the first and second image. Drawing happens on
// the prepared images that were handed to the extractor. RunPairview returns 1 at the first step
// that fails.
struct Options {
    std::string resource = "../xfeat_weight";
    int resize_w = 480;
    int resize_h = 384;
    bool resize = true;
    float similarity_threshold = 0.8f;
    float ratio = 0.9f;
    bool use_cosine = true;
    bool cross_check = false;
    bool draw = true;
    std::string out1 = "xfeat_compare_1.jpg";
    std::string out2 = "xfeat_compare_2.jpg";
    bool draw_pair = false;
    std::string pair_out = "xfeat_compare_pair.jpg";
    int dump_kp = 0;
};

using Args = std::vector<std::string>;

// How the command line ended: usable, usage text due, or a number refused (its message written).
enum class Parsed { Ok, Usage, BadValue };

// Tells whether n values follow the option at index. With 6 arguments and the option at 4, one
// value fits (5 < 6) but two do not.
bool HasArgs(Args const& args, size_t index, size_t n) { return index + n < args.size(); }

// A handler's outcome: values taken, values missing, or a value refused.
enum class Handled { Ok, Missing, BadValue };

// Shows the contract of the handlers: on success index rests on the last value taken, so the ++i
// in ParseArgs lands on the next option.
Handled ApplyResource(Args const& args, size_t& index, Options& options) {
    if (!HasArgs(args, index, 1)) {
        return Handled::Missing;
    }
    options.resource = args[++index];
    return Handled::Ok;
}

Handled ApplySimilarity(Args const& args, size_t& index, Options& options) {
    if (!HasArgs(args, index, 1)) {
        return Handled::Missing;
    }
    ++index;
    return yqkeyspot::ParseToolFloat("--similarity", args[index], options.similarity_threshold) ? Handled::Ok
                                                                                                : Handled::BadValue;
}

Handled ApplyRatio(Args const& args, size_t& index, Options& options) {
    if (!HasArgs(args, index, 1)) {
        return Handled::Missing;
    }
    ++index;
    return yqkeyspot::ParseToolFloat("--ratio", args[index], options.ratio) ? Handled::Ok : Handled::BadValue;
}

// Works on locals until both numbers are parsed and the size is accepted, so a refused size leaves
// the earlier one in options. With the option at index 3, its values are at 4 and 5 and the loop
// goes on at 6.
Handled ApplyResize(Args const& args, size_t& index, Options& options) {
    if (!HasArgs(args, index, 2)) {
        return Handled::Missing;
    }
    int width = 0;
    int height = 0;
    if (!yqkeyspot::ParseToolInt("--resize", args[index + 1], width) ||
        !yqkeyspot::ParseToolInt("--resize", args[index + 2], height)) {
        return Handled::BadValue;
    }
    index += 2;
    if (!yqkeyspot::CheckToolImageSize("--resize", width, height)) {
        return Handled::BadValue;
    }
    options.resize_w = width;
    options.resize_h = height;
    // Undoes an earlier --no-resize; of the two options, the one given last decides.
    options.resize = true;
    return Handled::Ok;
}

struct OptionRule {
    char const* name;
    // Takes index by reference because a handler has to report how many values it used.
    Handled (*apply)(Args const&, size_t&, Options&);
};

constexpr OptionRule kOptionRules[] = {
    {"--resource", ApplyResource},
    {"--similarity", ApplySimilarity},
    {"--ratio", ApplyRatio},
    {"--resize", ApplyResize},
};

// Handles one option and the values that belong to it. Help and unknown names also come back as
// Missing, because that is the outcome ParseArgs turns into the usage text.
Handled HandleOption(Args const& args, size_t& index, Options& options) {
    std::string const& name = args[index];
    if (name == "--help" || name == "-h") {
        return Handled::Missing;
    }
    // Binds a name to a bool member of Options and the value it stores. Names that share a member,
    // such as --cosine and --l2, override each other in command line order.
    struct Flag {
        char const* name;
        bool Options::*field;
        bool value;
    };
    static Flag const flags[] = {
        {"--no-resize", &Options::resize, false},   {"--cosine", &Options::use_cosine, true},
        {"--l2", &Options::use_cosine, false},      {"--cross-check", &Options::cross_check, true},
        {"--draw", &Options::draw, true},           {"--no-draw", &Options::draw, false},
        {"--draw-pair", &Options::draw_pair, true},
    };
    for (Flag const& flag : flags) {
        if (name == flag.name) {
            options.*(flag.field) = flag.value;
            return Handled::Ok;
        }
    }
    // The branches inside read args[++index] without a check of their own, so they depend on this
    // guard.
    if (HasArgs(args, index, 1)) {
        if (name == "--out1") {
            options.out1 = args[++index];
            return Handled::Ok;
        }
        if (name == "--out2") {
            options.out2 = args[++index];
            return Handled::Ok;
        }
        if (name == "--pair-out") {
            options.pair_out = args[++index];
            return Handled::Ok;
        }
        if (name == "--dump-kp") {
            ++index;
            return yqkeyspot::ParseToolInt("--dump-kp", args[index], options.dump_kp) ? Handled::Ok : Handled::BadValue;
        }
    }
    for (OptionRule const& rule : kOptionRules) {
        if (name == rule.name) {
            return rule.apply(args, index, options);
        }
    }
    std::cerr << "Unknown option: " << name << "\n";
    return Handled::Missing;
}

// Expects the program name and both image paths in the first three places; options are looked for
// from index 3 on. On a result other than Ok, options may already hold the values parsed so far.
Parsed ParseArgs(Args const& args, Options& options, std::string& image1, std::string& image2) {
    if (args.size() < 3) {
        return Parsed::Usage;
    }
    image1 = args[1];
    image2 = args[2];
    for (size_t i = 3; i < args.size(); ++i) {
        // Passes the loop counter itself, which the handler moves past the option's values.
        Handled const handled = HandleOption(args, i, options);
        if (handled == Handled::Missing) {
            return Parsed::Usage;
        }
        if (handled == Handled::BadValue) {
            return Parsed::BadValue;
        }
    }
    return Parsed::Ok;
}

void PrintUsage(std::string const& name) {
    std::cout << "Usage: " << name << " <image1> <image2> [options]\n"
              << "\n"
              << "Options:\n"
              << "  --resource <dir>   Model dir (default ../xfeat_weight)\n"
              << "  --similarity <f>   Similarity threshold\n"
              << "  --ratio <f>        Ratio threshold\n"
              << "  --resize <w> <h>   Resize before extract\n"
              << "  --no-resize        Keep original size\n"
              << "  --cosine           Use cosine similarity (default)\n"
              << "  --l2               Use L2 distance\n"
              << "  --cross-check      Enable cross-check\n"
              << "  --draw             Draw keypoints (default on)\n"
              << "  --no-draw          Disable drawing\n"
              << "  --out1 <path>      Output image1 path\n"
              << "  --out2 <path>      Output image2 path\n"
              << "  --draw-pair        Draw match lines\n"
              << "  --pair-out <path>  Output pair image path\n"
              << "  --dump-kp <N>      Print first N keypoints\n"
              << "\n"
              << yqkeyspot::DescriptorStandInLine("pairview");
}

// Rounds instead of cutting off the fraction, so 10.6 becomes 11 and not 10; halves go away from
// zero.
cv::Point PairviewPixel(float x, float y) {
    return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

// Marks which of the n key points occur in a match, reading idx2 when second is true and idx1
// otherwise. Indices outside 0..n-1 are skipped, and a point matched twice is simply marked twice.
std::vector<bool> BuildMatchMask(size_t n, std::vector<yqkeyspot::XfeatMatchPair> const& matches, bool second) {
    std::vector<bool> mask(n, false);
    for (auto const& m : matches) {
        int const index = second ? m.idx2 : m.idx1;
        if (index >= 0 && static_cast<size_t>(index) < n) {
            mask[index] = true;
        }
    }
    return mask;
}

// Reads the data as x,y pairs, so a leftover odd value is ignored. Matched points are red and the
// others green, in BGR order; points beyond the end of the mask count as unmatched.
void DrawKeypoints(cv::Mat& image, XFEAT_API::ShadowTensor const& keyPoints, std::vector<bool> const& mask) {
    if (image.empty() || keyPoints.data.size() < 2) {
        return;
    }
    for (size_t j = 0; j < keyPoints.data.size() / 2; ++j) {
        bool const matched = j < mask.size() && mask[j];
        cv::circle(image, PairviewPixel(keyPoints.data[2 * j], keyPoints.data[2 * j + 1]), 2,
                   matched ? cv::Scalar(0, 0, 255) : cv::Scalar(0, 255, 0), cv::FILLED, cv::LINE_8);
    }
}

void DrawMatchPairs(cv::Mat& canvas, cv::Mat const& image1, cv::Mat const& image2,
                    XFEAT_API::ShadowTensor const& keyPoints1, XFEAT_API::ShadowTensor const& keyPoints2,
                    std::vector<yqkeyspot::XfeatMatchPair> const& matches) {
    // Leaves canvas as the caller passed it when there is nothing to place side by side.
    if (image1.empty() || image2.empty()) {
        return;
    }
    canvas = cv::Mat::zeros(std::max(image1.rows, image2.rows), image1.cols + image2.cols, image1.type());
    image1.copyTo(canvas(cv::Rect(0, 0, image1.cols, image1.rows)));
    image2.copyTo(canvas(cv::Rect(image1.cols, 0, image2.cols, image2.rows)));
    float const shift = static_cast<float>(image1.cols);
    for (auto const& m : matches) {
        // Needs both the x at 2*idx and the y at 2*idx+1. With 200 values, index 99 reads up to
        // 199 and is drawn, while index 100 is skipped.
        if (m.idx1 < 0 || m.idx2 < 0 || 2 * static_cast<size_t>(m.idx1) + 1 >= keyPoints1.data.size() ||
            2 * static_cast<size_t>(m.idx2) + 1 >= keyPoints2.data.size()) {
            continue;
        }
        cv::Point const p1 = PairviewPixel(keyPoints1.data[2 * m.idx1], keyPoints1.data[2 * m.idx1 + 1]);
        // Moves the second point into the right half: with a first image 480 wide, x=10 lands at
        // 490.
        cv::Point const p2 = PairviewPixel(shift + keyPoints2.data[2 * m.idx2], keyPoints2.data[2 * m.idx2 + 1]);
        cv::line(canvas, p1, p2, cv::Scalar(255, 0, 0), 1, cv::LINE_8);
        cv::circle(canvas, p1, 2, cv::Scalar(0, 255, 0), cv::FILLED, cv::LINE_8);
        cv::circle(canvas, p2, 2, cv::Scalar(0, 0, 255), cv::FILLED, cv::LINE_8);
    }
}

// Prints at most as many points as exist: limit 5 with 3 points prints 3. The limit must not be
// negative, as the cast to size_t would turn it into a huge number; RunPairview calls this for
// values above 0.
void DumpFirstKeypoints(char const* name, XFEAT_API::ShadowTensor const& keyPoints, int limit) {
    size_t const n = std::min(static_cast<size_t>(limit), keyPoints.data.size() / 2);
    std::cout << name << " first " << n << ":\n";
    for (size_t j = 0; j < n; ++j) {
        std::cout << "  [" << j << "] " << keyPoints.data[2 * j] << "," << keyPoints.data[2 * j + 1] << std::endl;
    }
}

// Writes a picture and says so; false (with "write failed: ") when it cannot be written.
bool WritePicture(std::string const& path, cv::Mat const& picture) {
    if (!yqkeyspot::WriteToolImage(path, picture)) {
        std::cerr << "write failed: " << path << std::endl;
        return false;
    }
    std::cout << "write: " << path << std::endl;
    return true;
}

int RunPairview(Args const& args) {
    Options options;
    std::string path1;
    std::string path2;
    Parsed const parsed = ParseArgs(args, options, path1, path2);
    // Prints nothing more here, since the refused number has already been reported.
    if (parsed == Parsed::BadValue) {
        return 1;
    }
    if (parsed == Parsed::Usage) {
        PrintUsage(args.empty() ? std::string("pairview") : args[0]);
        return 1;
    }
    std::cerr << yqkeyspot::DescriptorStandInLine("pairview");
    // One folder serves as both arguments, whereas spotscore passes a model folder and a config
    // folder to the same call.
    XFEAT_API::XfeatHandle const handle = XFEAT_API::init(options.resource, options.resource);
    if (!handle) {
        std::cerr << "Failed to init Xfeat with: " << options.resource << "\n";
        return 1;
    }
    cv::Mat image1 = cv::imread(path1, cv::IMREAD_UNCHANGED);
    cv::Mat image2 = cv::imread(path2, cv::IMREAD_UNCHANGED);
    if (image1.empty() || image2.empty()) {
        std::cerr << "Failed to read images\n";
        return 1;
    }
    // Must come before extraction: the same Mats are drawn on later, so points and pixels have to
    // refer to the same picture size.
    if (!yqkeyspot::PrepareToolImage(image1, options.resize, options.resize_w, options.resize_h) ||
        !yqkeyspot::PrepareToolImage(image2, options.resize, options.resize_w, options.resize_h)) {
        return 1;
    }
    auto const feat1 = XFEAT_API::getFeat(handle, image1);
    // Skips the second extraction when the first failed, which lets one check below cover both.
    auto const feat2 = feat1 ? XFEAT_API::getFeat(handle, image2) : nullptr;
    if (!feat1 || !feat2) {
        std::cerr << "Failed to extract features\n";
        return 1;
    }
    // The raw pointers only borrow from feat1 and feat2, which outlive the loop.
    for (auto const& [label, feat] : {std::pair{"desc1", feat1.get()}, std::pair{"desc2", feat2.get()}}) {
        auto const& d = feat->descriptors;
        std::cout << label << ": b=" << d.b << " c=" << d.c << " h=" << d.h << " w=" << d.w << " size=" << d.data.size()
                  << std::endl;
    }
    yqkeyspot::XfeatCompareConfig config;
    config.similarity_threshold = options.similarity_threshold;
    config.ratio = options.ratio;
    config.use_cosine = options.use_cosine;
    config.cross_check = options.cross_check;
    yqkeyspot::XfeatCompareResult result;
    try {
        result = yqkeyspot::XfeatComparer(config).Compare(*feat1, *feat2);
    } catch (std::exception const& e) {
        std::cerr << "compare failed: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "compare: match_count=" << result.match_count << " avg_score=" << result.avg_score << std::endl;
    for (size_t k = 0; k < result.matches.size() && k < 10; ++k) {
        auto const& m = result.matches[k];
        std::cout << "match[" << k << "] " << m.idx1 << "->" << m.idx2 << " score=" << m.score << std::endl;
    }
    if (options.dump_kp > 0) {
        DumpFirstKeypoints("feat1.keyPoints", feat1->keyPoints, options.dump_kp);
        DumpFirstKeypoints("feat2.keyPoints", feat2->keyPoints, options.dump_kp);
    }
    if (options.draw) {
        // Draws on clones because DrawMatchPairs below starts from image1 and image2 and should
        // not inherit these dots.
        cv::Mat draw1 = image1.clone();
        cv::Mat draw2 = image2.clone();
        DrawKeypoints(draw1, feat1->keyPoints, BuildMatchMask(feat1->keyPoints.data.size() / 2, result.matches, false));
        DrawKeypoints(draw2, feat2->keyPoints, BuildMatchMask(feat2->keyPoints.data.size() / 2, result.matches, true));
        // Stops at the first failure, so the second picture is not attempted when the first cannot
        // be written.
        if (!WritePicture(options.out1, draw1) || !WritePicture(options.out2, draw2)) {
            return 1;
        }
    }
    if (options.draw_pair) {
        cv::Mat canvas;
        DrawMatchPairs(canvas, image1, image2, feat1->keyPoints, feat2->keyPoints, result.matches);
        if (!WritePicture(options.pair_out, canvas)) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before QCoreApplication::arguments() is asked for the command line.
    QCoreApplication app(argc, argv);
    Args args;
    for (QString const& arg : QCoreApplication::arguments()) {
        args.push_back(arg.toUtf8().toStdString());
    }
    return RunPairview(args);
}
