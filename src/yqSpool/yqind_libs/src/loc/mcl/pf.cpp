// ParticleFilter2D: spreading, weights, resampling and motion of the navigation library's particle set.
#include "loc/mcl/pf.h"

#include <algorithm>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>
#include <cmath>
#include <iostream>
#include <random>
#include <unordered_map>

#include "algo/localization/pf_steps.h"
#include "basic/logger.h"
#include "loc/grid_map.h"

namespace yqind_libs {

namespace {

constexpr double kPfPi = 3.14159265358979323846;
constexpr double kPfHistogramLimit = 100000000.0;

// Going through sine and cosine folds any number of whole turns without a loop; 3.5 rad becomes
// about -2.783.
double pfWrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

// True for an empty list too, so uniformSample on an empty set stops at this check. The limit is
// absolute: weights of 1e-9 and 5e-9 count as zero although their sum is positive.
bool pfAllZero(std::vector<double> const& w) {
    return std::none_of(w.begin(), w.end(), [](double v) { return std::fabs(v) > 1e-8; });
}

bool pfAnyNotFinite(std::vector<double> const& w) {
    return std::any_of(w.begin(), w.end(), [](double v) { return !std::isfinite(v); });
}

}  // namespace

// Held by pointer, so the header needs no random-number library. The filter's constructor and
// destructor have to be defined after this struct, where unique_ptr sees the complete type.
struct ParticleFilter2D::Random {
    std::minstd_rand uniform{::algo::particleUniformSeed()};
    bool uniform_fixed{false};
    boost::random::mt19937 noise{5489u};
    boost::random::normal_distribution<double> normal{0.0, 1.0};
};

ParticleFilter2D::ParticleFilter2D() : random_(std::make_unique<Random>()) {}

ParticleFilter2D::~ParticleFilter2D() = default;

void ParticleFilter2D::setParticleDomain(OrientedPoint const& min, OrientedPoint const& max) {
    particle_domain_ = Range<OrientedPoint>(min, max);
}

// Swapped arguments, such as (50, 1000), put the maximum below the minimum, and both count
// calculations then skip their clamp.
void ParticleFilter2D::setSampleNum(int max, int min) {
    max_sample_num_ = max;
    min_sample_num_ = min;
}

bool ParticleFilter2D::init() {
    if (!random_->uniform_fixed) random_->uniform.seed(::algo::particleUniformSeed());
    if (particle_set_.empty()) addRandomParticles(0, particle_domain_, 1.0);
    initialized_ = true;
    return true;
}

void ParticleFilter2D::setParticles(std::vector<OrientedPoint> const& particles) {
    particle_set_ = particles;
    particles_weight_.assign(particles.size(), 1.0);
}

void ParticleFilter2D::setParticleWeight(std::vector<double> const& w) {
    if (w.size() != particle_set_.size()) {
        std::cout << "Set particle weight failed. Because the weight size is not equal to particle set size."
                  << std::endl;
        return;
    }
    // A NaN or infinite weight would turn the normalised sums into NaN, and resampling would keep nothing.
    if (pfAnyNotFinite(w)) {
        std::cout << "Set particle weight failed. A weight is not a finite number." << std::endl;
        return;
    }
    particles_weight_ = w;
}

void ParticleFilter2D::addParticleWeight(std::vector<double> const& w) {
    if (w.size() != particle_set_.size() || particles_weight_.size() != particle_set_.size()) {
        std::cout << "Add particle weight failed. Because the weight size is not equal to particle set size."
                  << std::endl;
        return;
    }
    // A NaN or infinite weight would poison the sums of the resampling: refuse the list.
    if (pfAnyNotFinite(w)) {
        std::cout << "Add particle weight failed. A weight is not a finite number." << std::endl;
        return;
    }
    // Dividing by the largest entry keeps the factors at 1 or below: w = {2, 4} turns weights {1,
    // 1} into {0.5, 1}. If every entry is 0 the scale stays 1 and all weights become 0, which
    // uniformSample then refuses.
    double const m = w.empty() ? 0.0 : *std::max_element(w.begin(), w.end());
    double const scale = m > 0.0 ? 1.0 / m : 1.0;
    for (size_t i = 0; i < w.size(); ++i) particles_weight_[i] *= scale * w[i];
}

void ParticleFilter2D::normalizeWeight() {
    double sum = 0.0;
    for (double v : particles_weight_) sum += v;
    if (sum == 0.0) return;
    for (double& v : particles_weight_) v /= sum;
}

void ParticleFilter2D::addParticle(OrientedPoint const& p, double weight) {
    particle_set_.push_back(p);
    particles_weight_.push_back(weight);
}

void ParticleFilter2D::addParticles(std::vector<OrientedPoint> const& particles, std::vector<double> const& weights) {
    if (particles.size() != weights.size()) {
        coutError("ParticleFilter", "Add particles failed. Because size don't match between particles and weights");
        return;
    }
    particle_set_.insert(particle_set_.end(), particles.begin(), particles.end());
    particles_weight_.insert(particles_weight_.end(), weights.begin(), weights.end());
}

OrientedPoint ParticleFilter2D::getBestParticle() const {
    if (particle_set_.empty()) return OrientedPoint(0.0, 0.0, 0.0);
    if (particle_set_.size() != particles_weight_.size()) {
        std::cout << "ERROR: best particle failed, " << particle_set_.size() << " particles but "
                  << particles_weight_.size() << " weights." << std::endl;
        return OrientedPoint(0.0, 0.0, 0.0);
    }
    size_t best = 0;
    for (size_t i = 1; i < particle_set_.size(); ++i)
        if (particles_weight_[i] > particles_weight_[best]) best = i;
    return particle_set_[best];
}

// Yields 0.000 to 0.999, so the upper edge of a box is not reached: a 10 m side gives offsets from
// 0 to 9.99 m.
double ParticleFilter2D::uniformDraw() { return static_cast<double>(random_->uniform() % 1000) / 1000.0; }

void ParticleFilter2D::addRandomParticles(int n, Range<OrientedPoint>& range, double weight) {
    OrientedPoint const& lo = range.min;
    OrientedPoint const& hi = range.max;
    if (n <= 0) {
        // A box of 2 m x 2 m x 2 pi rad has a volume of about 25.13 and gets 3769 particles; 0.5 x
        // 0.5 x 0.5 gives 18, which the floor lifts to 30.
        double const v = std::fabs((hi.x - lo.x) * (hi.y - lo.y) * (hi.theta - lo.theta)) * 150.0;
        // A box that is not a number gets the floor; the cap is applied before the int conversion.
        double const limited = v >= 1000001.0 ? 1000000.0 : (v >= 0.0 ? v : 0.0);
        n = std::max(static_cast<int>(limited), 30);
    }
    particle_set_.reserve(particle_set_.size() + n);
    particles_weight_.reserve(particles_weight_.size() + n);
    for (int i = 0; i < n; ++i) {
        // Separate statements fix the draw order as x, y, heading. Inside one argument list the
        // order would be unspecified, and a seed could give different sets on different compilers.
        double const x = lo.x + uniformDraw() * (hi.x - lo.x);
        double const y = lo.y + uniformDraw() * (hi.y - lo.y);
        double const theta = lo.theta + uniformDraw() * (hi.theta - lo.theta);
        particle_set_.emplace_back(x, y, pfWrap(theta));
        particles_weight_.push_back(weight);
    }
}

void ParticleFilter2D::resetParticleSet(int n, Range<OrientedPoint> range) {
    particle_set_.clear();
    particles_weight_.clear();
    addRandomParticles(n, range, 1.0);
}

// The checks come before normalizeWeight because that call already alters the weights; a refused
// call leaves both lists as they were.
void ParticleFilter2D::uniformSample(int n) {
    if (particle_set_.size() != particles_weight_.size()) {
        std::cout << "ERROR: resampling failed, " << particle_set_.size() << " particles but "
                  << particles_weight_.size() << " weights." << std::endl;
        return;
    }
    if (pfAllZero(particles_weight_)) {
        std::cout << "ERROR: resampling failed, all " << particles_weight_.size() << " weights are zero." << std::endl;
        return;
    }
    if (pfAnyNotFinite(particles_weight_)) {
        std::cout << "ERROR: resampling failed, a weight is not a finite number." << std::endl;
        return;
    }
    normalizeWeight();
    std::vector<size_t> const taken = ::algo::systematicResampleIndices(particles_weight_, n);
    // The indices refer to the old set and may repeat, so the result is gathered in new vectors
    // and swapped in at the end.
    std::vector<OrientedPoint> set;
    std::vector<double> weights;
    set.reserve(taken.size());
    weights.reserve(taken.size());
    for (size_t j : taken) {
        set.push_back(particle_set_[j]);
        // The weight is carried over, not reset to 1/n: {1, 3} normalises to {0.25, 0.75}, and
        // indices 0, 1, 1, 1 then give 0.25, 0.75, 0.75, 0.75 with a sum of 2.5.
        weights.push_back(particles_weight_[j]);
    }
    particle_set_.swap(set);
    particles_weight_.swap(weights);
}

int ParticleFilter2D::computeSampleNum(std::vector<OrientedPoint> const& particles, int k) const {
    Range2D const b = computeBoundary(particles);
    // Cell counts in double first: one far stray particle must not overflow an int.
    double const nxd = std::ceil((b.xmax - b.xmin) / bin_size_xy_) + 1;
    // The added cell, here as in x, takes particles on the upper edge: a span of 0.95 m over 0.1 m
    // bins gives ceil(9.5) + 1 = 11 cells, and a span of 0 still gives one.
    double const nyd = std::ceil((b.ymax - b.ymin) / bin_size_xy_) + 1;
    double const nad = std::ceil(2.0 * kPfPi / bin_size_theta_) + 1;
    if (nxd == 0 || nyd == 0 || nad == 0) return min_sample_num_;
    // Negated so that a NaN product also ends here; the int casts below then see only counts that
    // fit.
    if (!(nxd * nyd * nad <= kPfHistogramLimit)) return max_sample_num_;
    if (!(nxd > 0 && nyd > 0 && nad > 0)) return min_sample_num_;
    long long const occupied =
        ::algo::countOccupiedPoseCells(particles, b.xmin, b.ymin, static_cast<int>(nxd), static_cast<int>(nyd),
                                       static_cast<int>(nad), bin_size_xy_, bin_size_theta_, "ERROR:");
    // With k = 3, 120 occupied cells ask for 360 particles, which the default bounds 50 and 1000
    // leave alone; 10 cells ask for 30 and get 50.
    int s = k * static_cast<int>(occupied);
    if (max_sample_num_ >= min_sample_num_) s = std::min(std::max(s, min_sample_num_), max_sample_num_);
    return s;
}

void ParticleFilter2D::particleResample(int k) { uniformSample(computeSampleNum(particle_set_, k)); }

// Thins out crowded areas: counts the particles per cell, lowers each weight by the crowding of
// its cell, then leaves the drawing to uniformSample. The bins are fixed here and do not follow
// bin_size_xy_ and bin_size_theta_.
void ParticleFilter2D::uniformSampleImproved() {
    if (particle_set_.size() != particles_weight_.size()) {
        std::cout << "ERROR: resampling failed, " << particle_set_.size() << " particles but "
                  << particles_weight_.size() << " weights." << std::endl;
        return;
    }
    double const bin = 0.1, tbin = deg2rad(6.0);
    Range2D const b = computeBoundary(particle_set_);
    double const nxd = std::ceil((b.xmax - b.xmin) / bin) + 1;
    double const nyd = std::ceil((b.ymax - b.ymin) / bin) + 1;
    double const nad = std::ceil(2.0 * kPfPi / tbin) + 1;
    if (!(nxd > 0 && nyd > 0 && nxd * nyd * nad <= kPfHistogramLimit)) return;
    int const nx = static_cast<int>(nxd), ny = static_cast<int>(nyd), na = static_cast<int>(nad);
    // -1 marks a particle without a cell; its divided weight becomes 0 below.
    std::vector<long long> key(particle_set_.size(), -1);
    std::unordered_map<long long, int> count;
    for (size_t i = 0; i < particle_set_.size(); ++i) {
        auto const& p = particle_set_[i];
        double const ix = std::trunc((p.x - b.xmin) / bin);
        double const iy = std::trunc((p.y - b.ymin) / bin);
        double const ia = std::trunc((pfWrap(p.theta) + kPfPi) / tbin);
        if (!(ix >= 0 && iy >= 0 && ia >= 0 && ix < nx && iy < ny && ia < na)) {
            ::algo::pf_steps_detail::reportParticleOutside("ERROR:", ix, iy, ia, nx, ny, na);
            continue;
        }
        // Each cell gets its own number because every index is below its cell count: with ny = 11
        // and na = 61, cell (2, 3, 5) becomes (2 * 11 + 3) * 61 + 5 = 1530.
        key[i] = (static_cast<long long>(ix) * ny + static_cast<long long>(iy)) * na + static_cast<long long>(ia);
        ++count[key[i]];
    }
    int target = 3 * static_cast<int>(count.size());
    if (max_sample_num_ >= min_sample_num_) target = std::min(std::max(target, min_sample_num_), max_sample_num_);
    std::vector<double> divided(particles_weight_);
    for (size_t i = 0; i < divided.size(); ++i) {
        int const c = key[i] < 0 ? 0 : count[key[i]];
        // Four particles of weight 1 in one cell drop to 0.5 each, so the cell weighs 2 instead of
        // 4. From 10 particles on, the divisor stays at about 3.16.
        divided[i] = c < 1 ? 0.0 : divided[i] / std::sqrt(static_cast<double>(std::min(c, 10)));
    }
    // Tested on the copy before the swap, so this exit leaves the original weights in place.
    if (pfAllZero(divided)) {
        std::cout << "All weight is zero after divide proposal distribution" << std::endl;
        return;
    }
    particles_weight_.swap(divided);
    uniformSample(target);
}

void ParticleFilter2D::particlePropogation(OrientedPoint const& motion, OrientedPoint const& noise) {
    // Comparisons with NaN are false, so the negated list of requirements rejects NaN as well.
    if (!(noise.x >= 0.0 && noise.y >= 0.0 && noise.theta >= 0.0 && std::isfinite(noise.x) && std::isfinite(noise.y) &&
          std::isfinite(noise.theta))) {
        std::cout << "ERROR: particle propagation failed, noise (" << noise.x << ", " << noise.y << ", " << noise.theta
                  << ") must be finite and not negative." << std::endl;
        return;
    }
    if (particles_weight_.size() < particle_set_.size()) particles_weight_.resize(particle_set_.size());
    double const sx = 0.6 * noise.x, sy = 0.6 * noise.y, st = 0.6 * noise.theta;
    for (size_t i = 0; i < particle_set_.size(); ++i) {
        OrientedPoint& p = particle_set_[i];
        // Three draws are taken even for a noise component of 0, so the noise level does not shift
        // the random sequence.
        double const n1 = random_->normal(random_->noise);
        double const n2 = random_->normal(random_->noise);
        double const n3 = random_->normal(random_->noise);
        double const c = std::cos(p.theta), s = std::sin(p.theta);
        // c and s come from the heading before this step: at heading pi/2 a motion of (1, 0)
        // raises y by 1.
        p.x += c * motion.x - s * motion.y + sx * n1;
        p.y += s * motion.x + c * motion.y + sy * n2;
        p.theta = pfWrap(pfWrap(p.theta + motion.theta) + st * n3);
        // The earlier weights are lost here, so resampling on them has to happen before the next
        // propagation.
        particles_weight_[i] = 1.0;
    }
}

// Has to run before init() if the initial random fill is to repeat. Seeds 0 and 1 start the same
// sequence, since this engine replaces a zero state by 1.
void ParticleFilter2D::setRandomSeed(uint32_t seed) {
    random_->uniform.seed(seed);
    random_->uniform_fixed = true;
}

void ParticleFilter2D::setNoiseSeed(uint32_t seed) {
    random_->noise.seed(seed);
    // Drops any value the distribution may hold from earlier draws, so the new sequence depends on
    // the seed alone.
    random_->normal.reset();
}

}  // namespace yqind_libs
