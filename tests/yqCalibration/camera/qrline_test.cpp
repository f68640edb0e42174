// Tag line (commands 1804, 1805, 1806): the tag-text and heading tables, the result files, the up/down
// relation recovered from simulated detections and fed to the tape offset, and the failures.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "camera_calib_fixture.h"
#include "kit/floor_code_detector.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/camera/qrline_calibration.h"
#include "yqCommon/IniKeyEditor.h"

namespace calibtest {
namespace {

namespace qrline = calibration::qrline_calibration;
using LinePose = qrline::RobotPose;

// Feeds hand-made detections to the tag line procedure and compares the files it leaves with
// values worked out here. The table tests call the free functions directly. The fixture tests
// alternate a feed with Process until GetFinishResult reports an end, and the last test does the
// same through the worker and "qr_detect" calls. The installation file links two of the commands:
// 1806 writes the up/down relation into it, and 1805 with both cameras reads it, so the relation
// must be in place before that run starts.
constexpr double kLineTestPi = 3.141592653589793;

// A text of 17 characters holds one leading character, seven digits for x, two characters and
// seven digits for y. In both groups a first digit of 1 means negative and the other six count
// millimetres, so "1001234" gives -1.234 m and "0005678" gives 5.678 m.
TEST(TagLineTables, TagTexts) {
    struct Case {
        char const* label;
        char const* text;
        bool ok;
        double x;
        double y;
    };
    Case const cases[] = {
        {"negative x", "X1001234AB0005678", true, -1.234, 5.678},
        {"negative y", "00012345CD1000010", true, 12.345, -0.01},
        {"digits that are no number read 0", "0abcdefgAB0005678", true, 0.0, 5.678},
        {"16 characters", "1001234AB0005678", false, 0.0, 0.0},
        {"18 characters", "X1001234AB00056789", false, 0.0, 0.0},
    };
    LinePose const pose(0.5, -0.25, 0.1);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts as true, so a refused text passes the check only if the function itself writes
        // false.
        bool ok = true;
        LinePose const r = qrline::getNewQRbasePose(QString::fromLatin1(c.text), pose, &ok);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            // A refused text gives the zero pose, not the pose handed in, which is (0.5, -0.25,
            // 0.1).
            EXPECT_EQ(r.x, 0.0);
            EXPECT_EQ(r.y, 0.0);
            EXPECT_EQ(r.theta, 0.0);
            continue;
        }
        // The tag position is added component by component and is not turned by the pose's
        // heading: 0.5 - 1.234 = -0.734. With a heading of 0.1, a turned sum would miss the 1e-6
        // tolerance.
        EXPECT_NEAR(r.x, pose.x + c.x, 1e-6);
        EXPECT_NEAR(r.y, pose.y + c.y, 1e-6);
        EXPECT_EQ(r.theta, pose.theta);
    }
}

// Whole quarter turns are taken off until the rest is near 0: 3 pi/4 - pi/2 = pi/4, and -3 pi/4 +
// pi = pi/4. A heading of pi/4 lies on the border between two quarters, and the three cases that
// reach it expect +pi/4, not -pi/4.
TEST(TagLineTables, HeadingsFoldToTheNearestQuarterTurn) {
    struct Case {
        char const* label;
        double theta;
        double expected;
    };
    Case const cases[] = {
        {"pi/4 front", kLineTestPi / 4, kLineTestPi / 4},
        {"3 pi/4 left", 3 * kLineTestPi / 4, kLineTestPi / 4},
        {"-3 pi/4 back", -3 * kLineTestPi / 4, kLineTestPi / 4},
        {"pi back", kLineTestPi, 0.0},
        {"-pi/2 right", -kLineTestPi / 2, 0.0},
        {"0.1 front", 0.1, 0.1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(qrline::getNoHeadTheta(c.theta), c.expected, 1e-12);
    }
}

TEST(TagLineTables, OffsetLineAndMeans) {
    // Lengths are scaled by 1000 and printed without trailing zeros (-0.004 becomes -4), while the
    // heading keeps its value.
    EXPECT_EQ(qrline::QrOffsetLine(LinePose(0.0123, -0.004, 0.01)), "x(m):12.3 y(m):-4 theta(rad):0.01");
    // The two headings lie 0.1 on either side of pi. Their plain mean would be 0, the opposite
    // direction; the mean on the circle is pi.
    std::deque<LinePose> poses{{1.0, 2.0, kLineTestPi - 0.1}, {3.0, 4.0, -kLineTestPi + 0.1}};
    LinePose const mean = qrline::smoothPose(poses);
    EXPECT_DOUBLE_EQ(mean.x, 2.0);
    EXPECT_DOUBLE_EQ(mean.y, 3.0);
    // pi and -pi are the same heading and rounding decides the sign, hence the absolute value.
    EXPECT_NEAR(std::abs(mean.theta), kLineTestPi, 1e-9) << "headings average on the circle";
}

class TagLineCalibration : public CameraCalibFixture {
protected:
    // The detector module has to be registered before it is loaded by name. No camera is set on
    // it, as the detections of these tests are made by the tests themselves.
    void SetUp() override {
        CameraCalibFixture::SetUp();
        testkit::registerFloorCodeDetector();
        testkit::floor_code_detector::setCamera(nullptr);
        ASSERT_EQ(framework::ModuleLoader::load("QrDetector", QString()), 0);
    }

    // Location 0 is the up camera and 1 the down camera. The text matters only for the tape
    // offset, which reads the tag's position from it.
    static QRDetectorResult Detection(int location, LinePose const& pose, std::string const& text = "") {
        QRDetectorResult r;
        r.source = location;
        r.pose = pose;
        r.qr_info = text;
        return r;
    }

    // Runs the command; before each cycle feed(cycle) may hand detections to the procedure.
    calibration::CalibrationFinishType Run(qrline::QrLineCalibration& proc, int command, int location,
                                           std::function<void(int)> const& feed, int* cycles = nullptr) {
        stTask task;
        task.command = command;
        task.sub_command = location;
        proc.SetTask(task);
        calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
        bool finished = false;
        // Asked once before the loop because SetTask alone can end the run: a refused location
        // must be seen with zero cycles, before feed or Process is called.
        proc.GetFinishResult(type, finished);
        int cycle = 0;
        // The limit of 1000 cycles keeps a procedure that does not end from hanging the test; the
        // caller then gets the type last reported.
        while (!finished && cycle < 1000) {
            ++cycle;
            // The feed comes before Process, so a cycle already works with the detections handed
            // over in it.
            feed(cycle);
            proc.Process();
            proc.GetFinishResult(type, finished);
        }
        if (cycles != nullptr) *cycles = cycle;
        return type;
    }

    LinePose StoredRelation() {
        common::IniKeyEditor editor;
        EXPECT_TRUE(editor.load(install_path_));
        auto number = [&](char const* key) {
            return QString::fromStdString(editor.value("CameraUp2Down", key)).toDouble();
        };
        return LinePose(number("x"), number("y"), number("theta"));
    }

    // Ten detections of each camera for a true relation `relation` (up camera in the down camera's frame,
    // after the up camera's quarter turn), with noise.
    void FeedUpDown(qrline::QrLineCalibration& proc, LinePose const& relation, int cycle, std::mt19937& rng) {
        // The noise is 0.3 mm and 0.5 mrad (standard deviation), well inside the 1 mm and 0.1
        // degree the callers allow for the result.
        std::normal_distribution<double> position(0.0, 0.0003);
        std::normal_distribution<double> angle(0.0, 0.0005);
        // The down pose moves 1 cm per cycle, so the relation comes out right only if poses taken
        // at the same place are set against each other.
        LinePose const down(0.01 * cycle, -0.02, 0.03);
        LinePose const up_turned = algo::absoluteSum(down, relation);
        // Takes the quarter turn out again, as the procedure adds it itself: (x, y, theta) becomes
        // (y, -x, theta - pi/2). For relation (0.05, 0.01, 0.02) in cycle 1, down is (0.01, -0.02,
        // 0.03), up_turned about (0.0597, -0.0085, 0.05) and up about (-0.0085, -0.0597, -1.5208).
        LinePose const up = algo::absoluteSum(LinePose(0.0, 0.0, -1.5707963267948701), up_turned);
        proc.UpdateQRDetect(Detection(0, LinePose(up.x + position(rng), up.y + position(rng), up.theta + angle(rng))));
        proc.UpdateQRDetect(
            Detection(1, LinePose(down.x + position(rng), down.y + position(rng), down.theta + angle(rng))));
    }
};

TEST_F(TagLineCalibration, TagOffsetIsMeasuredInThe102ndCycle) {
    struct Case {
        char const* label;
        int location;
    };
    Case const cases[] = {{"up camera", 0}, {"down camera", 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        qrline::QrLineCalibration proc;
        int cycles = 0;
        auto const type = Run(
            proc, 1804, c.location,
            [&](int) {
                // The other camera reports a far-off pose in each cycle. If it entered the mean,
                // the line in the file would no longer match.
                proc.UpdateQRDetect(Detection(1 - c.location, LinePose(9, 9, 9)));
                proc.UpdateQRDetect(Detection(c.location, LinePose(0.0123, -0.004, 0.01)));
            },
            &cycles);
        EXPECT_EQ(type, calibration::CALIBRATION_SUCCESS);
        // Pins the length of the measurement exactly; a change in how many cycles are awaited or
        // averaged shows here.
        EXPECT_EQ(cycles, 102);
        EXPECT_EQ(ReadFile(qrline::QrLineCalibration::OffsetFilePath(c.location)),
                  "x(m):12.3 y(m):-4 theta(rad):0.01\n");
    }
}

// The refusal happens inside SetTask, so no cycle runs and no detector is started. Such a failure
// is logged but does not raise the exception flag.
TEST_F(TagLineCalibration, TagOffsetRefusesOtherLocationsBeforeAnyDetector) {
    qrline::QrLineCalibration proc;
    int cycles = 0;
    EXPECT_EQ(Run(
                  proc, 1804, 2, [](int) {}, &cycles),
              calibration::CALIBRATION_FAILED);
    EXPECT_EQ(cycles, 0);
    EXPECT_EQ(testkit::floor_code_detector::starts(), 0);
    EXPECT_TRUE(Logged(common::error, "检测二维码中，子命令错误"));
    EXPECT_FALSE(proc.exception_flag()) << "no exception report";
}

TEST_F(TagLineCalibration, UpDownRelationIsRecoveredAndFeedsTheTapeOffset) {
    LinePose const truth(0.05, 0.01, 0.02);
    std::mt19937 rng(17);
    {
        // The procedure lives in a block of its own, so it is gone before the file and the
        // detector's stop count are checked and before the next procedure is created.
        qrline::QrLineCalibration proc;
        EXPECT_EQ(Run(proc, 1806, 0, [&](int cycle) { FeedUpDown(proc, truth, cycle, rng); }),
                  calibration::CALIBRATION_SUCCESS);
    }
    LinePose const stored = StoredRelation();
    PrintBesideTruth("1806 up/down relation",
                     {{"x", stored.x, truth.x, "m"},
                      {"y", stored.y, truth.y, "m"},
                      {"theta", stored.theta * 180 / kLineTestPi, truth.theta * 180 / kLineTestPi, "deg"}});
    EXPECT_NEAR(stored.x, truth.x, 0.001);
    EXPECT_NEAR(stored.y, truth.y, 0.001);
    EXPECT_NEAR(stored.theta, truth.theta, 0.1 * kLineTestPi / 180);
    EXPECT_GE(testkit::floor_code_detector::stops(), 2) << "both detectors off at the end";

    // The exact relation written, then the tape offset with both cameras uses it.
    WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n[CameraUp2Down]\nx=0.05\ny=0.01\ntheta=0.02\n");
    LinePose const down_pose(0.003, -0.002, 0.01);
    // The quarter turn in this heading must be folded away, leaving 0.03.
    LinePose const up_pose(0.02, 0.01, kLineTestPi / 2 + 0.03);
    qrline::QrLineCalibration proc;
    ASSERT_EQ(Run(proc, 1805, 0,
                  [&](int) {
                      proc.UpdateQRDetect(Detection(1, down_pose, "X1001234AB0005678"));
                      proc.UpdateQRDetect(Detection(0, up_pose));
                  }),
              calibration::CALIBRATION_SUCCESS);
    // The tag's position on the tape, (-1.234, 5.678), plus the down camera's pose gives (-1.231,
    // 5.676, 0.01).
    LinePose const tape(down_pose.x - 1.234, down_pose.y + 5.678, down_pose.theta);
    LinePose const up_folded(up_pose.x, up_pose.y, 0.03);
    // The inverse of a rigid pose: the position turned back by the heading and negated, and the
    // heading negated.
    LinePose const inverse(-up_folded.x * std::cos(0.03) - up_folded.y * std::sin(0.03),
                           up_folded.x * std::sin(0.03) - up_folded.y * std::cos(0.03), -0.03);
    // The chain runs from the tape over the down camera to the up camera and back through the up
    // camera's detection. The first sum is about (-1.1811, 5.6865, 0.03); adding the inverse gives
    // about (-1.2011, 5.6765, 0), since the headings 0.01 + 0.02 - 0.03 cancel.
    LinePose const expected = algo::absoluteSum(algo::absoluteSum(tape, LinePose(0.05, 0.01, 0.02)), inverse);
    std::string const text = ReadFile(qrline::QrLineCalibration::LineFilePath());
    EXPECT_NE(text.find("当前标定结果为上下二维码标定"), std::string::npos) << text;
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
    // ReadLineOffset can fail fatally inside; without this wrapper the test would go on and
    // compare the zeros set above.
    ASSERT_NO_FATAL_FAILURE(ReadLineOffset(text, x, y, theta));
    // Six significant digits in the file.
    EXPECT_NEAR(x, expected.x * 1000, 0.1);
    EXPECT_NEAR(y, expected.y * 1000, 0.1);
    // The heading is stored in degrees here, hence the factor from radians.
    EXPECT_NEAR(theta, expected.theta * 57.295779513082, 1e-4);
}

// A single camera is never enough for a relation. The procedure waits for the other one until
// cycle 300 and then fails with a logged message, without the exception flag.
TEST_F(TagLineCalibration, UpDownFailsInThe300thCycleWithOneCamera) {
    qrline::QrLineCalibration proc;
    int cycles = 0;
    EXPECT_EQ(Run(
                  proc, 1806, 0, [&](int) { proc.UpdateQRDetect(Detection(0, LinePose(0, 0, 0))); }, &cycles),
              calibration::CALIBRATION_FAILED);
    EXPECT_EQ(cycles, 300);
    EXPECT_FALSE(proc.exception_flag());
    EXPECT_TRUE(Logged(common::error, "二维码带出厂上下相机标定,上视或下视相机数据未收到，标定失败！"));
}

TEST_F(TagLineCalibration, TapeOffsetFailures) {
    struct Case {
        char const* label;
        // For command 1805, location 0 asks for both cameras and 1 for the down camera alone.
        int location;
        bool up;
        bool down;
        std::string text;
        char const* message;
    };
    // The length that counts is in characters, not bytes: \xc3\xa4 is one character in UTF-8, so
    // the two 17-byte texts have 16 and 15 characters. Their literals are split after the escapes
    // because a hex escape takes in all hex digits that follow, and B, 3 and 4 are such digits.
    Case const cases[] = {
        {"down camera alone, no detection", 1, false, false, "", "下二维码带标定失败，未收到下二维码数据！"},
        {"both cameras, only the down one", 0, false, true, "X1001234AB0005678",
         "上下货架二维码带标定失败，未同时收到上下二维码数据！"},
        {"16-byte tag text", 1, false, true, "1001234AB0005678", "二维码带标定失败，请检查是否为新二维码带"},
        {"17 bytes that are not 17 characters", 1, false, true,
         "X100123\xc3\xa4"
         "B0005678",
         "二维码带标定失败，请检查是否为新二维码带"},
        {"both cameras, garbled text", 0, true, true,
         "X1\xc3\xa4\xc3\xa4"
         "34AB0005678",
         "二维码带标定失败，请检查是否为新二维码带"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Three cases expect the same message, so a line left from an earlier case would let a
        // later one pass.
        testkit::clearLogLines();
        qrline::QrLineCalibration proc;
        auto const type = Run(proc, 1805, c.location, [&](int) {
            if (c.up) proc.UpdateQRDetect(Detection(0, LinePose(0, 0, 0)));
            if (c.down) proc.UpdateQRDetect(Detection(1, LinePose(0, 0, 0), c.text));
        });
        EXPECT_EQ(type, calibration::CALIBRATION_FAILED);
        EXPECT_TRUE(Logged(common::error, c.message));
        EXPECT_FALSE(proc.exception_flag());
    }
}

// Without a stored relation the zero pose is returned and the caller can go on, so the warning is
// the only sign. It has to name 1806, the command that supplies the relation.
TEST_F(TagLineCalibration, MissingRelationIsWarnedAboutNamingTheUpDownCommand) {
    qrline::QrLineCalibration proc;
    LinePose const r = proc.getCameraUp2Down();
    EXPECT_EQ(r.x, 0.0);
    EXPECT_EQ(r.theta, 0.0);
    EXPECT_TRUE(Logged(common::warn, "安装文件没有CameraUp2Down"));
    bool names = false;
    for (auto const& l : testkit::logLines()) names = names || l.text.find("1806") != std::string::npos;
    EXPECT_TRUE(names);
}

}  // namespace
}  // namespace calibtest

namespace calibtest {
namespace {

// The up/down relation as the robot runs it: the worker creates the procedure by command, the
// detections arrive on "qr_detect", the relation lands in the installation file.
TEST_F(TagLineCalibration, UpDownRelationThroughTheWorkerAndTheBus) {
    LinePose const truth(-0.03, 0.02, -0.05);
    calibration::QCalibrationThread worker;
    stTask task;
    task.command = 1806;
    task.sub_command = 0;
    task.task_id = "up-down";
    worker.SendTask(task);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.0003);
    // Ends with the first answer; 400 ticks bound a run that gives none.
    for (int tick = 0; tick < 400 && Answers().empty(); ++tick) {
        // The pose moves 2 mm per tick, so the two cameras' detections must be paired in time here
        // as well.
        LinePose const down(0.002 * tick, 0.01, 0.02);
        LinePose const up = algo::absoluteSum(LinePose(0.0, 0.0, -1.5707963267948701), algo::absoluteSum(down, truth));
        framework::ModuleImpl::call(YQ_SENDER, "qr_detect",
                                    Detection(0, LinePose(up.x + noise(rng), up.y + noise(rng), up.theta)));
        framework::ModuleImpl::call(YQ_SENDER, "qr_detect",
                                    Detection(1, LinePose(down.x + noise(rng), down.y + noise(rng), down.theta)));
        // A detection of a third location travels on the same bus call. It must be left out, or
        // (9, 9, 9) would spoil the relation.
        framework::ModuleImpl::call(YQ_SENDER, "qr_detect", Detection(2, LinePose(9, 9, 9)));
        worker.Tick();
    }
    // Checked with ASSERT because the next line reads the first element.
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 0);
    LinePose const stored = StoredRelation();
    PrintBesideTruth("1806 through the worker and the bus",
                     {{"x", stored.x, truth.x, "m"},
                      {"y", stored.y, truth.y, "m"},
                      {"theta", stored.theta * 180 / kLineTestPi, truth.theta * 180 / kLineTestPi, "deg"}});
    EXPECT_NEAR(stored.x, truth.x, 0.001);
    EXPECT_NEAR(stored.y, truth.y, 0.001);
    EXPECT_NEAR(stored.theta, truth.theta, 0.1 * kLineTestPi / 180);
    // The worker still exists at this point, so the detectors were switched off by the end of the
    // run and not by its destruction.
    EXPECT_FALSE(testkit::floor_code_detector::detecting()) << "the detectors are off after the run";
}

}  // namespace
}  // namespace calibtest
