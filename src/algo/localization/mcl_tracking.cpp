// Monte-Carlo localization: the tracking modes (the particle step after laser-odometry tracking, pose
// and blind tracking, the choice between particle-filter and motion pose), slip detection, standby and
// the stop button.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "algo/foundation/angle_units.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/utils_loc.h"

YQ_ALGO_FILTER_BEGIN

namespace {
double maxOf(std::vector<double> const& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }
double minOf(std::vector<double> const& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
}  // namespace

void MonteCarloLocalization::LocalLocalization() {
    PFMove(pf_motion_, pf_noise_);
    bool const ok = visionLocalization(static_cast<long>(cur_frame_.laser_frame.timestamp));
    log(common::info, std::string("vis_match res: ") + (ok ? "1" : "0"));
    if (!needSegsInfo(cur_frame_.pose, cur_points_, map_prob_, map_trust_)) {
        log(common::debug, "Skip to compute with segs");
        BlindTracking();
    } else {
        auto const t0 = std::chrono::steady_clock::now();
        observer_.ComputePoseWeight(particle_set_, weights_);
        long const us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        if (logs(common::debug)) {
            std::ostringstream os;
            os << "observe segs time: " << static_cast<double>(us / 1000) << " PtcCnt: " << getParticlesNum() << " "
               << minOf(weights_) << " " << maxOf(weights_);
            log(common::debug, os.str());
        }
        if (NeedBlindTracking())
            BlindTracking();
        else
            PoseTracking();
    }
    // Every particle of every frame: formatted only when a sink keeps debug lines.
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Particles: ";
        for (auto const& p : particle_set_) os << p.x << " " << p.y << " " << p.theta << " ";
        log(common::debug, os.str());
    }
}

bool MonteCarloLocalization::NeedBlindTracking() {
    consist_ = ConsistJudge(weights_);
    mean_inlier_ratio_ = 0.0;
    bool blind = false;
    if (cur_state_ == BLIND_TRACKING) {
        back_to_seen_ = consist_ ? back_to_seen_ + 1 : 0;
        blind = !consist_ || back_to_seen_ < 4;
    } else {
        back_to_seen_ = 0;
        blind = !consist_;
    }
    // The inlier ratios weigh the particles of pose tracking only: a frame that stays blind needs them
    // just for the debug line.
    bool const debug = logs(common::debug);
    if (consist_ && (!blind || debug)) {
        std::vector<double> const ratios = getInlierRatio(map_prob_, cur_points_, particle_set_, 0.5);
        double sum = 0.0;
        for (double r : ratios) sum += r;
        mean_inlier_ratio_ = ratios.empty() ? 0.0 : sum / static_cast<double>(ratios.size());
    }
    if (debug) {
        std::ostringstream os;
        if (consist_)
            os << "Compute weight. max weight:" << maxOf(weights_) << " mean inlier ratio:" << mean_inlier_ratio_
               << ", consist to map";
        else
            os << "Compute weight. max weight:" << maxOf(weights_) << ", NOT consist to map";
        log(common::debug, os.str());
    }
    return blind;
}

bool MonteCarloLocalization::ConsistJudge(std::vector<double> const& weights) const {
    int count = 0;
    for (double w : weights) {
        if (w > params_->consist_thres) {
            ++count;
            if (count > consist_cnt_thres_) return true;
        }
    }
    return false;
}

void MonteCarloLocalization::PoseTracking() {
    log(common::debug, "pose tracking.");
    if (cur_state_ != POSE_TRACKING) {
        EndRecovery();
        recovery_gave_up_ = false;  // tracked again: a later search may say again that it gave up
        last_laser_odom_pose_ = cur_frame_.laser_odom_frame.pose;
        if (logs(common::debug)) {
            std::ostringstream os;
            os << "Change status from " << (cur_state_ == LASER_ODOM ? "Laser_Odom" : "Blind") << " to Pose"
               << ", cnt = " << state_cnt_ << " init laser odom pose:" << last_laser_odom_pose_;
            log(common::debug, os.str());
        }
        ToNextState(POSE_TRACKING);
        state_cnt_ = 1;
        pose_lost_ = false;
    }
    // Many particles share a weight (the floor, most often, and copies side by side): a weight with the
    // very bits of the floor or of the last one raised takes its power again.
    {
        double const floor_in = kLikelihoodFloor;
        double floor_out = 0.0, last_in = 0.0, last_out = 0.0;
        bool have_floor = false, have_last = false;
        for (double& w : weights_) {
            if (std::memcmp(&w, &floor_in, sizeof w) == 0) {
                if (!have_floor) floor_out = std::pow(w, mean_inlier_ratio_);
                have_floor = true;
                w = floor_out;
                continue;
            }
            if (!have_last || std::memcmp(&w, &last_in, sizeof w) != 0) {
                have_last = true;
                last_in = w;
                last_out = std::pow(w, mean_inlier_ratio_);
            }
            w = last_out;
        }
    }
    PFResample(weights_, false, 9);
    ChooseFromPfAndOdom();
    PoseOptimize(cur_frame_, true);
    addParticle(cur_frame_.pose, 1.0);
    addParticle(cur_frame_.pose, 1.0);
    // A tracked pose the scan fits poorly (a wrong heading from a failed laser-odometry match, mostly):
    // the same search as blind tracking, in a box sized by this frame's step.
    if (cur_frame_.weight < params_->trust_weight_global) {
        blind_dist_ = std::hypot(cur_frame_.pose.x - prev_frame_.pose.x, cur_frame_.pose.y - prev_frame_.pose.y);
        if (RelocateAroundPrediction()) return;
    }
    if (state_cnt_ > 2) {
        InitLaserOdomTracking();
        if (logs(common::debug)) {
            std::ostringstream os;
            os << "Change status from Pose to Laser_Odom, "
               << "weight: " << cur_frame_.weight;
            log(common::debug, os.str());
        }
    }
}

void MonteCarloLocalization::BlindTracking() {
    log(common::debug, "Do blind tracking.");
    if (cur_state_ != BLIND_TRACKING) {
        last_laser_odom_pose_ = cur_frame_.laser_odom_frame.pose;
        std::ostringstream os;
        os << "Change status from " << (cur_state_ == LASER_ODOM ? "Laser_Odom" : "Pose")
           << " to Blind, weight = " << cur_frame_.weight << " init laser odom pose:" << last_laser_odom_pose_;
        std::cout << os.str() << std::endl;
        log(common::info, os.str());
        ToNextState(BLIND_TRACKING);
        state_cnt_ = 1;
        blind_dist_ = 0.0;
    }
    GaussianWeight(particle_set_, cur_frame_.pose, weights_);
    PFResample(weights_, false, 9);
    for (int i = 0; i < 5; ++i) addParticle(cur_frame_.pose, 1.0);
    // Without a map term the particles follow dead reckoning, and the segment test only lets the filter
    // back once the pose is right already; so it looks for its pose itself.
    blind_dist_ += std::hypot(cur_frame_.pose.x - prev_frame_.pose.x, cur_frame_.pose.y - prev_frame_.pose.y);
    if (RelocateAroundPrediction()) {
        EndRecovery();
        return;
    }
    bool const lost = cur_frame_.weight < params_->trust_weight_global;
    if (lost && !pose_lost_) {
        std::ostringstream os;
        os << "Localization lost: blind for " << blind_dist_ << " m, weight " << cur_frame_.weight
           << ", pose is dead reckoning: " << cur_frame_.pose;
        log(common::warn, os.str());
    }
    pose_lost_ = lost;
    // The wider search only for a pose the map hardly explains: a blind pose that still half fits (a
    // corridor, a poorly mapped stretch) is better left to dead reckoning than moved to a look-alike.
    if (!(cur_frame_.weight < 0.5 * params_->trust_weight_global)) {
        EndRecovery();
        return;
    }
    if (++lost_frames_ >= kRecoveryLostFrames) RecoverAroundPrediction();
}

void MonteCarloLocalization::EndRecovery() {
    lost_frames_ = 0;
    recovery_active_ = false;
    recovery_best_.clear();
    recovery_carried_.clear();
}

bool MonteCarloLocalization::RecoverAroundPrediction() {
    // A scan of a few dozen points fits many places alike: the search waits for a richer frame, its
    // progress kept.
    if (cur_points_.size() < kRecoveryMinPoints || map_prob_.resolution <= 0.0) return false;
    constexpr double kStepAngle = 0.034906585039886;  // 2 degrees
    constexpr size_t kKeep = 8;
    // A box grows at most to the map's size (and 1 m): its step grows with it.
    double const map_extent = std::max(map_prob_.width, map_prob_.height) * map_prob_.resolution;
    double const most_half = map_extent / 2 + 1.0;
    if (!recovery_active_) {
        recovery_active_ = true;
        recovery_half_ = std::min(std::max(1.0, 0.3 + 0.1 * blind_dist_), most_half);
        recovery_half_angle_ = std::min(0.34906585039886 + kDegToRad * blind_dist_, M_PI);
        recovery_next_ = 0;
        recovery_best_.clear();
        recovery_anchor_ = cur_frame_.pose;
        std::ostringstream os;
        os << "Localization recovery: searching +-" << recovery_half_ << " m +-" << recovery_half_angle_ * kRadToDeg
           << " deg around " << cur_frame_.pose << " (blind " << blind_dist_ << " m)";
        log(common::warn, os.str());
    }
    // An offset (dx, dy, da) turns the dead-reckoned pose by da about the anchor (the pose where the box
    // started) and moves it by (dx, dy): the correction of a dead reckoning that is consistent in
    // itself, which stays the same while the robot drives on during the frames the box takes.
    Pose const center = cur_frame_.pose;
    Pose const anchor = recovery_anchor_;
    // (c, s): the cosine and sine of the offset's turn.
    auto turned = [&center, &anchor](Pose const& offset, double c, double s) {
        double const rx = center.x - anchor.x, ry = center.y - anchor.y;
        return Pose(anchor.x + c * rx - s * ry + offset.x, anchor.y + s * rx + c * ry + offset.y,
                    center.theta + offset.theta);
    };
    auto corrected = [&turned](Pose const& offset) {
        return turned(offset, std::cos(offset.theta), std::sin(offset.theta));
    };
    // corrected() for the offsets of one heading, with the sines and cosines worked out once per heading
    // (the same arithmetic, so the same poses to the last bit).
    struct HeadingTurn {
        long ia{-1};
        double c{0.0}, s{0.0};            // of the offset's turn
        double pose_c{0.0}, pose_s{0.0};  // of the corrected pose's heading
    } turn;
    auto correctedAt = [&center, &turned, &turn](long ia, Pose const& offset) {
        if (ia != turn.ia) {
            turn.ia = ia;
            turn.c = std::cos(offset.theta);
            turn.s = std::sin(offset.theta);
            turn.pose_c = std::cos(center.theta + offset.theta);
            turn.pose_s = std::sin(center.theta + offset.theta);
        }
        return turned(offset, turn.c, turn.s);
    };
    // 0.1 m apart, wider in a box over 2 m: 41 positions a side (the map's likelihood reaches 0.15 m).
    double const kStep = std::max(0.1, recovery_half_ / 20);
    long const nx = 2 * std::lround(recovery_half_ / kStep) + 1;
    long const na = 2 * std::lround(recovery_half_angle_ / kStepAngle) + 1;
    long const total = nx * nx * na;
    std::vector<point<double>> sparse;
    size_t const every = std::max<size_t>(4, cur_points_.size() / 120);
    sparse.reserve(cur_points_.size() / every + 1);
    for (size_t i = 0; i < cur_points_.size(); i += every) sparse.push_back(cur_points_[i]);
    // hypot(dx, dy) < 0.3, with the square root only where the sum of squares lies within a thousandth
    // of the bar (the same answer).
    auto within = [](double dx, double dy) {
        double const d2 = dx * dx + dy * dy;
        if (d2 < 0.0899) return true;
        if (d2 > 0.0901) return false;
        return std::hypot(dx, dy) < 0.3;
    };
    auto keep = [&](double w, Pose const& offset) {
        for (auto& b : recovery_best_) {
            if (std::fabs(b.second.theta - offset.theta) < 0.087266462599715 &&
                within(b.second.x - offset.x, b.second.y - offset.y)) {
                if (w > b.first) b = {w, offset};
                return;
            }
        }
        if (recovery_best_.size() < kKeep) {
            recovery_best_.emplace_back(w, offset);
            return;
        }
        auto worst = std::min_element(recovery_best_.begin(), recovery_best_.end(),
                                      [](auto const& a, auto const& b) { return a.first < b.first; });
        if (w > worst->first) *worst = {w, offset};
    };
    // The frame's share of the box: offsets until kRecoveryLookups scan points have been looked up.
    // Once the best few are known, an offset that cannot beat the worst of them changes nothing, so its
    // weighing stops as soon as part of the scan proves that.
    long weighed = 0;
    if (WeighCarriedCandidates(sparse, weighed)) return true;
    bool const trust_covers = trustCoversMap(map_prob_, map_trust_);
    double const sparse_reach = scanReach(sparse);
    auto worstKept = [this] {
        if (recovery_best_.size() < kKeep) return -1.0;
        double w = recovery_best_.front().first;
        for (auto const& b : recovery_best_) w = std::min(w, b.first);
        return w;
    };
    double worst_kept = worstKept();
    // Square blocks of the box's offsets of one heading, kBlockSides[0] offsets a side and halved at each
    // level below: once the best few are known, a block whose bound (LikelihoodBounds) is below the worst
    // of them holds no offset that changes them, so the walk passes over its offsets in this row. The
    // offsets are walked in the same order as without the bounds and only offsets that would change
    // nothing are left out: the same candidates. A bound is worked out when the walk first needs it, for
    // one row of blocks per level (the blocks of the current heading and column); one found at least the
    // bar it was asked for may be partial (`complete` false) and is worked out again for a higher bar.
    constexpr long kBlockSides[3] = {16, 8, 4};
    struct BlockRow {
        long ia{-1}, bx{-1};
        std::vector<double> bound;
        std::vector<char> complete;
    } rows[3];
    LikelihoodBounds const& bounds = LikelihoodBoundsOfMap();
    long bounded = 0;  // points looked up in the pooled weights
    ZeroBlocks const zero_blocks = bounds.zeroBlocks();
    LikelihoodBounds::TurnedScan turned_scan;
    long turned_ia = -1;
    auto offsetAt = [&](long ia, long ix, long iy) {
        return Pose((ix - nx / 2) * kStep, (iy - nx / 2) * kStep, (ia - na / 2) * kStepAngle);
    };
    // The last offset in the row (iy) of a block that rules out every offset it holds from (ia, ix, iy)
    // on; -1 where none does.
    auto blockRuledOut = [&](long ia, long ix, long iy) -> long {
        if (!kRecoveryBlockBounds || worst_kept < 0.0 || !bounds.built()) return -1;
        for (int l = 0; l < 3; ++l) {
            long const side = kBlockSides[l], bx = ix / side, by = iy / side;
            BlockRow& row = rows[l];
            if (row.ia != ia || row.bx != bx) {
                row.ia = ia;
                row.bx = bx;
                size_t const blocks = static_cast<size_t>((nx + side - 1) / side);
                row.bound.assign(blocks, 0.0);
                row.complete.assign(blocks, 0);
            }
            double& bound = row.bound[static_cast<size_t>(by)];
            char& complete = row.complete[static_cast<size_t>(by)];
            long const iy_last = std::min(nx - 1, (by + 1) * side - 1);
            if (!complete && bound < worst_kept) {
                long const ix0 = bx * side, ix1 = std::min(nx - 1, ix0 + side - 1), iy0 = by * side;
                // A pose's position depends on its offset's own axis only, and grows with it.
                Pose const low = correctedAt(ia, offsetAt(ia, ix0, iy0));
                Pose const high = correctedAt(ia, offsetAt(ia, ix1, iy_last));
                if (turned_ia != ia) {
                    turned_ia = ia;
                    bounds.turn(sparse, turn.pose_c, turn.pose_s, turned_scan);
                }
                bound = bounds.above(turned_scan, low.x, high.x, low.y, high.y, worst_kept, bounded);
                complete = bound < worst_kept;
                if (!complete) continue;
            }
            if (complete && bound < worst_kept) return iy_last;
        }
        return -1;
    };
    long i = recovery_next_;
    while (i < total && weighed + bounded < kRecoveryLookups) {
        long const ia = i / (nx * nx), ix = (i / nx) % nx, iy = i % nx;
        Pose const offset = offsetAt(ia, ix, iy);
        Pose const pose = correctedAt(ia, offset);
        long const ruled_out = blockRuledOut(ia, ix, iy);
        if (ruled_out >= 0) {
            i += ruled_out - iy + 1;
            continue;
        }
        ++i;
        double const w =
            computeLikelihoodHWAbove(map_prob_, map_trust_, sparse, pose, turn.pose_c, turn.pose_s, worst_kept,
                                     cell_weight_max_, weighed, trust_covers, sparse_reach, zero_blocks);
        if (w < 0.0) continue;
        keep(w, offset);
        worst_kept = worstKept();
    }
    recovery_next_ = i;
    weighed += bounded;
    recovery_frame_lookups_ = weighed;
    if (recovery_next_ < total) return false;
    // The refinement below looks up about kRecoveryRefineLookups points (and runs the map matcher): on a
    // frame whose share of the box left less than that, it waits for the next frame.
    if (kRecoveryLookups - weighed < kRecoveryRefineLookups) return false;
    // The box is done: refine the candidates on this frame and the map points.
    std::vector<Pose> candidates;
    for (auto const& b : recovery_best_) candidates.push_back(corrected(b.second));
    std::vector<std::pair<double, Pose>> const refined = RefineRecoveryCandidates(candidates, cur_points_, weighed);
    recovery_frame_lookups_ = weighed;
    std::ostringstream what;
    what << "box +-" << recovery_half_ << " m +-" << recovery_half_angle_ * kRadToDeg << " deg done";
    // A box wider than the search around the prediction holds more look-alikes: its pose must fit
    // better, and stand further above the next distinct one.
    bool const wide = recovery_half_ > 1.0;
    if (TakeRecoveryCandidate(refined, wide, kStep, recovery_half_, what.str())) return true;
    CarryRecoveryCandidates(refined, wide);
    // Grow the box, unless it already covers the map.
    if (2 * recovery_half_ >= map_extent) {
        if (!recovery_gave_up_) {
            recovery_gave_up_ = true;
            std::ostringstream os;
            os << "Localization recovery gave up: the search box +-" << recovery_half_ << " m covers the map ("
               << map_extent << " m); searching on in it";
            log(common::error, os.str());
        }
    } else {
        recovery_half_ = std::min(kRecoveryGrowth * recovery_half_, most_half);
        recovery_half_angle_ = std::min(kRecoveryGrowth * recovery_half_angle_, M_PI);
    }
    recovery_next_ = 0;
    recovery_best_.clear();
    recovery_anchor_ = cur_frame_.pose;
    return false;
}

std::vector<std::pair<double, MonteCarloLocalization::Pose>> MonteCarloLocalization::RefineRecoveryCandidates(
    std::vector<Pose> const& candidates, std::vector<point<double>> const& grid_points, long& weighed) {
    bool const whole = &grid_points == &cur_points_;
    std::vector<std::pair<double, Pose>> refined;
    for (Pose const& candidate : candidates) {
        Pose best = candidate;
        double best_w = whole ? ComputePoseWeight(best) : ComputePoseWeight(best, grid_points);
        for (int ia = -3; ia <= 3; ++ia)
            for (int ix = -2; ix <= 2; ++ix)
                for (int iy = -2; iy <= 2; ++iy) {
                    Pose const c(best.x + ix * 0.04, best.y + iy * 0.04, best.theta + ia * 0.0087266462599715);
                    double const w = computeLikelihoodHWAbove(map_prob_, map_trust_, grid_points, c, best_w,
                                                              cell_weight_max_, weighed);
                    if (w > best_w) {
                        best_w = w;
                        best = c;
                    }
                }
        if (!whole) best_w = ComputePoseWeight(best);
        if (match_map_) {
            for (int k = 0; k < 5; ++k) {
                match_map_->Process(best, cur_frame_.laser_frame.merge_scan, "");
                if (!match_map_->matched_) break;
                Pose const m = match_map_->result_pose_;
                double const w = ComputePoseWeight(m);
                if (w <= best_w) break;
                best = m;
                best_w = w;
            }
        }
        refined.emplace_back(best_w, best);
    }
    std::sort(refined.begin(), refined.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    return refined;
}

bool MonteCarloLocalization::TakeRecoveryCandidate(std::vector<std::pair<double, Pose>> const& refined, bool wide,
                                                   double unfixed, double box_half, std::string const& what) {
    double const current = cur_frame_.weight;
    double rival = 0.0;
    for (size_t k = 1; k < refined.size(); ++k) {
        if (std::hypot(refined[k].second.x - refined[0].second.x, refined[k].second.y - refined[0].second.y) > 0.5) {
            rival = refined[k].first;
            break;
        }
    }
    double const floor = params_->trust_weight_global;
    bool const taken = !refined.empty() && refined[0].first > floor && refined[0].first > current + 0.3 &&
                       refined[0].first > rival + (wide ? 0.2 : 0.1);
    {
        std::ostringstream os;
        os << "Localization recovery " << what << ": ";
        if (refined.empty())
            os << "no candidate";
        else
            os << refined[0].second << " weight " << refined[0].first << ", next distinct " << rival << " (prediction "
               << current << ")" << (taken ? ", taken" : "");
        log(common::warn, os.str());
    }
    if (!taken) return false;
    cur_frame_.pose = refined[0].second;
    cur_frame_.weight = refined[0].first;
    SetMotionReference(cur_frame_.pose, unfixed);
    taken_box_half_ = box_half;
    taken_box_weight_ = cur_frame_.weight;
    ResetParticle(cur_frame_.pose);
    pose_lost_ = false;
    blind_dist_ = 0.0;
    ++recoveries_;
    EndRecovery();
    InitLaserOdomTracking();
    return true;
}

void MonteCarloLocalization::CarryRecoveryCandidates(std::vector<std::pair<double, Pose>> const& refined, bool wide) {
    recovery_carried_.clear();
    for (auto const& r : refined) recovery_carried_.push_back(r.second);
    recovery_carried_wide_ = wide;
    recovery_carried_half_ = recovery_half_;
    recovery_carried_odometry_ = cur_frame_.laser_odom_frame.pose;
}

bool MonteCarloLocalization::WeighCarriedCandidates(std::vector<point<double>> const& sparse, long& weighed) {
    if (recovery_carried_.empty()) return false;
    // Each candidate moves as the dead reckoning did since it was refined.
    Pose const motion = absoluteDifference(cur_frame_.laser_odom_frame.pose, recovery_carried_odometry_);
    std::vector<Pose> moved;
    for (Pose const& c : recovery_carried_) moved.push_back(absoluteSum(c, motion));
    // They were refined on the last frame: the grid around each weighs the box walk's points, and the whole scan
    // weighs its best.
    std::vector<std::pair<double, Pose>> const refined = RefineRecoveryCandidates(moved, sparse, weighed);
    recovery_frame_lookups_ = weighed;
    recovery_carried_.clear();
    return TakeRecoveryCandidate(refined, recovery_carried_wide_, 0.0, recovery_carried_half_,
                                 "the last box's candidates on this frame");
}

double MonteCarloLocalization::RelocationDist() const {
    return SparseScan() ? std::min(blind_dist_, placed_dist_) : blind_dist_;
}

double MonteCarloLocalization::RelocationHalf() const { return std::min(0.15 + 0.1 * RelocationDist(), 1.0); }

double MonteCarloLocalization::RelocationHalfAngle() const {
    double const drift = StepHeadingDrift(RelocationDist()) * (map_polish_ ? 3.0 : 1.0);
    return std::min(0.052359877559829 + drift, 0.26179938779915);
}

bool MonteCarloLocalization::SparseScan() const { return cur_points_.size() < kRecoveryMinPoints; }

double MonteCarloLocalization::PlacedWeight() const {
    return (SparseScan() ? 1.0 : 0.5) * params_->trust_weight_global;
}

bool MonteCarloLocalization::LocalMatchTaken(double weight, double prediction_weight, double moved) const {
    return cur_points_.size() >= kSparseMatchMinPoints && weight >= PlacedWeight() &&
           weight > prediction_weight + kLocalMatchGain + kLocalMatchGainPerMetre * moved;
}

bool MonteCarloLocalization::RelocateAroundPrediction() {
    if (cur_points_.empty()) return false;
    Pose const center = cur_frame_.pose;
    double const current = cur_frame_.weight;
    double const half = RelocationHalf();
    relocation_box_set_ = true;
    relocation_center_ = center;
    relocation_box_half_ = half;
    double const half_angle = RelocationHalfAngle();
    // A sparse scan's few points fix its heading finely (a degree turns a return 20 m away by 0.35 m): twice as
    // many headings.
    bool const sparse_scan = SparseScan();
    constexpr int n_xy = 6, n_a_rich = 6, n_a_sparse = 12;
    int const n_a = sparse_scan ? n_a_sparse : n_a_rich;
    double const step = half / n_xy, step_a = half_angle / n_a;
    // Every second point for the search (every point of a sparse scan); the whole scan for the final test.
    size_t const every = sparse_scan ? 1 : 2;
    std::vector<point<double>> sparse;
    sparse.reserve(cur_points_.size() / every + 1);
    for (size_t i = 0; i < cur_points_.size(); i += every) sparse.push_back(cur_points_[i]);
    PointSpread const spread = sparse_scan ? pointSpread(sparse) : PointSpread{};
    Pose best = center;
    double best_w = ComputePoseWeight(center, sparse);
    // The box's poses are weighed from its centre outward, ring by ring (the largest of |ia|, |ix| and
    // |iy|), so that a good pose sets the bar early and the weighing of the poorer ones stops sooner.
    // The pose taken is the one of the box walked heading by heading, then x, then y: the best weight
    // and, of equal weights, the first in that walk (`order`; the centre's own weight, the starting bar,
    // keeps its place before them all). A pose that ties with the bar is weighed whole: only one below
    // it may stop early.
    struct Offset {
        int ia, ix, iy, order;
    };
    auto rings = [](int n_a) {
        std::vector<Offset> all;
        for (int ia = -n_a; ia <= n_a; ++ia)
            for (int ix = -n_xy; ix <= n_xy; ++ix)
                for (int iy = -n_xy; iy <= n_xy; ++iy) all.push_back(Offset{ia, ix, iy, static_cast<int>(all.size())});
        auto ring = [](Offset const& o) { return std::max({std::abs(o.ia), std::abs(o.ix), std::abs(o.iy)}); };
        std::stable_sort(all.begin(), all.end(),
                         [&ring](Offset const& a, Offset const& b) { return ring(a) < ring(b); });
        return all;
    };
    static std::vector<Offset> const kRingsRich = rings(n_a_rich);
    static std::vector<Offset> const kRingsSparse = rings(n_a_sparse);
    std::vector<Offset> const& walk = sparse_scan ? kRingsSparse : kRingsRich;
    // Each heading's cosine and sine once for all its positions (the same values as per pose).
    double theta_of[2 * n_a_sparse + 1], cos_of[2 * n_a_sparse + 1], sin_of[2 * n_a_sparse + 1];
    for (int ia = -n_a; ia <= n_a; ++ia) {
        theta_of[ia + n_a] = center.theta + ia * step_a;
        cos_of[ia + n_a] = std::cos(theta_of[ia + n_a]);
        sin_of[ia + n_a] = std::sin(theta_of[ia + n_a]);
    }
    long weighed = 0;
    bool const trust_covers = trustCoversMap(map_prob_, map_trust_);
    double const sparse_reach = scanReach(sparse);
    int best_order = -1;
    // The cells of blocks that weigh nothing are not read (the same weights).
    LikelihoodBounds const& bounds = LikelihoodBoundsOfMap();
    ZeroBlocks const zero_blocks = bounds.zeroBlocks();
    // The positions of each heading in blocks of kSide x kSide, bounded from the pooled cell weights when the
    // walk first reaches the heading: a pose whose block's bound lies below the best weight so far weighs less
    // than it, so the walk would not take it and it is not weighed (the same pose taken). On the outdoor campus
    // log the map lookups here fell from 68 to 10 million, for 0.7 million in the pooled copies.
    constexpr int kSide = 2, kBlocks = (2 * n_xy + kSide) / kSide;
    double block_bound[2 * n_a_sparse + 1][kBlocks * kBlocks];
    bool bounded_set[2 * n_a_sparse + 1] = {};
    // On a sparse scan the box is round (dead reckoning drifts alike in every direction; its corners held
    // look-alikes) and, of equal weights, the nearer ring's pose is kept (along a wall a few points fit alike).
    for (Offset const& o : walk) {
        if (sparse_scan && o.ix * o.ix + o.iy * o.iy > n_xy * n_xy) continue;
        int const a = o.ia + n_a;
        if (bounds.built()) {
            if (!bounded_set[a]) {
                LikelihoodBounds::TurnedScan turned;
                bounds.turn(sparse, cos_of[a], sin_of[a], turned);
                double x_lo[kBlocks], x_hi[kBlocks], y_lo[kBlocks], y_hi[kBlocks];
                for (int b = 0; b < kBlocks; ++b) {
                    int const i0 = b * kSide - n_xy, i1 = std::min(b * kSide + kSide - 1, 2 * n_xy) - n_xy;
                    x_lo[b] = center.x + i0 * step;
                    x_hi[b] = center.x + i1 * step;
                    y_lo[b] = center.y + i0 * step;
                    y_hi[b] = center.y + i1 * step;
                }
                // First the whole heading as one box (a coarser pooled copy, one lookup a point, stopping once it
                // reaches the bar): where even that bound lies below the best weight so far, every pose of the
                // heading weighs less than the walk's best, the walk passes over them all, and the blocks are not
                // bounded one by one (on the outdoor campus log 14 % of the headings; there the blocks' bounds
                // cost twice the weighing of the poses they leave). The same pose is taken.
                double const whole =
                    bounds.above(turned, x_lo[0], x_hi[kBlocks - 1], y_lo[0], y_hi[kBlocks - 1], best_w, weighed);
                if (whole < best_w)
                    std::fill(block_bound[a], block_bound[a] + kBlocks * kBlocks, whole);
                else
                    bounds.aboveOfBoxes(turned, x_lo, x_hi, kBlocks, y_lo, y_hi, kBlocks, block_bound[a], weighed);
                bounded_set[a] = true;
            }
            int const bx = (o.ix + n_xy) / kSide, by = (o.iy + n_xy) / kSide;
            if (block_bound[a][by * kBlocks + bx] < best_w) continue;
        }
        Pose const c(center.x + o.ix * step, center.y + o.iy * step, theta_of[a]);
        double const w = computeLikelihoodHWAbove(map_prob_, map_trust_, sparse, c, cos_of[a], sin_of[a], best_w,
                                                  cell_weight_max_, weighed, trust_covers, sparse_reach, zero_blocks);
        if (w > best_w || (w == best_w && !sparse_scan && o.order < best_order)) {
            best_w = w;
            best = c;
            best_order = o.order;
        }
    }
    // The polish does not run on a sparse scan and the map matcher needs 30 of its points paired: a finer grid around
    // the best, halved three times, within the box; then of the poses between that best and the prediction's position
    // (each part of the step, along the scan's main axis and across it, in tenths) that weigh within
    // kSparseAlongTolerance of it, the one nearest the prediction.
    if (sparse_scan) {
        double dx = step / 2, da = step_a / 2;
        for (int level = 0; level < 3; ++level, dx /= 2, da /= 2) {
            Pose const c0 = best;
            for (int ia = -2; ia <= 2; ++ia)
                for (int ix = -2; ix <= 2; ++ix)
                    for (int iy = -2; iy <= 2; ++iy) {
                        Pose const c(c0.x + ix * dx, c0.y + iy * dx, c0.theta + ia * da);
                        if (std::hypot(c.x - center.x, c.y - center.y) > half ||
                            std::fabs(c.theta - center.theta) > half_angle)
                            continue;
                        double const w = computeLikelihoodHWAbove(map_prob_, map_trust_, sparse, c, best_w,
                                                                  cell_weight_max_, weighed);
                        if (w > best_w) {
                            best_w = w;
                            best = c;
                        }
                    }
        }
        // The step from the best to the prediction, in its parts along the scan's main axis and across it: the poses
        // in between are tried from the one nearest the prediction on.
        double const axis = best.theta + spread.axis;
        double const ux = std::cos(axis), uy = std::sin(axis);
        double const to_x = center.x - best.x, to_y = center.y - best.y;
        double const along = to_x * ux + to_y * uy, across = to_y * ux - to_x * uy;
        struct Share {
            int a, b;     // tenths of the part along and of the part across
            double left;  // how far the pose lies from the prediction (tenfold)
        };
        std::vector<Share> shares;
        for (int a = 0; a <= 10; ++a)
            for (int b = 0; b <= 10; ++b)
                if (a + b > 0) shares.push_back(Share{a, b, std::hypot((10 - a) * along, (10 - b) * across)});
        std::stable_sort(shares.begin(), shares.end(), [](Share const& p, Share const& q) { return p.left < q.left; });
        Pose const found = best;
        double const bar = best_w - kSparseAlongTolerance;
        for (Share const& share : shares) {
            double const ta = 0.1 * share.a * along, tb = 0.1 * share.b * across;
            Pose const c(found.x + ta * ux - tb * uy, found.y + ta * uy + tb * ux, found.theta);
            double const w = ComputePoseWeight(c, sparse);
            if (w >= bar) {
                best = c;
                best_w = w;
                break;
            }
        }
    }
    // The whole scan's weight of `best` (pure, so worked out once per pose taken), and whether the
    // matcher's last run started from `best` (its results then stand for a run from there again).
    double best_whole = 0.0;
    bool matched_from_best = false;
    if (match_map_) {
        best_whole = ComputePoseWeight(best);
        for (int k = 0; k < 5; ++k) {
            match_map_->Process(best, cur_frame_.laser_frame.merge_scan, "");
            matched_from_best = true;
            if (!match_map_->matched_) break;
            Pose const m = match_map_->result_pose_;
            double const w_m = ComputePoseWeight(m);
            if (w_m <= best_whole) break;
            best = m;
            best_whole = w_m;
            matched_from_best = false;
        }
    }
    bool best_weighed = match_map_ != nullptr;
    // A sparse scan on one straight line measures nothing along it (as in the polish): the take keeps the
    // prediction's position along the line and only the correction across it and the heading, weighed as taken.
    // Unlike the polish, a gap in the line is no reason here to take the box's best whole: a sparse scan's few
    // returns on a wall show breaks where something in front shades it, and the box's grid of poses fixes nothing
    // at the break (with such breaks read as openings, the pose slid 7 to 11 cm along a wall).
    bool const one_line = sparse_scan && onOneLine(spread);
    if (one_line) {
        Pose const across = fitAcrossOnly(center, best, best.theta + spread.axis);
        if (across.x != best.x || across.y != best.y) {
            best = across;
            best_weighed = false;
            matched_from_best = false;
        }
    }
    // Along a corridor the search box holds a row of look-alikes: on real logs the best of them lay
    // 0.35 to 1.2 m along it from a prediction that was right to a few centimetres, and the filter
    // followed it. So a pose more than kRelocationAlongLimit from the prediction is checked by the map
    // matcher at that pose: where the matched points show one dominant direction only, the position
    // along it stays the prediction's and only the correction across it and the heading are taken;
    // where the matcher finds no match at all, nothing confirms the move and the filter stays blind on
    // its prediction.
    bool along_kept = false, unconfirmed = false;
    if (match_map_ && std::hypot(best.x - center.x, best.y - center.y) > kRelocationAlongLimit) {
        if (!matched_from_best) match_map_->Process(best, cur_frame_.laser_frame.merge_scan, "");
        if (!match_map_->matched_) {
            unconfirmed = true;
        } else if (!match_map_->variety_) {
            best = projectAcrossDominant(center, best, match_map_->dominant_direction_);
            along_kept = true;
            best_weighed = false;
        }
    }
    double const w = best_weighed ? best_whole : ComputePoseWeight(best);
    // A pose the scan fits well and clearly better than the prediction; a small gain on a pose that
    // already fits is no reason to leave the particles.
    bool const taken = !unconfirmed && w > 0.6 && w > current + 0.1;
    std::ostringstream os;
    os << "Blind relocation around " << center << " box " << half << " m " << half_angle * kRadToDeg << " deg: " << best
       << " weight " << w << " (prediction " << current << ")" << (along_kept ? ", across the corridor only" : "")
       << (one_line ? ", across the scan's line only" : "") << (unconfirmed ? ", not confirmed by the map matcher" : "")
       << (taken ? ", taken" : "");
    // Not a pose to leave the particles for, yet a clearly better fit of a scan with points enough than the
    // dead-reckoned pose, within the box its drift allows: the frame's pose, so that no frame carries an
    // error the map could correct (outdoors, where the map explains a scan only in part, the right pose
    // weighs 0.4 to 0.6; and the polish from a prediction 0.3 to 0.5 m off slid to poorer fits there).
    // The filter stays in its state and keeps its particles (a reset around the pose changed the indoor
    // logs' runs by its random draws alone, to a p95 of 9.4 cm on one); the polish starts from the pose,
    // and the motion check bounds the frame's final pose. Not while the recovery search runs: a lost robot's scan
    // fits nearby look-alikes that well too, and the search must go on (moving the frames' poses would
    // also move the places its box weighed on earlier frames). Not with the polish off: the box's pose,
    // on a grid a sixth of its half-width apart, would stand unrefined (on a corridor log that raised
    // the p95 without the polish from 16.9 to 20.9 cm).
    // A sparse scan's local match also while the search runs: the search weighs no such frame, and the box lies
    // within the drift since the map last placed the pose (outdoors the search ran on across open ground while the
    // prediction was right to 12 cm, the map explaining the richer scans there hardly at all, and the sparse frames
    // after it carried a heading 5 to 12 degrees off).
    bool const local = !taken && map_polish_ && (!recovery_active_ || sparse_scan) &&
                       LocalMatchTaken(w, current, std::hypot(best.x - center.x, best.y - center.y));
    os << (local ? ", the frame's local match" : "");
    log(taken || local ? common::info : common::debug, os.str());
    if (local) {
        cur_frame_.pose = best;
        cur_frame_.weight = w;
        ++local_matches_;
    }
    if (!taken) return false;
    cur_frame_.pose = best;
    cur_frame_.weight = w;
    SetMotionReference(best, along_kept ? half : 0.0);
    if (!along_kept) {
        taken_box_half_ = half;
        taken_box_weight_ = w;
    }
    ResetParticle(best);
    pose_lost_ = false;
    blind_dist_ = 0.0;
    ++blind_recoveries_;
    InitLaserOdomTracking();
    return true;
}

void MonteCarloLocalization::ChooseFromPfAndOdom() {
    Pose const motion_pose = cur_frame_.pose;
    double const a = cur_frame_.weight;
    Pose const pf_pose = averagePose(particle_set_);
    double const b = ComputePoseWeight(pf_pose);
    trust_ = 1;
    bool const close = (b / a > 1.0 && b / a < 1.05) || (a / b > 1.0 && a / b < 1.05);
    double c = -1.0, d = -1.0;
    if (close) {
        trust_ = 2;
    } else {
        auto const& pts = cur_frame_.laser_odom_frame.points;
        c = ComputePoseWeight(pf_pose, pts);
        d = ComputePoseWeight(motion_pose, pts);
        if (a < b && c > d)
            trust_ = 0;
        else if (a > b && c < d)
            trust_ = 1;
        else
            trust_ = 2;
    }
    if (b > 0.8 * a && line_max_weight_ > 0.4) trust_ = 0;
    Pose blended(0, 0, 0);
    if (trust_ == 0) {
        cur_frame_.pose = pf_pose;
        cur_frame_.weight = b;
    } else if (trust_ == 2) {
        blended = Pose((pf_pose.x + 2 * motion_pose.x) / 3, (pf_pose.y + 2 * motion_pose.y) / 3, pf_pose.theta);
        cur_frame_.pose = blended;
        cur_frame_.weight = ComputePoseWeight(blended);
    }
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Merge pose. Pose from motion: " << motion_pose << " motion_weight: " << a
           << " motion_merge_weight: " << d << " Pose from pf: " << pf_pose << " pf_weight: " << b
           << " pf_merge_weight: " << c << " Trust " << trust_ << ", com_pose: " << blended;
        log(common::debug, os.str());
    }
}

void MonteCarloLocalization::DetectSlipping() {
    auto const& lo = cur_frame_.laser_odom_frame;
    bool const abnormal = per_step_ok_ && (lo.per_step_dist_diff > params_->abnormal_diff_dist_thres ||
                                           lo.per_step_angle_diff > params_->abnormal_diff_angle_thres);
    if (!odom_slipping_) {
        abnormal_cnt_ = abnormal ? abnormal_cnt_ + 1 : 0;
        if (abnormal_cnt_ > params_->abnormal_cnt_thres) {
            abnormal_cnt_ = 0;
            odom_slipping_ = true;
            log(common::error, "Detect Odom slipping");
        }
    } else {
        backnormal_cnt_ = abnormal ? 0 : backnormal_cnt_ + 1;
        if (backnormal_cnt_ > params_->backnormal_cnt_thres) {
            backnormal_cnt_ = 0;
            odom_slipping_ = false;
            log(common::warn, "Recover from Odom slipping");
        }
    }
}

void MonteCarloLocalization::SetStopButton(bool pressed) {
    if (!pressed) return;
    odom_slipping_ = false;
    log(common::warn, "Recv StopButton Recover from Odom slipping");
}

void MonteCarloLocalization::SetStandby() {
    ToNextState(STANDBY);
    log(common::info, "Standby Mode");
    standby_odom_pose_ = Pose(cur_frame_.odom.x, cur_frame_.odom.y, cur_frame_.odom.theta);
    standby_global_pose_flag_ = false;
}

void MonteCarloLocalization::SetStandbyResume() {
    if (cur_state_ != STANDBY) {
        log(common::info, "standby resume but not standby mode skip!");
        return;
    }
    log(common::info, "standby resume");
    ResetParticle();
    InitLaserOdomTracking();
    standby_global_pose_flag_ = false;
}

YQ_ALGO_FILTER_END
