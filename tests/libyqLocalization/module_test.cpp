// The localization module on the real bus: the real libyqLocalization.so loaded through the framework's
// loader, configured from INI files in a temporary params folder through the process-wide configuration
// reader, beside the lidar module's test copy (whose "Laser" records give the mounting poses) and the
// recording modules.
#include <gtest/gtest.h>

#include <QLibrary>

#include "build_paths.h"
#include "kit/test_paths.h"
#include "libyqLocalization/ImpYqLocalization.h"
#include "loc_recorder.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using loctest::waitUntil;

// Drives the localization module as a running program would: start() writes an INI file, resets
// the configuration reader, loads and initializes the modules, and the static helpers then
// question them over the bus. The loader, the reader and the recorder are shared by the whole
// process, so SetUp empties the recorder, and TearDown unloads the modules and drops their
// sections. A module or section left behind would carry over into the next test.
class LocalizationModule : public ::testing::Test {
protected:
    void SetUp() override { loctest::clearRecorded(); }

    void TearDown() override {
        // Localization goes down before Laser, the reverse of the order in start(). The contains()
        // test lets this run when a module was never loaded, and again after a test has called
        // TearDown() itself.
        for (char const* name : {"Localization", "Laser"}) {
            if (framework::ModuleLoader::contains(name)) {
                // The module has to shut down while its library is still loaded, so uninitialize
                // comes before unload.
                framework::ModuleLoader::uninitialize(name);
                framework::ModuleLoader::unload(name);
            }
        }
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("Localization");
        reader.removeConfigByCode("Laser");
    }

    // Writes the configuration, loads the modules (the lidar module only when asked) and initializes
    // them; returns what the localization module printed.
    std::string start(std::string const& ini, bool withLaser = false) {
        // EXPECT is used throughout because gtest's ASSERT macros need a function returning void.
        // After a failed step the remaining steps still run, so the first failure reported is the
        // one to look at.
        EXPECT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), ini));
        auto& reader = common::ConfigReader::instance();
        // An earlier start() may have left files and parsed sections in the reader. Both are
        // dropped before the new file is added, so the modules see this test's values alone.
        reader.clearConfFiles();
        reader.removeConfigByCode("Localization");
        reader.removeConfigByCode("Laser");
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        // The lidar module comes first: its records must be in place when Localization initializes
        // and takes the mounting poses from them.
        if (withLaser) {
            EXPECT_EQ(framework::ModuleLoader::load("Laser", QString(LASER_TEST_LIB_DIR)), 0)
                << framework::ModuleLoader::last_error_string().toStdString();
            EXPECT_EQ(framework::ModuleLoader::initialize("Laser"), 0);
        }
        EXPECT_EQ(framework::ModuleLoader::load("Localization", QString(LOC_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        // Capturing begins after the load, so the returned text holds what was printed during
        // initialize and nothing from the lidar module's start.
        testing::internal::CaptureStdout();
        EXPECT_EQ(framework::ModuleLoader::initialize("Localization"), 0);
        return testing::internal::GetCapturedStdout();
    }

    static tagRobotLocalizationParams params() {
        tagRobotLocalizationParams p;
        EXPECT_EQ(framework::ModuleImpl::call_module(YQ_SENDER, "Localization", "get::loc_params", p), 0);
        return p;
    }
    static int workers() {
        // -1 cannot be a worker count, so a call that fills in nothing is not mistaken for zero
        // workers.
        int n = -1;
        EXPECT_EQ(framework::ModuleImpl::call_module(YQ_SENDER, "Localization", "get::loc_workers", n), 0);
        return n;
    }

    // Calls a bus function by its name alone, without naming the module as params() and workers()
    // do, and returns its result code. The arguments are forwarded, so a task passed as an lvalue
    // arrives as an lvalue.
    template <class... A>
    static int call(std::string const& name, A&&... args) {
        return framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    // A fixture member is destroyed after TearDown, so the folder with the INI file exists for as
    // long as the modules are loaded.
    testkit::TempDir dir_;
};

// A laser worker is expected when the list holds "laser" in lower case, or when the key is absent,
// and vision_only is not set. Repeating the word still gives one worker.
TEST_F(LocalizationModule, LocTypeDecidesTheWorker) {
    struct Case {
        char const* label;
        std::string ini;
        bool worker;
    };
    std::vector<Case> const cases = {
        {"no loc_type: laser", "[Localization]\nmode=0\n", true},
        {"laser twice: one worker", "[Localization]\nloc_type=laser laser\n", true},
        {"Laser is not laser", "[Localization]\nloc_type=Laser\n", false},
        {"vision_only", "[Localization]\nloc_type=laser\nvision_only=true\n", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        std::string const printed = start(c.ini);
        EXPECT_EQ(workers(), c.worker ? 1 : 0);
        EXPECT_EQ(printed.find("initialize create QLocalizationThread") != std::string::npos, c.worker) << printed;
        if (c.worker) {
            EXPECT_EQ(loctest::watchers(), (std::vector<std::pair<std::string, int>>{{"loc_state", 500}}));
            EXPECT_TRUE(loctest::hasLog("LocMaster", "Laser localization waits for a map and a relocation"));
            // A second initialize creates nothing further.
            testing::internal::CaptureStdout();
            EXPECT_EQ(framework::ModuleLoader::initialize("Localization"), 0);
            std::string const again = testing::internal::GetCapturedStdout();
            EXPECT_EQ(again.find("initialize create QLocalizationThread"), std::string::npos);
            EXPECT_EQ(workers(), 1);
            EXPECT_EQ(loctest::watchers().size(), 1u);
        }
        // All cases share one fixture object, so each must unload the modules itself before the
        // next start(). The TearDown that gtest runs at the end then finds nothing loaded.
        TearDown();
    }
}

// Lidars 3 and 4 serve localization and become front and back; lidar 5 does not, yet its pose is
// still in the map, hence three entries. Reflector location 4 picks the back lidar, so its
// mounting x is -0.4.
TEST_F(LocalizationModule, MountingPosesComeFromTheLidarModule) {
    start("[Localization]\nmode=1\nreflector_laser_location=4\n"
          "[Laser]\nprotocol=test-feed\nlocation=3\npose=0.4 0 0\nfor_localization=true\nangle_step=0.25\n"
          "[Laser1]\nprotocol=test-feed\nlocation=4\npose=-0.4 0 180\nfor_localization=true\n"
          "[Laser2]\nprotocol=test-feed\nlocation=5\npose=0 0.3 90\n",
          true);
    auto const p = params();
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.front_laser_location, 3);
    EXPECT_EQ(p.back_laser_location, 4);
    EXPECT_NEAR(p.laser_install_pose.x, 0.4, 1e-9);
    EXPECT_NEAR(p.back_laser_install_pose.x, -0.4, 1e-9);
    // The 180 degrees of the INI file may come out as pi or as -pi; both mean the same mounting.
    EXPECT_NEAR(std::fabs(p.back_laser_install_pose.theta), M_PI, 1e-6);
    EXPECT_NEAR(p.reflector_loc_params.laser_install.x, -0.4, 1e-9);
    EXPECT_EQ(p.loc_laser_location, (std::vector<int>{3, 4}));
    EXPECT_EQ(p.laser_install_pose_map.size(), 3u);
    EXPECT_EQ(workers(), 1);
}

TEST_F(LocalizationModule, OpenLocFalseClosesForGood) {
    start("[Localization]\nloc_type=laser\n");
    EXPECT_EQ(call("open_loc", true), 0);
    // Looked for first after open_loc true, where it must be missing, so that finding it below
    // proves the call with false wrote it.
    EXPECT_FALSE(loctest::hasLog("LOC", "QLocalizationThread Close Loc."));
    EXPECT_EQ(call("open_loc", false), 0);
    EXPECT_TRUE(loctest::hasLog("LOC", "QLocalizationThread Close Loc."));
}

TEST_F(LocalizationModule, GarbledConfigurationLoads) {
    std::string ini = "[Localization]\n";
    for (char const* key : {"mode", "loc_type", "frame_buffer_size", "points_per_scan", "min_particle_num",
                            "laser_odom_angle", "process_thres_angle", "abnormal_diff_angle_thres", "watch_dog",
                            "vision_only", "reflector_laser_location", "invalid_qr_type", "local_map_size"}) {
        // Every key gets the same unreadable text. The doubled backslashes put a plain backslash
        // and letters into the file, not control bytes.
        ini += std::string(key) + "=\\x01garbled\\x7f ,, ;\n";
    }
    start(ini);
    auto const p = params();
    // Unreadable sizes end up at their defaults of 70, 667 and 30 instead of 0.
    EXPECT_EQ(p.frame_buffer_size, 70);
    EXPECT_EQ(p.points_per_scan, 667);
    EXPECT_EQ(p.min_particle_num, 30);
}

TEST_F(LocalizationModule, RelocationWithoutAnyUsableRequestIsAnsweredAtOnce) {
    start("[Localization]\nloc_type=laser\n");
    struct Case {
        char const* label;
        std::function<void(stTask&)> make;
    };
    std::vector<Case> const cases = {
        {"no relocation record", [](stTask&) {}},
        {"no candidates", [](stTask& t) { t.extends = std::make_shared<stRelocateExtends>(); }},
        {"non-finite pose",
         [](stTask& t) {
             auto e = std::make_shared<stRelocateExtends>();
             e->candidates.resize(1);
             // One bad coordinate is enough to make the request unusable; the other fields keep
             // their defaults.
             e->candidates[0].x = std::nan("");
             t.extends = e;
         }},
        {"change_loc_type 2",
         [](stTask& t) {
             auto e = std::make_shared<stRelocateExtends>();
             e->candidates.resize(1);
             // A candidate is present, so the refusal comes from the type asked for and not from
             // an empty list.
             e->change_loc_type = 2;
             t.extends = e;
         }},
        {"floor-code mode has no worker",
         [](stTask& t) {
             auto e = std::make_shared<stRelocateExtends>();
             e->candidates.resize(1);
             e->change_loc_type = 1;
             t.extends = e;
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The module keeps running from case to case, so the recorder is emptied for the exact
        // comparisons below to see one case's answers. The label doubles as task id and must come
        // back in the result.
        loctest::clearRecorded();
        stTask task;
        task.command = 1;
        task.task_id = c.label;
        c.make(task);
        EXPECT_EQ(call("task", task), 0);
        EXPECT_EQ(loctest::locationFlags(), std::vector<int>{3});
        EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 1, c.label}}));
        EXPECT_EQ(loctest::exceptions(), (std::vector<std::pair<int, int>>{{4, 1}}));
    }
}

// Plate recording belongs to the laser worker: without one the task has no effect, no answer included.
TEST_F(LocalizationModule, PlateRecordingWithoutLaserWorkerHasNoEffect) {
    start("[Localization]\nloc_type=Laser\n");
    // Everything below rests on there being no worker, which the capital letter in loc_type brings
    // about, so the test stops here if one exists.
    ASSERT_EQ(workers(), 0);
    loctest::clearRecorded();
    stTask task;
    task.command = 1600;
    task.task_id = "plates";
    EXPECT_EQ(call("task", task), 0);
    EXPECT_TRUE(loctest::taskResults().empty());
    EXPECT_TRUE(loctest::exceptions().empty());
}

// Opens the library with QLibrary instead of the framework's loader to look at its symbols. The
// two factory functions must resolve, while the mangled names of an internal method and of the
// configuration parser must not.
TEST(LocalizationLibrary, ExportsOnlyTheFactoryFunctions) {
    QLibrary lib(QString(LOC_LIB_DIR) + "libyqLocalization.so");
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    EXPECT_NE(lib.resolve("create_module_impl"), nullptr);
    // resolve() returns an untyped pointer, so the name must match the exported symbol letter for
    // letter and the cast must match its parameter; the compiler checks neither.
    auto destroy = reinterpret_cast<void (*)(framework::ModuleImpl**)>(lib.resolve("destory_module_impl"));
    ASSERT_NE(destroy, nullptr);
    EXPECT_EQ(lib.resolve("_ZN17ImpYqLocalization10initializeEv"), nullptr);
    EXPECT_EQ(lib.resolve("_Z23parseLocalizationConfigRK7QStringRK4QMapIS_8QVariantER10VosVariant"), nullptr);
    // Both empty forms must be accepted: no pointer at all, and a pointer to a null module, which
    // stays null.
    destroy(nullptr);
    framework::ModuleImpl* none = nullptr;
    destroy(&none);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
