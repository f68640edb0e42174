// The visual-localization stand-in: planar pose algebra, the 3D pose, the logger's sink rules, the
// builder's checks, the simulated localizer's pose model, its scripts and its call record.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glimpse/GlimpseLocalizer.h"
#include "glimpse/GlimpseSimulation.h"
#include "glimpse/LieSE3.h"
#include "glimpse/Logger.h"
#include "glimpse/se2.h"

namespace fs = std::filesystem;

namespace {

// Cut short, so slightly below M_PI. The wrap test depends on it: with M_PI as the bound, kPi / 2
// + kPi / 2 would stay just under it and not wrap to -kPi.
constexpr double kPi = 3.1415926535897;

// A vision-map tree in a fresh temporary folder: base file, one map's zone file and folder.
struct VisionMap {
    fs::path root;
    // The text of the base file can be replaced, so that a test can have all paths in place and
    // still fail on the content.
    explicit VisionMap(std::string const& base_text = "{\"version\": 1}") {
        // The process id keeps parallel test runs apart, the counter several maps within one run.
        root = fs::temp_directory_path() /
               ("glimpse_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        fs::create_directories(root / "vismap" / "m1");
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // a localizer reads it.
        std::ofstream(root / "vismap" / "base_conf.json") << base_text;
        std::ofstream(root / "vismap" / "m1" / "detail_conf.json") << "{}";
    }
    ~VisionMap() {
        // The overload with an error code does not report a failed removal by throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string base() const { return (root / "vismap" / "base_conf.json").string(); }
    std::string zone() const { return (root / "vismap" / "m1" / "detail_conf.json").string(); }
    std::string folder() const { return (root / "vismap" / "m1").string(); }
    // A function-local static gives one count for all maps without a definition outside the
    // struct; the reference lets the constructor increment it.
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// Supplies just what build() insists on: the three paths and a top camera. Tests that need a
// failing build fill the builder themselves.
std::shared_ptr<Glimpse::GlimpseLocalizer> buildFrom(VisionMap const& map) {
    Glimpse::GlimpseLocalizerBuilder builder;
    builder.loadConfig(map.base(), map.zone(), map.folder());
    builder.setCamTopParam(Lie::SE3(0.1, 0, 1.2, 0, 0, 0), {600, 600, 640, 512}, {0, 0, 0, 0, 0});
    return builder.build();
}

// Truth, scripts, the build count and the call record belong to the whole process, not to a
// localizer. Resetting on both sides keeps a test free of what ran before it and leaves nothing
// behind for the next.
class Glimpse_ : public ::testing::Test {
protected:
    void SetUp() override { Glimpse::Simulation::reset(); }
    void TearDown() override { Glimpse::Simulation::reset(); }
};

}  // namespace

// In a * b, b is given in a's frame: at (1, 2) facing 90°, a step of 1 forward leads to (1, 3).
// Headings wrap by whole turns into [-kPi, kPi): -4.0 becomes about 2.283 and 7.0 about 0.717.
TEST(GlimpseStandIn, Se2CompositionNormalisesTheHeadingIntoHalfOpenRange) {
    struct Case {
        char const* label;
        se::SE2 a, b;
        double x, y, theta;
    };
    for (Case const& c : {
             Case{"translation turned by a's heading", se::SE2(1, 2, kPi / 2), se::SE2(1, 0, 0), 1, 3, kPi / 2},
             Case{"sum of exactly pi wraps to -pi", se::SE2(0, 0, kPi / 2), se::SE2(0, 0, kPi / 2), 0, 0, -kPi},
             Case{"sum below -pi wraps up", se::SE2(0, 0, -3.0), se::SE2(0, 0, -1.0), 0, 0, -4.0 + 2 * kPi},
             Case{"sum of several turns", se::SE2(0, 0, 7.0), se::SE2(0, 0, 0.0), 0, 0, 7.0 - 6.2831853071794},
         }) {
        SCOPED_TRACE(c.label);
        se::SE2 const r = c.a * c.b;
        EXPECT_NEAR(r.x, c.x, 1e-9);
        EXPECT_NEAR(r.y, c.y, 1e-9);
        EXPECT_NEAR(r.theta, c.theta, 1e-9);
        // Lower bound included, upper bound excluded, so every direction has a single value.
        EXPECT_GE(r.theta, -kPi);
        EXPECT_LT(r.theta, kPi);
    }
}

TEST(GlimpseStandIn, Se2InverseComposesToIdentityAndCarriesAPoseByOdometry) {
    se::SE2 const p(3.0, -1.0, 2.5);
    se::SE2 const id = p * p.inverse();
    EXPECT_NEAR(id.x, 0, 1e-12);
    EXPECT_NEAR(id.y, 0, 1e-12);
    EXPECT_NEAR(id.theta, 0, 1e-12);
    // A pose true at odometry o0 moved to odometry o1: the robot drove 1 m forward in its own frame.
    se::SE2 const p0(10, 5, kPi / 2), o0(0, 0, 0), o1(1, 0, 0);
    // The odometry step has to stand on the right, as it is measured in the robot's own frame.
    // Here it is (1, 0, 0), and at a heading of 90° it raises y from 5 to 6 instead of moving x.
    se::SE2 const p1 = p0 * (o0.inverse() * o1);
    EXPECT_NEAR(p1.x, 10, 1e-9);
    EXPECT_NEAR(p1.y, 6, 1e-9);
    // The constructor takes the position first; the heading leads the layout.
    se::SE2 const q(1, 2, 3);
    EXPECT_EQ(q.x, 1);
    EXPECT_EQ(q.y, 2);
    EXPECT_EQ(q.theta, 3);
}

TEST(GlimpseStandIn, LieSe3ReducesToThePlanarPose) {
    // The arguments are x, y, z, then yaw, pitch, roll.
    Lie::SE3 const p(1.5, -2.0, 0.7, 0.3, 0.0, 0.0);
    EXPECT_NEAR(p.getYaw(), 0.3, 1e-12);
    EXPECT_NEAR(p.toVec3().x(), 1.5, 1e-12);
    // The third component is the yaw 0.3, not the height 0.7.
    EXPECT_NEAR(p.toVec3().z(), 0.3, 1e-12);
    EXPECT_NEAR(p.getXY().y(), -2.0, 1e-12);
    se::SE2 const s = p.toSE2();
    EXPECT_NEAR(s.theta, 0.3, 1e-12);
    EXPECT_NEAR(s.x, 1.5, 1e-12);
    // Pitch and roll leave the heading alone (yaw, then pitch, then roll).
    EXPECT_NEAR(Lie::SE3(0, 0, 0, -1.0, 0.2, 0.1).getYaw(), -1.0, 1e-12);
}

// Only one sink is installed at a time, and init returns an id that stands for it. The first sink
// sees one line and nothing more once the second is in place, even though it was never withdrawn.
TEST(GlimpseStandIn, LoggerFormatsTagAndContextAndTheLastInstallerWins) {
    std::vector<std::string> first, second;
    uint64_t const a = Com::Logger::init([&](std::string const& cat, int level, std::string const& text) {
        first.push_back(cat + "|" + std::to_string(level) + "|" + text);
    });
    Com::Logger::info("MAP", "hello");
    uint64_t const b =
        Com::Logger::init([&](std::string const&, int, std::string const& text) { second.push_back(text); });
    {
        // Guards add context to the lines logged during their lifetime, outermost first: "TIM:3 X
        // " comes before the tag. The next line, logged after the block, has no context left.
        Com::NDCGuard outer("TIM:3");
        Com::NDCGuard inner("X");
        Com::Logger::error("TIM:", "boom");
    }
    Com::Logger::info("T", "after");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], "VIS|1|[MAP] hello");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], "TIM:3 X [TIM:] boom");
    EXPECT_EQ(second[1], "[T] after");
    // Withdrawing the older sink leaves the newer one installed; withdrawing that one silences the logger.
    Com::Logger::withdraw(a);
    Com::Logger::info("T", "still");
    EXPECT_EQ(second.size(), 3u);
    Com::Logger::withdraw(b);
    Com::Logger::info("T", "nowhere");
    EXPECT_EQ(second.size(), 3u);
    EXPECT_EQ(first.size(), 1u);
}

// The promise under test is that once withdraw returns, the sink is not running and will not run
// again. Only then may an owner destroy what its sink uses.
TEST(GlimpseStandIn, WithdrawWaitsForALineInFlight) {
    std::atomic<bool> inside{false}, release{false}, finished{false};
    auto owner = std::make_unique<std::string>("owner");
    // The sink holds a raw pointer and so does not keep the owner alive. It spins until released,
    // which holds one line in flight for as long as the test needs.
    uint64_t const id = Com::Logger::init([&, p = owner.get()](std::string const&, int, std::string const&) {
        inside = true;
        while (!release) std::this_thread::yield();
        // Touches the owner: it must still be alive.
        EXPECT_EQ(*p, "owner");
        finished = true;
    });
    std::thread t([] { Com::Logger::info("T", "slow"); });
    while (!inside) std::this_thread::yield();
    std::atomic<bool> withdrawn{false};
    // Withdraws on a thread of its own: it blocks until the sink returns, and the sink waits for a
    // release that only the main thread gives.
    std::thread w([&] {
        Com::Logger::withdraw(id);
        withdrawn = true;
    });
    // Leaves a withdraw that does not wait enough time to return and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(withdrawn.load());  // the line is still in the sink
    release = true;
    // Joining the withdrawing thread first shows that the release alone frees it; after both joins
    // the flags are final.
    w.join();
    t.join();
    EXPECT_TRUE(finished.load());
    // Allowed only now that withdraw has returned. The line logged next would reach freed memory
    // if the sink were still installed.
    owner.reset();
    Com::Logger::info("T", "after withdraw");  // goes nowhere
}

// Each name has its own count, starting at 0, and the value before the increment is returned. The
// names are peculiar to this test because the counts are shared by the process.
TEST(GlimpseStandIn, CounterFileCheckAndException) {
    EXPECT_EQ(Com::Counter::getAndInc("glimpse-test-a"), 0);
    EXPECT_EQ(Com::Counter::getAndInc("glimpse-test-a"), 1);
    EXPECT_EQ(Com::Counter::getAndInc("glimpse-test-b"), 0);
    VisionMap map;
    EXPECT_TRUE(Com::FileSystem::exists(map.base()));
    EXPECT_TRUE(Com::FileSystem::exists(map.folder()));
    EXPECT_FALSE(Com::FileSystem::exists(map.folder() + "/nothing"));
    EXPECT_FALSE(Com::FileSystem::exists(""));
    try {
        // Caught below as std::exception, so callers need not know the library's own type to read
        // the message.
        throw Com::RuntimeException("x does not exist");
    } catch (std::exception const& e) {
        EXPECT_STREQ(e.what(), "x does not exist");
    }
}

// The bad cases spoil one input each, so the message can be traced to that input. They must not
// count as builds, so the count is still 1 at the end.
TEST_F(Glimpse_, BuildNeedsTheThreePathsJsonBaseAndCamera) {
    VisionMap good;
    EXPECT_NE(buildFrom(good), nullptr);
    EXPECT_EQ(Glimpse::Simulation::builds(), 1);

    struct Case {
        char const* label;
        std::string base, zone, folder;
        bool camera;
        std::string base_text;
        char const* message;
    };
    // Its three paths all exist, so the check for missing files passes and the JSON check is
    // reached.
    VisionMap bad_json("{not json");
    for (Case const& c : {
             Case{"missing base", good.base() + ".x", good.zone(), good.folder(), true, "", "does not exist"},
             Case{"missing zone", good.base(), good.zone() + ".x", good.folder(), true, "", "does not exist"},
             Case{"missing folder", good.base(), good.zone(), good.folder() + "x", true, "", "does not exist"},
             Case{"base not JSON", bad_json.base(), bad_json.zone(), bad_json.folder(), true, "", "is not JSON"},
             Case{"no camera", good.base(), good.zone(), good.folder(), false, "", "no top camera"},
         }) {
        SCOPED_TRACE(c.label);
        Glimpse::GlimpseLocalizerBuilder builder;
        // Stands outside the try: loading only takes the paths, and problems with them surface in
        // build().
        builder.loadConfig(c.base, c.zone, c.folder);
        if (c.camera) builder.setCamTopParam(Lie::SE3(), {1, 1, 1, 1}, {0, 0, 0, 0, 0});
        try {
            builder.build();
            // Reached only if build() returned. Without it, a build that wrongly succeeds would
            // pass unnoticed.
            ADD_FAILURE() << "built";
        } catch (Com::RuntimeException const& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(Glimpse::Simulation::builds(), 1);
}

// The sink refers to lines and m in this function, so it is withdrawn before they are read and
// long before they go out of scope.
TEST_F(Glimpse_, BuildSaysItIsASimulation) {
    std::vector<std::string> lines;
    std::mutex m;
    uint64_t const id = Com::Logger::init([&](std::string const&, int, std::string const& text) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(text);
    });
    VisionMap map;
    auto const loc = buildFrom(map);
    Com::Logger::withdraw(id);
    ASSERT_FALSE(lines.empty());
    // The last line is checked because other lines may be logged earlier in the build.
    EXPECT_NE(lines.back().find("simulated"), std::string::npos) << lines.back();
    EXPECT_EQ(loc->state().intrinsic, (std::vector<double>{600, 600, 640, 512}));
    EXPECT_EQ(loc->state().map_path, map.folder());
}

// The relocalized pose is tied to the newest odometry at that moment, and later odometry moves it
// by the difference in the robot's frame. Odometry (5, 5) to (6, 5) is 1 m forward; applied to
// (10, 20) facing 90° it gives (10, 21). The odometry's own coordinates never show up in the pose.
TEST_F(Glimpse_, PoseIsTheRelocalizedPoseMovedByOdometrySince) {
    VisionMap map;
    auto loc = buildFrom(map);
    loc->addOdom(1000, 5, 5, 0);  // odometry before the relocalization is the anchor
    loc->relocalize(1000, se::SE2(10, 20, kPi / 2));
    loc->addOdom(1100, 6, 5, 0);  // 1 m forward
    se::SE2 p = loc->getCarPose().toSE2();
    EXPECT_NEAR(p.x, 10, 1e-9);
    EXPECT_NEAR(p.y, 21, 1e-9);
    EXPECT_NEAR(p.theta, kPi / 2, 1e-9);
    EXPECT_NEAR(loc->getOdomSpeed(), 10.0, 1e-9);  // 1 m in 0.1 s
    loc->addOdom(1200, 6, 5, 0.5);
    // Half a radian within the 100 ms since the last odometry is 5 rad/s.
    EXPECT_NEAR(loc->getOdomAngular(), 5.0, 1e-9);
    EXPECT_NEAR(loc->getCarPose().getYaw(), kPi / 2 + 0.5, 1e-9);
    // A second relocalization re-anchors at the newest odometry.
    loc->relocalize(1300, se::SE2(0, 0, 0));
    p = loc->getCarPose().toSE2();
    EXPECT_NEAR(p.x, 0, 1e-9);
    EXPECT_NEAR(p.theta, 0, 1e-9);
}

// Without a script, the check compares the seeded pose with the truth. The cases bracket the
// limits: 0.45 m and 9° pass, 0.55 m and 11° do not.
TEST_F(Glimpse_, RelocalizationCheckFollowsTheTruthSource) {
    VisionMap map;
    auto loc = buildFrom(map);
    cv::Mat const image(4, 4, CV_8UC1, cv::Scalar(7));
    se::SE2 out(-1, -1, -1);
    EXPECT_EQ(loc->checkRelocalization(image, out), Glimpse::GlimpseLocalizer::kNoTruth);
    Glimpse::Simulation::setTruth(std::make_shared<Glimpse::FixedTruth>(se::SE2(2, 3, 0.1)));
    struct Case {
        char const* label;
        se::SE2 seeded;
        int code;
    };
    double const nine_deg = 9.0 * kPi / 180, eleven_deg = 11.0 * kPi / 180;
    for (Case const& c :
         {Case{"on the truth", se::SE2(2, 3, 0.1), 0}, Case{"0.45 m off", se::SE2(2.45, 3, 0.1), 0},
          Case{"9 degrees off", se::SE2(2, 3, 0.1 + nine_deg), 0},
          Case{"0.55 m off", se::SE2(2, 3.55, 0.1), Glimpse::GlimpseLocalizer::kTooFarFromTruth},
          Case{"11 degrees off", se::SE2(2, 3, 0.1 - eleven_deg), Glimpse::GlimpseLocalizer::kTooFarFromTruth}}) {
        SCOPED_TRACE(c.label);
        loc->relocalize(1, c.seeded);
        se::SE2 pose(-1, -1, -1);
        // On success the pose is the truth, not the seed: seeded at x = 2.45 it returns 2.
        EXPECT_EQ(loc->checkRelocalization(image, pose), c.code);
        if (c.code == 0) {
            EXPECT_NEAR(pose.x, 2, 1e-12);
            EXPECT_NEAR(pose.y, 3, 1e-12);
            EXPECT_NEAR(pose.theta, 0.1, 1e-12);
        } else {
            EXPECT_EQ(pose.x, -1);  // untouched on failure
        }
    }
    // A truth is set by now, so the empty image alone causes this code.
    EXPECT_EQ(loc->checkRelocalization(cv::Mat(), out), Glimpse::GlimpseLocalizer::kNoImage);
    // A script takes precedence and sees the seeded pose.
    Glimpse::Simulation::setRelocScript([](cv::Mat const&, se::SE2 const& seeded, se::SE2& o) {
        o = se::SE2(seeded.x + 100, 0, 0);
        return 0;
    });
    loc->relocalize(1, se::SE2(1, 0, 0));
    // The image is empty again, yet the call succeeds: with a script in place the image check does
    // not apply. 101 is the seeded 1 plus the script's 100.
    ASSERT_EQ(loc->checkRelocalization(cv::Mat(), out), 0);
    EXPECT_EQ(out.x, 101);
}

// Each script or preset takes over from the built-in answer, and what is not scripted keeps
// working.
TEST_F(Glimpse_, ScriptsAnswerStatusSpeedsWeightsAndFaults) {
    VisionMap map;
    auto loc = buildFrom(map);
    std::vector<se::SE2> const candidates{se::SE2(0, 0, 0), se::SE2(1, 0, 0)};
    std::vector<double> line, vision;
    // The result vectors are passed in empty and sized by the call, one weight per candidate. The
    // later calls reuse them, so old weights have to be overwritten.
    loc->computeGlimpseWeight(5, line, vision, candidates, se::SE2());
    EXPECT_EQ(line, (std::vector<double>{0, 0}));  // no script, no truth
    Glimpse::Simulation::setTruth(std::make_shared<Glimpse::FixedTruth>(se::SE2(0, 0, 0)));
    loc->computeGlimpseWeight(5, line, vision, candidates, se::SE2());
    ASSERT_EQ(vision.size(), 2u);
    // The weight is 1 on the truth and falls quickly with distance.
    EXPECT_NEAR(vision[0], 1.0, 1e-12);
    EXPECT_LT(vision[1], 0.01);  // 1 m from the truth
    Glimpse::Simulation::setWeightScript(
        [](long, std::vector<double>& l, std::vector<double>& v, std::vector<se::SE2> const& c, se::SE2 const&) {
            l.assign(c.size(), 0.25);
            v.assign(c.size(), 0.75);
        });
    loc->computeGlimpseWeight(5, line, vision, candidates, se::SE2());
    EXPECT_EQ(line, (std::vector<double>{0.25, 0.25}));
    EXPECT_EQ(vision, (std::vector<double>{0.75, 0.75}));

    EXPECT_TRUE(loc->statusCheck().empty());
    Glimpse::Simulation::setStatusWords({"Slip", "Other"});
    EXPECT_EQ(loc->statusCheck(), (std::vector<std::string>{"Slip", "Other"}));
    // In order: inferred speed, odometry speed, inferred angular speed, odometry angular speed.
    // Four different values expose any mix-up, and no odometry has been fed, so they can only be
    // the preset ones.
    Glimpse::Simulation::setSpeeds(Glimpse::Simulation::Speeds{0.5, 0.4, 0.2, 0.1});
    EXPECT_EQ(loc->getInferredSpeed(), 0.5);
    EXPECT_EQ(loc->getOdomSpeed(), 0.4);
    EXPECT_EQ(loc->getInferredAngular(), 0.2);
    EXPECT_EQ(loc->getOdomAngular(), 0.1);

    // The script is given the name of the call and makes it fail by throwing. Returning lets the
    // call go on, which addOdom shows below.
    Glimpse::Simulation::setFaultScript([](std::string const& call) {
        if (call == "computeGlimpseWeight") throw std::runtime_error("engine fault");
    });
    EXPECT_THROW(loc->computeGlimpseWeight(5, line, vision, candidates, se::SE2()), std::runtime_error);
    EXPECT_NO_THROW(loc->addOdom(1, 0, 0, 0));
}

TEST_F(Glimpse_, EveryCallIsRecordedWithItsThreadAndSettingsAreKept) {
    VisionMap map;
    auto loc = buildFrom(map);
    // Drops whatever building the localizer recorded, so the positions checked below start at 0.
    Glimpse::Simulation::clearCalls();
    std::thread::id feeder;
    std::thread t([&] {
        feeder = std::this_thread::get_id();
        loc->addTopImage(1234, cv::Mat(8, 6, CV_8UC1));
    });
    // Joining here fixes the order, image first and odometry second, and makes feeder readable
    // without a race.
    t.join();
    loc->addOdom(1300, 1, 2, 3);
    loc->setCarryHeightDiff(0.2);
    loc->setMissMatchDis(6.0);
    loc->updateTopCamStatus(1400, 55);
    auto const calls = Glimpse::Simulation::calls();
    // Setters are recorded like any other call: image, odometry, two settings and the camera
    // status.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].call, "addTopImage");
    EXPECT_EQ(calls[0].thread, feeder);
    EXPECT_EQ(calls[0].t, 1234);
    // Rows come first, as in the cv::Mat constructor.
    EXPECT_EQ(calls[0].detail, "8x6");
    EXPECT_EQ(calls[0].localizer, loc->id());
    EXPECT_EQ(calls[1].thread, std::this_thread::get_id());
    EXPECT_EQ(Glimpse::Simulation::calls("addOdom").size(), 1u);
    auto const s = loc->state();
    EXPECT_EQ(s.carry_height_diff, 0.2);
    EXPECT_EQ(s.miss_match_dis, 6.0);
    EXPECT_EQ(s.top_cam_status, 55);
    EXPECT_EQ(s.images, 1);
    EXPECT_EQ(s.last_image_rows, 8);
    EXPECT_EQ(Glimpse::Simulation::lastBuilt(), loc);
    loc.reset();
    // The simulation keeps track of localizers without owning them: once the last outside pointer
    // is gone, the localizer is destroyed and leaves the list.
    EXPECT_TRUE(Glimpse::Simulation::built().empty());
}
