#include "kit/floor_code_camera.h"

#include <cmath>
#include <cstdio>

namespace testkit {

namespace {

// Six digits of thousandths, with or without a sign digit in front.
std::string field(double v, bool with_sign) {
    long const thousandths = static_cast<long>(std::fabs(v) * 1000.0 + 1e-6);
    char text[16];
    std::snprintf(text, sizeof text, "%06ld", thousandths % 1000000);
    std::string out = text;
    if (with_sign) out = std::string(v < 0.0 ? "1" : "0") + out;
    return out;
}

}  // namespace

std::string floorCodeText(double x, double y, std::string const& type, CodeForm form) {
    switch (form) {
        case CodeForm::Text14:
            return field(x, false) + type + field(y, false);
        case CodeForm::Text16:
            return field(x, true) + type + field(y, true);
        case CodeForm::Text17:
            return "0" + field(x, true) + type + field(y, true);
    }
    return std::string();
}

FloorCodeCamera::FloorCodeCamera(World const& world, FloorCodeCameraConfig const& config)
    : world_(world), config_(config), rng_(config.seed), camera_rng_(config.seed + 1) {}

void FloorCodeCamera::setForm(int tag_id, CodeForm form) { forms_[tag_id] = form; }
void FloorCodeCamera::setMarking(int tag_id, CodeMarking marking) { markings_[tag_id] = marking; }

std::string FloorCodeCamera::textOf(FloorTag const& tag) const {
    auto const marking = markings_.find(tag.id);
    CodeMarking const m = marking == markings_.end() ? CodeMarking::Printed : marking->second;
    if (m == CodeMarking::SmallCircle) return "small_circle";
    auto const form = forms_.find(tag.id);
    std::string const type = m == CodeMarking::Universal ? "ZZ" : config_.type;
    return floorCodeText(tag.pose.x / config_.unit_ratio_x, tag.pose.y / config_.unit_ratio_y, type,
                         form == forms_.end() ? CodeForm::Text14 : form->second);
}

std::map<std::string, Pose2> FloorCodeCamera::codeMap() const {
    std::map<std::string, Pose2> out;
    for (auto const& tag : world_.tags()) {
        auto const marking = markings_.find(tag.id);
        if (marking != markings_.end() && marking->second != CodeMarking::Printed) continue;
        out[textOf(tag)] = Pose2{tag.pose.x / config_.unit_ratio_x, tag.pose.y / config_.unit_ratio_y, tag.pose.theta};
    }
    return out;
}

std::vector<QRDetectorResult> FloorCodeCamera::look(Pose2 const& robot, uint64_t stamp) {
    std::vector<QRDetectorResult> out;
    std::normal_distribution<double> n01(0.0, 1.0);
    Pose2 const camera = compose(robot, config_.mount);
    for (auto const& tag : world_.tagsNear(camera, config_.view_radius)) {
        Pose2 const p = between(tag.pose, robot);
        Pose2 const c = between(tag.pose, camera);
        QRDetectorResult r;
        r.source = config_.location;
        r.timestamp = stamp;
        r.pose.x = p.x + config_.position_sigma * n01(rng_);
        r.pose.y = p.y + config_.position_sigma * n01(rng_);
        r.pose.theta = wrapAngle(p.theta + config_.angle_sigma * n01(rng_));
        r.camera_in_qr.x = c.x + config_.position_sigma * n01(camera_rng_);
        r.camera_in_qr.y = c.y + config_.position_sigma * n01(camera_rng_);
        r.camera_in_qr.theta = wrapAngle(c.theta + config_.angle_sigma * n01(camera_rng_));
        r.qr_info = textOf(tag);
        r.qr_type = "QR";
        out.push_back(r);
    }
    return out;
}

}  // namespace testkit
