// pairbench: extracts the learned features of two images and measures one descriptor matching method
// on them; one summary line with the count and the timings.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QStringList>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "neurorun/neurorun.h"
#include "yqKeyspotCheck/matcher/xfeat_compare.h"
#include "yqKeyspotCheck/tool_args.h"

namespace {

// Run settings, filled with defaults first and then overwritten option by option, so a repeated
// option keeps its last value. `similarity` and `ratio` start at the same numbers as
// MatcherConfig, and both are always copied over it before matching.
struct Options {
    std::string resourceDir = "../xfeat_weight";
    int resizeWidth = 480;
    int resizeHeight = 384;
    bool resize = true;
    // Kept as a plain int so the option parser can store a loop index; it is cast back to
    // MatchMethod when the matcher is configured.
    int method = XFEAT_API::ONE_WAY_NN;
    float similarity = 0.8195f;
    float ratio = 0.9f;
    bool verbose = false;
    // For the dump and draw counts, 0 or a negative number switches the output off.
    int dumpFeat = 0;
    int dumpKp = 0;
    int drawKp = 0;
    // Empty means a default name in the working directory, xfeat_kp1.jpg or xfeat_kp2.jpg, chosen
    // when the pictures are written.
    std::string out1;
    std::string out2;
};

using Args = std::vector<std::string>;

// How an applier ended: its values were taken, one was missing (usage text), or a number was unusable
// (its message already written; no usage text).
enum class Applied { Ok, Missing, BadValue };

using Applier = Applied (*)(Args const& args, size_t& index, Options& options);

// On entry `index` stands on the option name, on success it ends on the value; the parsing loop's
// own ++i then steps past it. The next argument is taken as it stands, with no look at its
// content.
Applied TakeText(Args const& args, size_t& index, std::string& value) {
    if (index + 1 >= args.size()) {
        return Applied::Missing;
    }
    value = args[++index];
    return Applied::Ok;
}

Applied TakeInt(Args const& args, size_t& index, int& value) {
    if (index + 1 >= args.size()) {
        return Applied::Missing;
    }
    // The reference is bound before `index` moves, so it still names the option, not the value,
    // when passed to the parser.
    std::string const& option = args[index];
    return yqkeyspot::ParseToolInt(option, args[++index], value) ? Applied::Ok : Applied::BadValue;
}

Applied TakeFloat(Args const& args, size_t& index, float& value) {
    if (index + 1 >= args.size()) {
        return Applied::Missing;
    }
    std::string const& option = args[index];
    return yqkeyspot::ParseToolFloat(option, args[++index], value) ? Applied::Ok : Applied::BadValue;
}

Applied ApplyResource(Args const& a, size_t& i, Options& o) { return TakeText(a, i, o.resourceDir); }
Applied ApplySimilarity(Args const& a, size_t& i, Options& o) { return TakeFloat(a, i, o.similarity); }
Applied ApplyRatio(Args const& a, size_t& i, Options& o) { return TakeFloat(a, i, o.ratio); }
Applied ApplyDumpFeat(Args const& a, size_t& i, Options& o) { return TakeInt(a, i, o.dumpFeat); }
Applied ApplyDumpKp(Args const& a, size_t& i, Options& o) { return TakeInt(a, i, o.dumpKp); }
Applied ApplyDrawKp(Args const& a, size_t& i, Options& o) { return TakeInt(a, i, o.drawKp); }
Applied ApplyOut1(Args const& a, size_t& i, Options& o) { return TakeText(a, i, o.out1); }
Applied ApplyOut2(Args const& a, size_t& i, Options& o) { return TakeText(a, i, o.out2); }

// Takes two values and stores them only after both parse and the size check passes, so a refused
// size leaves the options as they were. For `--resize 640 512` at index 3 the values are read from
// 4 and 5 and the index ends on 5.
Applied ApplyResize(Args const& a, size_t& i, Options& o) {
    if (i + 2 >= a.size()) {
        return Applied::Missing;
    }
    std::string const option = a[i];
    int width = 0;
    int height = 0;
    if (!yqkeyspot::ParseToolInt(option, a[i + 1], width) || !yqkeyspot::ParseToolInt(option, a[i + 2], height)) {
        return Applied::BadValue;
    }
    i += 2;
    if (!yqkeyspot::CheckToolImageSize(option, width, height)) {
        return Applied::BadValue;
    }
    o.resizeWidth = width;
    o.resizeHeight = height;
    // Undoes an earlier --no-resize: of the two options, the later one on the command line wins.
    o.resize = true;
    return Applied::Ok;
}

// Accepts a name or its number as text: "knn_cross" and "4" both store 4. The number is compared
// as a string, so "04" matches nothing.
Applied ApplyMethod(Args const& a, size_t& i, Options& o) {
    if (i + 1 >= a.size()) {
        return Applied::Missing;
    }
    // The order must follow the values of MatchMethod, because the position found here becomes the
    // enum value. A method added to the enum needs a name here, a higher loop limit and a line in
    // the usage text.
    static char const* const names[] = {"mutual_nn",        "mutual_nn_ratio", "one_way_nn",
                                        "one_way_nn_ratio", "knn_cross",       "opencv_bf"};
    std::string const& value = a[++i];
    for (int m = 0; m < 6; ++m) {
        if (value == names[m] || value == std::to_string(m)) {
            o.method = m;
            return Applied::Ok;
        }
    }
    std::cerr << "Unknown method: " << value << std::endl;
    // Missing, not BadValue, so that the caller prints the usage text with its list of methods
    // after this message.
    return Applied::Missing;
}

// One option that takes values: the exact argument text and the function that consumes what
// follows it.
struct OptionRule {
    char const* name;
    Applier apply;
};

// Searched from the top for an exact match, so `--ratio=0.8` is an unknown option. Switches
// without a value (--no-resize, --verbose, --help) are handled in the parsing loop before this
// table is consulted.
constexpr OptionRule kOptionRules[] = {
    {"--resource", ApplyResource}, {"--method", ApplyMethod},  {"--similarity", ApplySimilarity},
    {"--ratio", ApplyRatio},       {"--resize", ApplyResize},  {"--dump-feat", ApplyDumpFeat},
    {"--dump-kp", ApplyDumpKp},    {"--draw-kp", ApplyDrawKp}, {"--out1", ApplyOut1},
    {"--out2", ApplyOut2},
};

void PrintUsage(Args const& args) {
    std::cout << "Usage: " << (args.empty() ? std::string("pairbench") : args[0]) << " <image1> <image2> [options]\n\n"
              << "Options:\n"
              << "  --resource <dir>         Model dir (default ../xfeat_weight)\n"
              << "  --method <name|id>       Method: mutual_nn, mutual_nn_ratio,\n"
              << "                          one_way_nn, one_way_nn_ratio, knn_cross,\n"
              << "                          opencv_bf\n"
              << "                          Or id 0-5 (same order)\n"
              << "  --similarity <float>     Similarity threshold\n"
              << "  --ratio <float>          Ratio threshold\n"
              << "  --resize <w> <h>         Resize before extract\n"
              << "                          (default 480x384)\n"
              << "  --no-resize              Keep original size\n"
              << "  --verbose                Verbose matcher output\n"
              << "  --dump-feat <N>           Dump first N values\n"
              << "                          of feat tensors\n"
              << "  --dump-kp <N>             Dump first N keypoints\n"
              << "  --draw-kp <N>             Draw first N keypoints\n"
              << "  --out1 <path>             Output image1 path\n"
              << "  --out2 <path>             Output image2 path\n"
              << "\n"
              << yqkeyspot::DescriptorStandInLine("pairbench");
}

// `size` is the length of `data` itself, not worked out from the other four figures, so the line
// shows when they disagree.
void DumpTensor(std::string const& name, XFEAT_API::ShadowTensor const& t) {
    std::cout << name << ": b=" << t.b << " c=" << t.c << " h=" << t.h << " w=" << t.w << " size=" << t.data.size()
              << std::endl;
}

// Reads `data` as x,y pairs lying one after the other. The count is capped by the pairs present,
// and an odd last value is dropped: 7 values with a count of 10 print 3 points.
void DumpKeypoints(std::string const& name, XFEAT_API::ShadowTensor const& t, int count) {
    // The sign test must come before the cast below, where a negative count would turn into a huge
    // size_t.
    if (count <= 0 || t.data.size() < 2) {
        return;
    }
    size_t const k = std::min(static_cast<size_t>(count), t.data.size() / 2);
    std::cout << name << " first " << k << " points:\n";
    for (size_t i = 0; i < k; ++i) {
        std::cout << name << "[" << i << "]=" << t.data[2 * i] << "," << t.data[2 * i + 1] << std::endl;
    }
}

// Draws into the caller's pixels, with the same pair layout and cap as DumpKeypoints. Coordinates
// are used unscaled, so the image must be the one the key points were extracted from.
void DrawKeypointsToImage(cv::Mat& image, XFEAT_API::ShadowTensor const& t, int count) {
    if (count <= 0 || t.data.size() < 2) {
        return;
    }
    size_t const k = std::min(static_cast<size_t>(count), t.data.size() / 2);
    for (size_t i = 0; i < k; ++i) {
        // Rounds to the nearest pixel, halves away from zero: 10.5 becomes 11, where a bare cast
        // would give 10.
        cv::Point const centre(static_cast<int>(std::lround(t.data[2 * i])),
                               static_cast<int>(std::lround(t.data[2 * i + 1])));
        cv::circle(image, centre, 2, cv::Scalar(0, 255, 0), cv::FILLED, cv::LINE_8);
    }
}

// Whole milliseconds, rounded down: 2,999,999 ns gives 2, and anything under a millisecond gives
// 0.
int64_t PairbenchMs(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 1000000;
}

// Returns the process exit code: 0 only after the summary line is printed, 1 for every early end,
// the help text included.
int RunPairbench(Args const& args) {
    // The program name and two image paths are the minimum, so `--help` alone also ends here with
    // the usage text.
    if (args.size() < 3) {
        PrintUsage(args);
        return 1;
    }
    Options options;
    std::string const path1 = args[1];
    std::string const path2 = args[2];
    for (size_t i = 3; i < args.size(); ++i) {
        std::string const& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(args);
            return 1;
        }
        if (arg == "--no-resize") {
            options.resize = false;
            continue;
        }
        if (arg == "--verbose") {
            options.verbose = true;
            continue;
        }
        OptionRule const* rule = nullptr;
        for (OptionRule const& s : kOptionRules) {
            if (arg == s.name) {
                rule = &s;
                break;
            }
        }
        if (!rule) {
            std::cerr << "Unknown option: " << arg << std::endl;
            PrintUsage(args);
            return 1;
        }
        // `i` is passed by reference and moved by the applier over the values it takes; otherwise
        // the loop would read those values as options.
        Applied const applied = rule->apply(args, i, options);
        if (applied == Applied::BadValue) {
            return 1;
        }
        if (applied == Applied::Missing) {
            PrintUsage(args);
            return 1;
        }
    }

    // Goes to standard error, which keeps it apart from the summary and dumps on standard output.
    std::cerr << yqkeyspot::DescriptorStandInLine("pairbench");
    XFEAT_API::XfeatHandle const handle = XFEAT_API::init(options.resourceDir, options.resourceDir);
    if (!handle) {
        std::cerr << "Failed to init Xfeat with: " << options.resourceDir << std::endl;
        return 1;
    }
    cv::Mat image1 = cv::imread(path1, cv::IMREAD_UNCHANGED);
    cv::Mat image2 = cv::imread(path2, cv::IMREAD_UNCHANGED);
    // imread reports a missing or undecodable file through an empty matrix, not an exception, so
    // this test covers both.
    if (image1.empty() || image2.empty()) {
        std::cerr << "Failed to read images\n";
        return 1;
    }
    if (!yqkeyspot::PrepareToolImage(image1, options.resize, options.resizeWidth, options.resizeHeight) ||
        !yqkeyspot::PrepareToolImage(image2, options.resize, options.resizeWidth, options.resizeHeight)) {
        return 1;
    }

    // The feature time covers both extractions but not loading the model or reading and preparing
    // the images. The second extraction is skipped when the first fails.
    auto const t0 = std::chrono::steady_clock::now();
    auto const feat1 = XFEAT_API::getFeat(handle, image1);
    auto const feat2 = feat1 ? XFEAT_API::getFeat(handle, image2) : nullptr;
    auto const t1 = std::chrono::steady_clock::now();
    if (!feat1 || !feat2) {
        std::cerr << "Failed to extract features\n";
        return 1;
    }
    if (options.dumpFeat > 0) {
        std::cout << "feat1:\n";
        DumpTensor("feat1.keyPoints", feat1->keyPoints);
        DumpTensor("feat1.scores", feat1->scores);
        DumpTensor("feat1.descriptors", feat1->descriptors);
        std::cout << "feat2:\n";
        DumpTensor("feat2.keyPoints", feat2->keyPoints);
        DumpTensor("feat2.scores", feat2->scores);
        DumpTensor("feat2.descriptors", feat2->descriptors);
    }
    if (options.dumpKp > 0) {
        DumpKeypoints("feat1.keyPoints", feat1->keyPoints, options.dumpKp);
        DumpKeypoints("feat2.keyPoints", feat2->keyPoints, options.dumpKp);
    }
    if (options.drawKp > 0) {
        // clone() copies the pixels; a plain cv::Mat copy would share them, and the circles would
        // land in image1 as well.
        cv::Mat draw1 = image1.clone();
        cv::Mat draw2 = image2.clone();
        DrawKeypointsToImage(draw1, feat1->keyPoints, options.drawKp);
        DrawKeypointsToImage(draw2, feat2->keyPoints, options.drawKp);
        std::string const out1 = options.out1.empty() ? "xfeat_kp1.jpg" : options.out1;
        std::string const out2 = options.out2.empty() ? "xfeat_kp2.jpg" : options.out2;
        // A picture asked for and not written is a failed run, not a silent one.
        for (auto const& [path, picture] : {std::pair{out1, draw1}, std::pair{out2, draw2}}) {
            if (!yqkeyspot::WriteToolImage(path, picture)) {
                std::cerr << "write failed: " << path << std::endl;
                return 1;
            }
            std::cout << "write: " << path << std::endl;
        }
    }

    XFEAT_API::MatcherConfig config;
    // The cast yields a named method, since `options.method` is either the default or an index
    // from 0 to 5 set by ApplyMethod.
    config.method = static_cast<XFEAT_API::MatchMethod>(options.method);
    config.similarityThreshold = options.similarity;
    config.ratioThreshold = options.ratio;
    config.normalize = true;
    config.verbose = options.verbose;
    XFEAT_API::XfeatMatcher const matcher(config);
    std::vector<cv::DMatch> matches;
    int count = 0;
    // Started after dumping and drawing, so their cost appears in neither timing.
    auto const t2 = std::chrono::steady_clock::now();
    try {
        // The matcher keeps its AUTO storage, so the measured time includes converting the tensors
        // and, when the NCHW reading gives no match, a second try as row-major. Descriptors of
        // different widths raise cv::Exception, which the handler turns into exit code 1.
        count = matcher.match(*feat1, *feat2, matches);
    } catch (std::exception const& e) {
        std::cerr << "match failed: " << e.what() << std::endl;
        return 1;
    }
    auto const t3 = std::chrono::steady_clock::now();
    // The desc, kp and score figures are counts of stored values, not of features: 1000 key points
    // of two coordinates show as kp1=2000.
    std::cout << "xfeat match: count=" << count << " feat_ms=" << PairbenchMs(t1 - t0)
              << " match_ms=" << PairbenchMs(t3 - t2) << " desc1=" << feat1->descriptors.data.size()
              << " desc2=" << feat2->descriptors.data.size() << " kp1=" << feat1->keyPoints.data.size()
              << " kp2=" << feat2->keyPoints.data.size() << " score1=" << feat1->scores.data.size()
              << " score2=" << feat2->scores.data.size()
              << " method=" << XFEAT_API::XfeatMatcher::getMethodName(config.method) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Args args;
    // QCoreApplication::arguments() needs the application object above. The arguments are passed
    // on as UTF-8 whatever the platform's own encoding, with the program name first, as
    // RunPairbench expects.
    for (QString const& arg : QCoreApplication::arguments()) {
        args.push_back(arg.toUtf8().toStdString());
    }
    return RunPairbench(args);
}
