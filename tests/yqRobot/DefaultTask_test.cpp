// The default task module on the real bus: configuration from INI files in a temporary folder, the
// module loaded by name from the built-in factory, a recording module taking "task" and "local_task"
// and the test recorder standing in for the logger.

#include <gtest/gtest.h>

#include <QReadLocker>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "kit/test_paths.h"
#include "robot_test_support.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqRobot/tools/DefaultTask.h"

namespace {

using application::tools::DefaultTask;

// Keeps every task that reaches "task" or "local_task", with the bus name.
class TaskTap : public framework::ModuleImpl {
public:
    explicit TaskTap(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &TaskTap::on_task, this);
        register_interface("local_task", &TaskTap::on_local, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    struct Seen {
        std::string bus;
        stTask task;
    };
    std::vector<Seen> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Seen> out;
        out.swap(seen_);
        return out;
    }

private:
    void on_task(stTask const& t) { add("task", t); }
    void on_local(stTask const& t) { add("local_task", t); }
    void add(char const* bus, stTask const& t) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({bus, t});
    }
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

framework::ModuleImpl* createTap(QString const& name) { return new TaskTap(name); }

template <typename T>
T* loaded(QString const& name) {
    QReadLocker locker(&framework::ModuleImpl::s_rw_lock);
    return dynamic_cast<T*>(framework::ModuleImpl::s_modules.value(name).get());
}

std::vector<algo::RobotPoseWithCov> candidatesOf(stTask const& task) {
    auto ext = stRelocateExtends::of(task);
    return ext ? ext->candidates : std::vector<algo::RobotPoseWithCov>{};
}

class DefaultTaskBus : public ::testing::Test {
protected:
    void TearDown() override {
        robottest::unloadEverything();
        common::ConfigReader::instance().clearConfFiles();
    }

    // Writes the configuration, then loads the recorders and the module and initializes it.
    void start(std::string const& ini) {
        ASSERT_TRUE(testkit::writeFile(dir.file("robot.ini"), ini));
        common::ConfigReader& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.registerParser(QStringLiteral("Base"), parseBaseConfig);
        reader.setConfPath(QString::fromStdString(dir.path() + "/"));
        reader.addConfFile(QStringLiteral("robot.ini"));
        logger = robottest::loadRecorder();
        ASSERT_NE(logger, nullptr);
        framework::MemModuleFactory::instance().registerClass("Tap", &createTap);
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("Tap"), QString()), 0);
        tap = loaded<TaskTap>(QStringLiteral("Tap"));
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("DefaultTask"), QString()), 0);
        module = loaded<DefaultTask>(QStringLiteral("DefaultTask"));
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(framework::ModuleLoader::initialize(QStringLiteral("DefaultTask")), 0);
    }
    void send(char const* name, int value) { framework::ModuleImpl::call(YQ_SENDER, name, value); }
    void initialPose(double x, double y, double theta) {
        algo::RobotState s;
        s.x = x;
        s.y = y;
        s.theta = theta;
        framework::ModuleImpl::call(YQ_SENDER, "initial_pose", s);
    }
    std::vector<stTask> sent(std::string const& bus) {
        std::vector<stTask> out;
        for (auto const& s : tap->take())
            if (s.bus == bus) out.push_back(s.task);
        return out;
    }

    testkit::TempDir dir;
    robottest::Recorder* logger = nullptr;
    TaskTap* tap = nullptr;
    DefaultTask* module = nullptr;
};

TEST_F(DefaultTaskBus, SectionsAreOrderedAsTextAndOnlyTheFirstIsSent) {
    start(
        "[TaskSequence1]\ncommand=Relocate\nrelocate_pose=1 0 0\ncov=0.2 0.2 0.1\n"
        "[TaskSequence2]\ncommand=Relocate\nrelocate_pose=2 0 0\ncov=0.2 0.2 0.1\n"
        "[TaskSequence10]\ncommand=Relocate\nrelocate_pose=10 0 0\ncov=0.2 0.2 0.1\n");
    std::vector<stTask> const tasks = module->tasks();
    ASSERT_EQ(tasks.size(), 3u);
    std::vector<double> xs;
    for (stTask const& t : tasks) {
        EXPECT_EQ(t.command, 1);
        ASSERT_EQ(candidatesOf(t).size(), 1u);
        xs.push_back(candidatesOf(t)[0].x);
        EXPECT_EQ(stRelocateExtends::of(t)->change_loc_type, -1);
    }
    EXPECT_EQ(xs, (std::vector<double>{1, 10, 2}));

    send("map_ready", 1);
    EXPECT_TRUE(sent("task").empty());
    EXPECT_EQ(module->tasks().size(), 3u);

    send("map_ready", 0);
    std::vector<stTask> const out = sent("task");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(candidatesOf(out[0])[0].x, 1.0);
    EXPECT_TRUE(module->tasks().empty());
    send("map_ready", 0);
    EXPECT_TRUE(sent("task").empty()) << "an empty list sends nothing";
}

struct SectionCase {
    char const* label;
    char const* section;
    std::vector<std::vector<double>> candidates;  // x y theta cov0 cov1 cov2; empty: skipped
};

TEST_F(DefaultTaskBus, SectionsGiveTheirCandidatesOrAreSkipped) {
    double const d = DefaultTask::kCandidateCovTheta;
    std::vector<SectionCase> const cases = {
        {"lower-case relocate",
         "command=relocate\nrelocate_pose=1 2 3\ncov=0.2 0.2 0.1\n",
         {{1, 2, 3, 0.2, 0.2, 0.1}}},
        {"no pose", "command=Relocate\ncov=0.2 0.2 0.1\n", {{-1000, -1000, 0, 0.2, 0.2, 0.1}}},
        {"six values",
         "command=Relocate\nrelocate_pose=1 2 3 4 5 6\ncov=0.3 0.4 0.5\n",
         {{1, 2, 3, 0.3, 0.4, 0.5}, {4, 5, 6, 0.3, 0.4, 0.5}}},
        {"four values", "command=Relocate\nrelocate_pose=1 2 3 4\ncov=0.2 0.2 0.1\n", {}},
        {"two cov values", "command=Relocate\nrelocate_pose=1 2 3\ncov=0.2 0.2\n", {}},
        {"other command", "command=Move\nrelocate_pose=1 2 3\ncov=0.2 0.2 0.1\n", {}},
        {"no command", "relocate_pose=1 2 3\ncov=0.2 0.2 0.1\n", {}},
        {"no cov", "command=Relocate\nrelocate_pose=1 2 3\n", {{1, 2, 3, 0.1, 0.1, d}}},
        {"text for numbers",
         "command=Relocate\nrelocate_pose=a 2 1e999\ncov=x 0.2 0.1\n",
         {{0, 2, 0, 0, 0.2, 0.1}}},
    };
    for (SectionCase const& c : cases) {
        SCOPED_TRACE(c.label);
        // A second, well-formed section keeps the parser's result from being empty.
        start(std::string("[TaskSequence1]\n") + c.section +
              "[TaskSequence2]\ncommand=Relocate\nrelocate_pose=9 9 9\ncov=1 1 1\n");
        std::vector<stTask> const tasks = module->tasks();
        ASSERT_EQ(tasks.size(), c.candidates.empty() ? 1u : 2u);
        if (!c.candidates.empty()) {
            std::vector<algo::RobotPoseWithCov> const got = candidatesOf(tasks[0]);
            ASSERT_EQ(got.size(), c.candidates.size());
            for (size_t i = 0; i < got.size(); ++i) {
                std::vector<double> const g = {got[i].x,      got[i].y,      got[i].theta,
                                               got[i].cov[0], got[i].cov[1], got[i].cov[2]};
                EXPECT_EQ(g, c.candidates[i]) << "candidate " << i;
            }
        }
        EXPECT_EQ(candidatesOf(tasks.back())[0].x, 9.0);
        robottest::unloadEverything();
    }
}

TEST_F(DefaultTaskBus, SectionWithoutCovIsLoggedByName) {
    start("[TaskSequence3]\ncommand=Relocate\nrelocate_pose=1 2 3\n");
    EXPECT_FALSE(logger->with("log Platform 2 DefaultTask: [TaskSequence3] has no cov").empty());
}

TEST_F(DefaultTaskBus, InitialPoseJoinsThePendingTaskAndIsLoggedInDegrees) {
    start("[TaskSequence1]\ncommand=Relocate\nrelocate_pose=3 4 0\ncov=0.2 0.2 0.1\n");
    initialPose(1.0, 2.0, 0.5);
    std::vector<stTask> const tasks = module->tasks();
    ASSERT_EQ(tasks.size(), 1u);
    std::vector<algo::RobotPoseWithCov> const c = candidatesOf(tasks[0]);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].x, 1.0);
    EXPECT_EQ(c[1].y, 2.0);
    EXPECT_EQ(c[1].theta, 0.5);
    EXPECT_EQ(c[1].cov[0], 0.1);
    EXPECT_EQ(c[1].cov[1], 0.1);
    EXPECT_EQ(c[1].cov[2], 0.17453292519943);

    logger->take();
    send("map_ready", 0);
    std::vector<stTask> const out = sent("task");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(candidatesOf(out[0]).size(), 2u);
    EXPECT_EQ(
        logger->with("log Platform 1 update_map_ready"),
        (std::vector<std::string>{"log Platform 1 update_map_ready, Send reloc task: 3 4 0 1 2 28.6479 "}));
}

TEST_F(DefaultTaskBus, InitialPoseWithoutPendingTaskGoesFirst) {
    start("[TaskSequence1]\ncommand=Move\n");
    EXPECT_TRUE(module->tasks().empty()) << "no usable section";
    initialPose(5, 6, 0.25);
    std::vector<stTask> const tasks = module->tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].command, 1);
    ASSERT_EQ(candidatesOf(tasks[0]).size(), 1u);
    EXPECT_EQ(candidatesOf(tasks[0])[0].x, 5.0);
    send("map_ready", 0);
    EXPECT_EQ(sent("task").size(), 1u);
}

TEST_F(DefaultTaskBus, NoPoseMarkOfTheStartUpLoadIsNeverACandidate) {
    start("[TaskSequence1]\ncommand=Relocate\nrelocate_pose=2 2 0\ncov=0.2 0.2 0.1\n");
    initialPose(-99999.0, -99999.0, 0.0);
    std::vector<stTask> const tasks = module->tasks();
    ASSERT_EQ(tasks.size(), 1u);
    std::vector<algo::RobotPoseWithCov> const c = candidatesOf(tasks[0]);
    ASSERT_EQ(c.size(), 1u) << "only the configured (2, 2, 0)";
    EXPECT_EQ(c[0].x, 2.0);
    EXPECT_EQ(c[0].y, 2.0);

    initialPose(-99999.0, 3.0, 0.0);  // only both coordinates together mark "no pose"
    ASSERT_EQ(candidatesOf(module->tasks()[0]).size(), 2u);
}

TEST_F(DefaultTaskBus, NoPoseMarkWithoutPendingTaskMakesNoTask) {
    start("[TaskSequence1]\ncommand=Move\n");
    initialPose(-99999.0, -99999.0, 0.0);
    EXPECT_TRUE(module->tasks().empty());
    send("map_ready", 0);
    EXPECT_TRUE(sent("task").empty());
}

TEST_F(DefaultTaskBus, ModuleSwitchSendsTheConfiguredTaskWithoutEarlierCandidates) {
    start("[TaskSequence1]\ncommand=Relocate\nrelocate_pose=3 4 0\ncov=0.2 0.2 0.1\n");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        initialPose(1, 2, 0.5);
        send("map_ready", 0);
        ASSERT_EQ(sent("task").size(), 1u);
        framework::ModuleLoader::uninitialize(QStringLiteral("DefaultTask"));
        ASSERT_EQ(framework::ModuleLoader::initialize(QStringLiteral("DefaultTask")), 0);
        std::vector<stTask> const tasks = module->tasks();
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(candidatesOf(tasks[0]).size(), 1u) << "candidates of earlier map changes came back";
    }
    send("map_ready", 0);
    std::vector<stTask> const out = sent("task");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(candidatesOf(out[0]).size(), 1u);
    EXPECT_EQ(candidatesOf(out[0])[0].x, 3.0);
}

struct LoadedCase {
    char const* label;
    std::string ini;
    std::vector<std::string> expected;  // bus, command, task id
};

TEST_F(DefaultTaskBus, LoadedSendsTheStartUpTasks) {
    std::vector<LoadedCase> const cases = {
        {"no section", "", {"local_task 209 209", "local_task 2107 2107"}},
        {"charge monitor and mechanism",
         "[DefaultTask]\nchargeMonitor=true\nmechanismType=lift\n",
         {"local_task 209 209", "local_task 237 237", "local_task 254 254", "local_task 2107 2107"}},
        {"all flags",
         "[DefaultTask]\nvirtualModbus=true\nmaterialMonitor=1\nchargeMonitor=true\nmechanismType=x\n",
         {"local_task 209 209", "local_task 237 237", "local_task 238 238", "local_task 231 231",
          "local_task 254 254", "local_task 2107 2107"}},
        {"laser light on a listed type",
         "[Robot]\nrobot_type=RUV-5140-KTE\n[DefaultTask]\nRUVLaserLightOpen=true\n",
         {"task 1598 init_task_RUV5140KTEall_laser_light_on", "local_task 209 209", "local_task 2107 2107"}},
        {"laser light on another type",
         "[Robot]\nrobot_type=RUV5140ZZ\n[DefaultTask]\nRUVLaserLightOpen=true\n",
         {"local_task 209 209", "local_task 2107 2107"}},
        {"laser light not asked",
         "[Robot]\nrobot_type=RUV5140KTE\n",
         {"local_task 209 209", "local_task 2107 2107"}},
    };
    for (LoadedCase const& c : cases) {
        SCOPED_TRACE(c.label);
        start(c.ini);
        send("loaded", 1);
        std::vector<std::string> got;
        for (auto const& s : tap->take()) {
            got.push_back(s.bus + " " + std::to_string(s.task.command) + " " + s.task.task_id);
            if (s.task.command == 1598) {
                EXPECT_EQ(s.task.priority, 0);
                EXPECT_EQ(s.task.sub_command, 1);
                EXPECT_EQ(s.task.params, "{\"518\":3}");
                EXPECT_TRUE(s.task.need_response);
            } else {
                EXPECT_EQ(s.task.sub_command, stTask::kNoCommand);
            }
        }
        EXPECT_EQ(got, c.expected);
        robottest::unloadEverything();
    }
}

TEST_F(DefaultTaskBus, PriorityOneModelAndGarbledFlags) {
    start(
        "[Robot]\nrobot_type=RUV5140PTF\n[DefaultTask]\nRUVLaserLightOpen=true\nchargeMonitor=\n"
        "[TaskSequenceX]\ncommand=Relocate\n[TaskSequence99999999999]\ncommand=Relocate\n");
    EXPECT_FALSE(module->params().chargeMonitor);
    EXPECT_TRUE(module->tasks().empty());
    send("loaded", 1);
    std::vector<TaskTap::Seen> const seen = tap->take();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].task.command, 1598);
    EXPECT_EQ(seen[0].task.priority, 1);
    EXPECT_FALSE(logger->with("log Platform 2 DefaultTask: section [TaskSequenceX]").empty());
}

}  // namespace
