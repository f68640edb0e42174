// The navigation library's particle filter: spreading over a box, systematic resampling, the adaptive
// count, the best particle, heading cells, weight merging, refusals of bad calls and seeded motion.
// Expected values are worked out by hand from the rules.
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loc/mcl/pf.h"

using namespace yqind_libs;

namespace {

constexpr double kPfTestPi = 3.14159265358979323846;

// Particles at x = 0, 1, 2, ... (y 0, heading 0), weight 1.
std::vector<OrientedPoint> pfRow(int n) {
    std::vector<OrientedPoint> out;
    for (int i = 0; i < n; ++i) out.emplace_back(i, 0.0, 0.0);
    return out;
}

// Opens the protected lists, to build the states that the public calls refuse to make.
class PfOpen : public ParticleFilter2D {
public:
    std::vector<double>& weights() { return particles_weight_; }
    std::vector<OrientedPoint>& set() { return particle_set_; }
};

void expectPfSame(std::vector<OrientedPoint> const& a, std::vector<OrientedPoint> const& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
        EXPECT_EQ(a[i].theta, b[i].theta) << i;
    }
}

}  // namespace

TEST(NavParticleFilter, RandomParticleCountFollowsTheBoxVolume) {
    struct Case {
        char const* label;
        OrientedPoint min, max;
        int n;
        size_t want;
    };
    Case const cases[] = {
        {"1 m x 1 m x 0.1 rad: 15, raised to the floor of 30", {0, 0, 0}, {1, 1, 0.1}, 0, 30},
        {"100 m x 100 m x 2 pi: capped at 1,000,000", {-50, -50, -kPfTestPi}, {50, 50, kPfTestPi}, 0, 1000000},
        {"2 m x 2 m x 1 rad: 600", {0, 0, 0}, {2, 2, 1}, 0, 600},
        {"an upside-down box counts its volume's size", {1, 1, 0.5}, {0, 0, 0}, 0, 75},
        {"an asked count is taken as it is", {0, 0, 0}, {1, 1, 0.1}, 7, 7},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ParticleFilter2D pf;
        pf.setRandomSeed(1);
        Range<OrientedPoint> box(c.min, c.max);
        pf.addRandomParticles(c.n, box, 0.5);
        ASSERT_EQ(pf.getParticles().size(), c.want);
        ASSERT_EQ(pf.getParticlesWeight().size(), c.want);
        EXPECT_EQ(pf.getParticlesWeight().front(), 0.5);
        if (c.want > 1000) continue;
        for (auto const& p : pf.getParticles()) {
            // On the 1/1000 lattice of the box, the upper corner never reached.
            double const fx = (p.x - c.min.x) / (c.max.x - c.min.x) * 1000;
            EXPECT_NEAR(fx, std::round(fx), 1e-6);
            EXPECT_GE(fx, -1e-9);
            EXPECT_LT(fx, 1000 - 0.5);
            EXPECT_GT(p.theta, -kPfTestPi);
            EXPECT_LE(p.theta, kPfTestPi);
        }
    }
}

TEST(NavParticleFilter, InitFillsOnlyAnEmptySetOverTheDomain) {
    ParticleFilter2D pf;
    pf.setParticleDomain(OrientedPoint(0, 0, 0), OrientedPoint(2, 2, 1));
    EXPECT_FALSE(pf.isInitialized());
    EXPECT_TRUE(pf.init());
    EXPECT_TRUE(pf.isInitialized());
    EXPECT_EQ(pf.getParticlesNum(), 600);

    ParticleFilter2D kept;
    kept.setParticleDomain(OrientedPoint(0, 0, 0), OrientedPoint(2, 2, 1));
    kept.setParticles(pfRow(3));
    kept.init();
    EXPECT_EQ(kept.getParticlesNum(), 3);
}

TEST(NavParticleFilter, UniformSampleTakesTheSystematicPicks) {
    ParticleFilter2D pf;
    pf.setParticles(pfRow(4));
    pf.setParticleWeight({0.1, 0.2, 0.3, 0.4});
    pf.uniformSample(4);
    // Pointers 0.125, 0.375, 0.625, 0.875 against running sums 0.1, 0.3, 0.6, 1.0.
    auto const set = pf.getParticles();
    auto const w = pf.getParticlesWeight();
    ASSERT_EQ(set.size(), 4u);
    double const want_x[] = {1, 2, 3, 3};
    double const want_w[] = {0.2, 0.3, 0.4, 0.4};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(set[i].x, want_x[i]);
        EXPECT_NEAR(w[i], want_w[i], 1e-12);
    }
}

TEST(NavParticleFilter, SampleCountFollowsOccupiedCells) {
    struct Case {
        char const* label;
        std::vector<OrientedPoint> particles;
        int max, min, k;
        int want;
    };
    std::vector<OrientedPoint> const same(500, OrientedPoint(3.0, -2.0, 0.4));
    std::vector<OrientedPoint> spread;
    for (int i = 0; i < 20; ++i) spread.emplace_back(0.25 * i, 0.0, 0.0);  // 20 cells of 0.1 m
    std::vector<OrientedPoint> stray = same;
    stray.emplace_back(1e6, 1e6, 0.0);  // the histogram would need 10^16 cells
    Case const cases[] = {
        {"500 equal poses, k 9: 9 raised to the minimum", same, 1000, 50, 9, 50},
        {"max below min: k x cells unclamped", same, 10, 20, 9, 9},
        {"20 cells x 10 = 200", spread, 1000, 50, 10, 200},
        {"20 cells x 100 capped at the maximum", spread, 1000, 50, 100, 1000},
        {"a far stray particle gives the maximum", stray, 1000, 50, 9, 1000},
        {"no particles: the minimum", {}, 1000, 50, 9, 50},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ParticleFilter2D pf;
        pf.setSampleNum(c.max, c.min);
        EXPECT_EQ(pf.computeSampleNum(c.particles, c.k), c.want);
    }
}

TEST(NavParticleFilter, HeadingsAcrossTheSeamFallIntoTheirOwnCells) {
    struct Case {
        char const* label;
        double a, b;
        int cells;
    };
    Case const cases[] = {
        {"+179 and -179 degrees: the last and the first cell", 179.0, -179.0, 2},
        {"10 and 10.5 degrees: one cell", 10.0, 10.5, 1},
        {"+1 and -1 degree: two cells beside zero", 1.0, -1.0, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ParticleFilter2D pf;
        pf.setSampleNum(1000, 0);
        std::vector<OrientedPoint> const set = {OrientedPoint(1, 1, deg2rad(c.a)), OrientedPoint(1, 1, deg2rad(c.b))};
        testing::internal::CaptureStdout();
        EXPECT_EQ(pf.computeSampleNum(set, 1), c.cells);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing out of the histogram
    }
}

TEST(NavParticleFilter, BestParticleIsTheFirstOfTheLargestWeight) {
    ParticleFilter2D pf;
    EXPECT_EQ(pf.getBestParticle().x, 0.0);  // empty: (0, 0, 0)
    pf.setParticles(pfRow(3));
    pf.setParticleWeight({0.5, 0.9, 0.9});
    EXPECT_EQ(pf.getBestParticle().x, 1.0);
}

TEST(NavParticleFilter, AllZeroNewWeightsLeaveEveryWeightAtZero) {
    ParticleFilter2D pf;
    pf.setParticles(pfRow(3));
    pf.setParticleWeight({0.2, 0.4, 0.8});
    pf.addParticleWeight({0.0, 0.0, 0.0});  // scale 1
    for (double w : pf.getParticlesWeight()) EXPECT_EQ(w, 0.0);

    ParticleFilter2D scaled;
    scaled.setParticles(pfRow(3));
    scaled.setParticleWeight({0.2, 0.4, 0.8});
    scaled.addParticleWeight({1.0, 2.0, 4.0});  // scaled to their maximum: 0.25, 0.5, 1
    auto const w = scaled.getParticlesWeight();
    EXPECT_NEAR(w[0], 0.05, 1e-12);
    EXPECT_NEAR(w[1], 0.2, 1e-12);
    EXPECT_NEAR(w[2], 0.8, 1e-12);
}

// Every bad call prints one line and leaves particles and weights as they were; none ends the process.
TEST(NavParticleFilter, BadCallsAreReportedAndChangeNothing) {
    struct Case {
        char const* label;
        std::vector<double> weights;  // the state before the call (fewer than 3: lists of different lengths)
        void (*call)(PfOpen&);
        char const* message;
    };
    Case const cases[] = {
        {"resampling on all-zero weights",
         {0.0, 0.0, 0.0},
         [](PfOpen& pf) { pf.uniformSample(3); },
         "all 3 weights are zero"},
        {"resampling with fewer weights than particles",
         {0.5, 0.5},
         [](PfOpen& pf) { pf.uniformSample(3); },
         "3 particles but 2 weights"},
        {"best particle with fewer weights than particles",
         {0.5, 0.5},
         [](PfOpen& pf) { EXPECT_EQ(pf.getBestParticle().x, 0.0); },
         "3 particles but 2 weights"},
        {"set weights of another length",
         {0.2, 0.3, 0.5},
         [](PfOpen& pf) { pf.setParticleWeight({1.0}); },
         "Set particle weight failed. Because the weight size is not equal to particle set size."},
        {"add weights of another length",
         {0.2, 0.3, 0.5},
         [](PfOpen& pf) {
             pf.addParticleWeight({1.0, 2.0});
         },
         "Add particle weight failed. Because the weight size is not equal to particle set size."},
        {"add weights holding NaN",
         {0.2, 0.3, 0.5},
         [](PfOpen& pf) {
             pf.addParticleWeight({1.0, std::nan(""), 2.0});
         },
         "A weight is not a finite number"},
        {"set weights holding infinity",
         {0.2, 0.3, 0.5},
         [](PfOpen& pf) {
             pf.setParticleWeight({1.0, HUGE_VAL, 2.0});
         },
         "A weight is not a finite number"},
        {"resampling over a NaN weight (would keep nothing)",
         {0.2, std::nan(""), 0.5},
         [](PfOpen& pf) { pf.uniformSample(3); },
         "a weight is not a finite number"},
        {"add particles with one weight too few",
         {0.2, 0.3, 0.5},
         [](PfOpen& pf) { pf.addParticles(pfRow(2), {1.0}); },
         "Add particles failed. Because size don't match between particles and weights"},
        {"negative noise",
         {0.2, 0.3, 0.5},
         [](PfOpen& pf) { pf.particlePropogation(OrientedPoint(1, 0, 0), OrientedPoint(0.1, -0.1, 0.0)); },
         "must be finite and not negative"},
        {"noise that is not a number",
         {0.2, 0.3, 0.5},
         [](PfOpen& pf) { pf.particlePropogation(OrientedPoint(1, 0, 0), OrientedPoint(0.1, 0.1, std::nan(""))); },
         "must be finite and not negative"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PfOpen pf;
        pf.setParticles(pfRow(3));
        pf.weights() = c.weights;
        std::vector<OrientedPoint> const before = pf.set();
        testing::internal::CaptureStdout();
        c.call(pf);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        expectPfSame(pf.set(), before);
        ASSERT_EQ(pf.weights().size(), c.weights.size());
        for (size_t i = 0; i < c.weights.size(); ++i) {
            if (std::isnan(c.weights[i])) {
                EXPECT_TRUE(std::isnan(pf.weights()[i]));
            } else {
                EXPECT_EQ(pf.weights()[i], c.weights[i]);
            }
        }
    }
}

TEST(NavParticleFilter, MotionIsInTheRobotFrameAndNoiseInTheMapFrame) {
    ParticleFilter2D pf;
    pf.setParticles({OrientedPoint(1, 2, kPfTestPi / 2)});
    pf.setParticleWeight({0.3});
    pf.particlePropogation(OrientedPoint(1.0, 0.5, 0.1), OrientedPoint(0, 0, 0));
    auto p = pf.getParticles()[0];
    EXPECT_NEAR(p.x, 1 - 0.5, 1e-12);  // heading pi/2: forward is +y, left is -x
    EXPECT_NEAR(p.y, 2 + 1.0, 1e-12);
    EXPECT_NEAR(p.theta, kPfTestPi / 2 + 0.1, 1e-12);
    EXPECT_EQ(pf.getParticlesWeight()[0], 1.0);

    // Noise only along the map's x: a particle facing +y moves sideways in x, never in y.
    ParticleFilter2D noisy;
    noisy.setParticles(std::vector<OrientedPoint>(50, OrientedPoint(0, 0, kPfTestPi / 2)));
    noisy.particlePropogation(OrientedPoint(0, 0, 0), OrientedPoint(0.1, 0, 0));
    double spread = 0.0;
    for (auto const& q : noisy.getParticles()) {
        EXPECT_NEAR(q.y, 0.0, 1e-15);
        EXPECT_NEAR(q.theta, kPfTestPi / 2, 1e-15);
        spread += q.x * q.x;
    }
    EXPECT_NEAR(std::sqrt(spread / 50), 0.06, 0.03);  // sigma 0.6 x 0.1
}

// Each filter owns its generator: the same seed gives the same particles, whatever another filter on
// another thread draws meanwhile.
TEST(NavParticleFilter, SeededMotionRepeatsExactlyBesideOtherFilters) {
    auto run = [](uint32_t seed, bool busy_neighbour) {
        std::thread neighbour;
        if (busy_neighbour) {
            neighbour = std::thread([] {
                ParticleFilter2D other;
                other.setParticles(std::vector<OrientedPoint>(2000, OrientedPoint(0, 0, 0)));
                for (int i = 0; i < 50; ++i)
                    other.particlePropogation(OrientedPoint(0.1, 0, 0.01), OrientedPoint(0.1, 0.1, 0.1));
            });
        }
        ParticleFilter2D pf;
        if (seed != 5489u) pf.setNoiseSeed(seed);
        pf.setParticles(std::vector<OrientedPoint>(200, OrientedPoint(1, 1, 0.3)));
        for (int i = 0; i < 20; ++i)
            pf.particlePropogation(OrientedPoint(0.1, 0, 0.02), OrientedPoint(0.05, 0.05, 0.02));
        if (neighbour.joinable()) neighbour.join();
        return pf.getParticles();
    };
    auto const alone = run(5489u, false);
    expectPfSame(run(5489u, true), alone);
    auto const other_seed = run(11u, false);
    EXPECT_NE(other_seed[0].x, alone[0].x);
}

TEST(NavParticleFilter, UniformSourceSeedsRepeat) {
    auto spread = [](ParticleFilter2D& pf) {
        Range<OrientedPoint> box(OrientedPoint(0, 0, 0), OrientedPoint(1, 1, 1));
        pf.addRandomParticles(20, box, 1.0);
        return pf.getParticles();
    };
    ParticleFilter2D a, b, c;
    a.setRandomSeed(3);
    b.setRandomSeed(3);
    c.setRandomSeed(4);
    a.init();  // a fixed seed is not replaced by the clock; both fill 30 particles into a point box
    b.init();
    c.init();
    expectPfSame(spread(a), spread(b));
    EXPECT_NE(spread(c).back().x, spread(a).back().x);

    // YQ_RANDOM_SEED stands in for the clock's second in init().
    char const* old = std::getenv("YQ_RANDOM_SEED");
    std::string const kept = old ? old : "";
    ::setenv("YQ_RANDOM_SEED", "7", 1);
    ParticleFilter2D d, e;
    d.init();
    e.init();
    expectPfSame(spread(d), spread(e));
    if (old) {
        ::setenv("YQ_RANDOM_SEED", kept.c_str(), 1);
    } else {
        ::unsetenv("YQ_RANDOM_SEED");
    }
}

TEST(NavParticleFilter, OccupancyCorrectedResamplingFavoursLoneParticles) {
    ParticleFilter2D pf;
    pf.setSampleNum(1000, 1);
    // Three particles share a cell, the fourth is alone: weights 1/sqrt(3) x 3 and 1, target 3 x 2 = 6.
    pf.setParticles(
        {OrientedPoint(0, 0, 0), OrientedPoint(0.01, 0, 0), OrientedPoint(0.02, 0, 0), OrientedPoint(1, 0, 0)});
    pf.uniformSampleImproved();
    auto const set = pf.getParticles();
    ASSERT_EQ(set.size(), 6u);
    // Running sums 0.211, 0.423, 0.634, 1 against pointers 1/12, 3/12, ..., 11/12.
    double const want[] = {0, 0.01, 0.01, 0.02, 1, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(set[i].x, want[i]) << i;
}
