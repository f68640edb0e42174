#pragma once
// An in-house simulation of the visual-localization library's localizer, built from a vision-map folder
// and fed timestamped sensor data. It localizes nothing from images; it says so in its log when built.
//
// What it does:
//   - build() succeeds when the base file, the zone file and the map folder exist and the base file
//     parses as JSON, and when the camera was set (setCamTopParam); otherwise it throws
//     Com::RuntimeException naming what is missing.
//   - The car pose is the last relocalize() pose moved by the odometry fed since: p = r ∘ (o_r⁻¹ ∘ o),
//     o_r the newest odometry at the relocalization (or the first one after it), o the newest odometry.
//     Before any relocalization r is the zero pose.
//   - checkRelocalization answers from the script or truth source installed with Glimpse::Simulation
//     (GlimpseSimulation.h): with a truth source, the true pose when the seeded pose (the current car
//     pose) lies within 0.5 m and 10° of it, else kTooFarFromTruth; without either, kNoTruth; an empty
//     image gives kNoImage.
//   - Status words, speeds and candidate weights come from the simulation's scripts; without a speed
//     script both speeds are those of the newest two odometry samples; without a weight script the
//     weights follow the distance of each candidate from the truth source's pose, or are 0 without one.
//   - Every call is recorded with its thread (Glimpse::Simulation::calls), and the simulation's fault
//     script runs first in each call and may throw in its place.
//
// Threading: every operation from any thread; the state is guarded by one lock per localizer, and the
// scripts run outside it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "glimpse/LieSE3.h"
#include "glimpse/se2.h"

namespace Glimpse {

class GlimpseLocalizerBuilder;

class GlimpseLocalizer {
public:
    // Failure codes of checkRelocalization.
    static constexpr int kNoImage = 1;
    static constexpr int kNoTruth = 2;
    static constexpr int kTooFarFromTruth = 3;

    void addOdom(int64_t t, double x, double y, double theta);
    void addPitchRoll(int64_t t, double pitch, double roll);
    void addTopImage(int64_t t, cv::Mat const& image);
    void addFrontLaserData(int64_t t, std::vector<double> const& ranges, double min, double max, double step);
    // Sets the car pose; always 0.
    int relocalize(int64_t t, se::SE2 const& pose);

    Lie::SE3 getCarPose();
    // 0 with pose filled when the image places the car on the map, else a failure code (pose untouched).
    int checkRelocalization(cv::Mat const& image, se::SE2& pose);
    std::vector<std::string> statusCheck();
    double getInferredSpeed();
    double getOdomSpeed();
    double getInferredAngular();
    double getOdomAngular();
    // Fills one line weight and one vision weight per candidate (both lists sized to the candidates).
    void computeGlimpseWeight(long t, std::vector<double>& lineWeights, std::vector<double>& visionWeights,
                              std::vector<se::SE2> const& candidates, se::SE2 const& pose);

    void setCarryHeightDiff(double d);
    void setMissMatchDis(double d);
    void updateTopCamStatus(int64_t t, int status);

    // What the simulation holds, for tests and logs.
    struct State {
        std::string base_path, zone_path, map_path;
        Lie::SE3 camera;
        std::vector<double> intrinsic, distortion;
        double carry_height_diff = 0.0;
        double miss_match_dis = 0.0;
        int top_cam_status = 0;
        int images = 0, odoms = 0, pitch_rolls = 0, scans = 0, relocalizations = 0;
        int64_t last_image_time = 0;
        int last_image_rows = 0, last_image_cols = 0;
        int64_t last_odom_time = 0;
    };
    State state() const;
    uint64_t id() const { return id_; }

private:
    friend class GlimpseLocalizerBuilder;
    struct Odom {
        int64_t t;
        se::SE2 pose;
    };
    GlimpseLocalizer(uint64_t id, State initial);
    se::SE2 carPoseLocked() const;
    void speedsLocked(double& v, double& w) const;

    uint64_t const id_;
    mutable std::mutex mutex_;
    State state_;                            // guarded by mutex_
    se::SE2 reloc_pose_;                     // guarded by mutex_
    std::optional<se::SE2> anchor_;          // odometry at the relocalization; guarded by mutex_
    std::optional<Odom> newest_, previous_;  // guarded by mutex_
};

class GlimpseLocalizerBuilder {
public:
    GlimpseLocalizerBuilder() = default;
    void loadConfig(std::string const& basePath, std::string const& zoneConfPath, std::string const& mapConfPath);
    void setCamTopParam(Lie::SE3 const& extrinsic, std::vector<double> const& intrinsic,
                        std::vector<double> const& distortion);
    // A new localizer, or Com::RuntimeException (see above).
    std::shared_ptr<GlimpseLocalizer> build();

private:
    std::string base_, zone_, map_;
    bool camera_set_ = false;
    Lie::SE3 camera_;
    std::vector<double> intrinsic_, distortion_;
};

}  // namespace Glimpse
