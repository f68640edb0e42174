// Top camera (commands 1812 and 1820): the board attitude view, the attitude run on rendered boards and
// its write into the installation file, the sticker search, the template and the principal-point
// correction from a rendered sticker, and the camera handed back as configured.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <sstream>

#include "camera_calib_fixture.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/camera/show_rpy.h"
#include "yqCalibration/camera/top_camera_extrinsics.h"
#include "yqCommon/IniKeyEditor.h"

namespace calibtest {
namespace {

namespace top = calibration::top_camera_extrinsics;

// Runs the top camera procedure on rendered images whose true geometry is known and compares what
// it writes with formulas worked out here. For 1812 a board image leads to roll, pitch and yaw;
// for 1820 a sticker image and a template file lead to a new principal point. Tables test the
// single stages first, then the fixture's Run offers images and ticks the procedure to its end,
// and one test goes through the worker and the "image" call. Template path and Glimpse values
// reach the procedure through the shared ConfigReader, so they must be set before a run and are
// reset after each fixture test.
constexpr double kTopTestPi = 3.14159265358979323846;
// Multiplying by it turns degrees into radians.
constexpr double kTopTestDeg = kTopTestPi / 180.0;

// Right-handed rotations about one axis each. In a product the rightmost is applied first, so
// TopRz * TopRx * TopRy tilts the board before turning it about the viewing axis.
cv::Matx33d TopRz(double a) { return cv::Matx33d(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1); }
cv::Matx33d TopRx(double a) { return cv::Matx33d(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)); }
cv::Matx33d TopRy(double a) { return cv::Matx33d(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)); }

// The 9 x 12 board of 30 mm (8 rows of 11 inner corners) seen by the top camera: board frame to camera
// frame R, 0.6 m away.
testkit::BoardPlacement TopBoard(cv::Matx33d const& R) {
    testkit::BoardPlacement b;
    // Inner corners, one less than the squares in each direction: 12 squares have 11 corners
    // between them, 9 squares have 8.
    b.cols = 11;
    b.rows = 8;
    b.square = 0.03;
    b.R = R;
    b.t = cv::Vec3d(0.0, 0.0, 0.6);
    return b;
}

cv::Mat BoardImage(cv::Matx33d const& R) {
    testkit::TagRenderer renderer(TopViewCamera());
    testkit::TagRenderOptions options;
    options.background = 150;
    return renderer.renderBoard(TopBoard(R), options);
}

// Roll, pitch, yaw of the camera in the attitude view's board frame, whose x runs down the detected corner
// rows (the renderer's y) and whose y runs against a row (the renderer's -x).
cv::Vec3d ExpectedRpy(cv::Matx33d const& board_to_camera) {
    // The transpose gives the camera in the renderer's board frame. The turn by -pi/2 then changes
    // to the view's axes: the renderer's y becomes x and its x becomes -y. An untilted board
    // therefore has yaw -90 degrees, and one turned by 3 degrees has -93.
    cv::Matx33d const R = TopRz(-kTopTestPi / 2) * board_to_camera.t();
    // Takes the angles from a matrix of the form Rz(yaw) * Ry(pitch) * Rx(roll). The hypot is the
    // cosine of the pitch without its sign, which keeps the pitch between -90 and 90 degrees.
    return cv::Vec3d(std::atan2(R(2, 1), R(2, 2)), std::atan2(-R(2, 0), std::hypot(R(2, 1), R(2, 2))),
                     std::atan2(R(1, 0), R(0, 0)));
}

// The difference by the shortest way round: 179 against -179 degrees gives -2, not 358.
double AngleDiff(double a, double b) { return std::remainder(a - b, 2.0 * kTopTestPi); }

// The corners run along a row first: 8 rows of 11 make 88. From the first corner (-0.15, -0.105),
// seven steps of 0.03 in x and ten steps down in y lead to the last one at (0.06, -0.405). The
// grid is not centred on the origin, which shifts the position of the board but not its attitude.
TEST(TopCameraView, BoardModelOfTheTopCamerasBoard) {
    auto const points = calibration::ShowRpy::initBoardVec(9, 12, 0.03);
    ASSERT_EQ(points.size(), 88u);
    EXPECT_FLOAT_EQ(points.front().x, -0.15f);
    EXPECT_FLOAT_EQ(points.front().y, -0.105f);
    EXPECT_FLOAT_EQ(points.back().x, 0.06f);
    EXPECT_FLOAT_EQ(points.back().y, -0.405f);
    EXPECT_FLOAT_EQ(points[1].y, -0.135f) << "y decreases along a corner row";
    EXPECT_FLOAT_EQ(points[11].x, -0.12f) << "x grows from row to row";
    for (auto const& p : points) {
        EXPECT_EQ(p.z, 0.0f);
        EXPECT_EQ(p.u, 0.0f);
    }
    // With a single row or column of squares there are no inner corners, so the model is empty.
    EXPECT_TRUE(calibration::ShowRpy::initBoardVec(1, 12, 0.03).empty());
    EXPECT_TRUE(calibration::ShowRpy::initBoardVec(9, 1, 0.03).empty());
}

TEST(TopCameraView, AttitudeOfRenderedBoards) {
    struct Case {
        char const* label;
        cv::Matx33d R;
    };
    Case const cases[] = {
        {"perpendicular view", cv::Matx33d::eye()},
        {"turned 4 degrees about the viewing axis", TopRz(4 * kTopTestDeg)},
        {"tilted", TopRz(-4 * kTopTestDeg) * TopRx(6 * kTopTestDeg) * TopRy(-5 * kTopTestDeg)},
    };
    testkit::TagCamera const cam = TopViewCamera();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        cv::Mat image = BoardImage(c.R);
        // Copying a cv::Mat shares its pixels. This header keeps hold of the buffer that was
        // handed in, while the clone below keeps its contents.
        cv::Mat const original = image;
        cv::Mat const before = image.clone();
        calibration::ShowRpy view(9, 12, 0.03, cam.K(), cam.D());
        std::vector<double> rpy;
        ASSERT_TRUE(view.showRPY(image, rpy));
        // The values come as roll, pitch, yaw in radians.
        ASSERT_EQ(rpy.size(), 3u);
        cv::Vec3d const expected = ExpectedRpy(c.R);
        EXPECT_NEAR(AngleDiff(rpy[0], expected[0]), 0.0, 0.2 * kTopTestDeg);
        EXPECT_NEAR(AngleDiff(rpy[1], expected[1]), 0.0, 0.2 * kTopTestDeg);
        EXPECT_NEAR(AngleDiff(rpy[2], expected[2]), 0.0, 0.2 * kTopTestDeg);
        // showRPY has to draw on a new buffer. Had it drawn into the old one, the pointers would
        // be equal and the caller's shared pixels would have changed.
        EXPECT_NE(image.data, original.data) << "the image handed in is replaced by a copy with the corners";
        EXPECT_EQ(cv::norm(original, before, cv::NORM_INF), 0.0) << "the caller's old image is untouched";
        cv::Mat again = original;
        EXPECT_TRUE(view.showRPY(again, rpy));
        // The vector is not cleared by the call, so a caller who reuses it must read the last
        // three values or clear it first.
        EXPECT_EQ(rpy.size(), 6u) << "a second call appends";
    }
    // Checks the expectation formula itself on the simplest view: a board seen straight on has no
    // roll or pitch and a yaw of -pi/2.
    cv::Vec3d const straight = ExpectedRpy(cv::Matx33d::eye());
    EXPECT_NEAR(straight[0], 0.0, 1e-12);
    EXPECT_NEAR(straight[1], 0.0, 1e-12);
    EXPECT_NEAR(straight[2], -kTopTestPi / 2, 1e-12);
}

TEST(TopCameraView, ImagesWithoutTheBoard) {
    testkit::TagCamera const cam = TopViewCamera();
    calibration::ShowRpy view(9, 12, 0.03, cam.K(), cam.D());
    // Starts with one value, so it shows whether a failed call adds to the vector or clears it.
    std::vector<double> rpy{1.0};
    cv::Mat flat(240, 320, CV_8U, cv::Scalar(120));
    uchar* const data = flat.data;
    EXPECT_FALSE(view.showRPY(flat, rpy));
    EXPECT_EQ(rpy.size(), 1u);
    EXPECT_EQ(flat.data, data) << "the image stays as it was";
    cv::Mat empty;
    EXPECT_FALSE(view.showRPY(empty, rpy));
    // A smaller view: the corner search takes long to give up on a large image.
    testkit::TagCamera half = cam;
    // The focal length and principal point shrink together with the image, so the board still lies
    // in the middle of the view.
    half.width = 640;
    half.height = 512;
    half.cx = 320;
    half.cy = 256;
    half.fx = half.fy = 450;
    testkit::TagRenderer renderer(half);
    testkit::BoardPlacement small = TopBoard(cv::Matx33d::eye());
    // Six corners per row instead of eleven; the search must not accept part of the expected
    // pattern.
    small.cols = 6;
    cv::Mat other = renderer.renderBoard(small);
    EXPECT_FALSE(view.showRPY(other, rpy)) << "a board of another pattern";
}

// Only spots in the upper right part of the view count, right of column 680 and above row 512, and
// outside a square around the centre. (700, 500) is inside that square, while (700, 400), in the
// same column but 100 rows higher, is kept.
TEST(TopCameraSticker, SpotsOfTheSearch) {
    struct Case {
        char const* label;
        std::vector<cv::Point2d> spots;
        std::vector<cv::Point> found;
    };
    Case const cases[] = {
        {"(700, 400) is kept", {{700, 400}}, {{700, 400}}},
        {"(700, 500) lies in the centre square", {{700, 500}}, {}},
        {"(900, 600) lies below row 512", {{900, 600}}, {}},
        {"(600, 300) lies left of column 680", {{600, 300}}, {}},
        {"two spots", {{700, 400}, {1000, 300}}, {{700, 400}, {1000, 300}}},
        {"none", {}, {}},
    };
    testkit::TagRenderer renderer(TopViewCamera());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<testkit::SpotPlacement> spots;
        for (auto const& p : c.spots) {
            testkit::SpotPlacement s;
            s.centre = p;
            spots.push_back(s);
        }
        testkit::TagRenderOptions options;
        options.background = 60;
        cv::Mat const image = renderer.renderSpots(spots, options);
        std::vector<cv::Point> found;
        top::fgt_search(image, found);
        // The counts are compared first, then each expected spot is looked for among the found
        // ones. This way the order of the results does not matter and an extra spot still fails.
        ASSERT_EQ(found.size(), c.found.size());
        for (auto const& expected : c.found) {
            bool near = false;
            for (auto const& f : found)
                near = near || (std::abs(f.x - expected.x) <= 1 && std::abs(f.y - expected.y) <= 1);
            EXPECT_TRUE(near) << expected;
        }
    }
    testkit::SpotPlacement big;
    // Only the radius differs from a default spot, so the size is what gets this one rejected.
    big.radius = 20;
    std::vector<cv::Point> found;
    top::fgt_search(renderer.renderSpots({big}), found);
    EXPECT_TRUE(found.empty()) << "a spot larger than a sticker";
}

TEST(TopCameraSticker, TemplatesAndCorrections) {
    struct Case {
        char const* label;
        char const* text;
        bool ok;
    };
    Case const cases[] = {
        {"complete", "height = 1.5\ntdx=12\ntdy= -8\n", true},
        {"later line wins", "height=2\ntdx=1\ntdy=1\ntdx=12\ntdy=-8\n", true},
        {"no height", "tdx=12\ntdy=-8\n", false},
        {"height 0", "height=0\ntdx=12\ntdy=-8\n", false},
        {"no tdy", "height=1.5\ntdx=12\n", false},
        {"garbled", "\x01\x02 height\n", false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    top::GlimpseParams vp;
    // The order is fx, fy, cx, cy.
    vp.internal_params = {900, 880, 640, 512};
    vp.distort_params = {0, 0, 0, 0, 0};
    // Three position values come first, then yaw, pitch and roll in radians.
    vp.external_params = {0, 0, 0, kTopTestPi / 2, 0.001, 0.002};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const path = dir.path().toStdString() + "/template.ini";
        // The temporary stream is closed at the end of this statement, so the text is complete on
        // disk before it is read. Truncating lets the cases share one path.
        std::ofstream(path, std::ios::trunc) << c.text;
        top::StickerTemplate sticker;
        // Reading succeeds for any file that opens, even a garbled one. What is missing is only
        // recorded, and StickerCorrection is the one to refuse it.
        ASSERT_TRUE(top::ReadStickerTemplate(path, sticker));
        double del_x = 0.0;
        double del_y = 0.0;
        std::string error;
        EXPECT_EQ(top::StickerCorrection(cv::Point(700, 400), vp, sticker, del_x, del_y, error), c.ok) << error;
        if (!c.ok) continue;
        // Yaw pi/2: the offset is taken as it is; pitch and roll move it by f times the angle.
        EXPECT_NEAR(del_x, (700 - 640) - 12 + 0.001 * 900, 1e-3);
        // In numbers: del_x = 60 - 12 + 0.9 = 48.9 and del_y = -112 + 8 - 1.76 = -105.76. The
        // pitch adds to x and the roll subtracts from y.
        EXPECT_NEAR(del_y, (400 - 512) + 8 - 0.002 * 880, 1e-3);
    }
    top::StickerTemplate sticker;
    EXPECT_FALSE(top::ReadStickerTemplate(dir.path().toStdString() + "/missing.ini", sticker));
    top::StickerTemplate complete;
    complete.height = 1.0;
    // The flags say which keys were present, so an offset of 0 is a valid template value and not a
    // missing one.
    complete.has_height = complete.has_tdx = complete.has_tdy = true;
    top::GlimpseParams shortVp = vp;
    shortVp.external_params.resize(5);
    double del_x = 0.0;
    double del_y = 0.0;
    std::string error;
    EXPECT_FALSE(top::StickerCorrection(cv::Point(700, 400), shortVp, complete, del_x, del_y, error))
        << "five mounting values are too few";
    top::GlimpseParams nan = vp;
    // A single value that is not a number is refused instead of spreading into cx and cy.
    nan.internal_params[0] = std::nan("");
    EXPECT_FALSE(top::StickerCorrection(cv::Point(700, 400), nan, complete, del_x, del_y, error));
}

// Lists are split at spaces: the double space makes no extra entry, and a word that is no number
// becomes 0 yet keeps its place. A missing list stays empty, which the correction later sees as
// too few values; the missing paths get defaults.
TEST(TopCameraSticker, GlimpseSection) {
    QMap<QString, QVariant> section;
    section.insert("internal_params", "900 880  640 x");
    section.insert("external_params", "0.1 0.2 0.3 1 2 3");
    section.insert("mode", "2");
    top::GlimpseParams p;
    top::toGlimpseConfig(section, p);
    EXPECT_EQ(p.internal_params, (std::vector<double>{900, 880, 640, 0}));
    EXPECT_TRUE(p.distort_params.empty());
    EXPECT_EQ(p.external_params.size(), 6u);
    EXPECT_EQ(p.mode, 2);
    EXPECT_EQ(p.log_path, "../log/glimpse.log");
    EXPECT_EQ(p.conf_path, "../map/vismap");
}

class TopCameraExtrinsics : public CameraCalibFixture {
protected:
    // ConfigReader is a single shared object, so settings made in one test would otherwise still
    // be there in the next.
    void TearDown() override {
        auto& reader = common::ConfigReader::instance();
        reader.setConfigByCode(QStringLiteral("TopCameraExtrinsics"), top::TopCameraSettings());
        reader.setConfigByCode(QStringLiteral("Glimpses"), top::GlimpseParams());
        CameraCalibFixture::TearDown();
    }

    static std::string CameraGroup(char const* name, int location, testkit::TagCamera const& cam, double yaw = 0.0,
                                   double pitch = 0.0, double roll = 0.0) {
        std::ostringstream s;
        // 17 significant digits bring a double back unchanged from text. Tests that compare a
        // stored value exactly rely on this.
        s.precision(17);
        s << "[" << name << "]\nlocation=" << location << "\nfx=" << cam.fx << "\nfy=" << cam.fy << "\ncx=" << cam.cx
          << "\ncy=" << cam.cy
          << "\nk1=0\nk2=0\nk3=0\nk4=0\nk5=0\ncamera_x=0.1\ncamera_y=0\ncamera_z=1\ncamera_yaw=" << yaw
          << "\ncamera_pitch=" << pitch << "\ncamera_roll=" << roll << "\n";
        return s.str();
    }
    double InstallValue(std::string const& group, std::string const& key) {
        common::IniKeyEditor editor;
        EXPECT_TRUE(editor.load(install_path_));
        return QString::fromStdString(editor.value(group, key)).toDouble();
    }
    // Returns the text as stored, for tests that check the format and not just the number.
    std::string InstallText(std::string const& group, std::string const& key) {
        common::IniKeyEditor editor;
        EXPECT_TRUE(editor.load(install_path_));
        return editor.value(group, key);
    }

    // Starts the command, offers the image from the start on and ticks until the run ends.
    calibration::CalibrationFinishType Run(top::TopCameraExtrinsics& proc, int command, int sub_command,
                                           cv::Mat const& image, int location) {
        stTask task;
        task.command = command;
        task.sub_command = sub_command;
        proc.SetTask(task);
        calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
        bool finished = false;
        // The limit is 1200 ticks of 10 ms, 12 s of test time, which has to be longer than the
        // procedure's own timeout. A run still open after that returns CALIBRATION_RUNNING and
        // fails the caller's check.
        for (int tick = 0; tick < 1200 && !finished; ++tick) {
            // The same image is offered again each 50 ticks, so the run does not depend on the
            // procedure being ready for the first one. An empty image is never offered, which is
            // how the timeout is tested.
            if (!image.empty() && tick % 50 == 0) proc.UpdateImage(ImageOf(location, image));
            proc.Process();
            Advance(10);
            proc.GetFinishResult(type, finished);
        }
        return type;
    }
};

TEST_F(TopCameraExtrinsics, AttitudeRunsWriteTheCameraGroupOrFail) {
    struct Case {
        char const* label;
        double turn_deg;  // the board turned about the viewing axis: yaw = -90 - turn
        bool success;
    };
    // The yaw must be close to -90 degrees: -93 and -87.5 are accepted, while -84, six degrees
    // off, counts as a wrongly mounted camera.
    Case const cases[] = {
        {"yaw -93 degrees", 3.0, true},
        {"yaw -87.5 degrees, tilted", -2.5, true},
        {"yaw -84 degrees", -6.0, false},
    };
    testkit::TagCamera const cam = TopViewCamera();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        ClearCameraTasks();
        WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n" + CameraGroup("top_camera", 3, cam));
        // The record's exposure of 120 differs from the 10 used for the run, so handing it back
        // can be told from leaving it alone.
        camera::CameraParams record = CameraRecord(3, cam, 120);
        record.gain_set = 40;
        SetCameras({record});
        cv::Matx33d R = TopRz(c.turn_deg * kTopTestDeg);
        // Only the second case is tilted, which gives pitch and roll values other than 0 to
        // compare.
        if (c.turn_deg < 0 && c.success) R = R * TopRx(2 * kTopTestDeg) * TopRy(-3 * kTopTestDeg);
        top::TopCameraExtrinsics proc;
        auto const type = Run(proc, 1812, 3, BoardImage(R), 3);
        cv::Vec3d const expected = ExpectedRpy(R);
        if (!c.success) {
            EXPECT_EQ(type, calibration::CALIBRATION_FAILED);
            EXPECT_TRUE(Logged(common::error, "顶视相机角度安装不正常"));
            // The group was written with yaw 0, so 0 means that the refused result did not reach
            // the file.
            EXPECT_NEAR(InstallValue("top_camera", "camera_yaw"), 0.0, 1e-12) << "nothing written";
        } else {
            ASSERT_EQ(type, calibration::CALIBRATION_SUCCESS);
            // The file holds the view's yaw plus half a turn: -93 degrees is stored as 87.
            double const yaw_error = AngleDiff(InstallValue("top_camera", "camera_yaw"), expected[2] + kTopTestPi);
            PrintBesideTruth(
                std::string("1812 ") + c.label,
                {{"yaw", (expected[2] + kTopTestPi + yaw_error) / kTopTestDeg, (expected[2] + kTopTestPi) / kTopTestDeg,
                  "deg"},
                 {"pitch", InstallValue("top_camera", "camera_pitch") / kTopTestDeg, expected[1] / kTopTestDeg, "deg"},
                 {"roll", InstallValue("top_camera", "camera_roll") / kTopTestDeg, expected[0] / kTopTestDeg, "deg"}});
            EXPECT_NEAR(AngleDiff(InstallValue("top_camera", "camera_yaw"), expected[2] + kTopTestPi), 0.0,
                        0.2 * kTopTestDeg);
            EXPECT_NEAR(InstallValue("top_camera", "camera_pitch"), expected[1], 0.2 * kTopTestDeg);
            EXPECT_NEAR(InstallValue("top_camera", "camera_roll"), expected[0], 0.2 * kTopTestDeg);
        }
        // Opened at exposure 10, gain 1; handed back with the record's exposure, then closed.
        auto const tasks = CameraTasks();
        // Guards the indexing below, both from the front and from the back. Command 700 opens the
        // camera, 707 sets its exposure and 701 closes it. The procedure still exists here, so the
        // camera was handed back at the end of the run and not by the destructor.
        ASSERT_GE(tasks.size(), 4u);
        EXPECT_EQ(tasks[0].command, 700);
        EXPECT_EQ(tasks[1].command, 707);
        EXPECT_EQ(tasks[1].exposure, 10);
        EXPECT_EQ(tasks[tasks.size() - 2].command, 707);
        EXPECT_EQ(tasks[tasks.size() - 2].exposure, 120);
        EXPECT_EQ(tasks.back().command, 701);
        for (auto const& t : tasks) EXPECT_EQ(t.location, 3);
    }
}

TEST_F(TopCameraExtrinsics, AttitudeWritesOfTheInstallationFile) {
    struct Case {
        char const* label;
        std::string file;
        // Roll, pitch, yaw in degrees, the order and unit SetExtrinsics takes.
        std::vector<double> rpy;
        char const* group;
        char const* key;
        std::string expected;  // a number compared to 1e-12, or the whole text
        bool ok;
    };
    testkit::TagCamera const cam = TopViewCamera();
    // The target decides unit and order. A camera group gets radians under separate keys: -93 +
    // 180 = 87 degrees is 1.51843645 rad. Without such a group, external_params keeps its first
    // three numbers and gets yaw, pitch, roll in degrees, the reverse of the order handed in.
    Case const cases[] = {
        {"camera group: -93 degrees writes 87 degrees in radians",
         "[Robot]\nrobot_type=AB-12\n" + CameraGroup("top_camera", 3, cam),
         {0.5, -0.25, -93.0},
         "top_camera",
         "camera_yaw",
         "1.5184364492350666",
         true},
        {"no camera group: the last three numbers of external_params",
         "[Robot]\nrobot_type=AB-12\n[GlimpseLink]\nexternal_params=0.1 0.2 0.3 4 5 6\n[Glimpse2]\nmode=1\n",
         {0.5, -0.25, -93.0},
         "GlimpseLink",
         "external_params",
         "0.100000 0.200000 0.300000 87.000000 -0.250000 0.500000",
         true},
        {"no group takes it",
         "[Robot]\nrobot_type=AB-12\n[Glimpse2]\nmode=1\n",
         {0.5, -0.25, -93.0},
         "",
         "",
         "",
         false},
    };
    // Gives LoadCameraParams a complete set of parameters for the files that have no camera group.
    top::GlimpseParams glimpse;
    glimpse.internal_params = {900, 900, 640, 512};
    glimpse.distort_params = {0, 0, 0, 0, 0};
    glimpse.external_params = {0.1, 0.2, 0.3, 4, 5, 6};
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Glimpses"), glimpse);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(install_path_, c.file);
        top::TopCameraExtrinsics proc;
        stTask task;
        task.command = 1812;
        task.sub_command = 3;
        proc.SetTask(task);
        // Has to come before SetExtrinsics, and ASSERT makes sure that a later refusal is the
        // write's and not due to missing parameters.
        ASSERT_TRUE(proc.LoadCameraParams());
        EXPECT_EQ(proc.SetExtrinsics(c.rpy), c.ok);
        if (!c.ok) continue;
        if (std::string(c.key) == "camera_yaw") {
            EXPECT_NEAR(InstallValue(c.group, c.key), std::stod(c.expected), 1e-12);
            EXPECT_NEAR(InstallValue(c.group, "camera_pitch"), -0.25 * kTopTestDeg, 1e-12);
            EXPECT_NEAR(InstallValue(c.group, "camera_roll"), 0.5 * kTopTestDeg, 1e-12);
        } else {
            EXPECT_EQ(InstallText(c.group, c.key), c.expected);
            // Only a group that already has the key is changed; the key is not added to others.
            EXPECT_EQ(InstallText("Glimpse2", "external_params"), "") << "a Glimpse group without the key stays";
        }
    }
}

TEST_F(TopCameraExtrinsics, StickerCorrectionFromARenderedSticker) {
    struct Case {
        char const* label;
        double yaw;
        cv::Point2d spot;
    };
    Case const cases[] = {
        // Off the pixel grid by 0.4: the search truncates the centroid to whole pixels.
        {"camera yaw pi/2", kTopTestPi / 2, {760.4, 380.4}},
        {"camera yaw pi/2 + 0.1", kTopTestPi / 2 + 0.1, {1000.4, 300.4}},
    };
    testkit::TagCamera const cam = TopViewCamera();
    std::string const template_path = root_ + "template.ini";
    // tdx and tdy are the sticker's offset in the template. They differ in size and sign, so
    // swapping them or losing a sign would show in the result.
    WriteFile(template_path, "height=1.2\ntdx=15\ntdy=-20\n");
    top::TopCameraSettings settings;
    settings.template_path = template_path;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("TopCameraExtrinsics"), settings);
    testkit::TagRenderer renderer(cam);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ClearCameraTasks();
        double const pitch = 0.004;
        double const roll = -0.003;
        // Both groups have the same intrinsics, so a change that also reached the camera of
        // location 1 would be visible.
        WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n" + CameraGroup("camera0", 0, cam, c.yaw, pitch, roll) +
                                     CameraGroup("camera_far", 1, cam));
        testkit::SpotPlacement spot;
        spot.centre = c.spot;
        testkit::TagRenderOptions options;
        options.background = 60;
        top::TopCameraExtrinsics proc;
        // The sub-command is 7, yet the image comes from location 0 and is used: 1820 works on the
        // camera of location 0 whatever the sub-command says.
        ASSERT_EQ(Run(proc, 1820, 7, renderer.renderSpots({spot}, options), 0), calibration::CALIBRATION_SUCCESS);
        double const dx = c.spot.x - cam.cx;
        double const dy = c.spot.y - cam.cy;
        double const r = std::hypot(dx, dy);
        // The sticker's offset from the principal point is turned by pi/2 - yaw: not at all in the
        // first case, by -0.1 rad in the second.
        double const theta = std::atan2(dy, dx) + (kTopTestPi / 2 - c.yaw);
        // From the turned offset the template's 15 and -20 are subtracted, and the tilt adds pitch
        // * fx in x and -roll * fy in y.
        double const del_x = r * std::cos(theta) - 15 + pitch * cam.fx;
        double const del_y = r * std::sin(theta) + 20 - roll * cam.fy;
        // One pixel of tolerance covers the fraction lost when the centroid is cut to whole
        // pixels, 0.4 in both directions here.
        EXPECT_NEAR(InstallValue("camera0", "cx"), cam.cx + del_x, 1.0);
        EXPECT_NEAR(InstallValue("camera0", "cy"), cam.cy + del_y, 1.0);
        EXPECT_EQ(InstallValue("camera_far", "cx"), cam.cx) << "only the group of location 0";
        EXPECT_TRUE(CameraTasks().empty()) << "1820 neither opens nor closes a camera";
    }
}

TEST_F(TopCameraExtrinsics, BadImagesTemplatesAndParameters) {
    struct Case {
        char const* label;
        int command;
        std::string file;
        cv::Mat image;
        std::string template_text;  // empty: no template file
        char const* message;
    };
    testkit::TagCamera const cam = TopViewCamera();
    testkit::TagRenderer renderer(cam);
    testkit::TagRenderOptions dark;
    dark.background = 60;
    testkit::SpotPlacement one;
    testkit::SpotPlacement two;
    two.centre = {1000, 300};
    std::string const group0 = "[Robot]\nrobot_type=AB-12\n" + CameraGroup("camera0", 0, cam, kTopTestPi / 2);
    std::string const group3 = "[Robot]\nrobot_type=AB-12\n" + CameraGroup("top_camera", 3, cam);
    // The cases follow the order in which a run can fail: no usable image content, no template, an
    // unusable template, incomplete camera parameters, and no image at all. Finding no sticker and
    // finding two give the same message.
    Case const cases[] = {
        {"no board", 1812, group3, cv::Mat(1024, 1280, CV_8U, cv::Scalar(128)), "", "顶视相机外参标定失败"},
        {"no sticker", 1820, group0, renderer.renderSpots({}, dark), "height=1\ntdx=0\ntdy=0\n",
         "顶视相机外参标定失败，识别到多个反光贴"},
        {"two stickers", 1820, group0, renderer.renderSpots({one, two}, dark), "height=1\ntdx=0\ntdy=0\n",
         "顶视相机外参标定失败，识别到多个反光贴"},
        {"no template", 1820, group0, renderer.renderSpots({one}, dark), "", "没有找到模版文件"},
        {"template without tdy", 1820, group0, renderer.renderSpots({one}, dark), "height=1\ntdx=0\n",
         "顶视相机外参标定失败, 模版文件缺少"},
        {"template height 0", 1820, group0, renderer.renderSpots({one}, dark), "height=0\ntdx=0\ntdy=0\n",
         "顶视相机外参标定失败, 模版文件的height为0"},
        {"Glimpse with too few values", 1820, "[Robot]\nrobot_type=AB-12\n", renderer.renderSpots({one}, dark),
         "height=1\ntdx=0\ntdy=0\n", "顶视相机外参标定失败, 相机参数不完整"},
        {"no image", 1812, group3, cv::Mat(), "", "标定超时,任务失败!!!"},
    };
    top::GlimpseParams glimpse;
    // Three values instead of four. They are used only by the case whose file has no camera group;
    // the others take their parameters from the file.
    glimpse.internal_params = {900, 900, 640};
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Glimpses"), glimpse);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        WriteFile(install_path_, c.file);
        // The index of the case makes the path unique, so the case without a template cannot find
        // the file written by an earlier one.
        std::string const template_path = root_ + "template_" + std::to_string(&c - cases) + ".ini";
        if (!c.template_text.empty()) WriteFile(template_path, c.template_text);
        top::TopCameraSettings settings;
        settings.template_path = template_path;
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("TopCameraExtrinsics"), settings);
        std::string const before = ReadFile(install_path_);
        top::TopCameraExtrinsics proc;
        // The image must carry the location the command listens to: 3 for 1812, 0 for 1820.
        EXPECT_EQ(Run(proc, c.command, 3, c.image, c.command == 1812 ? 3 : 0), calibration::CALIBRATION_FAILED);
        EXPECT_TRUE(Logged(common::error, c.message));
        // These failures raise the exception flag in addition to the log line.
        EXPECT_TRUE(proc.exception_flag());
        EXPECT_EQ(ReadFile(install_path_), before) << "nothing written";
    }
}

TEST_F(TopCameraExtrinsics, RefusedLocationsAndTheLocalizationCamera) {
    struct Case {
        char const* label;
        int location;
        char const* message;
    };
    Case const cases[] = {
        {"none", stTask::kNoCommand, "标定任务没有指定需要标定的相机的location!!!"},
        {"0", 0, "未开发location为0的相机的标定任务!!!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ClearCameraTasks();
        {
            top::TopCameraExtrinsics proc;
            stTask task;
            task.command = 1812;
            task.sub_command = c.location;
            proc.SetTask(task);
            // Already failed after SetTask, before any Process.
            EXPECT_EQ(proc.finish_type(), calibration::CALIBRATION_FAILED);
            EXPECT_TRUE(Logged(common::error, c.message));
            // One more step after the refusal must do nothing; the empty task list below covers
            // this call and the destructor.
            proc.Process();
        }
        EXPECT_TRUE(CameraTasks().empty()) << "a camera never opened is not closed";
    }
    // A top camera that serves localization gets its exposure back and stays open.
    ClearCameraTasks();
    // The exposure of 90 is what must come back after the cancel.
    camera::CameraParams record = CameraRecord(3, TopViewCamera(), 90);
    record.for_localization = true;
    SetCameras({record});
    {
        top::TopCameraExtrinsics proc;
        stTask task;
        task.command = 1812;
        task.sub_command = 3;
        proc.SetTask(task);
        // The cancel comes right after SetTask, when the camera has been opened and set to
        // exposure 10 but no image has arrived.
        proc.CancelTask();
    }
    // Counted after the block, so cancel and destructor are both included: the exposure is
    // restored once, not twice, and 701 is not sent.
    EXPECT_EQ(CountCameraTasks(700), 1);
    EXPECT_EQ(CountCameraTasks(701), 0);
    EXPECT_EQ(SentExposures(), (std::vector<int>{10, 90}));
}

}  // namespace
}  // namespace calibtest

namespace calibtest {
namespace {

// The worker creates a procedure from this name, so a wrong entry would start the wrong one.
// Several commands share a procedure, which then tells them apart by the command number.
TEST(TopCameraCommands, CommandsNameTheirProcedures) {
    struct Case {
        int command;
        char const* name;
    };
    Case const cases[] = {{801, "QrExternalCalibration"}, {1812, "TopCameraExtrinsics"}, {1820, "TopCameraExtrinsics"},
                          {1814, "ClarityCheck"},         {1804, "QrLineCalibration"},   {1805, "QrLineCalibration"},
                          {1806, "QrLineCalibration"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(calibration::AbstractCalibration::ProcedureForCommand(c.command), QString::fromLatin1(c.name));
    }
}

}  // namespace
}  // namespace calibtest

namespace calibtest {
namespace {

// The sticker correction as the robot runs it: the worker creates the procedure by command, the image
// arrives on "image" (images of other cameras are ignored), cx and cy land in the installation file.
TEST_F(TopCameraExtrinsics, StickerCorrectionThroughTheWorkerAndTheBus) {
    testkit::TagCamera const cam = TopViewCamera();
    std::string const template_path = root_ + "template.ini";
    // With zero template offsets, yaw pi/2 and no tilt, the correction is just the sticker's
    // offset, so the new principal point is the sticker itself.
    WriteFile(template_path, "height=1\ntdx=0\ntdy=0\n");
    top::TopCameraSettings settings;
    settings.template_path = template_path;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("TopCameraExtrinsics"), settings);
    WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n" + CameraGroup("camera0", 0, cam, kTopTestPi / 2));
    testkit::TagRenderer renderer(cam);
    testkit::SpotPlacement spot;
    spot.centre = {800.4, 300.4};
    testkit::TagRenderOptions options;
    options.background = 60;
    cv::Mat const image = renderer.renderSpots({spot}, options);
    cv::Mat const other = renderer.renderSpots({}, options);
    calibration::QCalibrationThread worker;
    stTask task;
    // No sub-command is set; 1820 does not need one.
    task.command = 1820;
    task.task_id = "sticker";
    worker.SendTask(task);
    for (int tick = 0; tick < 1200 && Answers().empty(); ++tick) {
        framework::ModuleImpl::call(YQ_SENDER, "image", ImageOf(0, image));
        // The other camera's image shows no sticker. If it were taken, the run would find none and
        // fail.
        framework::ModuleImpl::call(YQ_SENDER, "image", ImageOf(3, other));
        worker.Tick();
        Advance(10);
    }
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 0);
    // The sum comes down to 800.4, the sticker's column, whatever cx was before.
    EXPECT_NEAR(InstallValue("camera0", "cx"), cam.cx + (800.4 - cam.cx), 1.0);
    EXPECT_NEAR(InstallValue("camera0", "cy"), cam.cy + (300.4 - cam.cy), 1.0);
}

}  // namespace
}  // namespace calibtest

namespace calibtest {
namespace {

// Each run reads the installation file afresh: a second correction starts from the first one's cx, cy.
TEST_F(TopCameraExtrinsics, SecondStickerRunStartsFromTheCorrectedValues) {
    testkit::TagCamera const cam = TopViewCamera();
    std::string const template_path = root_ + "template.ini";
    WriteFile(template_path, "height=1\ntdx=5\ntdy=-3\n");
    top::TopCameraSettings settings;
    settings.template_path = template_path;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("TopCameraExtrinsics"), settings);
    // The extra 0.2 rad is essential. At exactly pi/2 the offset is not turned, cx cancels out and
    // the result is the sticker's position less the template's for any starting value, so both
    // runs would give the same numbers.
    double const yaw = kTopTestPi / 2 + 0.2;
    WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n" + CameraGroup("camera0", 0, cam, yaw));
    testkit::TagRenderer renderer(cam);
    testkit::SpotPlacement spot;
    spot.centre = {800.4, 300.4};
    testkit::TagRenderOptions options;
    options.background = 60;
    cv::Mat const image = renderer.renderSpots({spot}, options);
    // The correction for a principal point (cx, cy): the offset turned by pi/2 - yaw, less the template's.
    auto corrected = [&](double cx, double cy) {
        double const dx = spot.centre.x - cx;
        double const dy = spot.centre.y - cy;
        double const t = std::atan2(dy, dx) + (kTopTestPi / 2 - yaw);
        double const r = std::hypot(dx, dy);
        return cv::Point2d(cx + r * std::cos(t) - 5, cy + r * std::sin(t) + 3);
    };
    cv::Point2d const first = corrected(cam.cx, cam.cy);
    // Starts from the exact first result, while the second run starts from the stored one. The
    // small difference between them stays within the pixel of tolerance.
    cv::Point2d const second = corrected(first.x, first.y);
    // Makes sure that a second run starting from the original values could not pass the comparison
    // below.
    ASSERT_GT(cv::norm(second - first), 5.0) << "the two runs must be told apart";
    cv::Point2d const expected[2] = {first, second};
    // The installation file is not rewritten between the runs and the image is the same, so the
    // stored cx and cy are all that changes.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        top::TopCameraExtrinsics proc;
        ASSERT_EQ(Run(proc, 1820, 0, image, 0), calibration::CALIBRATION_SUCCESS);
        EXPECT_NEAR(InstallValue("camera0", "cx"), expected[run].x, 1.0);
        EXPECT_NEAR(InstallValue("camera0", "cy"), expected[run].y, 1.0);
    }
}

}  // namespace
}  // namespace calibtest
