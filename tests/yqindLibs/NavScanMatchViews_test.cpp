// The scan matcher's debug views under a private X server: the videos land where the views say, in the
// working folder, with one frame per call at the map's size.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "kit/test_paths.h"
#include "kit/xvfb_display.h"
#include "loc/observe_model_segs.h"
#include "nav/scan_match.h"

using namespace yqind_libs;

namespace {

// Runs a test body in a temporary working folder and goes back afterwards.
class SmvInTempDir {
public:
    SmvInTempDir() {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) old_ = buf;
        ok_ = chdir(dir_.path().c_str()) == 0;
    }
    ~SmvInTempDir() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) std::abort();
    }
    bool ok() const { return ok_; }
    std::string const& path() const { return dir_.path(); }

private:
    testkit::TempDir dir_;
    std::string old_;
    bool ok_{false};
};

// The files directly in `folder` whose names match the pattern.
std::vector<std::string> smvFiles(std::string const& folder, std::regex const& pattern) {
    std::vector<std::string> out;
    if (!boost::filesystem::is_directory(folder)) return out;
    for (auto const& e : boost::filesystem::directory_iterator(folder)) {
        std::string const name = e.path().filename().string();
        if (std::regex_match(name, pattern)) out.push_back(name);
    }
    return out;
}

struct SmvVideo {
    int frames{0};
    int width{0};
    int height{0};
    int red{0};       // clearly red pixels of the first frame
    int coloured{0};  // pixels of the first frame that are not grey
};

SmvVideo smvRead(std::string const& path) {
    SmvVideo v;
    cv::VideoCapture capture(path);
    cv::Mat frame;
    while (capture.read(frame)) {
        if (v.frames == 0) {
            for (int r = 0; r < frame.rows; ++r)
                for (int c = 0; c < frame.cols; ++c) {
                    cv::Vec3b const p = frame.at<cv::Vec3b>(r, c);  // blue, green, red
                    int const hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
                    v.red += p[2] > 150 && p[1] < 100 && p[0] < 100 ? 1 : 0;
                    v.coloured += hi - lo > 80 ? 1 : 0;
                }
        }
        ++v.frames;
        v.width = frame.cols;
        v.height = frame.rows;
    }
    return v;
}

}  // namespace

TEST(NavScanMatch, DebugViewsWriteOneFramePerCallWhereTheySay) {
    testkit::XvfbDisplay& x = testkit::sharedXvfbDisplay();
    if (!x.available()) GTEST_SKIP() << "no X server for the window test: " << x.error();
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    SmvInTempDir cwd;
    ASSERT_TRUE(cwd.ok());

    // A 4 m x 3 m room drawn into an 80 x 60 probability grid, seen from its middle.
    GridMapProb map;
    map.width = 80;
    map.height = 60;
    map.resolution = 0.05;
    map.cells.assign(60, std::vector<uint8_t>(80, 0));
    for (int c = 0; c < 80; ++c) map.cells[2][c] = map.cells[57][c] = 255;
    for (int r = 0; r < 60; ++r) map.cells[r][2] = map.cells[r][77] = 255;
    GridMapTrust trust;
    trust.width = 80;
    trust.height = 60;
    trust.resolution = 0.05;
    trust.cells.assign(60, std::vector<uint8_t>(80, 100));
    OrientedPoint const pose(2.0, 1.5, 0.0);
    PointList scan;
    for (int i = 0; i <= 60; ++i) scan.emplace_back(1.85, -1.2 + 0.04 * i);   // the east wall
    for (int i = 0; i <= 80; ++i) scan.emplace_back(-1.8 + 0.045 * i, 1.35);  // the north wall

    LaserSegsObserver observer(map, trust);
    scanMatch m;
    m.m_segs_observer = &observer;
    m.processScanMatching(&map, scan, pose, OrientedPoint(0.05, 0.05, 0.02), true, -1);
    ASSERT_FALSE(observer.segments_.empty());
    for (int i = 0; i < 3; ++i) m.showLaserMatch(pose);
    for (int i = 0; i < 2; ++i) m.showLaserSegsMatch(pose);
    // The windows the views opened.
    EXPECT_GT(cv::getWindowImageRect("scanMatch_viewer").width, 0);
    EXPECT_GT(cv::getWindowImageRect("scanMatch_debug").width, 0);
    EXPECT_GT(cv::getWindowImageRect("scanMatch_debug laser").width, 0);
    scanMatch::closeDebugViews();
    cv::destroyAllWindows();

    // Year in four digits, the rest without leading zeros.
    std::string const stamp = R"(\d{4}-[1-9]\d?-[1-9]\d?_(0|[1-9]\d?)_(0|[1-9]\d?))";
    struct Case {
        char const* label;
        std::string folder;
        std::string pattern;
        int frames;
        bool red;  // the scan drawn in red (the segment view colours its segments in turn)
    } const cases[] = {
        {"match view", cwd.path(), "laser_segs" + stamp + "\\.avi", 3, true},
        {"segment view", cwd.path() + "/log/loc_debug", "laser_segs" + stamp + "\\.avi", 2, false},
        {"scan view", cwd.path() + "/log/loc_debug", "laser_segs" + stamp + "laser\\.avi", 2, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> const files = smvFiles(c.folder, std::regex(c.pattern));
        ASSERT_EQ(files.size(), 1u);
        SmvVideo const v = smvRead(c.folder + "/" + files[0]);
        EXPECT_EQ(v.frames, c.frames);
        EXPECT_EQ(v.width, 80);
        EXPECT_EQ(v.height, 60);
        // The scan (141 points on two walls) is drawn, not only the map.
        EXPECT_GT(v.coloured, 100);
        if (c.red) {
            EXPECT_GT(v.red, 50);
        }
        std::printf("[ scanMatch views ] %s: %d frames of %d x %d, %d coloured and %d red pixels in the first\n",
                    c.label, v.frames, v.width, v.height, v.coloured, v.red);
    }
}
