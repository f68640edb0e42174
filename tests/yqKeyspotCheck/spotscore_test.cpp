// spotscore as built: exit codes, and runs on rendered ceiling sequences of known drift.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "build_paths.h"
#include "kit/carmen_log.h"
#include "kit/ceiling_sequence.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "pair_tool_run.h"

namespace {

namespace fs = std::filesystem;

// Splits one CSV line, honouring double-quoted cells with doubled inner quotes.
std::vector<std::string> spotscoreCsvSplit(std::string const& line) {
    // Starting with one empty cell means a line always yields one cell more than its unquoted
    // commas: "a,,b" gives three cells with an empty middle one, and an empty line gives a single
    // empty cell.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char const c = line[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing quote, with a look at the next
            // character. The extra step of i skips the second quote, so "3 ""c"".png" comes back
            // as 3 "c".png.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cells.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // Only a comma outside quotes reaches this branch, so "2,b.png" in quotes stays one
            // cell.
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// std::getline drops the newline and reports no extra line after a final one, so "a\nb\n" gives
// two lines. A blank line in the middle is kept as an empty string, which matters where tests
// count or index lines.
std::vector<std::string> spotscoreLines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Rows of a table by column name (header first).
std::vector<std::map<std::string, std::string>> spotscoreTable(std::string const& path) {
    std::vector<std::string> const lines = spotscoreLines(testkit::readFile(path));
    std::vector<std::map<std::string, std::string>> rows;
    // Empty text gives an empty table and no failure here, so callers check the row count before
    // they rely on the rows.
    if (lines.empty()) {
        return rows;
    }
    std::vector<std::string> const header = spotscoreCsvSplit(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> const cells = spotscoreCsvSplit(lines[i]);
        // A non-fatal check is used because gtest's ASSERT macros cannot return from a function
        // with a result. After a mismatch the loop below fills only the columns both lines have,
        // and a later at() on an absent column throws.
        EXPECT_EQ(cells.size(), header.size()) << lines[i];
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < header.size() && k < cells.size(); ++k) {
            row[header[k]] = cells[k];
        }
        rows.push_back(row);
    }
    return rows;
}

// Counts the direct entries of a folder, files and subfolders alike, without descending. Errors go
// to the error code instead of being thrown, so a folder that cannot be opened counts as 0, the
// same as an empty one.
size_t spotscoreFileCount(std::string const& folder) {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

// Gives "" for empty text, which is how the ExitCodes table expresses that nothing was printed to
// standard output.
std::string lastLine(std::string const& text) {
    std::vector<std::string> const lines = spotscoreLines(text);
    return lines.empty() ? "" : lines.back();
}

// Twelve views of the kit's ceiling drifting 4 pixels per frame, and the stand-in's model folder.
class Spotscore : public testing::Test {
protected:
    // gtest calls this once before the first test of the suite, so the twelve images are rendered
    // once and shared. Tests that need other image sets copy files into folders of their own and
    // leave this one unchanged.
    static void SetUpTestSuite() {
        data_ = new testkit::TempDir();
        testkit::TagCeiling ceiling = testkit::keyspotCeiling();
        images_ = testkit::writeCeilingSequence(ceiling, data_->file("images"), testkit::driftPoses(12, 4.0));
        testkit::writeDescriptorModelFolder(data_->file("model"));
    }
    // Runs once after the last test of the suite. The folder object is held by a plain pointer so
    // that its lifetime ends here and not at program exit.
    static void TearDownTestSuite() {
        delete data_;
        data_ = nullptr;
    }

    // Runs spotscore in this test's folder on the sequence, `args` after the folder options.
    keyspot_test::ToolRun run(std::vector<std::string> args, std::string const& imageDir = "") {
        // The folder options come first and the caller's arguments last. DriftingSequence passes a
        // second --out and reads its results from there, so it relies on a repeated option
        // overriding the earlier one.
        std::vector<std::string> all{"--image-dir",  imageDir.empty() ? data_->file("images") : imageDir,
                                     "--model-dir",  data_->file("model"),
                                     "--config-dir", data_->file("model"),
                                     "--out",        work_.file("out")};
        all.insert(all.end(), args.begin(), args.end());
        return keyspot_test::runTool("spotscore", all, work_.path());
    }

    static testkit::TempDir* data_;
    static std::vector<std::string> images_;
    // gtest builds a new fixture object for each test, so every test gets its own work folder.
    // Several runs within one test share it, and they write to the same "out" unless the caller
    // passes another --out.
    testkit::TempDir work_;
};

testkit::TempDir* Spotscore::data_ = nullptr;
std::vector<std::string> Spotscore::images_;

TEST_F(Spotscore, ExitCodes) {
    // Stops before images_ is indexed below if the suite setup produced fewer files than expected.
    ASSERT_EQ(images_.size(), 12u);
    testkit::TempDir extra;
    fs::create_directories(extra.file("empty"));
    fs::create_directories(extra.file("bare"));  // neither model nor config
    testkit::writeFile(extra.file("plain"), "not a folder");
    // Both files exist, so this folder gets past the checks for missing files. The run then has to
    // fail later, when the library starts on the malformed config, which is status 4 instead of 2.
    testkit::writeFile(extra.file("badconfig/model.rknn"), "placeholder");
    testkit::writeFile(extra.file("badconfig/config.json"), "[not json");
    // Opening a directory for writing fails for every user, root included, whereas removed write
    // permission would not stop root.
    fs::create_directories(extra.file("blocked/pairs.csv"));  // a folder where a result file goes
    // Two images at stride 1 make exactly one pair, the smallest run that still goes through the
    // comparison.
    fs::create_directories(extra.file("two"));
    fs::copy_file(images_[0], extra.file("two/1.png"));
    fs::copy_file(images_[1], extra.file("two/2.png"));
    std::string const model = data_->file("model");

    // One command line with what it must produce. An empty errPart checks nothing, because
    // find("") succeeds at position 0 in any text, while an empty last does require that standard
    // output has no last line.
    struct Case {
        char const* label;
        std::vector<std::string> args;  // whole command line
        int status;
        std::string last;     // last line of standard output ("" for none)
        std::string errPart;  // part of standard error
        bool outCreated;
    };
    // A relative path lands in the working folder of each run, so every case below writes to its
    // own fresh folder.
    std::string const out = "out";
    std::vector<std::string> const good{"--image-dir", extra.file("two"), "--model-dir", model,   "--config-dir",
                                        model,         "--strides",       "1",           "--out", out};
    // Appends to a copy of the good command line, so a case repeats just the option it wants to
    // change and the later value takes effect.
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = good;
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    // Status 1 covers the command line, including --help, 2 a missing or unsuitable input, 3 an
    // empty image folder, 4 the library start and 5 the output. For 2 to 4 the output folder is
    // still expected, since errors found after its creation are logged in it. The two cases with
    // status 5 point --out elsewhere, so "out" must not appear in the working folder.
    std::vector<Case> const cases = {
        {"complete run", good, 0, "done", "", true},
        {"help", with({"--help"}), 1, std::string("spotscore: ") + XFEAT_API::kNeurorunStandInNotice, "", false},
        {"unknown option", with({"--bad"}), 1, "", "unknown option: --bad", false},
        {"missing value", with({"--ratio"}), 1, "", "missing value for --ratio", false},
        {"malformed number", with({"--match-topk", "many"}), 1, "", "stoi", false},
        {"image folder missing", with({"--image-dir", extra.file("none")}), 2, "ERROR image dir not found", "", true},
        {"image folder is a file", with({"--image-dir", extra.file("plain")}), 2, "ERROR image dir not a folder", "",
         true},
        {"model file missing", with({"--model-dir", extra.file("bare")}), 2,
         "ERROR model file not found: " + extra.file("bare") + "/model.rknn", "", true},
        {"config file missing", with({"--config-dir", extra.file("bare")}), 2,
         "ERROR config file not found: " + extra.file("bare") + "/config.json", "", true},
        {"no images", with({"--image-dir", extra.file("empty")}), 3, "ERROR no images", "", true},
        {"library does not start",
         with({"--model-dir", extra.file("badconfig"), "--config-dir", extra.file("badconfig")}), 4,
         "ERROR xfeat init failed", "", true},
        {"output below a regular file", with({"--out", extra.file("plain") + "/out"}), 5,
         "ERROR cannot write " + extra.file("plain") + "/out", "", false},
        {"result file that cannot be opened", with({"--out", extra.file("blocked")}), 5,
         "ERROR cannot write " + extra.file("blocked") + "/pairs.csv", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir cwd;
        keyspot_test::ToolRun const r = keyspot_test::runTool("spotscore", c.args, cwd.path());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(lastLine(r.out), c.last) << r.out;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(cwd.file("out")), c.outCreated);
        if (c.outCreated) {
            EXPECT_TRUE(fs::is_directory(cwd.file("out/pairs_fail")));
            EXPECT_TRUE(fs::is_directory(cwd.file("out/pairs_sample")));
            // Every logged line is in run.log too; the stand-in is named once, at the start.
            EXPECT_EQ(testkit::readFile(cwd.file("out/run.log")), r.out);
            std::vector<std::string> const lines = testkit::splitLines(r.out);
            // Guards lines[1] below. As a fatal check it ends the whole test, so the cases after a
            // failing one are not run.
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], std::string("spotscore: ") + XFEAT_API::kNeurorunStandInNotice);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[1]), 1);
        }
        if (c.status == 1) {
            EXPECT_EQ(spotscoreFileCount(cwd.path()), 2u);  // the runner's .stdout and .stderr only
        }
    }

    // The default folders are relative to the working folder; --model and --config may name the files.
    testkit::TempDir repo;
    // The parent folders must exist first, because fs::copy creates only the last folder of its
    // target. Without a recursive option it copies the files directly inside the source, which is
    // enough for the two images.
    fs::create_directories(repo.file("src/yqKeyspotCheck"));
    fs::copy(extra.file("two"), repo.file("src/yqKeyspotCheck/images"));
    testkit::writeDescriptorModelFolder(repo.file("src/yqKeyspotCheck/xfeat_weight"));
    keyspot_test::ToolRun const defaults = keyspot_test::runTool("spotscore", {"--strides", "1"}, repo.path());
    EXPECT_EQ(defaults.status, 0) << defaults.out;
    EXPECT_TRUE(fs::exists(repo.file("src/yqKeyspotCheck/offline_eval_out/summary.txt")));
    // Gives the files themselves in place of their folders, and a separate output folder so that
    // this run does not mix with the default one above.
    keyspot_test::ToolRun const files =
        keyspot_test::runTool("spotscore",
                              {"--image-dir", extra.file("two"), "--model", model + "/model.rknn", "--config",
                               model + "/config.json", "--strides", "1", "--out", "o"},
                              repo.path());
    EXPECT_EQ(files.status, 0) << files.out;
    // The log must show the folders derived from the two file options, and the relative "o"
    // resolved against the working folder. The spaces at both ends make the match cover whole
    // fields.
    EXPECT_NE(
        files.out.find(" model_dir=\"" + model + "\" config_dir=\"" + model + "\" out=\"" + repo.file("o") + "\" "),
        std::string::npos)
        << files.out;
}

TEST_F(Spotscore, DriftingSequence) {
    // No --strides here, so the tool's default strides 1, 2, 5, 10 and 20 are what the rest of
    // this test expects.
    keyspot_test::ToolRun const r = run({});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lastLine(r.out), "done");
    std::string const out = work_.file("out");
    EXPECT_EQ(testkit::readFile(out + "/run.log"), r.out);

    auto const features = spotscoreTable(out + "/features.csv");
    ASSERT_EQ(features.size(), 12u);
    // Larger than any count expected here, so the first image replaces it. The maximum can start
    // at 0 because counts are not negative.
    int keptMin = 1 << 30;
    int keptMax = 0;
    double keptSum = 0;
    int belowMin = 0;
    for (size_t i = 0; i < features.size(); ++i) {
        // Indexes start at 0 and file names at 1. This also pins numeric ordering: sorted as text,
        // 10.png would follow 1.png and take index 1, where 2.png is required.
        EXPECT_EQ(features[i].at("index"), std::to_string(i));
        EXPECT_EQ(features[i].at("name"), std::to_string(i + 1) + ".png");
        EXPECT_EQ(features[i].at("width"), "640");
        EXPECT_EQ(features[i].at("extract_ok"), "1");
        int const kept = std::atoi(features[i].at("kept_count").c_str());
        keptMin = std::min(keptMin, kept);
        keptMax = std::max(keptMax, kept);
        keptSum += kept;
        // A true comparison adds 1. The limit has to agree with the one behind below_min_keypoint,
        // since the count is compared with that field of the summary further down.
        belowMin += kept < 160;
    }

    auto const pairs = spotscoreTable(out + "/pairs.csv");
    std::map<int, int> rowsPerStride;
    // Totals per stride, rebuilt from the rows of pairs.csv so that the summary can be checked
    // against an independent calculation. The two minimums start high and are meaningful only once
    // a row has been added.
    struct Sums {
        long used = 0;
        long inliers = 0;
        int usedMin = 1 << 30;
        int inlierMin = 1 << 30;
        int passKeypoint = 0;
        int passMatch = 0;
        int passInlier = 0;
    };
    std::map<int, Sums> sums;
    std::vector<double> offsets;
    int failed = 0;
    int sampled = 0;
    for (auto const& row : pairs) {
        int const stride = std::atoi(row.at("stride").c_str());
        ++rowsPerStride[stride];
        int const used = std::atoi(row.at("used_matches").c_str());
        int const inliers = std::atoi(row.at("ransac_inliers").c_str());
        Sums& s = sums[stride];
        s.used += used;
        s.inliers += inliers;
        s.usedMin = std::min(s.usedMin, used);
        s.inlierMin = std::min(s.inlierMin, inliers);
        s.passKeypoint += row.at("pass_keypoint_count") == "1";
        s.passMatch += row.at("pass_match_count") == "1";
        s.passInlier += row.at("pass_inlier_count") == "1";
        // Neighbouring views share the most, so all three checks must pass. Joining the flags into
        // "111" lets a failure message show which one did not.
        if (stride == 1) {
            EXPECT_EQ(row.at("pass_keypoint_count") + row.at("pass_match_count") + row.at("pass_inlier_count"), "111")
                << row.at("index1");
        }
        // A pair with no raw matches has no displacement to measure. For the others the median
        // must follow the drift: at stride 5 the views are 4 * 5 = 20 pixels apart, so 19.5 to
        // 20.5 is accepted.
        if (std::atoi(row.at("raw_matches").c_str()) > 0) {
            double const median = std::atof(row.at("median_displacement").c_str());
            offsets.push_back(std::fabs(median - 4.0 * stride));
            EXPECT_NEAR(median, 4.0 * stride, 0.5) << "stride " << stride << " index1 " << row.at("index1");
        }
        // A pair fails on the inlier or the keypoint check. The match check is reported but does
        // not decide, so a pair failing that one alone counts as passed.
        bool const pairFailed = !(row.at("pass_inlier_count") == "1" && row.at("pass_keypoint_count") == "1");
        failed += pairFailed && row.at("drawn") == "1";
        sampled += !pairFailed && row.at("drawn") == "1";
        // A picture is due for each failed pair and for the first pair of a stride. With no more
        // than 11 pairs per stride, the default sampling interval is expected to pick no later
        // pair.
        EXPECT_EQ(row.at("drawn") == "1", pairFailed || row.at("index1") == "0");
    }
    // Twelve images give 12 minus stride pairs: 11, 10, 7 and 2. Stride 20 has no rows and so no
    // key. This check must stay ahead of the loop below, whose lookup of stride 20 inserts a zero
    // entry and would break the equality.
    EXPECT_EQ(rowsPerStride, (std::map<int, int>{{1, 11}, {2, 10}, {5, 7}, {10, 2}}));
    EXPECT_EQ(spotscoreFileCount(out + "/pairs_fail"), static_cast<size_t>(failed));
    EXPECT_EQ(spotscoreFileCount(out + "/pairs_sample"), static_cast<size_t>(sampled));
    EXPECT_GT(sampled, 0);

    // The summary's lines against what pairs.csv and features.csv hold.
    std::vector<std::string> const summary = spotscoreLines(testkit::readFile(out + "/summary.txt"));
    // Five opening lines, one for each of the five strides and two closing lines. The fatal check
    // protects the fixed indexes used below.
    ASSERT_EQ(summary.size(), 12u);
    EXPECT_EQ(summary[0], "summary");
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // line is left open.
    EXPECT_EQ(summary[1].rfind("image_dir=\"" + data_->file("images") + "\" ", 0), 0u) << summary[1];
    EXPECT_EQ(summary[2], "image_count=12");
    EXPECT_EQ(summary[3].rfind("elapsed_sec=", 0), 0u);
    // Counted from the dot to the end of the line: the dot and six digits make 7, so nothing may
    // follow the number.
    EXPECT_EQ(summary[3].size() - summary[3].find('.'), 7u);  // six decimals
    char buffer[160];
    // %f prints six decimals here, while the averages in the stride lines go through a stream in
    // its default format. The two styles must not be swapped, as the lines are compared character
    // for character.
    std::snprintf(buffer, sizeof buffer, "feature_kept_avg=%f min=%d max=%d zero_feature=%d below_min_keypoint=%d",
                  keptSum / 12.0, keptMin, keptMax, keptMin == 0 ? 1 : 0, belowMin);
    EXPECT_EQ(summary[4], buffer);
    int line = 5;
    for (int stride : {1, 2, 5, 10, 20}) {
        SCOPED_TRACE("stride " + std::to_string(stride));
        // Looking up stride 20 inserts an entry with the value 0, which is the pair count wanted
        // for it.
        int const n = rowsPerStride[stride];
        Sums const& s = sums[stride];
        std::ostringstream expect;
        // The tests on n avoid a division by zero and keep the high starting values of the
        // minimums out of the text. In default stream format 0.0 prints as "0" and 10.5 as "10.5",
        // with no padding zeros.
        expect << "stride=" << stride << " pairs=" << n << " used_avg=" << (n > 0 ? double(s.used) / n : 0.0)
               << " used_min=" << (n > 0 ? s.usedMin : 0) << " inlier_avg=" << (n > 0 ? double(s.inliers) / n : 0.0)
               << " inlier_min=" << (n > 0 ? s.inlierMin : 0) << " pass_keypoint=" << s.passKeypoint << "/" << n
               << " pass_match=" << s.passMatch << "/" << n << " pass_inlier=" << s.passInlier << "/" << n;
        EXPECT_EQ(summary[line++], expect.str());
    }
    EXPECT_EQ(summary[10], "drawn_fail=" + std::to_string(failed) + " drawn_sample=" + std::to_string(sampled));
    EXPECT_EQ(summary[11], "outputs: features.csv pairs.csv summary.txt run.log pairs_fail/ pairs_sample/");
    // Sorted so that the last element is the largest deviation for the line printed below, where
    // summary[5] is stride 1 and summary[8] is stride 10.
    std::sort(offsets.begin(), offsets.end());
    std::cout << "[ figures ] spotscore, 12 views drifting 4 px: kept " << keptMin << ".." << keptMax << " per image; "
              << summary[5] << "; " << summary[8] << "; |median displacement - 4 stride| max "
              << (offsets.empty() ? 0.0 : offsets.back()) << " px\n";

    // Ten images: 9, 8 and 5 pairs, none for strides 10 and 20.
    keyspot_test::ToolRun const ten = run({"--max-images", "10", "--draw-every", "0", "--out", work_.file("ten")});
    ASSERT_EQ(ten.status, 0) << ten.out;
    std::map<int, int> tenRows;
    for (auto const& row : spotscoreTable(work_.file("ten/pairs.csv"))) {
        ++tenRows[std::atoi(row.at("stride").c_str())];
    }
    // Strides with no pairs leave no rows, so 10 and 20 must be absent as keys. Ten images at
    // stride 10 would need an eleventh image for the first pair.
    EXPECT_EQ(tenRows, (std::map<int, int>{{1, 9}, {2, 8}, {5, 5}}));
    std::string const tenSummary = testkit::readFile(work_.file("ten/summary.txt"));
    // The newlines at both ends make this match a complete line. It requires plain zeros where an
    // average over no pairs could otherwise print as nan.
    EXPECT_NE(tenSummary.find("\nstride=20 pairs=0 used_avg=0 used_min=0 inlier_avg=0 inlier_min=0 pass_keypoint=0/0 "
                              "pass_match=0/0 pass_inlier=0/0\n"),
              std::string::npos);

    // A flat thirteenth view has no features: its pair is not compared, fails, and is drawn in pairs_fail
    // beside the sampled first pair.
    testkit::TempDir images;
    // The file names are kept, so the flat image added as 13.png sorts last and forms only the
    // final pair, with index1 11.
    for (std::string const& path : images_) {
        fs::copy_file(path, images.file(fs::path(path).filename().string()));
    }
    cv::imwrite(images.file("13.png"), cv::Mat(512, 640, CV_8UC3, cv::Scalar(120, 120, 120)));
    keyspot_test::ToolRun const flat = run({"--strides", "1", "--out", work_.file("flat")}, images.path());
    ASSERT_EQ(flat.status, 0) << flat.out;
    auto const flatPairs = spotscoreTable(work_.file("flat/pairs.csv"));
    // Thirteen images at stride 1 give twelve pairs; the fatal check also makes back() valid.
    ASSERT_EQ(flatPairs.size(), 12u);
    EXPECT_EQ(flatPairs.back().at("raw_matches"), "0");
    EXPECT_EQ(flatPairs.back().at("drawn"), "1");
    EXPECT_EQ(spotscoreFileCount(work_.file("flat/pairs_fail")), 1u);
    // The picture name is built from the stride, index1 padded to six digits and both full image
    // names, followed by .jpg.
    EXPECT_TRUE(fs::exists(work_.file("flat/pairs_fail/s1_000011_12.png_to_13.png.jpg")));
    EXPECT_EQ(spotscoreFileCount(work_.file("flat/pairs_sample")), 1u);
    EXPECT_NE(testkit::readFile(work_.file("flat/summary.txt")).find("\ndrawn_fail=1 drawn_sample=1\n"),
              std::string::npos);
}

// A new user reads the usage text in the README: the block there is what --help prints, and the README's
// test command names this suite.
TEST_F(Spotscore, ReadmeShowsTheUsageText) {
    keyspot_test::ToolRun const help = keyspot_test::runTool("spotscore", {"--help"}, work_.path());
    EXPECT_EQ(help.status, 1);
    std::string const readme = testkit::readFile(std::string(YQ_SOURCE_DIR) + "/README.md");
    // The search text includes the four spaces of the README's indentation, so the position found
    // is the start of that line's indent and the loop below can treat the first line like the
    // others.
    size_t const at = readme.find("    Usage: spotscore [options]\n");
    ASSERT_NE(at, std::string::npos);
    std::string block;
    std::istringstream in(readme.substr(at));
    std::string line;
    // The block ends at the first line without a four-space indent, and an empty line ends it too.
    // A blank line inside the usage text would therefore need its four spaces in the README.
    while (std::getline(in, line) && line.rfind("    ", 0) == 0) {
        block += line.substr(4) + "\n";
    }
    EXPECT_EQ(block, help.out);
    EXPECT_NE(readme.find("ctest -R Spotscore"), std::string::npos);
}

TEST_F(Spotscore, OneImageAndNamesWithCommas) {
    testkit::TempDir images;
    fs::copy_file(images_[0], images.file("1.png"));
    keyspot_test::ToolRun const one = run({}, images.path());
    ASSERT_EQ(one.status, 0) << one.out;
    // With a single image the file holds just its header. The comparison is exact, so adding,
    // renaming or reordering a column has to be reflected here.
    EXPECT_EQ(testkit::readFile(work_.file("out/pairs.csv")),
              "stride,index1,index2,name1,name2,kp1,kp2,raw_matches,used_matches,ransac_inliers,inlier_ratio,"
              "avg_score,median_displacement,pass_keypoint_count,pass_match_count,pass_inlier_count,drawn\n");
    std::string const summary = testkit::readFile(work_.file("out/summary.txt"));
    for (int stride : {1, 2, 5, 10, 20}) {
        EXPECT_NE(summary.find("\nstride=" + std::to_string(stride) +
                               " pairs=0 used_avg=0 used_min=0 inlier_avg=0 "
                               "inlier_min=0 pass_keypoint=0/0 pass_match=0/0 pass_inlier=0/0\n"),
                  std::string::npos)
            << summary;
    }

    // These names need quoting in a CSV file. Their leading 2 and 3 keep them in order after
    // 1.png, which the name and index checks below depend on.
    fs::copy_file(images_[1], images.file("2,b.png"));
    fs::copy_file(images_[2], images.file("3 \"c\".png"));
    keyspot_test::ToolRun const named = run({"--strides", "1"}, images.path());
    ASSERT_EQ(named.status, 0) << named.out;
    auto const pairs = spotscoreTable(work_.file("out/pairs.csv"));
    // Three images give two pairs at stride 1. The run reuses the output folder of the previous
    // one, so this also shows that pairs.csv is replaced: appended text would bring a second
    // header line as an extra row.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].at("name2"), "2,b.png");
    EXPECT_EQ(pairs[1].at("name1"), "2,b.png");
    EXPECT_EQ(pairs[1].at("name2"), "3 \"c\".png");
    EXPECT_EQ(pairs[0].at("stride"), "1");
    EXPECT_EQ(pairs[1].at("index2"), "2");
    std::string const pairsText = testkit::readFile(work_.file("out/pairs.csv"));
    // Checks the raw text as well, so that the quoting is tested without going through this file's
    // own splitter, which could share a mistake with the writer.
    EXPECT_NE(pairsText.find("\n1,1,2,\"2,b.png\",\"3 \"\"c\"\".png\","), std::string::npos) << pairsText;
    auto const features = spotscoreTable(work_.file("out/features.csv"));
    ASSERT_EQ(features.size(), 3u);
    EXPECT_EQ(features[1].at("name"), "2,b.png");
    // The width comes after the name, so a comma in the name that was not quoted would shift this
    // cell.
    EXPECT_EQ(features[1].at("width"), "640");
    // The picture of the sampled pair keeps the plain names in its file name.
    EXPECT_TRUE(fs::exists(work_.file("out/pairs_sample/s1_000000_1.png_to_2,b.png.jpg")) ||
                fs::exists(work_.file("out/pairs_fail/s1_000000_1.png_to_2,b.png.jpg")));
}

// Views of the ceiling at the corrected poses of a stretch of each real log, through spotscore: the
// pass rate per stride beside the share of pairs whose views truly overlap by more than half.
TEST(SpotscoreRealLogs, ViewsAtCorrectedPoses) {
    std::vector<std::string> const logs = testkit::carmenLogFiles();
    if (logs.empty()) {
        GTEST_SKIP() << "real lidar logs absent (../shared/data/carmen): nothing to run";
    }
    testkit::TempDir model;
    ASSERT_TRUE(testkit::writeDescriptorModelFolder(model.path()));
    for (std::string const& path : logs) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        SCOPED_TRACE(log.name);
        // 24 poses from the middle of the log, each at least 5 cm or 2 degrees from the one before.
        std::vector<testkit::SequencePose> poses;
        // Each scan is compared with the last pose kept, not with the scan before it. Slow
        // movement therefore adds up until it passes a limit, and scans taken while standing still
        // are dropped.
        for (size_t i = log.scans.size() / 2; i < log.scans.size() && poses.size() < 24; ++i) {
            testkit::Pose2 const p = log.scans[i].pose;
            if (!poses.empty()) {
                testkit::SequencePose const& q = poses.back();
                // std::remainder wraps the difference into -pi to pi. Headings of 3.13 and -3.13
                // differ by 6.26, which wraps to about -0.023 rad or 1.3 degrees instead of nearly
                // a full turn.
                double const dTheta = std::remainder(p.theta - q.theta, 2.0 * M_PI);
                if (std::hypot(p.x - q.x, p.y - q.y) < 0.05 && std::fabs(dTheta) < 2.0 * M_PI / 180.0) {
                    continue;
                }
            }
            poses.push_back({p.x, p.y, p.theta});
        }
        // Stride 5 needs six images for its first pair.
        ASSERT_GE(poses.size(), 6u);
        double minX = poses[0].x, maxX = poses[0].x, minY = poses[0].y, maxY = poses[0].y;
        for (auto const& p : poses) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        // The ceiling is centred on the box around all poses, and its third argument is half the
        // longer side plus 3. For x from 0 to 10 and y from 0 to 4 that gives centre (5, 2) and 8.
        testkit::TagCeiling ceiling = testkit::keyspotCeiling((minX + maxX) / 2.0, (minY + maxY) / 2.0,
                                                              std::max(maxX - minX, maxY - minY) / 2.0 + 3.0);
        testkit::TempDir work;
        auto const renderStart = std::chrono::steady_clock::now();
        ASSERT_EQ(testkit::writeCeilingSequence(ceiling, work.file("images"), poses).size(), poses.size());
        double const renderSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - renderStart).count();
        keyspot_test::ToolRun const r =
            keyspot_test::runTool("spotscore",
                                  {"--image-dir", work.file("images"), "--model-dir", model.path(), "--config-dir",
                                   model.path(), "--out", work.file("out"), "--strides", "1,2,5", "--draw-every", "0"},
                                  work.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Counts per stride that set the tool's verdict against the known geometry. Every passed
        // pair falls into either passedOverlapping or passedApart, so those two add up to passed.
        struct Rates {
            int pairs = 0;
            int passed = 0;
            int overlapping = 0;
            int passedOverlapping = 0;
            int passedApart = 0;
            int straight = 0;  // overlapping by more than half and turned by under 1 degree
            int passedStraight = 0;
        };
        std::map<int, Rates> rates;
        for (auto const& row : spotscoreTable(work.file("out/pairs.csv"))) {
            // The images were written in the order of poses, so index1 and index2 from the table
            // also select the poses the two views were rendered from.
            int const stride = std::atoi(row.at("stride").c_str());
            int const i1 = std::atoi(row.at("index1").c_str());
            int const i2 = std::atoi(row.at("index2").c_str());
            bool const overlaps = testkit::ceilingOverlap(ceiling, poses[i1], poses[i2]) > 0.5;
            // The same rule as in DriftingSequence: inlier and keypoint checks must both hold, and
            // the match check is left out.
            bool const passed = row.at("pass_inlier_count") == "1" && row.at("pass_keypoint_count") == "1";
            Rates& s = rates[stride];
            ++s.pairs;
            s.passed += passed;
            s.overlapping += overlaps;
            s.passedOverlapping += passed && overlaps;
            s.passedApart += passed && !overlaps;
            // The heading difference is wrapped as above, so two views on either side of the pi
            // boundary still count as barely turned.
            bool const straight =
                overlaps && std::fabs(std::remainder(poses[i1].theta - poses[i2].theta, 2.0 * M_PI)) < M_PI / 180.0;
            s.straight += straight;
            s.passedStraight += passed && straight;
        }
        Rates all;
        std::ostringstream figures;
        for (auto const& [stride, s] : rates) {
            figures << " stride " << stride << ": pass " << s.passed << "/" << s.pairs << ", overlap > 1/2 "
                    << s.overlapping << "/" << s.pairs << ";";
            all.pairs += s.pairs;
            all.passed += s.passed;
            all.overlapping += s.overlapping;
            all.passedOverlapping += s.passedOverlapping;
            all.passedApart += s.passedApart;
            all.straight += s.straight;
            all.passedStraight += s.passedStraight;
        }
        // Element 3 of the summary is its elapsed_sec line. at() throws on a shorter summary,
        // where operator[] would read out of range.
        std::cout << "[ figures ] spotscore " << log.name << ", " << poses.size() << " views:" << figures.str()
                  << " overlapping and turned < 1 deg: pass " << all.passedStraight << "/" << all.straight
                  << "; passing pairs that overlap by less than half " << all.passedApart << "; render " << renderSec
                  << " s, spotscore " << spotscoreLines(testkit::readFile(work.file("out/summary.txt"))).at(3) << "\n";
        // Without any overlapping pair the comparisons below could hold with nothing to test,
        // since 0 >= 0 is true.
        ASSERT_GT(all.overlapping, 0);
        // The stand-in's patch descriptors do not turn with the view: pairs that overlap but are turned fail
        // often. Pairs that overlap without turning pass, and a pass is never claimed for views that hardly
        // share anything.
        EXPECT_GE(all.passedStraight * 4, all.straight * 3);
        // Multiplying instead of dividing keeps the limits exact in integers and valid for a count
        // of zero. With 60 pairs, at most 6 may pass without overlapping by more than half.
        EXPECT_LE(all.passedApart * 10, all.pairs);
        // Rules out a tool that rejects everything, which would satisfy the limit on passes
        // without overlap.
        EXPECT_GT(rates[1].passed, 0);
    }
}

}  // namespace
