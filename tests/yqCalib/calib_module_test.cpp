// The real libyqCalib.so on the in-process bus: the recording "Logger", the recorder stand-in, a probe
// that keeps "task_result" and "task_result_extra", a params folder with the site, robot-type and
// installation files, and a fake launcher and program written by the test.

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <signal.h>

#include <filesystem>
#include <mutex>

#include "build_paths.h"
#include "calib_files.h"
#include "kit/log_recorder.h"
#include "kit/recorder_standin.h"
#include "kit/test_wait.h"
#include "yqCalib/calib_master.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace calibtest {
namespace {

constexpr char kModulePassword[] = "Sk9-test-secret";

struct CalibAnswer {
    int command = 0;
    int code = 0;
    std::string id;
    bool extra = false;
    std::vector<float> values;
};

std::mutex& AnswerMutex() {
    static std::mutex m;
    return m;
}
std::vector<CalibAnswer>& AnswerStore() {
    static std::vector<CalibAnswer> a;
    return a;
}
std::vector<CalibAnswer> CalibAnswers(bool extra) {
    std::lock_guard<std::mutex> lock(AnswerMutex());
    std::vector<CalibAnswer> out;
    for (auto const& a : AnswerStore())
        if (a.extra == extra) out.push_back(a);
    return out;
}

class CalibAnswerProbe : public framework::ModuleImpl {
public:
    explicit CalibAnswerProbe(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task_result", &CalibAnswerProbe::OnResult, this);
        register_interface("task_result_extra", &CalibAnswerProbe::OnExtra, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void OnResult(int const& command, int const& code, std::string const& id) {
        std::lock_guard<std::mutex> lock(AnswerMutex());
        AnswerStore().push_back({command, code, id, false, {}});
    }
    void OnExtra(int const& command, int const& code, std::string const& id, VosVariant const& values) {
        CalibAnswer a{command, code, id, true, {}};
        values.GetData(a.values);
        std::lock_guard<std::mutex> lock(AnswerMutex());
        AnswerStore().push_back(a);
    }
};

framework::ModuleImpl* CreateCalibAnswerProbe(QString const& name) { return new CalibAnswerProbe(name); }

// The fake program: checks its one argument and the parameter file, keeps both for the test, and then
// does what "mode" in the work folder says: "hang" (records its pid and waits to be stopped), "fail"
// (exit 4), "nothing" (exit 0 without a result) or, by default, writes result.json from "result".
// The pid file is written under another name and renamed whole: the test reads it as soon as it exists.
constexpr char kFakeMain[] =
    "#!/bin/sh\n"
    "[ $# -eq 1 ] || exit 92\n"
    "printf '%s' \"$1\" > arg.txt\n"
    "cp \"$1/param.json\" seen_param.json || exit 93\n"
    "[ -f \"$1/pose.log\" ] || exit 94\n"
    "wc -l < \"$1/pose.log\" > pose_lines.txt\n"
    "mode=$(cat mode 2>/dev/null)\n"
    "if [ \"$mode\" = hang ]; then echo $$ > pid.part; mv pid.part pid.txt; while :; do sleep 0.1; done; fi\n"
    "[ \"$mode\" = fail ] && exit 4\n"
    "[ \"$mode\" = nothing ] && exit 0\n"
    "cp result result.json\n";

class CalibModuleOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = dir_.path().toStdString();
        params_ = base_ + "/params/";
        work_ = base_ + "/work";
        root_ = base_ + "/Data_log";
        for (auto const& d : {params_, work_, root_}) std::filesystem::create_directories(d);
        std::string const launcher = base_ + "/fakesudo";
        ASSERT_TRUE(WriteScript(launcher, std::string("#!/bin/sh\n[ \"$1\" = \"-S\" ] || exit 90\nshift\n") +
                                              "read -r pw\n[ \"$pw\" = \"" + kModulePassword +
                                              "\" ] || exit 91\nexec \"$@\"\n"));
        ASSERT_TRUE(WriteScript(work_ + "/main", kFakeMain));
        SetResult(R"({"Loss":3.0,"x":0.1,"y":0.2,"z":1.5,"roll":0,"pitch":0,"yaw":90})");
        ASSERT_TRUE(WriteWhole(params_ + "config_calib.ini", "[Calib]\nrecording_root=" + root_ +
                                                                 "\nwork_folder=" + work_ + "\nlauncher=" + launcher +
                                                                 " -S\npassword=" + kModulePassword +
                                                                 "\ndeadline_s=" + DeadlineSeconds() + "\n"));
        ASSERT_TRUE(WriteWhole(params_ + "config_site.ini", "[Robot]\nrobot_type=AB-12\n"));
        ASSERT_TRUE(WriteWhole(params_ + "config_AB12.ini",
                               "[camera_top_b]\nlocation=3\n[camera_front]\nlocation=1\n[camera_top_a]\nlocation=3\n"));
        install_ = params_ + "config_install_AB12.ini";
        ASSERT_TRUE(WriteWhole(install_, "; installation of AB-12\n[camera_top_a]\ncamera_x=9\nserial=K77\n"));

        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(params_));
        reader.addConfFile(QStringLiteral("config_calib.ini"));

        testkit::registerLogRecorder();
        testkit::registerRecorderStandIn();
        framework::MemModuleFactory::instance().registerClass("CalibAnswerProbe", &CreateCalibAnswerProbe);
        testkit::setRecorderRoot(root_);
        testkit::clearLogLines();
        {
            std::lock_guard<std::mutex> lock(AnswerMutex());
            AnswerStore().clear();
        }
        ASSERT_EQ(framework::ModuleLoader::load("Logger", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("CalibAnswerProbe", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("RecorderStandIn", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("Calib", QString(CALIB_TOP_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize("Calib"), 0);
    }
    void TearDown() override {
        framework::ModuleLoader::uninitialize("Calib");
        framework::ModuleLoader::uninitialize("Calibration");
        for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
        common::ConfigReader::instance().clearConfFiles();
        common::ConfigReader::instance().setConfPath(QString());
    }
    virtual std::string DeadlineSeconds() const { return "60"; }

    void SetResult(std::string const& json) { ASSERT_TRUE(WriteWhole(work_ + "/result", json)); }
    void SetMode(std::string const& mode) { ASSERT_TRUE(WriteWhole(work_ + "/mode", mode)); }

    static void Send(int command, std::string const& id, std::string const& params = "") {
        stTask task;
        task.command = command;
        task.task_id = id;
        task.params = params;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }
    static void Pose(double x, double y, double theta) {
        algo::RobotState state;
        state.x = x;
        state.y = y;
        state.theta = theta;
        framework::ModuleImpl::call(YQ_SENDER, "loc_state", state);
    }
    // Waits for the answer of a task id on "task_result"; fails the test when none comes.
    static CalibAnswer AnswerOf(std::string const& id, bool extra = false) {
        CalibAnswer found;
        bool const ok = testkit::waitUntil(
            [&] {
                for (auto const& a : CalibAnswers(extra))
                    if (a.id == id) {
                        found = a;
                        return true;
                    }
                return false;
            },
            30000);
        EXPECT_TRUE(ok) << "no answer for " << id;
        return found;
    }
    static int AnswersFor(std::string const& id) {
        int n = 0;
        for (auto const& a : CalibAnswers(false)) n += a.id == id ? 1 : 0;
        return n;
    }
    static bool LogHas(std::string const& text) {
        for (auto const& l : testkit::logLines())
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }
    // One start and end with the parameter; the end's answer.
    CalibAnswer Calibrate(std::string const& id, std::string const& parameter) {
        Send(1821, id + "-start");
        EXPECT_EQ(AnswerOf(id + "-start").code, 1);
        Pose(1.0, 2.0, 0.5);
        Pose(1.1, 2.0, 0.5);
        Send(1822, id, parameter);
        return AnswerOf(id);
    }

    QTemporaryDir dir_;
    std::string base_, params_, work_, root_, install_;
};

TEST_F(CalibModuleOnBus, ParameterIsClampedBeforeTheRun) {
    struct Case {
        char const* label;
        std::string parameter;
        int expected;
    };
    for (Case const& c : std::vector<Case>{{"30", "30", 20},
                                           {"2", "2", 5},
                                           {"25", "25", 20},
                                           {"3", "3", 5},
                                           {"12", "12", 12},
                                           {"blanks and a tail", "  7cm", 7}}) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(work_ + "/seen_param.json");
        CalibAnswer const a = Calibrate(std::string("clamp-") + c.label, c.parameter);
        EXPECT_EQ(a.code, 0);
        EXPECT_NE(ReadWhole(work_ + "/seen_param.json").find("\"cam_to_ceiling\": " + std::to_string(c.expected) + ","),
                  std::string::npos)
            << ReadWhole(work_ + "/seen_param.json");
    }
}

TEST_F(CalibModuleOnBus, ParameterThatIsNoNumberStopsTheRecordingAndRunsNothing) {
    for (std::string const parameter : {"abc", "", "99999999999"}) {
        SCOPED_TRACE(parameter);
        std::filesystem::remove(work_ + "/arg.txt");
        testkit::setRecorderRoot(root_);
        Send(1821, "nan-start");
        ASSERT_TRUE(testkit::waitUntil([] { return testkit::recorderState().recording; }));
        Send(1822, "nan-end", parameter);
        EXPECT_EQ(AnswerOf("nan-end").code, 999);
        EXPECT_TRUE(AnswerOf("nan-end", true).values.empty());
        EXPECT_FALSE(testkit::recorderState().recording);
        EXPECT_EQ(testkit::recorderState().stops, 1);
        EXPECT_FALSE(FileExists(work_ + "/arg.txt"));
        std::lock_guard<std::mutex> lock(AnswerMutex());
        AnswerStore().clear();
    }
}

TEST_F(CalibModuleOnBus, SecondStartIsRefusedAndTheEndUsesTheFirstRecording) {
    Send(1821, "s1");
    EXPECT_EQ(AnswerOf("s1").code, 1);
    std::string const first = testkit::recorderState().folder;
    Send(1821, "s2");
    EXPECT_EQ(AnswerOf("s2").code, 4);
    EXPECT_TRUE(LogHas("Previous calibration not ended!"));
    Pose(0.5, 0.5, 0.0);
    Send(1822, "e1", "7");
    EXPECT_EQ(AnswerOf("e1").code, 0);
    EXPECT_EQ(ReadWhole(work_ + "/arg.txt"), first);
    EXPECT_EQ(testkit::recorderState().starts, 1);  // the refused start does not reach the recorder
    EXPECT_EQ(testkit::recorderState().stops, 1);
    // Every end task returns the module to "nothing started".
    Send(1821, "s3");
    EXPECT_EQ(AnswerOf("s3").code, 1);
}

TEST_F(CalibModuleOnBus, EndWithoutStartIsRefusedWithoutTouchingTheRecorder) {
    Send(1822, "lonely", "7");
    EXPECT_EQ(AnswerOf("lonely").code, 5);
    EXPECT_TRUE(LogHas("No calibration task started!"));
    EXPECT_EQ(testkit::recorderState().stops, 0);
}

TEST_F(CalibModuleOnBus, PoseIsWrittenIntoTheTopCameraGroupOfTheInstallationFile) {
    CalibAnswer const a = Calibrate("store", "7");
    ASSERT_EQ(a.code, 0);
    CalibAnswer const extra = AnswerOf("store", true);
    EXPECT_EQ(extra.code, 0);
    EXPECT_EQ(extra.values, (std::vector<float>{0.1f, 0.2f, 1.5f, 0.0f, 0.0f, 90.0f}));
    EXPECT_EQ(ReadWhole(work_ + "/seen_param.json"),
              "{\n    \"cam_to_ceiling\": 7,\n    \"convert_log\": false,\n    \"match_r\": 0.2\n}");
    EXPECT_EQ(ReadWhole(work_ + "/pose_lines.txt"), "3\n");  // camera line and the two poses
    // AB-12 selects config_AB12.ini and config_install_AB12.ini; of the two groups of location 3 the
    // first by name; comments and other keys stay.
    EXPECT_EQ(ReadWhole(install_),
              "; installation of AB-12\n[camera_top_a]\ncamera_x=0.1\nserial=K77\ncamera_y=0.2\ncamera_z=1.5\n"
              "camera_roll=0\ncamera_pitch=0\ncamera_yaw=1.5708\n");
    for (auto const& l : testkit::logLines()) EXPECT_EQ(l.text.find(kModulePassword), std::string::npos) << l.text;
}

TEST_F(CalibModuleOnBus, PoseThatIsNotStoredIsAnError) {
    struct Case {
        char const* label;
        std::string robot_file;
        std::string site_file;
        bool install_unwritable = false;  // a folder stands where the installation file goes
        bool install_missing = false;     // the robot has no installation file
    };
    for (Case const& c : std::vector<Case>{
             {"no group of location 3", "[camera_front]\nlocation=1\n", "[Robot]\nrobot_type=AB-12\n"},
             {"robot type that leaves the folder", "[camera_top_a]\nlocation=3\n", "[Robot]\nrobot_type=../x\n"},
             {"no robot type", "[camera_top_a]\nlocation=3\n", "[Other]\nrobot_type=AB-12\n"},
             {"installation file that cannot be written", "[camera_top_a]\nlocation=3\n", "[Robot]\nrobot_type=AB-12\n",
              true},
             {"no installation file", "[camera_top_a]\nlocation=3\n", "[Robot]\nrobot_type=AB-12\n", false, true}}) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        if (c.install_unwritable) {
            std::filesystem::remove(install_);
            std::filesystem::create_directories(install_ + "/inside");
        }
        if (c.install_missing) {
            std::filesystem::remove_all(install_);
        }
        std::string const before = ReadWhole(install_);
        ASSERT_TRUE(WriteWhole(params_ + "config_AB12.ini", c.robot_file));
        ASSERT_TRUE(WriteWhole(params_ + "config_site.ini", c.site_file));
        CalibAnswer const a = Calibrate(std::string("unstored-") + c.label, "7");
        EXPECT_EQ(a.code, 999);
        EXPECT_TRUE(AnswerOf(std::string("unstored-") + c.label, true).values.empty());
        EXPECT_EQ(ReadWhole(install_), before);
        EXPECT_TRUE(LogHas("top-camera pose not stored"));
        EXPECT_TRUE(LogHas("0.1, 0.2, 1.5, 0, 0, 90"));
        if (c.install_unwritable) {
            EXPECT_TRUE(std::filesystem::is_directory(install_ + "/inside"));
        }
        if (c.install_missing) {
            EXPECT_FALSE(std::filesystem::exists(install_)) << "a missing installation file is not created";
        }
    }
}

TEST_F(CalibModuleOnBus, ProgramFailuresAnswer2AndBadResultsWriteNothing) {
    struct Case {
        char const* label;
        std::string mode;
        std::string result;
        int code;
        std::vector<float> values;
    };
    std::vector<Case> const cases = {
        {"exit status 4", "fail", "", 2, {}},
        {"writes nothing", "nothing", "", 2, {}},
        {"malformed result", "", "{\"Loss\":3,\"x\":", 2, {}},
        {"loss too high", "", R"({"Loss":20.5,"x":0,"y":0,"z":0,"roll":0,"pitch":0,"yaw":0})", 2, {}},
        {"yaw missing", "", R"({"Loss":3,"x":0.1,"y":0.2,"z":1.5,"roll":0,"pitch":0})", 2, {}},
    };
    std::string const before = ReadWhole(install_);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        SetMode(c.mode);
        if (!c.result.empty()) SetResult(c.result);
        // A result of an earlier run lies in the work folder: it must not pass for this run's.
        ASSERT_TRUE(WriteWhole(work_ + "/result.json", R"({"Loss":1,"x":1,"y":1,"z":1,"roll":1,"pitch":1,"yaw":1})"));
        CalibAnswer const a = Calibrate(std::string("fail-") + c.label, "7");
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(AnswerOf(std::string("fail-") + c.label, true).values, c.values);
        EXPECT_EQ(ReadWhole(install_), before);
    }
}

TEST_F(CalibModuleOnBus, MissingRecordingRootAnswers999) {
    std::filesystem::remove_all(root_);
    Send(1821, "noroot-start");
    EXPECT_EQ(AnswerOf("noroot-start").code, 1);
    std::filesystem::remove_all(root_);  // the stand-in made its folder: take the root away again
    Send(1822, "noroot", "7");
    EXPECT_EQ(AnswerOf("noroot").code, 999);
    EXPECT_FALSE(FileExists(work_ + "/arg.txt"));
}

class CalibModuleShortDeadline : public CalibModuleOnBus {
protected:
    std::string DeadlineSeconds() const override { return "1.5"; }
};

TEST_F(CalibModuleShortDeadline, HangingProgramIsStoppedAndAnswered2WhileTheSenderGoesOn) {
    SetMode("hang");
    Send(1821, "hang-start");
    EXPECT_EQ(AnswerOf("hang-start").code, 1);
    Send(1822, "hang", "7");
    // The delivering thread is back while the program still runs: nothing answered yet.
    ASSERT_TRUE(testkit::waitUntil([&] { return FileExists(work_ + "/pid.txt"); }, 20000));
    int const pid = std::stoi(ReadWhole(work_ + "/pid.txt"));
    std::string const cmdline = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
    std::string const environ = ReadWhole("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_NE(cmdline.find("./main"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(kModulePassword), std::string::npos);
    EXPECT_EQ(environ.find(kModulePassword), std::string::npos);
    // Tasks keep being taken meanwhile.
    Send(1822, "during", "7");
    EXPECT_EQ(AnswerOf("during").code, 5);
    EXPECT_EQ(AnswerOf("hang").code, 2);
    EXPECT_TRUE(testkit::waitUntil([&] { return ::kill(pid, 0) != 0; }, 20000));
    EXPECT_TRUE(LogHas("Calibration process failed"));
    for (auto const& l : testkit::logLines()) EXPECT_EQ(l.text.find(kModulePassword), std::string::npos) << l.text;
}

TEST_F(CalibModuleOnBus, UninitializeStopsARunningProgram) {
    SetMode("hang");
    Send(1821, "down-start");
    EXPECT_EQ(AnswerOf("down-start").code, 1);
    Send(1822, "down", "7");
    ASSERT_TRUE(testkit::waitUntil([&] { return FileExists(work_ + "/pid.txt"); }, 20000));
    int const pid = std::stoi(ReadWhole(work_ + "/pid.txt"));
    ASSERT_EQ(framework::ModuleLoader::uninitialize("Calib"), 0);
    EXPECT_EQ(AnswerOf("down").code, 2);
    EXPECT_TRUE(LogHas("stopped at shutdown"));
    EXPECT_TRUE(testkit::waitUntil([&] { return ::kill(pid, 0) != 0; }, 20000));
}

// Without a password in [Calib] the launcher gets the built-in default on its standard input, and every
// start says so; the default itself appears in no log line. The module is initialised a second time for
// it, which must leave one answer per task.
TEST_F(CalibModuleOnBus, DefaultPasswordIsWarnedAboutAtStart) {
    std::string const settings = ReadWhole(params_ + "config_calib.ini");
    std::string const line = std::string("password=") + kModulePassword + "\n";
    std::string without = settings;
    ASSERT_NE(without.find(line), std::string::npos);
    without.erase(without.find(line), line.size());
    ASSERT_TRUE(WriteWhole(params_ + "config_calib.ini", without));
    framework::ModuleLoader::uninitialize("Calib");
    testkit::clearLogLines();
    ASSERT_EQ(framework::ModuleLoader::initialize("Calib"), 0);
    EXPECT_TRUE(LogHas("Calib/password is the built-in default"));
    // The fake launcher wants the test's password: the default reaches it and is refused.
    EXPECT_EQ(Calibrate("default-password", "7").code, 2);
    Send(1821, "marker");
    EXPECT_EQ(AnswerOf("marker").code, 1);
    EXPECT_EQ(AnswersFor("default-password-start"), 1);
    EXPECT_EQ(AnswersFor("default-password"), 1);
    EXPECT_EQ(AnswersFor("marker"), 1);
    for (auto const& l : testkit::logLines()) {
        EXPECT_EQ(l.text.find(calib::kDefaultLauncherPassword), std::string::npos) << l.text;
    }
}

TEST_F(CalibModuleOnBus, OneAnswerPerTaskWithTheCalibrationModuleLoaded) {
    ASSERT_EQ(framework::ModuleLoader::load("Calibration", QString(CALIB_TOP_LIB_DIR)), 0)
        << framework::ModuleLoader::last_error_string().toStdString();
    ASSERT_EQ(framework::ModuleLoader::initialize("Calibration"), 0);
    CalibAnswer const a = Calibrate("both", "7");
    EXPECT_EQ(a.code, 0);
    Send(1822, "both-again", "7");
    EXPECT_EQ(AnswerOf("both-again").code, 5);
    // Answers of the calibration module's worker would come on its ticks: give them time to show.
    Send(1821, "marker");
    EXPECT_EQ(AnswerOf("marker").code, 1);
    EXPECT_FALSE(testkit::waitUntil([] { return AnswersFor("both-start") > 1 || AnswersFor("both") > 1; }, 1000));
    EXPECT_EQ(AnswersFor("both-start"), 1);
    EXPECT_EQ(AnswersFor("both"), 1);
    EXPECT_EQ(AnswersFor("both-again"), 1);
}

}  // namespace
}  // namespace calibtest
