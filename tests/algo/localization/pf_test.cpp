// Particle filter: random particles, adaptive counts, resampling, weights, propagation and seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "algo/localization/pf.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;

namespace {
Range<Pose> box(Pose lo, Pose up) {
    Range<Pose> r;
    r.lower = lo;
    r.upper = up;
    return r;
}
}  // namespace

TEST(ParticleFilter, RandomCountFromBoxVolumeAndLowerCornerGrid) {
    ParticleFilter2D pf;
    pf.setRandomSeed(3);
    Range<Pose> big = box(Pose(0, 0, -M_PI), Pose(20, 20, M_PI));
    pf.addRandomParticles(0, big, 1.0);
    EXPECT_EQ(pf.getParticlesNum(), 376991);
    for (auto const& p : pf.getParticles()) {
        double const k = p.x / 20.0 * 1000.0;
        ASSERT_NEAR(k, std::round(k), 1e-6);
        ASSERT_LT(p.x, 20.0);
    }
    ParticleFilter2D flat;
    Range<Pose> line = box(Pose(1, 2, 0), Pose(5, 2, 1));
    flat.addRandomParticles(0, line, 1.0);
    ASSERT_EQ(flat.getParticlesNum(), 30);
    for (auto const& p : flat.getParticles()) EXPECT_EQ(p.y, 2.0);
}

TEST(ParticleFilter, SameSeedSameParticlesAndTwoFiltersDoNotInterfere) {
    Range<Pose> b = box(Pose(0, 0, 0), Pose(1, 1, 1));
    ParticleFilter2D a, c, d;
    a.setRandomSeed(11);
    c.setRandomSeed(11);
    d.setRandomSeed(11);
    a.addRandomParticles(50, b, 1.0);
    // Another filter drawing in between must not change what c draws.
    ParticleFilter2D other;
    other.setRandomSeed(11);
    other.addRandomParticles(1000, b, 1.0);
    c.addRandomParticles(50, b, 1.0);
    EXPECT_EQ(a.getParticles(), c.getParticles());
    // init() keeps a fixed seed instead of reseeding from the clock.
    d.setParticleDomain(Pose(0, 0, 0), Pose(1, 1, 1));
    d.setInitParticleNum(50);
    ASSERT_TRUE(d.init());
    EXPECT_TRUE(d.isInitialized());
    EXPECT_EQ(d.getParticlesNum(), 150);  // 1 x 1 x 1 x 150
}

// YQ_RANDOM_SEED stands in for the calendar second, in the constructor and again in init(), so two
// filters started apart in time draw the same cloud, the one setRandomSeed gives for that number.
TEST(ParticleFilter, SeedFromTheEnvironmentMakesInitRepeatable) {
    char const* old = std::getenv("YQ_RANDOM_SEED");
    std::string const kept = old != nullptr ? old : "";
    ::setenv("YQ_RANDOM_SEED", "7", 1);
    auto const cloud = [](bool fixed) {
        ParticleFilter2D pf;
        if (fixed) pf.setRandomSeed(7);
        pf.setParticleDomain(Pose(0, 0, 0), Pose(1, 1, 1));
        pf.setInitParticleNum(50);
        EXPECT_TRUE(pf.init());
        return pf.getParticles();
    };
    auto const first = cloud(false);
    auto const second = cloud(false);
    auto const seeded = cloud(true);
    if (old != nullptr) {
        ::setenv("YQ_RANDOM_SEED", kept.c_str(), 1);
    } else {
        ::unsetenv("YQ_RANDOM_SEED");
    }
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, seeded);
}

TEST(ParticleFilter, SampleCountGoldens) {
    ParticleFilter2D pf;
    pf.setSampleNum(1000, 50);
    EXPECT_EQ(pf.computeSampleNum({Pose(1, 1, 0)}, 5), 50);
    // 300 occupied cells: a row of particles 0.15 m apart (one cell each).
    std::vector<Pose> row;
    for (int i = 0; i < 300; ++i) row.emplace_back(i * 0.15, 0.0, 0.0);
    EXPECT_EQ(pf.computeSampleNum(row, 5), 1000);
    std::vector<Pose> few(row.begin(), row.begin() + 20);
    EXPECT_EQ(pf.computeSampleNum(few, 5), 100);
    pf.setSampleNum(10, 50);  // minimum above maximum: unlimited
    EXPECT_EQ(pf.computeSampleNum(row, 5), 1500);
}

// The occupied-cell count behind the adaptive sample number equals a plain hash-set count of the
// (x, y, heading) cells on random clouds, clustered so that many particles share cells, wide enough
// for both ways of counting, with headings on and next to bin edges, at +-pi and beyond.
TEST(ParticleFilter, SampleCountEqualsHashSetCountOnRandomClouds) {
    std::mt19937 rng(7);
    ParticleFilter2D pf;
    pf.setSampleNum(10, 50);  // minimum above maximum: the count is not clamped
    std::uniform_int_distribution<int> edge(0, 62);
    double const edge_headings[] = {M_PI, -M_PI, 3.0, -3.0, std::nextafter(3.0, 4.0), 3.2, -3.2, 0.0, 7.0};
    for (int round = 0; round < 30; ++round) {
        double const spread = 0.05 + 0.5 * (round % 6);
        std::normal_distribution<double> xy(3.0, spread), th(0.5, 0.3 + round % 4);
        std::vector<Pose> set;
        for (int i = 0; i < 200 + 300 * round; ++i) {
            double theta = th(rng);
            if (i % 7 == 1) theta = -M_PI + edge(rng) * 0.104719755119658;  // on an edge, or a hair off it
            if (i % 7 == 2) theta = std::nextafter(-M_PI + edge(rng) * 0.104719755119658, i % 2 ? 9.0 : -9.0);
            if (i % 7 == 3) theta = edge_headings[static_cast<size_t>(i / 7) % 9];
            set.emplace_back(xy(rng), xy(rng), theta);
        }
        double xmin = set[0].x, ymin = set[0].y;
        for (auto const& p : set) {
            xmin = std::min(xmin, p.x);
            ymin = std::min(ymin, p.y);
        }
        std::unordered_set<long long> cells;
        for (auto const& p : set) {
            long long const ix = static_cast<int>((p.x - xmin) / 0.1);
            long long const iy = static_cast<int>((p.y - ymin) / 0.1);
            long long const it =
                static_cast<int>((std::atan2(std::sin(p.theta), std::cos(p.theta)) + M_PI) / 0.104719755119658);
            cells.insert((ix * 100000 + iy) * 1000 + it);
        }
        ASSERT_EQ(pf.computeSampleNum(set, 3), 3 * static_cast<int>(cells.size())) << "round " << round;
    }
}

TEST(ParticleFilter, UniformSampleGoldens) {
    ParticleFilter2D pf;
    std::vector<Pose> const four = {Pose(0, 0, 0), Pose(1, 0, 0), Pose(2, 0, 0), Pose(3, 0, 0)};
    pf.setParticles(four);
    pf.uniformSample(4);
    EXPECT_EQ(pf.getParticles(), four);
    pf.setParticles(four);
    pf.setParticleWeight({0, 0, 4, 0});
    pf.uniformSample(4);
    ASSERT_EQ(pf.getParticlesNum(), 4);
    for (auto const& p : pf.getParticles()) EXPECT_EQ(p.x, 2.0);
    for (double w : pf.getParticlesWeight()) EXPECT_EQ(w, 1.0);
    pf.setParticles(four);
    pf.setParticleWeight({0, 0, 0, 0});
    pf.uniformSample(4);
    EXPECT_EQ(pf.getParticlesNum(), 0);
    // Resampling an empty filter is a no-op.
    pf.uniformSample(4);
    EXPECT_EQ(pf.getParticlesNum(), 0);
}

TEST(ParticleFilter, ResampleWithFixedSeedFollowsTheWeights) {
    ParticleFilter2D pf;
    pf.setRandomSeed(5);
    pf.setSampleNum(200, 50);
    Range<Pose> b = box(Pose(0, 0, -M_PI), Pose(4, 4, M_PI));
    pf.addRandomParticles(2000, b, 1.0);
    std::vector<double> w;
    for (auto const& p : pf.getParticles()) w.push_back(p.x < 1.0 ? 1.0 : 0.0);
    pf.setParticleWeight(w);
    pf.particleResample(5);
    EXPECT_EQ(pf.getParticlesNum(), 200);
    for (auto const& p : pf.getParticles()) EXPECT_LT(p.x, 1.0);
}

TEST(ParticleFilter, WeightsBestParticleAndRefusals) {
    ParticleFilter2D pf;
    pf.setParticles({Pose(0, 0, 0), Pose(1, 0, 0), Pose(2, 0, 0)});
    pf.setParticleWeight({0.2, 0.7, 0.7});
    EXPECT_EQ(pf.getBestParticle().x, 1.0);
    pf.setParticleWeight({1.0});  // wrong length: nothing changes
    EXPECT_EQ(pf.getParticlesWeight(), (std::vector<double>{0.2, 0.7, 0.7}));
    pf.addParticles({Pose()}, {});
    EXPECT_EQ(pf.getParticlesNum(), 3);
    ParticleFilter2D two;
    two.setParticles({Pose(), Pose()});
    two.addParticleWeight({2, 4});
    EXPECT_EQ(two.getParticlesWeight(), (std::vector<double>{0.5, 1.0}));
    two.setParticleWeight({1, 1});
    two.addParticleWeight({0, 0});
    EXPECT_EQ(two.getParticlesWeight(), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(ParticleFilter2D().getBestParticle(), Pose(0, 0, 0));
}

TEST(ParticleFilter, PropagationMovesInTheParticleFrame) {
    ParticleFilter2D pf;
    pf.setParticles({Pose(1, 0, M_PI / 2)});
    pf.setParticleWeight({0.3});
    pf.particlePropogation(Pose(1, 0, 0), Pose(0, 0, 0));
    Pose const p = pf.getParticles()[0];
    EXPECT_NEAR(p.x, 1.0, 1e-12);
    EXPECT_NEAR(p.y, 1.0, 1e-12);
    EXPECT_NEAR(p.theta, M_PI / 2, 1e-12);
    EXPECT_EQ(pf.getParticlesWeight()[0], 1.0);
}

TEST(ParticleFilter, AlongTrackNoiseFollowsTheHeading) {
    // Particles heading north with along-track noise only: the spread is along world y, none along x.
    ParticleFilter2D pf;
    pf.setParticles(std::vector<Pose>(2000, Pose(0, 0, M_PI / 2)));
    pf.particlePropogation(Pose(0, 0, 0), Pose(0.1, 0.0, 0.0));
    double sy = 0, sx = 0;
    for (auto const& p : pf.getParticles()) {
        sx += p.x * p.x;
        sy += p.y * p.y;
    }
    sx = std::sqrt(sx / 2000);
    sy = std::sqrt(sy / 2000);
    EXPECT_LT(sx, 1e-9);
    EXPECT_NEAR(sy, 0.06, 0.006);
}

TEST(ParticleFilter, PropagationNoiseRepeatsFromTheStandardSeed) {
    auto run = [] {
        ParticleFilter2D pf;
        pf.setParticles(std::vector<Pose>(5, Pose(0, 0, 0)));
        pf.particlePropogation(Pose(0.1, 0, 0), Pose(0.05, 0.05, 0.01));
        return pf.getParticles();
    };
    std::vector<Pose> const a = run();
    // Another filter propagating in between does not disturb the next one's sequence.
    ParticleFilter2D noise;
    noise.setParticles(std::vector<Pose>(100, Pose()));
    noise.particlePropogation(Pose(), Pose(1, 1, 1));
    EXPECT_EQ(run(), a);
    ParticleFilter2D reseeded;
    reseeded.setNoiseSeed(99);
    reseeded.setParticles(std::vector<Pose>(5, Pose(0, 0, 0)));
    reseeded.particlePropogation(Pose(0.1, 0, 0), Pose(0.05, 0.05, 0.01));
    EXPECT_NE(reseeded.getParticles(), a);
}

// The propagation reuses the heading's sine and cosine when the motion does not turn; on random
// headings (zeros of both signs, +-pi and values beyond it among them) and turns of 0, -0 and random
// values, every particle must come out bit for bit as the plain formula with its own noise draws.
TEST(ParticleFilter, PropagationWithoutTurnIsBitForBitThePlainFormula) {
    auto wrap = [](double a) { return std::atan2(std::sin(a), std::cos(a)); };
    auto bits = [](double v) {
        std::uint64_t u = 0;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    std::mt19937_64 rng(20);
    std::uniform_real_distribution<double> heading(-4.0, 4.0), small(-1.0, 1.0);
    std::vector<double> const special{0.0, -0.0, M_PI, -M_PI, std::nextafter(M_PI, 0.0), 3.0, -3.0, 1e-300};
    std::vector<double> const turns{0.0, -0.0, small(rng), 1e-17, -M_PI};
    for (double turn : turns) {
        std::vector<Pose> start;
        for (double t : special) start.emplace_back(small(rng), small(rng), t);
        for (int i = 0; i < 2000; ++i) start.emplace_back(small(rng) * 10, small(rng) * 10, heading(rng));
        Pose const motion(0.05, -0.01, turn), noise(0.1, 0.05, 0.02);
        ParticleFilter2D pf;
        pf.setParticles(start);
        pf.particlePropogation(motion, noise);
        std::vector<Pose> const got = pf.getParticles();
        boost::random::mt19937 engine{5489u};  // the filter's standard noise seed and distribution
        boost::random::normal_distribution<double> normal{0.0, 1.0};
        ASSERT_EQ(got.size(), start.size());
        for (size_t i = 0; i < start.size(); ++i) {
            Pose p = start[i];
            double const n1 = normal(engine), n2 = normal(engine), n3 = normal(engine);
            double const ax = motion.x + 0.6 * noise.x * n1, ay = motion.y + 0.6 * noise.y * n2;
            double const c = std::cos(p.theta), s = std::sin(p.theta);
            p.x += c * ax - s * ay;
            p.y += s * ax + c * ay;
            p.theta = wrap(wrap(p.theta + motion.theta) + 0.6 * noise.theta * n3);
            ASSERT_EQ(bits(got[i].x), bits(p.x)) << "turn " << turn << " particle " << i;
            ASSERT_EQ(bits(got[i].y), bits(p.y)) << "turn " << turn << " particle " << i;
            ASSERT_EQ(bits(got[i].theta), bits(p.theta)) << "turn " << turn << " particle " << i;
        }
    }
}

TEST(ParticleFilter, ImprovedResampleAllZeroKeepsParticles) {
    ParticleFilter2D pf;
    pf.setParticles({Pose(0, 0, 0), Pose(1, 1, 0)});
    pf.setParticleWeight({0, 0});
    pf.uniformSampleImproved();
    EXPECT_EQ(pf.getParticlesNum(), 2);
    pf.setParticleWeight({1, 3});
    pf.setSampleNum(10, 1);
    pf.uniformSampleImproved();
    EXPECT_EQ(pf.getParticlesNum(), 6);  // 3 x 2 occupied cells
}
