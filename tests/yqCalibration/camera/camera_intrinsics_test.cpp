// Camera intrinsics (commands 1810/1811): the solver on rendered pinhole and fisheye boards, the
// crafted sets it must refuse, the result file and the upload through stub tools.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <random>

#include <QCoreApplication>

#include <atomic>
#include <memory>

#include "build_paths.h"
#include "camera_calib_fixture.h"
#include "intrinsics_boards.h"
#include "kit/scripted_camera.h"
#include "kit/test_wait.h"
#include "yqCalibration/camera/camera_intrinsics_by_chessboard.h"
#include "yqCalibration/camera/intrinsics_calibration.h"
#include "yqCommon/DataRoot.h"

namespace calibtest {
namespace {

namespace cic = calibration::camera_intrinsics_by_chessboard;

// Checks the whole way from chessboard pictures to an intrinsics file on the camera host. Boards
// are rendered with known camera values, saved as PNG files or passed straight to the solver, and
// the result is compared with the values used for rendering. Procedure tests set a task, call
// Process() once and then read the result file, while upload tests generate a file from fixed
// matrices and call the upload directly. The fixture puts a stub tool first in PATH, and its call
// record and remote folder show what an upload did. The table tests at the end check limits and
// text formats without the fixture.
testkit::TagCamera PinholeCamera() {
    testkit::TagCamera cam;
    cam.width = 1280;
    cam.height = 960;
    cam.fx = 1000;
    cam.fy = 1000;
    // The centre of a 1280 x 960 image is (640, 480), so this point is 12 px and 10 px away from
    // it, inside the 30 px that the solver accepts on each axis.
    cam.cx = 652;
    cam.cy = 470;
    cam.dist = {-0.08, 0.02, 0.0, 0.0, 0.0};
    return cam;
}

// The pinhole camera of the camera module's picture path at half the size: the same field of view,
// lens distortion and principal point offset, a quarter of the pixels to render, store and search.
testkit::TagCamera HalfPinholeCamera() {
    testkit::TagCamera cam = PinholeCamera();
    cam.width /= 2;
    cam.height /= 2;
    // Focal lengths and principal point are in pixels and shrink with the image. The distortion
    // coefficients apply to normalised coordinates, so they stay as they are.
    cam.fx /= 2;
    cam.fy /= 2;
    cam.cx /= 2;
    cam.cy /= 2;
    return cam;
}

// Gives each test its own stub tools, password file, configuration and camera record under root_.
// The rendered boards are static because GoogleTest builds a new fixture object for every test,
// and rendering them again each time would be slow.
class CameraIntrinsics : public CameraCalibFixture {
protected:
    void SetUp() override {
        // The base set-up comes first, since all paths below are built from root_.
        CameraCalibFixture::SetUp();
        stub_dir_ = root_ + "stub/";
        std::filesystem::create_directories(stub_dir_ + "bin");
        std::filesystem::create_directories(stub_dir_ + "remote");
        WriteFile(stub_dir_ + "bin/sshpass", kIntrinsicsUploadStub);
        ::chmod((stub_dir_ + "bin/sshpass").c_str(), 0755);
        // Kept so that TearDown() can put it back. The stub folder goes in front of the old value,
        // so the stub is found before an installed tool of the same name, and the other programs
        // can still be found.
        old_path_env_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (stub_dir_ + "bin:" + old_path_env_).c_str(), 1);
        ::setenv("STUB_DIR", stub_dir_.c_str(), 1);
        // The file gets mode 0600 because the upload refuses a password file that others can read.
        password_file_ = root_ + "camera_host.secret";
        WriteFile(password_file_, "pw-123\n");
        ::chmod(password_file_.c_str(), 0600);
        cic::CameraIntrinsicsByChessboardParams p;
        p.camera_host_password_file = password_file_;
        p.chessboard_size = 0.03f;
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("CameraIntrinsicsByChessboard"), p);
        // The procedure derives its picture folder from log_root: with this value, location 0
        // reads root_ + "log/image0/".
        WriteFile(root_ + "config_AB12.ini", "[CameraModule]\nlog_root=" + root_ + "log\n");
        common::ConfigReader::instance().addConfFile(QStringLiteral("config_AB12.ini"));
        SetCameras({CameraRecord(0, PinholeCamera())});
    }
    // PATH belongs to the whole process, so it is restored here to keep the stub away from later
    // tests.
    void TearDown() override {
        ::setenv("PATH", old_path_env_.c_str(), 1);
        ::unsetenv("STUB_DIR");
        CameraCalibFixture::TearDown();
    }
    static void TearDownTestSuite() {
        // Frees the pictures when the suite ends instead of holding them until the program exits.
        pinhole_boards_.clear();
        small_boards_.clear();
    }

    // The thirty seeded boards of the pinhole camera, rendered once for the tests of the suite that take
    // them (the same pictures every time); the tests only read them.
    static std::vector<cv::Mat> const& PinholeBoards() {
        if (pinhole_boards_.empty()) pinhole_boards_ = BoardSet(PinholeCamera(), 30, 0.9);
        return pinhole_boards_;
    }

    // The first n of 24 seeded boards of the small camera, rendered once for the suite: a board depends
    // only on its place in the seeded sequence, so the first n of a longer set are the set of n.
    static std::vector<cv::Mat> SmallBoards(std::size_t n) {
        if (small_boards_.empty()) small_boards_ = BoardSet(IntrinsicsSmallCamera(), 24, 0.75, false, 0.35);
        // Asking for more than 24 returns the 24 there are. Copying a cv::Mat copies its header
        // and shares the pixels, so a caller may append to the returned vector but must not draw
        // into its boards.
        return std::vector<cv::Mat>(small_boards_.begin(), small_boards_.begin() + std::min(n, small_boards_.size()));
    }

    std::string Calls() { return ReadFile(stub_dir_ + "calls.txt"); }
    int CountCalls(std::string const& tool) {
        std::string const calls = Calls();
        int n = 0;
        // Looks for the name inside square brackets, the form in which the call record is searched
        // for arguments as well, so a longer word that contains the name does not count.
        for (std::size_t at = calls.find("[" + tool + "]"); at != std::string::npos;
             at = calls.find("[" + tool + "]", at + 1)) {
            ++n;
        }
        return n;
    }

    // Runs a task of the command on location 0 to its end (one Process call).
    calibration::CalibrationFinishType RunTask(cic::CameraIntrinsicsByChessboard& proc, int command) {
        stTask task;
        task.command = command;
        task.sub_command = 0;
        proc.SetTask(task);
        proc.Process();
        calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
        bool finished = false;
        proc.GetFinishResult(type, finished);
        EXPECT_TRUE(finished);
        return type;
    }

    void SavePictures(std::vector<cv::Mat> const& images) {
        // This is the folder of location 0, the location that RunTask() asks for. The files are
        // named by index: 0.png, 1.png and so on.
        std::string const folder = root_ + "log/image0/";
        std::filesystem::create_directories(folder);
        // Stored without compression: the same pixels for the procedure to read, without the deflate work.
        std::vector<int> const stored = {cv::IMWRITE_PNG_COMPRESSION, 0};
        for (std::size_t i = 0; i < images.size(); ++i) {
            cv::imwrite(folder + std::to_string(i) + ".png", images[i], stored);
        }
    }

    std::string stub_dir_;
    std::string old_path_env_;
    std::string password_file_;
    static std::vector<cv::Mat> pinhole_boards_;
    static std::vector<cv::Mat> small_boards_;
};

std::vector<cv::Mat> CameraIntrinsics::pinhole_boards_;
std::vector<cv::Mat> CameraIntrinsics::small_boards_;

TEST_F(CameraIntrinsics, PinholeFromThirtyPicturesThenUpload) {
    testkit::TagCamera const cam = PinholeCamera();
    SavePictures(PinholeBoards());
    std::string const folder = root_ + "log/image0/";
    // The first 200 bytes of a real picture make a file with the right extension that cannot be
    // decoded. It must cost a warning, not the run, as the thirty whole pictures remain.
    WriteFile(folder + "truncated.png", ReadFile(folder + "0.png").substr(0, 200));
    // A file with an upper-case extension and no picture in it. It must not disturb the solve, and
    // it is removed with the others.
    WriteFile(folder + "upper.PNG", "x");
    std::filesystem::create_directories(folder + "sub");
    cic::CameraIntrinsicsByChessboard proc;
    ASSERT_EQ(RunTask(proc, 1810), calibration::CALIBRATION_SUCCESS);
    EXPECT_TRUE(Logged(common::warn, "picture cannot be read, left out: " + folder + "truncated.png"));
    EXPECT_FALSE(std::filesystem::exists(folder + "0.png")) << "the picture folder is emptied";
    EXPECT_FALSE(std::filesystem::exists(folder + "upper.PNG"));
    EXPECT_TRUE(std::filesystem::exists(folder + "sub")) << "sub-folders stay";

    std::string const text = ReadFile(cic::CameraIntrinsicsByChessboard::IntrinsicsFilePath());
    ASSERT_NO_FATAL_FAILURE(ExpectIntrinsicsOf(text, cam, "1810 pinhole from thirty pictures"));
    // The stub's remote folder stands for the camera host, so equal text shows that the upload ran
    // as part of the task.
    EXPECT_EQ(ReadFile(stub_dir_ + "remote/intrinsics.txt"), text) << "the camera host has the same file";
}

// The pictures taken by the real camera module: the scripted driver shows board k while the test asks
// for picture k on "snap_picture"; the module writes it into its picture folder, where 1810 reads it.
TEST_F(CameraIntrinsics, PinholeFromPicturesTakenThroughTheCameraModule) {
    testkit::ScriptedCameraKind kind;
    ASSERT_TRUE(kind.registered());
    testkit::ScriptedCameras::reset();
    testkit::TagCamera const cam = HalfPinholeCamera();
    auto const boards = std::make_shared<std::vector<cv::Mat>>(BoardSet(cam, 30, 0.9));
    // The test writes the index while the camera module's worker reads it, hence the atomic. Both
    // pointers are shared with the script's lambda, so boards and index live as long as the script
    // does.
    auto const shown = std::make_shared<std::atomic<int>>(0);
    testkit::CameraScript script;
    // The clone gives each frame its own pixels, so nothing done to a frame can change the stored
    // board.
    script.frame = [boards, shown](int) { return (*boards)[static_cast<std::size_t>(shown->load())].clone(); };
    testkit::ScriptedCameras::setScript(0, script);
    SetCameras({ScriptedCameraRecord(0, cam)});
    // Ends the camera module (its workers first) however the test leaves, before the driver kind goes.
    struct PictureCameraGuard {
        ~PictureCameraGuard() {
            if (framework::ModuleLoader::contains("Camera")) {
                framework::ModuleLoader::uninitialize("Camera");
                framework::ModuleLoader::unload("Camera");
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    } const camera_module;
    ASSERT_EQ(framework::ModuleLoader::load("Camera", QString(CALIB_LIB_DIR)), 0)
        << framework::ModuleLoader::last_error_string().toStdString();
    ASSERT_EQ(framework::ModuleLoader::initialize("Camera"), 0);

    std::string const folder = root_ + "log/image0/";
    auto frames = [] { return testkit::ScriptedCameras::count(0, "GetImage"); };
    for (int k = 0; k < static_cast<int>(boards->size()); ++k) {
        SCOPED_TRACE(k);
        shown->store(k);
        // Counted after the new index is stored. The next read to be counted may have begun before
        // the store and still carry the old board, so one read is not enough.
        int const asked = frames();
        // Two more reads: the frame in the worker now is board k.
        ASSERT_TRUE(testkit::waitUntil([&] { return frames() >= asked + 2; }, 30000));
        framework::ModuleImpl::call(YQ_SENDER, std::string("snap_picture"), 0);
        std::string const path = folder + std::to_string(k) + ".png";
        ASSERT_TRUE(testkit::waitUntil([&] { return std::filesystem::exists(path); }, 30000));
        // The read after the one that saved: the picture is complete.
        int const saved = frames();
        ASSERT_TRUE(testkit::waitUntil([&] { return frames() >= saved + 1; }, 30000));
    }
    // The module is ended before the procedure reads and empties the folder its workers write to.
    // The guard then finds no loaded module and skips these two calls.
    framework::ModuleLoader::uninitialize("Camera");
    framework::ModuleLoader::unload("Camera");

    cic::CameraIntrinsicsByChessboard proc;
    ASSERT_EQ(RunTask(proc, 1810), calibration::CALIBRATION_SUCCESS);
    std::string const text = ReadFile(cic::CameraIntrinsicsByChessboard::IntrinsicsFilePath());
    ASSERT_NO_FATAL_FAILURE(ExpectIntrinsicsOf(text, cam, "1810 pinhole through the camera module"));
    EXPECT_FALSE(std::filesystem::exists(folder + "0.png")) << "the picture folder is emptied";
}

TEST_F(CameraIntrinsics, FisheyeFromThirtyPictures) {
    testkit::TagCamera const cam = IntrinsicsFisheyeCamera();
    // Replaces the pinhole record from SetUp(), so that the record and the rendered boards
    // describe the same fisheye camera.
    SetCameras({CameraRecord(0, cam)});
    SavePictures(BoardSet(cam, 30, 0.75, false, 0.4));
    cic::CameraIntrinsicsByChessboard proc;
    ASSERT_EQ(RunTask(proc, 1811), calibration::CALIBRATION_SUCCESS);
    std::string const text = ReadFile(cic::CameraIntrinsicsByChessboard::IntrinsicsFilePath());
    ASSERT_NO_FATAL_FAILURE(ExpectIntrinsicsOf(text, cam, "1811 fisheye from thirty pictures"));
}

TEST_F(CameraIntrinsics, CraftedSetsAreRefused) {
    struct Case {
        char const* label;
        std::vector<cv::Mat> pictures;
        char const* message;
    };
    testkit::TagCamera const small = IntrinsicsSmallCamera();
    std::vector<cv::Mat> fourteen = SmallBoards(14);
    // Flat grey pictures have no corners to find. The 11 of them bring the set to 25, enough for
    // the picture count, and leave 14 usable, one short of the 15 that pass.
    for (int i = 0; i < 11; ++i) fourteen.push_back(cv::Mat(small.height, small.width, CV_8U, cv::Scalar(120)));
    // Each set gets past the checks before the one it is made for: 24 pictures are one too few,
    // while the other sets hold 25. The last board set is well spread but has its principal point
    // 35 px off, beyond the limit of 30.
    Case const cases[] = {
        {"24 pictures", SmallBoards(24), "用于标定的图像数量过少!!!"},
        {"boards all in one corner", BoardSet(small, 25, 0.75, true), "角点覆盖区域过小,标定失败!!!"},
        {"14 usable of 25", fourteen, "成功提取角点的图像数量过少!!!"},
        {"principal point 35 px off", BoardSet(IntrinsicsSmallCamera(35.0), 25, 0.75, false, 0.35),
         "镜头安装误差超过阈值，标定失败."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        // c is a reference into the array, so the pointer difference is the case index. Each
        // solver writes to its own folder, run_0 to run_3.
        std::string const run = root_ + "run_" + std::to_string(&c - cases) + "/";
        cic::IntrinsicsCalibration solver(cic::ChessboardSize{11, 8, 0.03}, run);
        cv::Mat K, D;
        double error = 0;
        EXPECT_FALSE(solver.Calibrate(c.pictures, cic::IntrinsicsCalibration::PINHOLE, K, D, error));
        EXPECT_TRUE(Logged(common::error, c.message));
    }
}

TEST_F(CameraIntrinsics, FifteenAcceptedPicturesPassTheCountCheck) {
    testkit::TagCamera const small = IntrinsicsSmallCamera();
    std::vector<cv::Mat> pictures = SmallBoards(15);
    // 15 boards and 10 flat pictures make 25, the smallest set that passes both counts.
    for (int i = 0; i < 10; ++i) pictures.push_back(cv::Mat(small.height, small.width, CV_8U, cv::Scalar(120)));
    cic::IntrinsicsCalibration solver(cic::ChessboardSize{11, 8, 0.03}, root_ + "run15/");
    cv::Mat K, D;
    double error = 0;
    EXPECT_TRUE(solver.Calibrate(pictures, cic::IntrinsicsCalibration::PINHOLE, K, D, error));
    EXPECT_FALSE(Logged(common::error, "成功提取角点的图像数量过少!!!"));
    // The files carry the picture's index in the set: 0 to 14 are boards and 15 to 24 are flat, so
    // 20 is a failed one and 3 a found one.
    EXPECT_TRUE(std::filesystem::exists(root_ + "run15/corners/extract_corner_failed_20.png"));
    EXPECT_TRUE(std::filesystem::exists(root_ + "run15/corners/3.png"));
    EXPECT_TRUE(std::filesystem::exists(root_ + "run15/cover.png"));
}

TEST_F(CameraIntrinsics, PictureFolderFollowsTheCameraModulesLogRoot) {
    EXPECT_EQ(cic::PictureFolder(0), root_ + "log/image0/");
    EXPECT_EQ(cic::PictureFolder(12), root_ + "log/image12/");
    // The location is put into the path as it is, with no range check, so -1 gives a folder name
    // too.
    EXPECT_EQ(cic::PictureFolder(-1), root_ + "log/image-1/");
}

TEST_F(CameraIntrinsics, EmptyOrMissingPictureFolderFails) {
    cic::CameraIntrinsicsByChessboard proc;
    // SetUp() creates no picture folder and this test saves nothing, so the procedure finds no
    // picture to work on.
    EXPECT_EQ(RunTask(proc, 1810), calibration::CALIBRATION_FAILED);
    EXPECT_TRUE(Logged(common::error, "未发现可用于标定的图像!!!"));
}

TEST_F(CameraIntrinsics, UploadAttempts) {
    struct Case {
        char const* label;
        int failing_copies;
        bool stale;
        bool ok;
        int scp_runs;
    };
    // The upload tries at most five times. One failed copy therefore means two runs of scp, and
    // five failures use up every attempt. With a stale remote file the copy itself reports no
    // failure, but the check afterwards does not find the new content, so that case also ends
    // after five.
    Case const cases[] = {
        {"first attempt", 0, false, true, 1},
        {"one failed copy, then success", 1, false, true, 2},
        {"five failures", 5, false, false, 5},
        {"stale remote file", 0, true, false, 5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        // Call record and stale marker are left over from the case before and would spoil its
        // counts.
        std::filesystem::remove(stub_dir_ + "calls.txt");
        std::filesystem::remove(stub_dir_ + "stale");
        WriteFile(stub_dir_ + "remote/intrinsics.txt", "cx:1\n");  // an earlier upload's file
        WriteFile(stub_dir_ + "fail_scp", std::to_string(c.failing_copies));
        if (c.stale) WriteFile(stub_dir_ + "stale", "");
        cic::CameraIntrinsicsByChessboard proc;
        stTask task;
        task.command = 1810;
        task.sub_command = 0;
        proc.SetTask(task);
        // The upload sends the file written here. The matrices are placeholders, as only the
        // transfer is tested.
        ASSERT_TRUE(proc.GenerateIntrinsicsFile(cv::Mat::eye(3, 3, CV_64F), cv::Mat::zeros(1, 5, CV_64F)));
        EXPECT_EQ(proc.UploadFileAndCheck(), c.ok);
        EXPECT_EQ(CountCalls("scp"), c.scp_runs);
        std::string const calls = Calls();
        EXPECT_EQ(calls.find("pw-123]"), std::string::npos) << "the password is no argument";
        EXPECT_NE(calls.find("SSHPASS=pw-123"), std::string::npos) << "it is in the environment";
        EXPECT_NE(calls.find("[StrictHostKeyChecking=accept-new]"), std::string::npos);
        EXPECT_NE(calls.find("[ConnectTimeout=10]"), std::string::npos);
        EXPECT_NE(calls.find("[root@127.0.0.1:/root/]"), std::string::npos);
        for (auto const& line : testkit::logLines()) EXPECT_EQ(line.text.find("pw-123"), std::string::npos);
        EXPECT_EQ(Logged(common::error, "文件上传失败."), !c.ok);
        if (c.ok) {
            // One sync even in the case with a failed copy: an attempt that fails does not reach
            // it.
            EXPECT_EQ(CountCalls("sync"), 1);
        }
    }
}

TEST_F(CameraIntrinsics, UploadRefusesUnsafeSettings) {
    struct Case {
        char const* label;
        std::string ip;
        unsigned mode;
        char const* message;
    };
    Case const cases[] = {
        {"address as an option", "-oProxyCommand=touch", 0600, "camera host address refused"},
        {"address with a user", "evil@127.0.0.1", 0600, "camera host address refused"},
        {"password file open to others", "127.0.0.1", 0644, "camera host password file is open"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        std::filesystem::remove(stub_dir_ + "calls.txt");
        // Starts from a valid record and changes the address alone, so a refusal can only come
        // from the case's own address or file mode.
        auto record = CameraRecord(0, PinholeCamera());
        record.device_params.ip = c.ip;
        SetCameras({record});
        ::chmod(password_file_.c_str(), c.mode);
        cic::CameraIntrinsicsByChessboard proc;
        stTask task;
        task.command = 1810;
        task.sub_command = 0;
        proc.SetTask(task);
        // Writing the local file must succeed first, otherwise the upload could fail for want of a
        // file and not because of the setting.
        ASSERT_TRUE(proc.GenerateIntrinsicsFile(cv::Mat::eye(3, 3, CV_64F), cv::Mat::zeros(1, 5, CV_64F)));
        EXPECT_FALSE(proc.UploadFileAndCheck());
        EXPECT_TRUE(Logged(common::error, c.message));
        // The settings are checked before any command is run. The record was removed at the start
        // of the case, so a single call would make it non-empty.
        EXPECT_TRUE(Calls().empty()) << "no tool was started";
    }
}

TEST(IntrinsicsTables, ResultFileHasNineLines) {
    cv::Mat const K = (cv::Mat_<double>(3, 3) << 1000.5, 0, 640.21, 0, 999.25, 360.5, 0, 0, 1);
    cv::Mat const row = (cv::Mat_<double>(1, 5) << -0.1, 0.02, 0.001, -0.002, 0.0);
    cv::Mat const column = (cv::Mat_<double>(4, 1) << -0.1, 0.02, 0.001, -0.002);
    // The coefficients may come as a 1 x 5 row or a 4 x 1 column. The keys k1 to k5 number the
    // positions in D, and a missing fifth value is written as 0, so both give the same text.
    for (cv::Mat const& D : {row, column}) {
        EXPECT_EQ(cic::IntrinsicsFileText(K, D),
                  "cx:640.21\ncy:360.5\nfx:1000.5\nfy:999.25\nk1:-0.1\nk2:0.02\nk3:0.001\nk4:-0.002\nk5:0\n");
    }
}

TEST(IntrinsicsTables, LensCentreWithinThirtyPixels) {
    struct Case {
        char const* label;
        cv::Size size;
        double cx, cy;
        bool ok;
    };
    // The limit holds for each axis by itself: (670, 330) is 30 px off on both and passes, though
    // the straight distance is about 42 px. The centre comes from whole-number halves. With 360.5
    // as the centre of 721 rows, 330 would be 30.5 px off and fail.
    Case const cases[] = {
        {"1280 x 720 centred", {1280, 720}, 640, 360, true},
        {"1281 x 721 uses (640, 360)", {1281, 721}, 670, 330, true},
        {"exactly 30 px passes", {1280, 720}, 670, 360, true},
        {"30.001 px fails", {1280, 720}, 640, 390.001, false},
        {"35 px fails", {1280, 720}, 605, 360, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        cv::Mat const K = (cv::Mat_<double>(3, 3) << 1000, 0, c.cx, 0, 1000, c.cy, 0, 0, 1);
        EXPECT_EQ(cic::IntrinsicsCalibration::PrincipalPointAccepted(K, c.size), c.ok);
    }
}

TEST(IntrinsicsTables, CoverageOfExactlyHalfPasses) {
    // A 3 x 3 corner grid whose outline covers columns 0..49 of a 100 x 100 mask: 5000 pixels.
    std::vector<cv::Point2f> c = {{0, 0}, {25, 0}, {49, 0}, {0, 50}, {25, 50}, {49, 50}, {0, 99}, {25, 99}, {49, 99}};
    double const coverage = cic::IntrinsicsCalibration::Coverage({c}, 3, 3, cv::Size(100, 100));
    EXPECT_DOUBLE_EQ(coverage, 0.5);
    // The solver's limit refuses coverage below one half, so a value of exactly 0.5 must not
    // compare as less. 5000 of 10000 pixels gives 0.5 without rounding.
    EXPECT_FALSE(coverage < 0.5);
}

TEST(IntrinsicsTables, ErrorMustBeBelowTheLimit) {
    EXPECT_FALSE(cic::IntrinsicsAccepted(true, 2.0, 2.0)) << "equal to the limit fails";
    EXPECT_TRUE(cic::IntrinsicsAccepted(true, 1.99, 2.0));
    EXPECT_FALSE(cic::IntrinsicsAccepted(false, 0.5, 2.0)) << "a refused solve fails";
}

TEST(IntrinsicsTables, CornerCountsUnderThreeAreRefusedBeforeDetection) {
    cic::IntrinsicsCalibration solver(cic::ChessboardSize{2, 8, 0.03}, "");
    std::vector<cv::Point2f> corners;
    EXPECT_FALSE(solver.ExtractChessboardCorners2D(cv::Mat(48, 64, CV_8U, cv::Scalar(0)), corners));
    // A board with no columns yields an empty list of 3D corners.
    EXPECT_TRUE(cic::IntrinsicsCalibration::CalcChessboardCorners3D({0, 8, 0.03}).empty());
}

}  // namespace
}  // namespace calibtest

namespace calibtest {
namespace {

TEST(IntrinsicsTables, PictureFolderDefaultsToTheProgramsLogFolder) {
    // With an empty program folder the expected path below would itself be relative, and the
    // comparison would prove nothing.
    ASSERT_FALSE(common::programFolder().empty());
    EXPECT_EQ(calibration::camera_intrinsics_by_chessboard::PictureFolder(1),
              common::programFolder() + "../log/image1/")
        << "not relative to the working folder";
}

}  // namespace
}  // namespace calibtest
