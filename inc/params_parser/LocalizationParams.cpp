/*
 * Builds the localization record from three sources: its own section, the lidar records and the
 * ability record. The section is wrapped in a reader whose calls fall back to what the record
 * already holds, so the defaults live mostly in the struct. Order matters: the mode and the
 * reflector lidar's location are read first, the lidar step then uses and may correct them, and
 * the remaining keys follow without touching either again. The lists and the ability switch come
 * last, before the record is stored in the output variant.
 */
#include "params_parser/LocalizationParams.h"

#include <QStringList>

#include <iostream>
#include <memory>

#include "params_parser/ParserText.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/CopyValue.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/AbilityParams.h"
#include "yqCommon/config/tagRobotLasersParams.h"

// Names stand in the same order as the arguments of JSONMAKER_MEMBERS_LIST in the header, so a
// member is added, moved or removed in both places. The literals join into one string, which is
// why each line but the last ends with a comma and a blank: without them two names would run
// together.
char const* const tagRobotLocalizationParams::kJsonMembers =
    "laser_install_pose, max_use_range, min_use_range, motion_noise_dist, motion_noise_angle, "
    "trust_weight_global, min_multiposes_weight, consist_thres, out_video, out_video_segs, "
    "out_video_laser_odom, min_particle_num, laser_odom_dist, laser_odom_angle, laser_odom_noise_dist, "
    "laser_odom_noise_angle, seg_weight_thres, min_seg_num, min_seg_variety, min_noise_icp_fail_dist, "
    "min_noise_icp_fail_theta, min_noise_icp_dist, min_noise_icp_theta, y_noise_scale, skip_pose_optimize, "
    "min_split_point, dist_thres, max_neighbor_dist, min_keep_len, max_keep_len, "
    "initial_laser_odom_weight_thres, filter_width, filter_dist, use_perspective, frame_buffer_size, "
    "initial_local_map_frame_cnt, update_local_map_dist, skip_coarse_weight, static_grid_thres, icp_diff, "
    "coarse_match_diff, min_inlier_cnt, min_inlier_ratio, max_residual, change_rate, max_map_range, "
    "min_map_range, free_map_range, local_map_size, merge_dist, motion_update_dist, motion_update_angle, "
    "max_motion_dist_odom, max_motion_angle_odom, max_dist_icp_diff, max_angle_icp_diff, cloud_select_cnt, "
    "cloud_select_step, points_per_scan, abnormal_cnt_thres, backnormal_cnt_thres, abnormal_diff_dist_thres, "
    "abnormal_diff_angle_thres, min_compute_interval, watch_dog, mode, double_laser_delta_dist, "
    "double_laser_delta_angle, multi_laser_delta_time, process_thres_dist, process_thres_angle, "
    "loc_laser_location, laser_install_pose_map, laser_odom_interval, reflector_loc_params, "
    "reflector_interval, precise_failed_thres, reflector_loc_flag, reflector_laser_location, loc_type, "
    "open_slip_reset, qr_loc_params, vis_miss_match_dis_thre, loc_trans_ratio_x, loc_trans_ratio_y, map_polish";

namespace {

// Taken from the record, so parsed angles and the struct's default angles use the same factor.
constexpr double kDeg = tagRobotLocalizationParams::kDegToRad;

// Typed access to one section. It keeps only a reference to the map, so the map must outlive the
// reader; a temporary passed to the constructor would dangle.
class SectionReader {
public:
    explicit SectionReader(QVariantMap const& section) : section_(section) {}

    // The key's value by the shared rule, or `def` when the key is absent.
    template <typename T>
    void read(char const* key, T& member, T const& def) const {
        // Looking the key up first separates an absent key, which takes def directly, from a
        // present one, whose value goes through CopyValue with def as the fallback.
        auto const found = section_.constFind(QString::fromLatin1(key));
        if (found == section_.cend()) {
            member = def;
            return;
        }
        common::CopyValue(member, found.value(), def);
    }
    template <typename T>
    void read(char const* key, T& member) const {
        // Copied, not passed by reference: def would otherwise alias the member being written. The
        // fallback is whatever the member holds at the call, so values set earlier survive an
        // absent key.
        T const def = member;
        read(key, member, def);
    }
    // A member written in degrees: read (or defaulted) in degrees, then held in radians.
    void readDegrees(char const* key, double& member, double defDegrees) const {
        // The default is passed in degrees because the member already holds radians; falling back
        // to the member itself would convert twice. With a default of 3.0, an absent key gives
        // about 0.05236, and a value of 6 gives about 0.10472.
        read(key, member, defDegrees);
        member *= kDeg;
    }
    // A size, count or step the filters divide by or allocate with: at or below 0 it gets its default.
    template <typename T>
    void readPositive(char const* key, T& member) const {
        // Saved before the read overwrites the member, since it is needed again if the value is
        // rejected.
        T const def = member;
        read(key, member, def);
        // Written as a negation so that a NaN in a floating-point member is rejected too. For
        // example, points_per_scan = 0 prints the error line and goes back to 667, while 1 is
        // accepted.
        if (!(member > 0)) {
            params_parser::printError(std::string("Localization: ") + key + " must be above 0, not " +
                                      std::to_string(member) + "; using " + std::to_string(def));
            member = def;
        }
    }
    // Blank-separated words of the key's text, empty parts dropped.
    QStringList words(char const* key) const {
        return params_parser::wordsOf(section_.value(QString::fromLatin1(key)));
    }

private:
    QVariantMap const& section_;
};

// Fills the mounting poses, the locations and the reflector lidar's geometry from the lidar
// records, then fits the mode to the lidars found. Expects mode and reflector_laser_location to be
// read already. The order of the records decides the roles: the first one marked for localization
// is the front lidar.
void applyLidars(tagRobotLocalizationParams& p) {
    std::vector<laser::tagRobotLasersParams> lasers;
    // Zero means the records were fetched; otherwise p is left as it came, including its mode.
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Laser"), lasers) != 0) {
        std::cout << "no Laser config" << std::endl;
        return;
    }
    if (lasers.empty()) {
        // With no lidar at all a positive mode falls to 0, while -1 (odometry only) stays.
        if (p.mode > 0) p.mode = 0;
        return;
    }
    // -1 means "not found yet" for both.
    int front = -1;
    int back = -1;
    for (auto const& lidar : lasers) {
        // Entered before the filter below, so lidars not used for localization have their pose in
        // the map as well. The key is the location as text, such as "1"; a repeated location keeps
        // the last pose.
        p.laser_install_pose_map[std::to_string(lidar.laserLocation)] = lidar.laserPose;
        if (!lidar.for_localization) continue;
        p.loc_laser_location.push_back(lidar.laserLocation);
        bool const reflector = p.reflector_laser_location == lidar.laserLocation;
        if (front == -1) {
            front = lidar.laserLocation;
            p.front_laser_location = lidar.laserLocation;
            p.laser_install_pose = lidar.laserPose;
            // With -1 configured the front lidar also serves the reflectors; otherwise its pose
            // and angle step are taken only when its location is the configured one.
            if (p.reflector_laser_location == -1 || reflector) {
                p.reflector_loc_params.laser_install = lidar.laserPose;
                p.reflector_loc_params.angle_step = lidar.angle_step;
            }
        } else {
            // Runs for each further localization lidar, so the last one wins: locations 1, 2, 3
            // give front 1 and back 3, while loc_laser_location lists all three.
            back = lidar.laserLocation;
            p.back_laser_location = lidar.laserLocation;
            p.back_laser_install_pose = lidar.laserPose;
            // No test for -1 here, because the front lidar has already supplied the geometry in
            // that case.
            if (reflector) {
                p.reflector_loc_params.laser_install = lidar.laserPose;
                p.reflector_loc_params.angle_step = lidar.angle_step;
            }
        }
    }
    // A positive mode is only a request for two lidars and is granted when both locations are
    // above 0. Mode 1 with locations 1 and 1000 stays 1; with location 1 alone it becomes 0. Modes
    // 0 and -1 pass unchanged.
    if (p.mode > 0) p.mode = (front > 0 && back > 0) ? 1 : 0;
}

// The reflector keys sit directly in the localization section, not in a nested one. angle_step and
// laser_install are not read here: they come from the lidar records through applyLidars and must
// not be overwritten.
void readReflector(SectionReader const& r, ReflectorLocParams& f) {
    r.read("reflector_mode", f.reflector_mode);
    r.read("get_center_mode", f.get_center_mode);
    r.read("max_range", f.max_range);
    r.read("min_range", f.min_range);
    r.read("min_intensity", f.min_intensity);
    r.read("intensity_thres_percent", f.intensity_thres_percent);
    r.read("abnormal_intensity_thres", f.abnormal_intensity_thres);
    r.read("plate_length", f.plate_length);
    r.read("circular_radius", f.circular_radius);
    r.read("min_dist", f.min_dist);
    r.read("diff_range_thres", f.diff_range_thres);
    r.read("reflector_max_width_thres", f.reflector_max_width_thres);
    r.read("reflector_min_width_thres", f.reflector_min_width_thres);
    r.read("filter_point_num_min_percent", f.filter_point_num_min_percent);
    r.read("filter_point_num_max_percent", f.filter_point_num_max_percent);
    r.read("reflector_icp_residual", f.reflector_icp_residual);
    r.read("min_dist_filter_thres", f.min_dist_filter_thres);
    r.read("max_num", f.max_num);
    r.read("min_num", f.min_num);
    r.read("enough_point_num_thres", f.enough_point_num_thres);
    r.read("filter_by_max_intensity", f.filter_by_max_intensity);
    r.read("use_reflector_region_origin", f.use_reflector_region_origin);
}

// Reads the scalar settings. mode and reflector_laser_location are left out on purpose: reading
// mode again would undo the correction made by applyLidars. Keys read with readDegrees need their
// default repeated here in degrees, so a changed default in the struct must be changed here too.
void readKeys(SectionReader const& r, tagRobotLocalizationParams& p) {
    tagRobotLocalizationParams const d;  // defaults, angles in radians
    r.read("max_use_range", p.max_use_range);
    r.read("min_use_range", p.min_use_range);
    r.read("motion_noise_dist", p.motion_noise_dist);
    r.read("motion_noise_angle", p.motion_noise_angle);
    r.read("trust_weight_global", p.trust_weight_global);
    r.read("min_multiposes_weight", p.min_multiposes_weight);
    r.read("consist_thres", p.consist_thres);
    r.read("vision_enable", p.vision_enable);
    r.read("vision_only", p.vision_only);
    r.read("out_video", p.out_video);
    r.read("out_video_segs", p.out_video_segs);
    r.read("out_video_laser_odom", p.out_video_laser_odom);
    // readPositive guards the values that must not reach the filters as zero or negative; plain
    // read accepts such values.
    r.readPositive("min_particle_num", p.min_particle_num);
    r.read("laser_odom_dist", p.laser_odom_dist);
    r.readDegrees("laser_odom_angle", p.laser_odom_angle, 3.0);
    r.read("laser_odom_noise_dist", p.laser_odom_noise_dist);
    r.read("laser_odom_noise_angle", p.laser_odom_noise_angle);
    r.read("seg_weight_thres", p.seg_weight_thres);
    r.read("min_seg_num", p.min_seg_num);
    r.readDegrees("min_seg_variety", p.min_seg_variety, 20.0);
    r.read("min_noise_icp_fail_dist", p.min_noise_icp_fail_dist);
    r.readDegrees("min_noise_icp_fail_theta", p.min_noise_icp_fail_theta, 1.5);
    r.read("min_noise_icp_dist", p.min_noise_icp_dist);
    r.readDegrees("min_noise_icp_theta", p.min_noise_icp_theta, 0.75);
    r.read("y_noise_scale", p.y_noise_scale);
    r.read("skip_pose_optimize", p.skip_pose_optimize);
    r.read("min_split_point", p.min_split_point);
    r.read("dist_thres", p.dist_thres);
    r.read("max_neighbor_dist", p.max_neighbor_dist);
    r.read("min_keep_len", p.min_keep_len);
    r.read("max_keep_len", p.max_keep_len);
    r.read("initial_laser_odom_weight_thres", p.initial_laser_odom_weight_thres);
    r.read("filter_width", p.filter_width);
    r.read("filter_dist", p.filter_dist);
    r.read("use_perspective", p.use_perspective);
    r.readPositive("frame_buffer_size", p.frame_buffer_size);
    r.read("initial_local_map_frame_cnt", p.initial_local_map_frame_cnt);
    r.read("update_local_map_dist", p.update_local_map_dist);
    r.read("skip_coarse_weight", p.skip_coarse_weight);
    r.read("static_grid_thres", p.static_grid_thres);
    r.read("icp_diff", p.icp_diff);
    r.read("coarse_match_diff", p.coarse_match_diff);
    r.read("min_inlier_cnt", p.min_inlier_cnt);
    r.read("min_inlier_ratio", p.min_inlier_ratio);
    r.read("max_residual", p.max_residual);
    r.read("change_rate", p.change_rate);
    r.read("max_map_range", p.max_map_range);
    r.read("min_map_range", p.min_map_range);
    r.read("free_map_range", p.free_map_range);
    r.readPositive("local_map_size", p.local_map_size);
    r.read("merge_dist", p.merge_dist);
    r.read("motion_update_dist", p.motion_update_dist);
    r.read("motion_update_angle", p.motion_update_angle);
    r.read("max_motion_dist_odom", p.max_motion_dist_odom);
    r.readDegrees("max_motion_angle_odom", p.max_motion_angle_odom, 20.0);
    r.read("max_dist_icp_diff", p.max_dist_icp_diff);
    r.readDegrees("max_angle_icp_diff", p.max_angle_icp_diff, 10.0);
    r.readPositive("cloud_select_cnt", p.cloud_select_cnt);
    r.readPositive("cloud_select_step", p.cloud_select_step);
    r.readPositive("points_per_scan", p.points_per_scan);
    r.read("abnormal_cnt_thres", p.abnormal_cnt_thres);
    r.read("backnormal_cnt_thres", p.backnormal_cnt_thres);
    r.read("abnormal_diff_dist_thres", p.abnormal_diff_dist_thres);
    // Below 0.1 degrees the value is taken as a mistake and replaced by 2 degrees.
    r.read("abnormal_diff_angle_thres", p.abnormal_diff_angle_thres, 2.0);
    // The comparison is made while the value is still in degrees. The replacement is already in
    // radians and so is not multiplied: 0.05 gives 0.0349, whereas 5 gives about 0.0873.
    p.abnormal_diff_angle_thres =
        p.abnormal_diff_angle_thres < 0.1 ? 0.034906585039886 : p.abnormal_diff_angle_thres * kDeg;
    r.read("min_compute_interval", p.min_compute_interval);
    r.read("watch_dog", p.watch_dog);
    r.read("double_laser_delta_dist", p.double_laser_delta_dist);
    r.readDegrees("double_laser_delta_angle", p.double_laser_delta_angle, 1.05);
    readReflector(r, p.reflector_loc_params);
    r.read("precise_failed_thres", p.precise_failed_thres);
    r.read("reflector_loc_flag", p.reflector_loc_flag);
    r.read("process_thres_dist", p.process_thres_dist);
    // The struct's default is in radians, so it is turned back into degrees (about 3) before
    // readDegrees converts it again. Taking it from d keeps this default in one place.
    r.readDegrees("process_thres_angle", p.process_thres_angle, d.process_thres_angle * algo::kRadToDeg);
    // These keys also lie flat in the section, though their members belong to the nested record.
    r.read("discard_edge_data", p.qr_loc_params.discard_edge_data);
    r.read("lose_qr_dist_thres", p.qr_loc_params.lose_qr_dist_thres);
    r.read("lose_qr_dist_after_rotate", p.qr_loc_params.lose_qr_dist_after_rotate);
    r.read("vis_miss_match_dis_thre", p.vis_miss_match_dis_thre);
    r.read("loc_trans_ratio_x", p.loc_trans_ratio_x);
    r.read("loc_trans_ratio_y", p.loc_trans_ratio_y);
    r.read("map_polish", p.map_polish);
}

// Appends to both lists, keeping the order and any repeated words. "laser qr" gives two entries in
// loc_type.
void readLists(SectionReader const& r, tagRobotLocalizationParams& p) {
    for (QString const& word : r.words("loc_type")) {
        p.loc_type.push_back(word.toStdString());
        std::cout << "read loc_type: " << word.toStdString() << std::endl;
    }
    // loc_type ends up with at least one entry; invalid_qr_type has no such fallback and may stay
    // empty.
    if (p.loc_type.empty()) p.loc_type.push_back("laser");
    for (QString const& word : r.words("invalid_qr_type")) {
        p.qr_loc_params.invalid_qr_type.push_back(word.toStdString());
        std::cout << "read invalid_qr_type: " << word.toStdString() << std::endl;
    }
}

}  // namespace

bool parseLocalizationConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& out) {
    (void)code;
    // Held in a named local because the reader below refers to it until the lists are read.
    QVariantMap const section =
        common::getConfigs(QStringLiteral("Localization"), config).value(QStringLiteral("Localization")).toMap();
    SectionReader const reader(section);
    tagRobotLocalizationParams p;
    // These two come ahead of the rest because applyLidars decides by them.
    reader.read("mode", p.mode);
    reader.read("reflector_laser_location", p.reflector_laser_location);
    applyLidars(p);
    readKeys(reader, p);
    readLists(reader, p);
    AbilityParams ability;
    // The switch counts only when the ability record was fetched; on failure the && stops and the
    // result is false.
    p.open_slip_reset =
        common::ConfigReader::instance().getConfigByCode(QStringLiteral("Ability"), ability) == 0 &&
        ability.open_slip_reset;
    out = VosVariant(p);
    return true;
}
