// The Keyspot stand-in: its record layouts, and each answer of compare and region match on a rendered
// ceiling recording.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "cloudspot_recording.h"
#include "keyspot/keyspot.h"
#include "kit/test_paths.h"

namespace {

// Each expected number pins one byte position, so a field added, removed or resized moves the
// offsets behind it and fails by label. The camera rows show how they interlock: R starts at 208
// and holds nine doubles, 208 + 72 = 280, where t starts, and three more doubles end at the size
// of 304.
TEST(KeyspotLayout, RecordSizesAndOffsets) {
    struct Case {
        char const* label;
        size_t actual;
        size_t expected;
    };
    Case const cases[] = {
        {"config size", sizeof(YqKeyspotConfig), 344},
        {"camera size", sizeof(YqKeyspotCamera), 304},
        {"pose2d size", sizeof(YqKeyspotPose2D), 40},
        {"pose3d size", sizeof(YqKeyspotPose3D), 160},
        {"region size", sizeof(YqKeyspotRegionMatch), 48},
        {"result size", sizeof(YqKeyspotCompareResult), 60},
        {"config topk", offsetof(YqKeyspotConfig, match_topk), 16},
        {"config resize", offsetof(YqKeyspotConfig, resize_width), 64},
        {"config work mode", offsetof(YqKeyspotConfig, work_mode), 84},
        {"config z count", offsetof(YqKeyspotConfig, mapping_min_valid_feature_z_count), 140},
        {"config 3d depth", offsetof(YqKeyspotConfig, mapping_3d_min_valid_depth_count), 188},
        {"config cell max", offsetof(YqKeyspotConfig, feature_quality_max_per_cell), 340},
        {"camera count", offsetof(YqKeyspotCamera, dist_count), 200},
        {"camera rotation", offsetof(YqKeyspotCamera, R), 208},
        {"camera translation", offsetof(YqKeyspotCamera, t), 280},
        {"pose2d time", offsetof(YqKeyspotPose2D, time_ms), 32},
        {"pose3d one", offsetof(YqKeyspotPose3D, one), 120},
        {"pose3d roll", offsetof(YqKeyspotPose3D, roll), 128},
        {"pose3d time", offsetof(YqKeyspotPose3D, time_ms), 152},
        {"region inliers", offsetof(YqKeyspotRegionMatch, inliers), 36},
        {"region raw", offsetof(YqKeyspotRegionMatch, raw_matches), 40},
        {"result nearest distance", offsetof(YqKeyspotCompareResult, nearest_distance), 24},
        {"result pixel threshold", offsetof(YqKeyspotCompareResult, pixel_threshold), 40},
        {"result keypoint reject", offsetof(YqKeyspotCompareResult, keypoint_reject), 44},
        {"result distance reject", offsetof(YqKeyspotCompareResult, pixel_distance_reject), 52},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// Lines and threads grow together under the lock, so index i in both belongs to the same message.
// The lock is needed because messages arrive on a thread other than the test's.
struct KeyspotNotices {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
};

// The user pointer must be the KeyspotNotices given at registration and must stay alive until the
// callback is cleared. The text is copied into a string, so nothing here depends on the library's
// buffer after the return.
void keyspotTestCallback(int /*level*/, char const* text, void* user) {
    auto* notices = static_cast<KeyspotNotices*>(user);
    std::lock_guard<std::mutex> guard(notices->lock);
    notices->lines.emplace_back(text);
    notices->threads.push_back(std::this_thread::get_id());
}

// 2D map of frames 1 to 10 of a rendered drive but frame 5 (kept out to compare).
class KeyspotStandIn : public testing::Test {
protected:
    // The recording and the resource files must be on disk before init is given their folder.
    // After init come the configuration and the camera. An ASSERT that fails here makes gtest skip
    // the test body, but TearDown still runs.
    void SetUp() override {
        poses_ = cloudspot_test::sTrajectory(10);
        recorder().write(dir_.file("rec"), poses_, mode3d());
        cloudspot_test::writeResources(dir_.file("res"));
        // Registered ahead of init so that lines logged during it are kept as well.
        yq_keyspot_set_log_callback(keyspotTestCallback, &notices_);
        // The parameters hold bare char pointers, so the strings need names: a temporary from
        // dir_.file would be gone before init reads it.
        std::string const res = dir_.file("res"), cache = dir_.file("cache");
        YqKeyspotInitParams params{res.c_str(), "", cache.c_str()};
        ASSERT_EQ(yq_keyspot_init(&params), 0);
        YqKeyspotConfig config;
        yq_keyspot_get_default_config(&config);
        config.work_mode = mode3d() ? 1 : 0;
        ASSERT_EQ(yq_keyspot_set_config(&config), 0);
        YqKeyspotCamera camera{};
        // A pinhole camera with equal focal lengths of 333.3 pixels and its centre at (320, 180).
        // An identity rotation and a 0.5 offset along the third axis complete it; the braces leave
        // every other field zero.
        camera.K[0] = camera.K[4] = 333.3333333;
        camera.K[2] = 320;
        camera.K[5] = 180;
        camera.K[8] = 1;
        camera.R[0] = camera.R[4] = camera.R[8] = 1;
        camera.t[2] = 0.5;
        ASSERT_EQ(yq_keyspot_update_camera(&camera), 0);
    }
    // Uninit comes first so that anything it logs still has a receiver. The callback is then
    // cleared before notices_ is destroyed, else the library would keep a dangling pointer.
    void TearDown() override {
        yq_keyspot_uninit();
        yq_keyspot_set_log_callback(nullptr, nullptr);
    }
    // The single switch between the 2D and 3D fixtures. SetUp, buildMap and compareAt all read it,
    // so the recording, the configuration and the calls agree. It works from SetUp because the
    // object is fully constructed by then.
    virtual bool mode3d() const { return false; }

    // Built on the first call and then shared by all tests of the process, those of the 3D fixture
    // included.
    static cloudspot_test::CeilingRecorder& recorder() {
        static cloudspot_test::CeilingRecorder r;
        return r;
    }
    std::string image(int n) const { return dir_.file("rec/images/" + std::to_string(n) + ".jpg"); }
    std::string cloud(int n) const { return dir_.file("rec/pcd/" + std::to_string(n) + ".pcd"); }

    // Runs a whole mapping session: start, add the frames, stop, build into the cache folder. A
    // failing ASSERT leaves only this helper, not the calling test.
    void buildMap(std::vector<int> const& frames) {
        ASSERT_EQ(yq_keyspot_mapping_start(), 0);
        for (int n : frames) {
            // The image number doubles as the frame id. In 3D each frame also gets a time in steps
            // of 100, so frame 5 is stamped 1700000000400.
            int const s = mode3d() ? yq_keyspot_mapping_add_rgb_pcd_path(image(n).c_str(), cloud(n).c_str(), n,
                                                                         1700000000000.0 + 100.0 * (n - 1))
                                   : yq_keyspot_mapping_add_image_path(image(n).c_str(), n);
            ASSERT_EQ(s, 0) << n;
        }
        yq_keyspot_mapping_stop();
        // The add calls carry no pose, so the build is given the recording's pose.log.
        ASSERT_EQ(yq_keyspot_mapping_build(dir_.file("cache").c_str(), dir_.file("rec/pose.log").c_str()), 0);
    }

    // Compares frame n given the pose of frame n moved by (dx, dy).
    int compareAt(int n, double dx, double dy, YqKeyspotCompareResult& r) {
        // Frames count from 1 and the vector from 0: frame 5 is poses_[4].
        cloudspot_test::TrajectoryPose const& p = poses_[n - 1];
        int s = mode3d() ? yq_keyspot_update_rgb_pcd_path(image(n).c_str(), cloud(n).c_str())
                         : yq_keyspot_update_image_path(image(n).c_str());
        // EXPECT and not ASSERT, because ASSERT needs a function returning void and this one
        // returns the status of the compare.
        EXPECT_EQ(s, 0);
        if (mode3d()) {
            YqKeyspotPose3D pose{};
            pose.x = p.x + dx;
            pose.y = p.y + dy;
            pose.yaw = p.yaw;
            pose.one = 1.0;
            s = yq_keyspot_update_pose3d(&pose);
        } else {
            YqKeyspotPose2D pose{p.x + dx, p.y + dy, p.yaw, 0.0, 1.0};
            s = yq_keyspot_update_pose(&pose);
        }
        EXPECT_EQ(s, 0);
        // Cleared on every call so that no count from an earlier compare can pass for a new one.
        r = YqKeyspotCompareResult{};
        return yq_keyspot_compare_once(&r);
    }

    testkit::TempDir dir_;
    std::vector<cloudspot_test::TrajectoryPose> poses_;
    KeyspotNotices notices_;
};

TEST_F(KeyspotStandIn, SaysOnceFromItsOwnThreadThatItIsAStandIn) {
    // The writer is another thread, so even reading needs the lock. The expected count of one
    // covers init, set_config and update_camera together.
    std::lock_guard<std::mutex> guard(notices_.lock);
    ASSERT_EQ(notices_.lines.size(), 1u);
    EXPECT_EQ(notices_.lines[0], YQ_KEYSPOT_STANDIN_NOTICE);
    EXPECT_NE(notices_.threads[0], std::this_thread::get_id());
}

TEST_F(KeyspotStandIn, LocatesAHeldOutFrameAtItsTruePoseAndRejectsAWrongOne) {
    // Frame 5 is left out, so a match must come from its neighbours and not from the same picture.
    buildMap({1, 2, 3, 4, 6, 7, 8, 9, 10});
    YqKeyspotCompareResult r;
    ASSERT_EQ(compareAt(5, 0.0, 0.0, r), 0);
    std::printf("true pose: raw=%d valid=%d z_skip=%d proj=%d dist=%d\n", r.raw_matches, r.valid_matches, r.z_skip,
                r.projection_reject, r.pixel_distance_reject);
    EXPECT_EQ(r.located, 1);
    EXPECT_EQ(r.nearest_found, 1);
    EXPECT_GE(r.valid_matches, 8);
    // The nearest mapped frames are 4 and 6, one step of about 0.1 m away.
    EXPECT_NEAR(r.nearest_distance, 0.1, 0.03);
    EXPECT_FLOAT_EQ(r.pixel_threshold, 6.0f);

    // 25 cm off: the same matches land some 40 pixels away from where that pose puts them.
    ASSERT_EQ(compareAt(5, 0.25, 0.0, r), 0);
    // A miss of about 40 pixels is far above the limit of 6, so the matches fail on pixel distance
    // and fewer than 8 stay valid. The nearest map point is still found, since 25 cm is not too
    // far for that search.
    EXPECT_EQ(r.located, 0);
    EXPECT_EQ(r.nearest_found, 1);
    EXPECT_GT(r.raw_matches, 0);
    EXPECT_LT(r.valid_matches, 8);
    EXPECT_GT(r.pixel_distance_reject, r.valid_matches);
    // pixel_reject is the sum of these two counters; keypoint_reject is not part of it.
    EXPECT_EQ(r.pixel_reject, r.pixel_distance_reject + r.projection_reject);

    // Far from every mapped frame: no nearest map point.
    ASSERT_EQ(compareAt(5, 10.0, 0.0, r), 0);
    // The compare still returns 0: finding no map point nearby is a result, not an error, and no
    // matching takes place.
    EXPECT_EQ(r.nearest_found, 0);
    EXPECT_EQ(r.raw_matches, 0);
}

// A picture taken at frame 5's place but turned: in 2D the input is turned to the nearest mapped
// frame's heading before matching (patch descriptors do not follow a turn), so it locates at its true
// pose, and not when the pose says it was taken at frame 5's own heading.
TEST_F(KeyspotStandIn, LocatesAPictureTurnedAtTheSamePlace) {
    buildMap({1, 2, 3, 4, 6, 7, 8, 9, 10});
    std::string const path = dir_.file("turned.jpg");
    // In degrees these turns are about 34, 92 and 172.
    for (double turn : {0.6, 1.6, 3.0}) {
        SCOPED_TRACE(turn);
        // A copy, so that turning it leaves the fixture's pose of frame 5 as it was for the second
        // heading.
        cloudspot_test::TrajectoryPose p = poses_[4];
        p.yaw += turn;
        ASSERT_TRUE(cv::imwrite(path, testkit::RecordingWriter::shrink(recorder().frame(p))));
        YqKeyspotCompareResult r{};
        for (double heading : {p.yaw, poses_[4].yaw}) {
            // A compare uses up its image, so the picture has to be sent again for each heading.
            ASSERT_EQ(yq_keyspot_update_image_path(path.c_str()), 0);
            YqKeyspotPose2D pose{p.x, p.y, heading, 0.0, 1.0};
            ASSERT_EQ(yq_keyspot_update_pose(&pose), 0);
            r = YqKeyspotCompareResult{};
            ASSERT_EQ(yq_keyspot_compare_once(&r), 0);
            std::printf("turned %.1f rad, heading given %.2f: raw=%d valid=%d\n", turn, heading, r.raw_matches,
                        r.valid_matches);
            // Comparing doubles exactly works here because heading is a copy of one of the two
            // values, and the turn keeps them apart.
            EXPECT_EQ(r.located, heading == p.yaw ? 1 : 0);
        }
    }
}

// Key points no partner confirmed take the plane of the frame's triangulated points only when the
// frame has at least mapping_min_valid_feature_z_count of them; else they stay without a point.
TEST_F(KeyspotStandIn, TheCeilingPlaneNeedsEnoughTriangulatedPoints) {
    struct Case {
        char const* label;
        int count;
        bool plane;
    };
    // Filled by the first case and read by the second, so the order of the cases matters.
    int withPlane = 0;
    for (Case const& c : {Case{"one point is enough", 1, true}, Case{"more than any frame has", 100000, false}}) {
        SCOPED_TRACE(c.label);
        YqKeyspotConfig config;
        yq_keyspot_get_default_config(&config);
        // The default configuration replaces everything SetUp chose, so the mode has to be set
        // again.
        config.work_mode = 0;
        config.mapping_min_valid_feature_z_count = c.count;
        // Has to precede buildMap, because the threshold acts while the map is built and not when
        // comparing.
        ASSERT_EQ(yq_keyspot_set_config(&config), 0);
        buildMap({1, 2, 3, 4, 6, 7, 8, 9, 10});
        YqKeyspotCompareResult r;
        ASSERT_EQ(compareAt(5, 0.0, 0.0, r), 0);
        std::printf("%s: raw=%d valid=%d z_skip=%d\n", c.label, r.raw_matches, r.valid_matches, r.z_skip);
        if (c.plane) {
            EXPECT_EQ(r.z_skip, 0);
            EXPECT_EQ(r.located, 1);
            withPlane = r.valid_matches;
        } else {
            // The triangulated points alone: the matches on the others are skipped.
            EXPECT_GT(r.z_skip, 0);
            EXPECT_LT(r.valid_matches, withPlane);
        }
    }
}

TEST_F(KeyspotStandIn, AnswersNoDataWithoutANewImage) {
    buildMap({1, 2, 3});
    YqKeyspotCompareResult r{};
    // The first call has a map but no image yet; the last one finds its image already used by the
    // compare in between.
    EXPECT_EQ(yq_keyspot_compare_once(&r), YQ_KEYSPOT_NO_DATA);
    ASSERT_EQ(compareAt(2, 0.0, 0.0, r), 0);
    EXPECT_EQ(yq_keyspot_compare_once(&r), YQ_KEYSPOT_NO_DATA);
}

TEST_F(KeyspotStandIn, AFlatImageGivesNoRawMatches) {
    buildMap({1, 2, 3});
    // An even grey has no corners or edges to describe. The nearest map point is still found
    // because that search works from the pose, not the picture.
    cv::imwrite(dir_.file("flat.jpg"), cv::Mat(512, 640, CV_8UC1, cv::Scalar(128)));
    ASSERT_EQ(yq_keyspot_update_image_path(dir_.file("flat.jpg").c_str()), 0);
    YqKeyspotPose2D pose{poses_[1].x, poses_[1].y, poses_[1].yaw, 0.0, 1.0};
    ASSERT_EQ(yq_keyspot_update_pose(&pose), 0);
    YqKeyspotCompareResult r{};
    ASSERT_EQ(yq_keyspot_compare_once(&r), 0);
    EXPECT_EQ(r.nearest_found, 1);
    EXPECT_EQ(r.raw_matches, 0);
}

TEST_F(KeyspotStandIn, AOneFrameMapHasNoCeilingPointsIn2D) {
    // Triangulation needs two views. With one frame the descriptors still match, but no key point
    // has a height, so every raw match ends in z_skip.
    buildMap({4});
    YqKeyspotCompareResult r;
    ASSERT_EQ(compareAt(5, 0.0, 0.0, r), 0);
    EXPECT_GT(r.raw_matches, 0);
    EXPECT_EQ(r.z_skip, r.raw_matches);
    EXPECT_EQ(r.valid_matches, 0);
}

TEST_F(KeyspotStandIn, BadInputsAndTheStoredMap) {
    YqKeyspotCompareResult r{};
    // A missing map is reported ahead of a missing image: neither exists here, and the answer is
    // NO_MAP.
    EXPECT_EQ(yq_keyspot_compare_once(&r), YQ_KEYSPOT_NO_MAP);
    EXPECT_EQ(yq_keyspot_switch_map_cache(dir_.file("nowhere").c_str()), YQ_KEYSPOT_NO_MAP);
    EXPECT_NE(yq_keyspot_update_image_path(dir_.file("missing.jpg").c_str()), 0);
    // A heading of 7.0 lies beyond a full turn of about 6.28 and is refused.
    YqKeyspotPose2D wild{0.0, 0.0, 7.0, 0.0, 1.0};
    EXPECT_NE(yq_keyspot_update_pose(&wild), 0);
    buildMap({1, 2, 3, 4});
    // After a second init the map comes through switch_map_cache from the folder the build wrote.
    // The closing NO_DATA, in place of NO_MAP, shows that it was loaded.
    yq_keyspot_uninit();
    std::string const res = dir_.file("res");
    YqKeyspotInitParams params{res.c_str(), "", ""};
    ASSERT_EQ(yq_keyspot_init(&params), 0);
    YqKeyspotConfig config;
    yq_keyspot_get_default_config(&config);
    config.work_mode = 0;
    config.match_topk = 0;
    EXPECT_NE(yq_keyspot_set_config(&config), 0);
    config.match_topk = 2048;
    ASSERT_EQ(yq_keyspot_set_config(&config), 0);
    // An all-zero camera has no focal length and is refused.
    YqKeyspotCamera camera{};
    EXPECT_NE(yq_keyspot_update_camera(&camera), 0);
    ASSERT_EQ(yq_keyspot_switch_map_cache(dir_.file("cache").c_str()), 0);
    EXPECT_EQ(yq_keyspot_compare_once(&r), YQ_KEYSPOT_NO_DATA);
}

TEST_F(KeyspotStandIn, RegionMatchRanksTheNeighbouringFramesFirst) {
    buildMap({1, 2, 3, 4, 6, 7, 8, 9, 10});
    ASSERT_EQ(yq_keyspot_update_image_path(image(5).c_str()), 0);
    YqKeyspotRegionMatch results[3] = {};
    int count = 0;
    // Four zeros mean no box, since frames are returned all the same. No pose is given, and the
    // image stays usable for the second call below, unlike after a compare.
    ASSERT_EQ(yq_keyspot_region_match_once(results, 3, &count, 0, 0, 0, 0), 0);
    ASSERT_EQ(count, 3);
    double const err = std::hypot(results[0].x - poses_[4].x, results[0].y - poses_[4].y);
    EXPECT_LT(err, 0.25);  // one of the two mapped frames on either side
    EXPECT_GE(results[0].raw_matches, results[1].raw_matches);
    EXPECT_GE(results[1].raw_matches, results[2].raw_matches);
    // A box around frames 8 to 10 only answers with those.
    ASSERT_EQ(yq_keyspot_region_match_once(results, 3, &count, 0.65, -1.0, 1.5, 1.0), 0);
    for (int i = 0; i < count; ++i) {
        EXPECT_GT(results[i].x, 0.65);
    }
}

class KeyspotStandIn3D : public KeyspotStandIn {
protected:
    bool mode3d() const override { return true; }
};

TEST_F(KeyspotStandIn3D, LocatesFromCloudDepthAndAnEmptyCloudGivesNoData) {
    buildMap({1, 2, 3, 4, 6, 7, 8, 9, 10});
    YqKeyspotCompareResult r;
    ASSERT_EQ(compareAt(5, 0.0, 0.0, r), 0);
    EXPECT_EQ(r.located, 1);
    // Depth comes from the clouds, so no match lacks a height.
    EXPECT_EQ(r.z_skip, 0);
    testkit::writeFile(
        dir_.file("empty.pcd"),
        "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 0\nHEIGHT 1\nPOINTS 0\nDATA ascii\n");
    // A well-formed cloud with zero points is accepted here and only the compare reports NO_DATA,
    // while the binary cloud below is already refused by the update.
    ASSERT_EQ(yq_keyspot_update_rgb_pcd_path(image(5).c_str(), dir_.file("empty.pcd").c_str()), 0);
    EXPECT_EQ(yq_keyspot_compare_once(&r), YQ_KEYSPOT_NO_DATA);
    testkit::writeFile(dir_.file("binary.pcd"), "VERSION 0.7\nFIELDS x y z\nPOINTS 1\nDATA binary\n....");
    EXPECT_NE(yq_keyspot_update_rgb_pcd_path(image(5).c_str(), dir_.file("binary.pcd").c_str()), 0);
}

}  // namespace
