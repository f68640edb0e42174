// Floor-code detections of a drive as SDK data items.
#include "kit/sdk_floor_codes.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "kit/floor_code_camera.h"

namespace testkit {

namespace {

// Sets a planar pose, with the rotation about z stored row by row. The third translation entry is
// left as the caller initialised it.
void fill(YqPose& pose, double x, double y, double theta) {
    float const c = static_cast<float>(std::cos(theta));
    float const s = static_cast<float>(std::sin(theta));
    float const rotation[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::memcpy(pose.rotation, rotation, sizeof(rotation));
    pose.translation[0] = static_cast<float>(x);
    pose.translation[1] = static_cast<float>(y);
}

}  // namespace

// Rebuilds the list instead of inserting into the one being walked. Each item is copied first and
// its detections follow with the same stamp, so time order holds. The drive must already have its
// timed truth, because the camera looks from there and not from the odometry pose.
void addFloorCodeItems(SdkDrive& drive, World const& world) {
    FloorCodeCameraConfig const config;
    FloorCodeCamera camera(world, config);
    std::vector<SdkDataItem> out;
    out.reserve(drive.items.size());
    for (auto const& item : drive.items) {
        out.push_back(item);
        if (item.type != YQ_DATA_ODOMETRY) continue;
        Pose2 const robot = drive.truthAt(item.stamp_ms);
        for (auto const& d : camera.look(robot, item.stamp_ms)) {
            SdkDataItem q;
            q.stamp_ms = item.stamp_ms;
            q.type = YQ_DATA_QR_DETECT;
            q.id = 1;
            q.code = d.qr_info;
            fill(q.qr.detected_pose, d.pose.x, d.pose.y, d.pose.theta);
            // Looks the tag up again by its text to get the map pose; without a match, map_pose
            // keeps its zero initialisation.
            for (auto const& tag : world.tagsNear(robot, config.view_radius * 2)) {
                if (camera.textOf(tag) == d.qr_info) fill(q.qr.map_pose, tag.pose.x, tag.pose.y, tag.pose.theta);
            }
            out.push_back(q);
        }
    }
    drive.items = std::move(out);
}

std::map<std::string, Pose2> floorCodeTable(World const& world) {
    return FloorCodeCamera(world, FloorCodeCameraConfig()).codeMap();
}

}  // namespace testkit
