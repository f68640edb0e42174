// Suite DispatchControllerHost: the dispatch task controller as a host carries it. This process loads,
// through the module loader, the real libyqLogger.so (writing the "Convoy" category to a file), the
// data center (libyqCrate.so), the robot's resident module (its data collector keeps the exception table), the task
// executor stand-in (libyqConvoyExecutor.so), the real libyqConvoy.so, whose registrar makes "RUVController", and hands
// the controller a recording node. Tasks go in through the node's ring, the controller's own worker
// drains it, and every check reads the controller's lines from the log file, the executor's records
// and the node's recorded calls.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/log4cpp_config.h"
#include "kit/recording_node.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommunication/RCSRecords.h"
#include "yqConvoy/CommNode/RuvRecords.h"
#include "yqConvoy/RUVController/eDevState.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqRobot/BasicFunction.h"

namespace {

QString hostFolderOf(char const* file) { return QFileInfo(QString(file)).absolutePath() + QLatin1Char('/'); }

class DispatchControllerHost : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        QDir().mkpath(QString::fromStdString(tree_.file("bin")));
        QDir().mkpath(QString::fromStdString(tree_.file("log")));
        // A lifting robot (fourth part "L"), no map.
        testkit::writeFile(tree_.file("params/config_site.ini"),
                           "[Robot]\nrobot_type=YQ-A-B-L-C\nuuid=4711\n[Ability]\nopen_usb_watch_dog=false\n");
        testkit::writeFile(tree_.file("params/logParams/log4cpp_Convoy.conf"),
                           testkit::log4cppCategoryConfig("Convoy", "DEBUG", tree_.file("log/convoy.log")));
        setenv("YQ_DATA_ROOT", (tree_.path() + "/").c_str(), 1);
        // The logger finds its settings in "../params/logParams" of the working folder.
        ASSERT_EQ(chdir(tree_.file("bin").c_str()), 0);
        common::ConfigReader& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(tree_.path() + "/params/"));
        reader.addConfFile(QStringLiteral("config_site.ini"));
        reader.registerParser(QStringLiteral("Base"), parseBaseConfig);

        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("Logger"), hostFolderOf(YQ_LOGGER_MODULE)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        framework::ModuleLoader::initialize(QStringLiteral("Logger"));
        framework::ResidentModuleFactory::instance().registerClass("BasicFunction",
                                                                   &application::BasicFunction::create_resident);
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("BasicFunction"), QString()), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        framework::ModuleLoader::initialize(QStringLiteral("BasicFunction"));
        // The data center, not initialized yet (not ready).
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("Crate"), hostFolderOf(YQ_CRATE_MODULE)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("ConvoyExecutor"), hostFolderOf(YQ_CONVOY_EXECUTOR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("Convoy"), hostFolderOf(YQ_CONVOY_MODULE)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("RUVController"), QString()), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize(QStringLiteral("RUVController")), 0);
        convoy::CommNode* node = &node_;
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("RUVController"), "set::CommNode", node);
        ASSERT_NE(node_.controller(), nullptr);
        ASSERT_TRUE(waitForLine("set address："));
    }
    void TearDown() override {
        for (char const* name : {"RUVController", "Convoy", "ConvoyExecutor", "Crate", "BasicFunction", "Logger"}) {
            QString const module = QString::fromLatin1(name);
            if (!framework::ModuleLoader::contains(module)) continue;
            framework::ModuleLoader::uninitialize(module);
            framework::ModuleLoader::unload(module);
        }
        if (!oldCwd_.empty()) {
            ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
        }
        common::ConfigReader::instance().clearConfFiles();
        unsetenv("YQ_DATA_ROOT");
    }

    std::string log() const { return testkit::readFile(tree_.file("log/convoy.log")); }
    int count(std::string const& text) const {
        std::string const all = log();
        int n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
        return n;
    }
    bool waitForLine(std::string const& text, int times = 1) {
        return testkit::waitUntil([&] { return count(text) >= times; }, 30000);
    }
    static void executor(std::string const& name) {
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), name);
    }
    static void heartbeat(std::string const& id, int state, std::vector<std::string> const& texts = {}) {
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::heartbeat", id,
                                           state, texts);
    }
    static void fsm(int state) {
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::fsm", state);
    }
    static std::vector<std::string> executorLines() {
        std::vector<std::string> lines;
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::lines", lines);
        return lines;
    }
    static bool executorHas(std::string const& line) {
        for (std::string const& l : executorLines()) {
            if (l == line) return true;
        }
        return false;
    }
    int devState() { return node_.controller()->getRealState().dev_state; }
    // The state the last admission found for its id in the queue ("当前任务状态:" and the number).
    std::string lastQueuedState() const {
        std::string const all = log();
        std::string const head = "当前任务状态:";
        std::size_t const at = all.rfind(head);
        if (at == std::string::npos) return std::string();
        std::size_t const begin = at + head.size();
        return all.substr(begin, all.find('\n', begin) - begin);
    }
    // Pushes a task and waits until the controller has taken it and logged its admission's end.
    void push(RUV::RcsTaskInfo const& task) {
        int const taken = node_.tasksTaken();
        ASSERT_TRUE(node_.push(task));
        ASSERT_TRUE(testkit::waitUntil([&] { return node_.tasksTaken() > taken; }, 30000));
    }
    static RUV::RcsTaskInfo task(std::string const& id, int type) {
        RUV::RcsTaskInfo t;
        t.id = id;
        t.type = type;
        return t;
    }

    testkit::TempDir tree_;
    std::string oldCwd_;
    testkit::RecordingNode node_;
};

TEST_F(DispatchControllerHost, AdmissionThroughTheRing) {
    // No localization status yet: a move is refused, a cancel passes.
    push(task("move-1", RUV::TaskType::EmptyLineMoveTask));
    EXPECT_TRUE(waitForLine("当前机器处于异常状态,任务不下发"));
    push(task("cancel-1", RUV::TaskType::CancelTask));
    EXPECT_TRUE(waitForLine("Handle New Task"));
    EXPECT_EQ(count("当前小车处于异常状态，但当前任务为停车、取消或暂停与取消暂停任务，允许任务下发"), 1);

    // Located, the lifting robot's lift at the top with no load: a move is refused with a warning; a
    // shelf load passes.
    framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATED);
    framework::ModuleImpl::call(YQ_SENDER, std::string("lift_status"), 100);
    push(task("move-2", RUV::TaskType::EmptyLineMoveTask));
    EXPECT_TRUE(waitForLine("载货状态为否但当前顶板高度为100"));
    EXPECT_TRUE(waitForLine("异常信息: 顶升位置异常"));
    EXPECT_EQ(node_.linesStartingWith("alarm"), (std::vector<std::string>{"alarm 6 601 1 0 0"}));
    push(task("load-1", RUV::TaskType::ShelfLoad));
    EXPECT_TRUE(waitForLine("Handle New Task", 2));
    // With the lift faulty (259) the refusal leaves no line and no warning.
    fsm(DevLiftFault);
    heartbeat("", 0);
    ASSERT_TRUE(testkit::waitUntil([&] { return devState() == DevLiftFault; }));
    push(task("move-3", RUV::TaskType::EmptyLineMoveTask));
    ASSERT_TRUE(waitForLine("\tmove-3"));
    EXPECT_EQ(count("载货状态为否但当前顶板高度为100"), 1);
    EXPECT_EQ(node_.linesStartingWith("alarm").size(), 1u);
    EXPECT_EQ(count("Handle New Task"), 2);

    // Charging: a second start of charging is refused.
    framework::ModuleImpl::call(YQ_SENDER, std::string("lift_status"), 0);
    fsm(DevCharging);
    heartbeat("", 0);
    ASSERT_TRUE(testkit::waitUntil([&] { return devState() == DevCharging; }));
    RUV::RcsTaskInfo charge = task("charge-1", RUV::TaskType::ChargeTask);
    charge.charge_act = 1;
    push(charge);
    EXPECT_TRUE(waitForLine("正在充电，不重复执行开始充电任务"));

    // A clear task is queued, acknowledged with 200 and logged as not handled.
    fsm(DevNone);
    RUV::RcsTaskInfo clear = task("clear-1", RUV::TaskType::ClearTask);
    clear.msg_type = 0x0309;
    clear.msg_id = 31;
    push(clear);
    EXPECT_TRUE(waitForLine("未处理的任务类型:18"));
    EXPECT_TRUE(waitForLine("commonReply:31"));
    EXPECT_EQ(node_.linesStartingWith("reply"), (std::vector<std::string>{"reply 777 31 200"}));

    // Three tasks in push order; bad types and an empty id are logged and queued, nothing crashes.
    int const before = node_.tasksTaken();
    for (char const* id : {"a-1", "a-2", "a-3"}) ASSERT_TRUE(node_.push(task(id, RUV::TaskType::EmptyLineMoveTask)));
    for (int type : {-1, 26, 1000}) ASSERT_TRUE(node_.push(task("bad-" + std::to_string(type), type)));
    ASSERT_TRUE(node_.push(task("", RUV::TaskType::EmptyLineMoveTask)));
    ASSERT_TRUE(testkit::waitUntil([&] { return node_.tasksTaken() == before + 7; }, 30000));
    ASSERT_TRUE(waitForLine("未处理的任务类型:1000"));
    std::string const all = log();
    std::size_t const a1 = all.find("\ta-1");
    std::size_t const a2 = all.find("\ta-2");
    std::size_t const a3 = all.find("\ta-3");
    ASSERT_NE(a3, std::string::npos);
    EXPECT_LT(a1, a2);
    EXPECT_LT(a2, a3);
    EXPECT_EQ(count("未处理的任务类型:-1"), 1);
    EXPECT_EQ(count("未处理的任务类型:26"), 1);
}

TEST_F(DispatchControllerHost, ExceptionGateRowsThroughTheRing) {
    // No localization status: the exception gate applies. Near obstacle (65): a new task passes.
    fsm(DevObstacle);
    heartbeat("", 0);
    ASSERT_TRUE(testkit::waitUntil([&] { return devState() == DevObstacle; }));
    push(task("new-65", RUV::TaskType::EmptyLineMoveTask));
    EXPECT_TRUE(waitForLine("近处停障，允许新任务下发"));
    EXPECT_TRUE(waitForLine("Handle New Task"));
    // An obstacle stop at docking in the executor's exception text refuses even a cancel.
    heartbeat("", 0, {"对接停障"});
    heartbeat("", 0);
    push(task("cancel-65", RUV::TaskType::CancelTask));
    EXPECT_TRUE(waitForLine("对接近处停障，不允许任务下发"));
    EXPECT_EQ(count("Handle New Task"), 1);

    // A roller exception with an emergency stop refuses the roller task.
    fsm(DevWorking);
    heartbeat("", 0, {"辊筒急停出现异常"});
    heartbeat("", 0, {"辊筒急停出现异常"});
    ASSERT_EQ(devState(), DevWorking);
    push(task("roller-1", RUV::TaskType::RollerControl));
    EXPECT_TRUE(waitForLine("机器人处于异常状态,任务不下发"));

    // Located and without exception, the same id twice: both admitted, the second finds the first's
    // state (0, set by the heart beat that named it).
    heartbeat("", 0);
    heartbeat("", 0);
    framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATED);
    push(task("same", RUV::TaskType::EmptyLineMoveTask));
    ASSERT_TRUE(waitForLine("Handle New Task", 2));
    heartbeat("same", 0);
    push(task("same", RUV::TaskType::EmptyLineMoveTask));
    EXPECT_TRUE(waitForLine("Handle New Task", 3));
    EXPECT_TRUE(waitForLine("当前任务状态:0"));
}

TEST_F(DispatchControllerHost, ThreeTasksInOneCycleAndTheEleventhTask) {
    framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATED);
    fsm(DevNone);
    // Three tasks pushed between two cycles are handled in push order in one cycle.
    node_.hold(true);
    for (char const* id : {"t0", "t1", "t2"}) ASSERT_TRUE(node_.push(task(id, RUV::TaskType::EmptyLineMoveTask)));
    node_.hold(false);
    ASSERT_TRUE(testkit::waitUntil([&] { return node_.tasksTaken() == 3; }, 30000));
    EXPECT_EQ(node_.batches(), (std::vector<int>{3}));
    ASSERT_TRUE(waitForLine("Handle New Task", 3));
    std::string const all = log();
    EXPECT_LT(all.find("\tt0"), all.find("\tt1"));
    EXPECT_LT(all.find("\tt1"), all.find("\tt2"));

    // t0 finished (state 1); with eleven admitted it is still queued, the twelfth admission drops it.
    heartbeat("t0", 1);
    for (int i = 3; i <= 10; ++i) push(task("t" + std::to_string(i), RUV::TaskType::EmptyLineMoveTask));
    ASSERT_TRUE(waitForLine("Handle New Task", 11));
    push(task("t0", RUV::TaskType::EmptyLineMoveTask));
    ASSERT_TRUE(waitForLine("Handle New Task", 12));
    EXPECT_EQ(lastQueuedState(), "1") << "eleven held: the first t0 is still there";
    push(task("t0", RUV::TaskType::EmptyLineMoveTask));
    ASSERT_TRUE(waitForLine("Handle New Task", 13));
    EXPECT_EQ(lastQueuedState(), "-1") << "the twelfth admission dropped the first t0: its copy is found";
}

TEST_F(DispatchControllerHost, RemoteAuthorityTurnStateAndPodThroughTheBus) {
    framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATED);
    // Working: the remote link is refused.
    fsm(DevWorking);
    heartbeat("", 0);
    ASSERT_TRUE(testkit::waitUntil([&] { return devState() == DevWorking; }));
    bool granted = false;
    framework::ModuleImpl::call(YQ_SENDER, std::string("allocate_auth"), granted);
    EXPECT_FALSE(granted);
    EXPECT_TRUE(waitForLine("当前state:3"));
    // Idle: granted. A move is refused, a stop passes and reaches the executor, logged.
    fsm(DevIdle);
    heartbeat("", 0);
    ASSERT_TRUE(testkit::waitUntil([&] { return devState() == DevIdle; }));
    framework::ModuleImpl::call(YQ_SENDER, std::string("allocate_auth"), granted);
    EXPECT_TRUE(granted);
    push(task("remote-move", RUV::TaskType::EmptyLineMoveTask));
    EXPECT_TRUE(waitForLine("小车处于远程控制状态，不响应ruv所下发任务"));
    push(task("remote-stop", RUV::TaskType::StopTask));
    EXPECT_TRUE(waitForLine("小车处于远程控制状态，停车、暂停或取消任务仍下发:15"));
    EXPECT_TRUE(testkit::waitUntil([&] {
        for (std::string const& l : executorLines()) {
            if (l.rfind("task remote-stop ", 0) == 0) return true;
        }
        return false;
    }));
    // Released: intake reopens.
    framework::ModuleImpl::call(YQ_SENDER, std::string("release_auth"), true);
    push(task("after-release", RUV::TaskType::EmptyLineMoveTask));
    EXPECT_TRUE(testkit::waitUntil([&] {
        for (std::string const& l : executorLines()) {
            if (l.rfind("task after-release ", 0) == 0) return true;
        }
        return false;
    }));
    for (std::string const& l : executorLines()) EXPECT_NE(l.rfind("task remote-move ", 0), 0u) << l;
    // The executor's turn state and the remote link's pod reach the controller by name.
    framework::ModuleImpl::call(YQ_SENDER, std::string("turn_info"), 2);
    EXPECT_TRUE(waitForLine("update turn info:2"));
    // A state report publishes the turn text into the robot's data pool.
    RUV::RealInfo const real = node_.controller()->getRealState();
    EXPECT_EQ(real.task.id, "after-release") << "the newest queued task";
    std::string text;
    bool found = false;
    framework::ModuleImpl::call(YQ_SENDER, std::string("get::data_pool"), std::string("dev_state"), text, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(text, "右转");
    framework::ModuleImpl::call(YQ_SENDER, std::string("vk_set_pod"), std::string("ZZ-unknown"));
    EXPECT_TRUE(waitForLine("未找到当前货架类型:ZZ-unknown 的映射关系,使用默认货架尺寸"));
    EXPECT_TRUE(waitForLine("Set logical material: 1, direction: 0"));
}

TEST_F(DispatchControllerHost, ExecutorStateMachineCallsByName) {
    framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATED);
    fsm(DevNone);
    // Lock spaces reach the node.
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::lockSpace", 5);
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::releaseSpace", true);
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::clearSpace", true);
    EXPECT_EQ(node_.linesStartingWith("lock"), (std::vector<std::string>{"lock 5"}));
    EXPECT_EQ(node_.linesStartingWith("release"), (std::vector<std::string>{"release"}));
    EXPECT_EQ(node_.linesStartingWith("clear"), (std::vector<std::string>{"clear"}));
    // A finished map switch reaches the node only after one was given.
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::finish", 12);
    EXPECT_TRUE(waitForLine("no map switch awaits its finish: not reported"));
    RUV::RcsTaskInfo map = task("switch-1", RUV::TaskType::SwitchMap);
    RUV_FSM::params_switch_map params;
    params.mapId = "site-3";
    map.extra = QVariant::fromValue(params);
    push(map);
    ASSERT_TRUE(testkit::waitUntil([&] {
        for (std::string const& l : executorLines()) {
            if (l.rfind("task switch-1 ", 0) == 0) return l.find("\"mapId\":\"site-3\"") != std::string::npos;
        }
        return false;
    }));
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::finish", 12);
    EXPECT_TRUE(waitForLine("type:SwitchMap", 2));
    EXPECT_EQ(node_.linesStartingWith("switchMap").size(), 1u);
    // A failed docking: the exception reaches the robot's table, intake waits for the stop's recovery.
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::result", 1);
    EXPECT_TRUE(waitForLine("对接任务执行失败，等待急停恢复"));
    EXPECT_TRUE(executorHas("exception 4 5"));
    push(task("after-docking", RUV::TaskType::EmptyLineMoveTask));
    EXPECT_TRUE(waitForLine("当前处于异常，等待急停恢复"));
}

TEST_F(DispatchControllerHost, RollerGateRowThroughTheBus) {
    framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATED);
    fsm(DevNone);
    // Material at roller 1's gate: a move is refused, a pause passes; a clear gate reopens intake.
    QMap<int, QVariant> blocked;
    blocked.insert(119, 0x40);
    framework::ModuleImpl::call(YQ_SENDER, std::string("ruv_roller1_status"), blocked);
    EXPECT_TRUE(executorHas("exception 220 3"));
    push(task("gate-move", RUV::TaskType::EmptyLineMoveTask));
    EXPECT_TRUE(waitForLine("卡口物料传感器检测到物料，任务不下发"));
    push(task("gate-pause", RUV::TaskType::PauseTask));
    EXPECT_TRUE(waitForLine("Handle New Task"));
    QMap<int, QVariant> clear;
    clear.insert(119, 0);
    framework::ModuleImpl::call(YQ_SENDER, std::string("ruv_roller_status"), clear);
    EXPECT_TRUE(executorHas("exception 220 0"));
    push(task("gate-move-2", RUV::TaskType::EmptyLineMoveTask));
    EXPECT_TRUE(waitForLine("Handle New Task", 2));
    EXPECT_EQ(count("卡口物料传感器检测到物料，任务不下发"), 1);
}

// A camera component's soiled floor code reaches the controller by name: one warning, nothing sent.
TEST_F(DispatchControllerHost, SoiledFloorCodeThroughTheBus) {
    std::size_t const nodeLines = node_.lines().size();
    auto frame = std::make_shared<valgo::ImageItem>();
    frame->location = 1;
    framework::ModuleImpl::call(YQ_SENDER, std::string("stained_image"), frame);
    EXPECT_TRUE(waitForLine("出现脏污码，当前小车id:"));
    EXPECT_TRUE(waitForLine(",小车坐标:0 0 0 0 0 0,相机位置:1")) << "no localized pose yet";
    EXPECT_EQ(node_.lines().size(), nodeLines);
}

TEST_F(DispatchControllerHost, MileageThroughTheDataCenter) {
    EXPECT_EQ(node_.controller()->get_total_mileage(), 0.0);
    EXPECT_TRUE(waitForLine("获取里程数据失败，错误码:2")) << "the data center is not ready yet";
    framework::ModuleLoader::initialize(QStringLiteral("Crate"));
    framework::ModuleImpl::call(YQ_SENDER, std::string("DB_Save_Data"), std::string("total_mileage"),
                                std::string("1234.5"), false);
    EXPECT_TRUE(testkit::waitUntil([&] { return node_.controller()->get_total_mileage() == 1234.5; }, 30000));
}

TEST_F(DispatchControllerHost, HeartBeatsExceptionStopAndTaskAlarms) {
    fsm(DevNone);
    heartbeat("T", 0);
    ASSERT_TRUE(testkit::waitUntil([&] { return devState() == DevWorking; }));
    heartbeat("T", 1);
    ASSERT_EQ(devState(), DevTaskFinished);
    testkit::ManualTimer* timer = node_.timer();
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->active());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(timer->tick());
    EXPECT_EQ(devState(), DevTaskFinished);
    ASSERT_TRUE(timer->tick());
    EXPECT_EQ(devState(), DevIdle) << "idle on the fifth tick";
    EXPECT_FALSE(timer->active());

    // The exception stop through the robot's own table.
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 1, 1);
    heartbeat("T", 0);
    ASSERT_TRUE(testkit::waitUntil([] { return executorHas("excStop 1"); }));
    EXPECT_TRUE(executorHas("exception 220 0"));
    EXPECT_TRUE(executorHas("exception 4 0"));
    EXPECT_EQ(devState(), DevEmergencyStop);
    std::vector<std::string> const alarms = node_.linesStartingWith("alarm");
    ASSERT_FALSE(alarms.empty());
    EXPECT_EQ(alarms.back(), "alarm 1 101 1 0 0");

    // Released: the next change announces the end; a task exception then reaches the alarm with its pair,
    // at the last localized position in millimetres.
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 1, 0);
    algo::RobotState pose;
    pose.x = 2.5;
    pose.y = -1.25;
    framework::ModuleImpl::call(YQ_SENDER, std::string("loc_state"), pose);
    heartbeat("T", 0);
    ASSERT_TRUE(testkit::waitUntil([] { return executorHas("excStop 0"); }));
    // The stop is read after a message's task exception: the first message after the release still
    // carries it, so the exception comes with the next one.
    heartbeat("T", (10 << 16) | 1);
    EXPECT_EQ(node_.linesStartingWith("alarm").back(), "alarm 0 2561 1 2500 -1250");
    EXPECT_TRUE(waitForLine("异常信息: 货架检测失败"));

    // Bad input from the executor and the bus: logged or ignored, no crash.
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::raw",
                                       std::string("not an executor record"));
    heartbeat("", 0, std::vector<std::string>(10000, "异常文本"));
    heartbeat("", 0);
    EXPECT_TRUE(waitForLine("机器人异常:异常文本 "));
    framework::ModuleImpl::call(YQ_SENDER, std::string("send_notice"), std::string("battery_info"),
                                std::string("not json"));
    framework::ModuleImpl::call(YQ_SENDER, std::string("send_notice"), std::string("battery_info"),
                                std::string(1 << 20, '['));
    EXPECT_EQ(node_.controller()->batteryValues().charge_count, 0);
    framework::ModuleImpl::call(YQ_SENDER, std::string("send_notice"), std::string("battery_info"),
                                std::string("{\"charge_num\":12}"));
    EXPECT_EQ(node_.controller()->batteryValues().charge_count, 12);
}

}  // namespace
