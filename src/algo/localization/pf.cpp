/*
 * Keeps a cloud of weighted planar poses in two parallel lists, particle_set_ and
 * particles_weight_, and moves, reweights and resamples it. A cycle usually runs from propagation,
 * which sets the weights back to 1.0, through a weight update to a resampling that normalises the
 * weights and redraws the set. The resampling size comes from a histogram of occupied x, y, theta
 * cells, so a spread cloud gets more particles than a tight one. Index i must mean the same
 * particle in both lists, so the code that adds or redraws particles changes them together.
 */
#include "algo/localization/pf.h"

#include "algo/localization/pf_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <unordered_map>
#include <vector>

YQ_ALGO_BEGIN

namespace {
constexpr double kPi = 3.14159265358979323846;
double wrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }
}  // namespace

namespace pf_steps_detail {

// Picks between two ways of counting distinct cells. With 1000 particles, a grid of up to 68096
// cells gets a bitmap of at most 1064 words; a larger grid stores one key per mark, so memory
// follows the particles and not the grid. The size of seen_ depends on bitmap_, which must
// therefore be initialised first.
OccupiedCellCounter::OccupiedCellCounter(size_t cells, size_t particles)
    : bitmap_(cells <= 64 * particles + 4096), seen_(bitmap_ ? (cells + 63) / 64 : 0, 0) {
    if (!bitmap_) keys_.reserve(particles);
}

// In bitmap mode the key must lie in 0..cells-1, as it is not checked here. Key 70 lands in word
// 1, bit 6.
void OccupiedCellCounter::mark(int64_t key) {
    if (bitmap_) {
        uint64_t const bit = uint64_t{1} << (key & 63);
        uint64_t& word = seen_[static_cast<size_t>(key >> 6)];
        // Adds 1 only when the bit was still clear, so this has to run before the bit is set.
        marked_ += (word & bit) == 0;
        word |= bit;
    } else {
        keys_.push_back(key);
    }
}

// In key mode, sorting brings equal keys together for std::unique, which leaves unspecified values
// behind its returned end. Call this once, after the last mark.
int64_t OccupiedCellCounter::count() {
    if (bitmap_) return marked_;
    std::sort(keys_.begin(), keys_.end());
    return std::unique(keys_.begin(), keys_.end()) - keys_.begin();
}

void reportParticleOutside(char const* tag, double ix, double iy, double it, int nx, int ny, int nt) {
    // Indices as integers where they are representable (as the reports always read), else as computed.
    auto put = [](double v) {
        // 9e18 lies just below the long long limit of about 9.22e18; converting a larger value or
        // a NaN would be undefined.
        if (std::isfinite(v) && std::fabs(v) < 9e18) {
            std::cout << static_cast<long long>(v);
        } else {
            std::cout << v;
        }
    };
    std::cout << tag << " pf particles out of boundry. p:(";
    put(ix);
    std::cout << ",";
    put(iy);
    std::cout << ",";
    put(it);
    std::cout << ")"
              << " boundry:(" << nx << "," << ny << "," << nt << ")" << std::endl;
}

}  // namespace pf_steps_detail

// Walks the running weight sum past n evenly spaced thresholds. Weights {0.1, 0.6, 0.3} with n = 4
// give thresholds 0.125, 0.375, 0.625 and 0.875, hence indices {1, 1, 1, 2}. The weights must
// already sum to one.
std::vector<size_t> systematicResampleIndices(std::vector<double> const& normalised, int n) {
    std::vector<size_t> taken;
    if (n <= 0) return taken;
    taken.reserve(n);
    // Step and start are rounded to single precision but accumulated in double. Changing either
    // type can shift a pick that falls close to a threshold.
    double const step = static_cast<float>(1.0 / n);
    double u = static_cast<float>(0.5 / n);
    double sum = 0.0;
    for (size_t j = 0; j < normalised.size() && static_cast<int>(taken.size()) < n; ++j) {
        sum += normalised[j];
        while (sum > u && static_cast<int>(taken.size()) < n) {
            taken.push_back(j);
            u += step;
        }
    }
    return taken;
}

ParticleFilter2D::ParticleFilter2D() : uniform_(particleUniformSeed()) {}

void ParticleFilter2D::setParticleDomain(Pose const& lower, Pose const& upper) {
    particle_domain_.lower = lower;
    particle_domain_.upper = upper;
}

void ParticleFilter2D::setSampleNum(int max, int min) {
    max_samples_ = max;
    min_samples_ = min;
}

void ParticleFilter2D::setParticles(std::vector<Pose> const& particles) {
    particle_set_ = particles;
    particles_weight_.assign(particles.size(), 1.0);
}

void ParticleFilter2D::setParticleWeight(std::vector<double> const& w) {
    if (w.size() != particle_set_.size()) {
        std::cout << "Set particle weight failed. The weight size is not equal to particle set size"
                  << std::endl;
        return;
    }
    particles_weight_ = w;
}

void ParticleFilter2D::addParticleWeight(std::vector<double> const& w) {
    if (w.size() != particles_weight_.size()) {
        std::cout << "Add particle weight failed. Weight size is not equal to particle set size" << std::endl;
        return;
    }
    // Scaling by the maximum gives the best particle a multiplier of 1: {0.2, 0.4} multiplies by
    // 0.5 and 1.
    double m = w.empty() ? 0.0 : *std::max_element(w.begin(), w.end());
    double const factor = m > 0.0 ? 1.0 / m : 1.0;
    for (size_t i = 0; i < w.size(); ++i) particles_weight_[i] *= factor * w[i];
}

void ParticleFilter2D::normalizeWeight() {
    double sum = 0.0;
    for (double v : particles_weight_) sum += v;
    if (particles_weight_.empty() || sum == 0.0) return;
    for (double& v : particles_weight_) v /= sum;
}

void ParticleFilter2D::addParticle(Pose const& p, double w) {
    particle_set_.push_back(p);
    particles_weight_.push_back(w);
}

void ParticleFilter2D::addParticles(std::vector<Pose> const& particles, std::vector<double> const& weights) {
    if (particles.size() != weights.size()) {
        std::cout << "Add particles failed. Size don't match between particles and weights" << std::endl;
        return;
    }
    particle_set_.insert(particle_set_.end(), particles.begin(), particles.end());
    particles_weight_.insert(particles_weight_.end(), weights.begin(), weights.end());
}

ParticleFilter2D::Pose ParticleFilter2D::getBestParticle() const {
    if (particle_set_.empty()) return Pose(0.0, 0.0, 0.0);
    size_t best = 0;
    for (size_t i = 1; i < particle_set_.size() && i < particles_weight_.size(); ++i) {
        if (particles_weight_[i] > particles_weight_[best]) best = i;
    }
    return particle_set_[best];
}

// Yields 0.000 to 0.999 in steps of 0.001, so a box side of 10 m is sampled on a 1 cm raster.
double ParticleFilter2D::uniformDraw() { return static_cast<double>(uniform_() % 1000) / 1000.0; }

void ParticleFilter2D::addRandomParticles(int n, Range<Pose>& box, double w) {
    Pose const& lo = box.lower;
    Pose const& up = box.upper;
    if (n <= 0) {
        double const volume = std::fabs((up.x - lo.x) * (up.y - lo.y) * (up.theta - lo.theta)) * 150.0;
        // The cap comes before the cast so that a huge or infinite volume still fits an int. A box
        // of 2 x 2 x 0.1 gives 60 particles.
        double const limited = volume >= 0.0 ? std::min(volume, 1000000.0) : 0.0;  // NaN: the minimum
        n = std::max(static_cast<int>(limited), 30);
    }
    particle_set_.reserve(particle_set_.size() + n);
    particles_weight_.reserve(particles_weight_.size() + n);
    for (int i = 0; i < n; ++i) {
        // The three draws are separate statements because their order decides which particles a
        // fixed seed produces.
        double const x = lo.x + uniformDraw() * (up.x - lo.x);
        double const y = lo.y + uniformDraw() * (up.y - lo.y);
        double const t = lo.theta + uniformDraw() * (up.theta - lo.theta);
        particle_set_.emplace_back(x, y, wrap(t));
        particles_weight_.push_back(w);
    }
}

// Seeding precedes the fill, which draws from that source. An empty filter reads particle_domain_
// here, so the domain has to be set beforehand; particles already present are kept.
bool ParticleFilter2D::init() {
    if (!uniform_seed_fixed_) uniform_.seed(particleUniformSeed());
    if (particle_set_.empty()) addRandomParticles(0, particle_domain_, 1.0);
    initialized_ = true;
    return true;
}

void ParticleFilter2D::resetParticleSet(int n, Range<Pose> box) {
    particle_set_.clear();
    particles_weight_.clear();
    addRandomParticles(n, box, 1.0);
}

int ParticleFilter2D::computeSampleNum(std::vector<Pose> const& set, int factor) const {
    auto const [xmin, xmax, ymin, ymax] = boundingRange(set);
    // Cell counts in double first: a far stray particle must not overflow an int.
    double const nxd = std::ceil((xmax - xmin) / xy_bin_) + 1;
    double const nyd = std::ceil((ymax - ymin) / xy_bin_) + 1;
    double const ntd = std::ceil(2.0 * kPi / theta_bin_) + 1;
    if (nxd == 0 || nyd == 0 || ntd == 0) return min_samples_;
    // Written as a negation so that a NaN product also takes this exit.
    if (!(nxd * nyd * ntd <= 100000000.0)) return max_samples_;
    int const nx = static_cast<int>(nxd), ny = static_cast<int>(nyd), nt = static_cast<int>(ntd);
    auto const occupied = countOccupiedPoseCells(set, xmin, ymin, nx, ny, nt, xy_bin_, theta_bin_, "Error:");
    int s = factor * static_cast<int>(occupied);
    // With bounds 50..1000 and factor 3, 10 cells give 30, raised to 50, and 40 cells give 120.
    if (min_samples_ <= max_samples_) s = std::min(std::max(s, min_samples_), max_samples_);
    return s;
}

// Builds both new lists beside the old ones and swaps them in together. Copies are not reweighted:
// {0.1, 0.6, 0.3} resampled to 4 becomes {0.6, 0.6, 0.6, 0.3}, so the sum is no longer one.
void ParticleFilter2D::uniformSample(int n) {
    if (particle_set_.empty() || particles_weight_.size() != particle_set_.size()) return;
    normalizeWeight();
    std::vector<size_t> const taken = systematicResampleIndices(particles_weight_, n);
    std::vector<Pose> set;
    std::vector<double> weights;
    set.reserve(taken.size());
    weights.reserve(taken.size());
    for (size_t j : taken) {
        set.push_back(particle_set_[j]);
        weights.push_back(particles_weight_[j]);
    }
    particle_set_.swap(set);
    particles_weight_.swap(weights);
}

void ParticleFilter2D::particleResample(int factor) {
    uniformSample(computeSampleNum(particle_set_, factor));
}

// Lowers the weight of particles in crowded cells before resampling, so that density alone does
// not win copies. The bin sizes are local constants; xy_bin_ and theta_bin_ have no effect here. A
// grid above 100 million cells leaves the set as it was.
void ParticleFilter2D::uniformSampleImproved() {
    auto const [xmin, xmax, ymin, ymax] = boundingRange(particle_set_);
    double const bin = 0.1, tbin = 0.104719755119658;
    int const nt = 62;
    double const nxd = std::ceil((xmax - xmin) / bin) + 1;
    double const nyd = std::ceil((ymax - ymin) / bin) + 1;
    if (nxd == 0 || nyd == 0 || !(nxd * nyd * nt <= 100000000.0)) return;
    int const nx = static_cast<int>(nxd), ny = static_cast<int>(nyd);
    // -1 marks a particle without a cell; its weight becomes 0 below.
    std::vector<int64_t> keys(particle_set_.size(), -1);
    std::unordered_map<int64_t, int> counts;
    for (size_t i = 0; i < particle_set_.size(); ++i) {
        auto const& p = particle_set_[i];
        int const ix = static_cast<int>((p.x - xmin) / bin);
        int const iy = static_cast<int>((p.y - ymin) / bin);
        int const it = static_cast<int>((wrap(p.theta) + kPi) / tbin);
        if (ix < 0 || iy < 0 || it < 0 || ix >= nx || iy >= ny || it >= nt) {
            std::cout << "ERROR: pf particles out of boundry. p:(" << ix << "," << iy << "," << it << ")"
                      << " boundry:(" << nx << "," << ny << "," << 62 << ")" << std::endl;
            continue;
        }
        // Each cell gets its own key: with ny = 6, cell (2, 3, 10) becomes (2 * 6 + 3) * 62 + 10 =
        // 940.
        keys[i] = (static_cast<int64_t>(ix) * ny + iy) * nt + it;
        ++counts[keys[i]];
    }
    int samples = static_cast<int>(3.0 * counts.size());
    if (min_samples_ <= max_samples_) samples = std::min(std::max(samples, min_samples_), max_samples_);
    bool any = false;
    for (size_t i = 0; i < particle_set_.size() && i < particles_weight_.size(); ++i) {
        int const c = keys[i] < 0 ? 0 : counts[keys[i]];
        if (c < 1) {
            particles_weight_[i] = 0.0;
        } else {
            // A particle sharing its cell with three others has its weight halved; from 10 per
            // cell on, the divisor stays at about 3.16.
            particles_weight_[i] /= std::sqrt(static_cast<double>(std::min(c, 10)));
        }
        any = any || std::fabs(particles_weight_[i]) > 1e-8;
    }
    // Resampling an all-zero weight list would pick no index and empty the set, so the particles
    // are kept instead.
    if (any) {
        uniformSample(samples);
    } else {
        std::cout << "All weight is zero after divide proposal distribution" << std::endl;
    }
}

void ParticleFilter2D::particlePropogation(Pose const& motion, Pose const& noise) {
    for (size_t i = 0; i < particle_set_.size(); ++i) {
        Pose& p = particle_set_[i];
        // Three draws are taken per particle even when the noise is zero, so the random sequence
        // depends only on the particle count.
        double const n1 = normal_(noise_engine_);
        double const n2 = normal_(noise_engine_);
        double const n3 = normal_(noise_engine_);
        // Noise along and across the particle's own heading, rotated with the motion.
        double const ax = motion.x + 0.6 * noise.x * n1;
        double const ay = motion.y + 0.6 * noise.y * n2;
        // Taken before p.theta changes: the shift uses the heading at the start of the step. At
        // heading pi/2, a motion of (1, 0) moves the particle by 1 along y.
        double const c = std::cos(p.theta), s = std::sin(p.theta);
        p.x += c * ax - s * ay;
        p.y += s * ax + c * ay;
        // Without a turn the sum is the heading itself, bit for bit (the sign of a zero included): its
        // sine and cosine are then at hand and the first wrap needs only the arc tangent.
        double const turned = p.theta + motion.theta;
        bool const same = turned == p.theta && std::signbit(turned) == std::signbit(p.theta);
        p.theta = wrap((same ? std::atan2(s, c) : wrap(turned)) + 0.6 * noise.theta * n3);
        if (i < particles_weight_.size()) particles_weight_[i] = 1.0;
    }
}

void ParticleFilter2D::setRandomSeed(uint32_t seed) {
    uniform_.seed(seed);
    uniform_seed_fixed_ = true;
}

void ParticleFilter2D::setNoiseSeed(uint32_t seed) {
    noise_engine_.seed(seed);
    // Drops any value the distribution may hold back from the previous sequence, so the noise
    // depends on the new seed alone.
    normal_.reset();
}

YQ_ALGO_END
