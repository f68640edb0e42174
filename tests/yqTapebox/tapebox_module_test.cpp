// The recorder module on the bus in this process: its camera section, the four recording commands, the
// camera tasks of the automatic exposure and bad input. The module is built into the test and created
// by name through the in-memory module factory, beside the log recorder and a peer that records the
// camera tasks and the data-pool keys.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "kit/log_recorder.h"
#include "kit/qt_test_app.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqTapebox/ImpYqTapebox.h"
#include "yqTapebox/TapeboxSettings.h"

namespace {

struct TapeSeen {
    std::mutex mutex;
    std::vector<stTask> tasks;  // camera tasks (700..799)
    std::vector<std::pair<std::string, std::string>> pool;
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.clear();
        pool.clear();
    }
    std::vector<stTask> Tasks(int command) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<stTask> out;
        for (auto const& t : tasks) {
            if (t.command == command) out.push_back(t);
        }
        return out;
    }
    std::vector<std::string> Mapping() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (auto const& p : pool) {
            if (p.first == "mapping") out.push_back(p.second);
        }
        return out;
    }
};
TapeSeen g_tape_seen;

class TapePeers : public framework::ModuleImpl {
public:
    explicit TapePeers(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &TapePeers::task, this);
        register_interface("set::data_pool", &TapePeers::pool, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void task(stTask const& t) {
        // Only the module's own camera tasks (the tests' commands travel on "task" too).
        if (t.command < 700 || t.command > 799 || t.task_id.rfind("LOC_TASK", 0) != 0) return;
        std::lock_guard<std::mutex> lock(g_tape_seen.mutex);
        g_tape_seen.tasks.push_back(t);
    }
    void pool(std::string const& key, std::string const& value) {
        std::lock_guard<std::mutex> lock(g_tape_seen.mutex);
        g_tape_seen.pool.emplace_back(key, value);
    }
};

framework::ModuleImpl* createTapePeers(QString const& name) { return new TapePeers(name); }
// The module made last by the factory (the loader hands out no pointers).
std::atomic<ImpYqTapebox*> g_tapebox{nullptr};
framework::ModuleImpl* createTapebox(QString const& name) {
    auto* module = new ImpYqTapebox(name);
    g_tapebox = module;
    return module;
}

// The robot record as the host's parser makes it, reduced to the robot type.
bool parseTapeBase(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    stRobotConfig base;
    base.robot_type =
        groups.value(QStringLiteral("Robot")).toMap().value(QStringLiteral("robot_type")).toString().toStdString();
    out = VosVariant(base);
    return true;
}

::testing::Environment* const kTapeEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqTapeboxTest", [] {
        testkit::registerLogRecorder();
        framework::MemModuleFactory::instance().registerClass("TapePeers", &createTapePeers);
        framework::MemModuleFactory::instance().registerClass("Tapebox", &createTapebox);
        common::ConfigReader::instance().registerParser(QStringLiteral("Base"), &parseTapeBase);
    }));

std::shared_ptr<valgo::ImageItem> TopImage(int cols, int rows, int value, int location = 3) {
    auto item = std::make_shared<valgo::ImageItem>();
    item->location = location;
    item->timestamp = 7;
    if (cols > 0) item->image = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(value));
    return item;
}

template <class... A>
void TapeCall(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

void TapeCommand(int command) {
    stTask task;
    task.task_id = "t" + std::to_string(command);
    task.command = command;
    task.sub_command = 0;
    TapeCall("task", task);
}

int TapeLogCount(std::string const& part, int level = -1) {
    int n = 0;
    for (auto const& line : testkit::logLines()) {
        if (line.category == "Tapebox" && line.text.find(part) != std::string::npos &&
            (level < 0 || line.level == level))
            ++n;
    }
    return n;
}

constexpr char kTapeInstall[] =
    "[camera0]\nlocation=2\nfx=1\n"
    "[camera1]\nlocation=3\nfx=612.5\nfy=611.25\ncx=640\ncy=512\nk1=-0.1\nk2=0.05\nk3=0.001\n"
    "camera_x=0.1\ncamera_y=-0.02\ncamera_z=1.5\ncamera_yaw=3.14159\ncamera_pitch=0\ncamera_roll=-0.001\n";

TEST(TapeboxCameraSection, FirstCameraSectionWithLocationThreeInFileOrder) {
    struct Case {
        char const* label;
        std::string ini;
        bool found;
        std::vector<double> intrinsics;
        std::vector<double> distortion;
        int problems;
    };
    std::vector<Case> const cases = {
        {"second camera section has location 3; k4, k5 missing",
         kTapeInstall,
         true,
         {612.5, 611.25, 640, 512},
         {-0.1, 0.05, 0.001, 0, 0},
         0},
        {"file order, not name order",
         "[camera9]\nlocation=3\nfx=9\n[camera1]\nlocation=3\nfx=1\n",
         true,
         {9, 0, 0, 0},
         {0, 0, 0, 0, 0},
         0},
        {"name must contain camera in lower case",
         "[Camera1]\nlocation=3\nfx=5\n[top_camera]\nlocation= 3\nfx=6\n",
         true,
         {6, 0, 0, 0},
         {0, 0, 0, 0, 0},
         0},
        {"no location 3", "[camera0]\nlocation=2\n[camera1]\nfx=3\n", false, {}, {}, 0},
        {"no sections", "fx=1\nlocation=3\n", false, {}, {}, 0},
        {"texts and huge values read as 0",
         "[camera0]\nlocation=3\nfx=abc\nfy=1e999\ncx=\ncy=12\nk1=1e308\n",
         true,
         {0, 0, 0, 12},
         {1e308, 0, 0, 0, 0},
         3},
        {"location that is no number", "[camera0]\nlocation=three\nfx=1\n", false, {}, {}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        ASSERT_TRUE(testkit::writeFile(dir.file("install.ini"), c.ini));
        tapebox::TopCameraCalibration calibration;
        std::vector<std::string> problems;
        EXPECT_EQ(tapebox::ReadTopCameraSection(dir.file("install.ini"), calibration, &problems), c.found);
        EXPECT_EQ(calibration.intrinsics, c.intrinsics);
        EXPECT_EQ(calibration.distortion, c.distortion);
        EXPECT_EQ(static_cast<int>(problems.size()), c.problems);
        if (c.found) {
            EXPECT_EQ(calibration.extrinsics.size(), 6u);
        }
    }
    tapebox::TopCameraCalibration untouched;
    EXPECT_FALSE(tapebox::ReadTopCameraSection("/nonexistent/install.ini", untouched));
}

class TapeboxBus : public ::testing::Test {
protected:
    void SetUp() override {
        g_tape_seen.clear();
        testkit::clearLogLines();
        root_ = dir_.file("bralon");
        point_log_ = dir_.file("run/data.log");
        std::filesystem::create_directories(dir_.file("run"));
        ASSERT_TRUE(testkit::writeFile(
            dir_.file("config_user.ini"),
            "[Robot]\nrobot_type=AB-12C\n[Spool]\ndata_root=" + root_ + "\n[Tapebox]\npoint_log=" + point_log_ + "\n"));
        if (WithInstallFile()) {
            ASSERT_TRUE(testkit::writeFile(root_ + "/params/config_install_AB12C.ini", kTapeInstall));
        }
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        for (char const* name : {"Logger", "TapePeers", "Tapebox"}) {
            ASSERT_EQ(framework::ModuleLoader::load(name, QString()), 0) << name;
        }
        framework::ModuleLoader::initialize("Logger");
        framework::ModuleLoader::initialize("TapePeers");
        init_result_ = framework::ModuleLoader::initialize("Tapebox");
        module_ = g_tapebox.load();
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        for (char const* name : {"Tapebox", "TapePeers", "Logger"}) {
            if (framework::ModuleLoader::contains(name)) {
                framework::ModuleLoader::uninitialize(name);
                framework::ModuleLoader::unload(name);
            }
        }
        common::ConfigReader::instance().clearConfFiles();
    }
    virtual bool WithInstallFile() const { return true; }

    // Starts a recording and waits until the worker has made its folder and written its first line.
    std::string Record(std::string const& previous = std::string()) {
        TapeCommand(2207);
        std::string work;
        EXPECT_TRUE(testkit::waitUntil(
            [&] {
                TapeCall("image", TopImage(1280, 1024, 100));
                work = module_->WorkDir();
                // The folder is published before its pose log is written: wait for the first line.
                return !work.empty() && work != previous && !testkit::readFile(work + "pose.log").empty() &&
                       testkit::readFile(work + "pose.log").back() == '\n';
            },
            20000));
        return work;
    }

    testkit::TempDir dir_;
    std::string root_;
    std::string point_log_;
    int init_result_{0};
    ImpYqTapebox* module_{nullptr};
};

TEST_F(TapeboxBus, ReadsTheTopCameraAndStartsAtExposureTenGainFive) {
    EXPECT_EQ(init_result_, 0);
    tapebox::TopCameraCalibration const calibration = module_->Calibration();
    EXPECT_EQ(calibration.intrinsics, (std::vector<double>{612.5, 611.25, 640, 512}));
    EXPECT_EQ(calibration.distortion, (std::vector<double>{-0.1, 0.05, 0.001, 0, 0}));
    EXPECT_EQ(module_->ExposureGain(), std::make_pair(10, 5));
    EXPECT_EQ(module_->Folders().data_log, root_ + "/Data_log");
    EXPECT_TRUE(std::filesystem::exists(point_log_));
}

TEST_F(TapeboxBus, RecordTwiceOpensTheCameraTwiceAndMakesTwoFolders) {
    std::string const first = Record();
    std::string const second = Record(first);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(root_ + "/Data_log/", 0), 0u) << first;
    EXPECT_TRUE(std::filesystem::exists(first + "pose.log"));
    EXPECT_TRUE(std::filesystem::exists(second + "pose.log"));
    std::vector<stTask> const opens = g_tape_seen.Tasks(700);
    ASSERT_EQ(opens.size(), 2u);
    for (auto const& open : opens) {
        EXPECT_EQ(open.task_id.rfind("LOC_TASK_OPEN", 0), 0u);
        EXPECT_EQ(open.sub_command, 3);
        EXPECT_TRUE(open.param_table.empty());
    }
    EXPECT_EQ(g_tape_seen.Mapping(), (std::vector<std::string>{"1", "1"}));
    EXPECT_TRUE(module_->AutoExposureOn());
    EXPECT_EQ(TapeLogCount(">>>>>>>>>>>>>>>>>>>>>>>> Task Received; sub_command = 0"), 2);
}

TEST_F(TapeboxBus, CommandsSetTheMappingKeyAndOthersAreIgnored) {
    struct Case {
        int command;
        std::vector<std::string> mapping;
        bool auto_exposure;
    };
    std::vector<Case> const cases = {
        {2208, {"0"}, false}, {2205, {"1"}, false}, {2206, {"0"}, false}, {2204, {}, false},
        {2209, {}, false},    {700, {}, false},     {707, {}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        g_tape_seen.clear();
        TapeCommand(c.command);
        EXPECT_EQ(g_tape_seen.Mapping(), c.mapping);
        EXPECT_TRUE(g_tape_seen.Tasks(700).empty()) << "no camera task";
        EXPECT_EQ(module_->AutoExposureOn(), c.auto_exposure);
    }
}

TEST_F(TapeboxBus, ExposureFollowsTopCameraFramesOnlyAndSendsOnlyChangedPairs) {
    Record();
    g_tape_seen.clear();
    struct Case {
        char const* label;
        std::shared_ptr<valgo::ImageItem> image;
        bool task;
    };
    std::vector<Case> const cases = {
        {"in the band: the same pair, nothing sent", TopImage(1280, 1024, 100), false},
        {"a dark frame of the floor camera: ignored", TopImage(1280, 1024, 10, 1), false},
        {"an empty frame: the pair stays", TopImage(0, 0, 0), false},
        {"a truncated frame: the pair stays", TopImage(640, 480, 10), false},
        {"a dark top frame: new pair", TopImage(1280, 1024, 40), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const before = module_->ExposureGain();
        size_t const sent = g_tape_seen.Tasks(707).size();
        TapeCall("image", c.image);
        EXPECT_EQ(g_tape_seen.Tasks(707).size(), sent + (c.task ? 1 : 0));
        EXPECT_EQ(module_->ExposureGain() != before, c.task);
    }
    std::vector<stTask> const sets = g_tape_seen.Tasks(707);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].task_id.rfind("LOC_TASK_CAMERA", 0), 0u);
    EXPECT_EQ(sets[0].sub_command, 3);
    auto const pair = module_->ExposureGain();
    EXPECT_EQ(sets[0].getParam("exposure", -1), pair.first);
    EXPECT_EQ(sets[0].getParam("gain", -1), pair.second);
    EXPECT_GT(pair.second, 5) << "a dark frame raises the gain";
    EXPECT_EQ(TapeLogCount("does not cover the exposure windows", 2), 1) << "one line for the run of bad frames";
    TapeCommand(2208);
    EXPECT_FALSE(module_->AutoExposureOn());
    size_t const sent = g_tape_seen.Tasks(707).size();
    TapeCall("image", TopImage(1280, 1024, 10));
    EXPECT_EQ(g_tape_seen.Tasks(707).size(), sent) << "no exposure steps after the stop";
}

TEST_F(TapeboxBus, BadSensorInputIsDroppedWithoutCrash) {
    std::string const work = Record();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    algo::RobotState pose;
    pose.x = nan;
    TapeCall("loc_state", pose);
    TapeCall("odometry", pose);
    TapeCall("laser", std::shared_ptr<algo::LaserItem>());
    TapeCall("image", std::shared_ptr<valgo::ImageItem>());
    auto odd = TopImage(1280, 1024, 0);
    odd->image = cv::Mat(1024, 1280, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
    TapeCall("image", odd);
    EXPECT_TRUE(testkit::waitUntil([] { return TapeLogCount("not finite", 2) >= 1; }, 20000));
    EXPECT_FALSE(work.empty());
}

TEST_F(TapeboxBus, FailedRecordingWritesAreErrorLinesOfTheTapeboxLog) {
    // The recordings' folder is taken by a plain file.
    ASSERT_TRUE(testkit::writeFile(root_ + "/Data_log", "x"));
    TapeCommand(2207);
    EXPECT_TRUE(testkit::waitUntil(
        [] {
            TapeCall("image", TopImage(1280, 1024, 100));
            return TapeLogCount("cannot create the recording folder", 3) == 1 && TapeLogCount("pose log", 3) == 1;
        },
        20000));
    algo::RobotState pose;
    for (int i = 1; i <= 3; ++i) {
        pose.x = 0.2 * i;
        TapeCall("loc_state", pose);
        EXPECT_TRUE(testkit::waitUntil([] { return TapeLogCount("cannot write image", 3) == 1; }, 20000));
    }
    EXPECT_EQ(TapeLogCount("cannot create the recording folder", 3), 1) << "once per recording";
    EXPECT_EQ(TapeLogCount("cannot write image", 3), 1);
}

TEST_F(TapeboxBus, InitializeKeepsTheLastPointLogAsDotOne) {
    framework::ModuleLoader::uninitialize("Tapebox");
    ASSERT_TRUE(testkit::writeFile(point_log_, "1 2 3 4 "));
    ASSERT_EQ(framework::ModuleLoader::initialize("Tapebox"), 0);
    EXPECT_EQ(testkit::readFile(point_log_ + ".1"), "1 2 3 4 ");
    EXPECT_EQ(testkit::readFile(point_log_), "");
    EXPECT_TRUE(std::filesystem::exists(point_log_));
}

class TapeboxBusNoInstall : public TapeboxBus {
protected:
    bool WithInstallFile() const override { return false; }
};

TEST_F(TapeboxBusNoInstall, WithoutATopCameraItReturnsMinusOneAndStillRecords) {
    EXPECT_EQ(init_result_, -1);
    EXPECT_TRUE(module_->Calibration().intrinsics.empty());
    std::string const work = Record();
    ASSERT_FALSE(work.empty());
    std::string const first = testkit::splitLines(testkit::readFile(work + "pose.log")).at(0);
    EXPECT_EQ(first,
              "[CRITICAL]{\"top_cam_info\":{\"D\":[],\"K\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0],\"top_cam_ext\":[]},"
              "\"top_cam_name\":{\"name\":\"731864209135\"}}");
    size_t const sent = g_tape_seen.Tasks(707).size();
    TapeCall("image", TopImage(1280, 1024, 10));
    EXPECT_EQ(g_tape_seen.Tasks(707).size(), sent) << "no adjuster without a camera section";
}

}  // namespace
