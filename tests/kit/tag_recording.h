#pragma once
// Ceiling tags seen by the robot's top camera, and the recording a mapping run leaves of them.
//
// TagCeiling: tags fixed in the map frame (each at a map position and heading, facing down), a top
// camera looking straight up at a given mounting on the vehicle, and the camera frame rendered for a
// vehicle pose (through TagRenderer). Its camera description is the JSON text of one camera record as
// the tag pose module reads it: fx, fy, cx, cy of the 1920 x 1080 frame divided by 1.5 (the recorder's
// picture is a third of the frame; the estimator multiplies by 1.5).
//
// RecordingWriter: a mapping run's recording folder as the vision data recorder writes it: "pose.log"
// (line 1 the camera description, then one line per image: date, time, " [INFO] ", then
// {"img":{"idx","time"},"odom":{...},"pose":{"x","y","yaw","time"}} with x, y, yaw cut to 3 decimals)
// and "images/<idx>.jpg": the 1920 x 1080 frame scaled by a third at the top of a 640 x 512 picture.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/tag_renderer.h"

namespace testkit {

struct CeilingTag {
    int id{0};
    double side{0.3};
    double x{0.0};  // map position of the tag centre, metres
    double y{0.0};
    double z{2.5};    // height above the floor
    double yaw{0.0};  // heading of the tag's x axis in the map, radians
};

struct CameraMount {
    double x{0.0};  // camera position on the vehicle, metres
    double y{0.0};
    double z{0.5};
};

// A panelled ceiling in the map frame for the top camera: square panels of `panel` metres whose seams
// (dark lines `seam` metres wide) run at `edge_angle` and edge_angle + π/2 in the map, each panel of a
// slightly different grey with a seeded texture of 5 cm cells, and round lights (bright discs of
// `light_radius`) at map positions, as the Orvex stand-in detects them.
struct CeilingLook {
    double edge_angle{0.1};
    double panel{0.6};
    double seam{0.025};
    double height{2.5};  // above the floor
    std::vector<cv::Point2d> lights;
    double light_radius{0.12};
    uint32_t seed{7};
};

class TagCeiling {
public:
    TagCeiling(std::vector<CeilingTag> tags, CameraMount mount, TagCamera camera);

    // The camera frame at the vehicle pose (x, y in metres, theta in radians); tags outside the view or
    // behind the camera are left out. BGR when bgr.
    cv::Mat frame(double x, double y, double theta, bool bgr = false, uint32_t seed = 5);
    // The tags (with their camera-frame poses) that frame() draws at that pose.
    std::vector<TagPlacement> visible(double x, double y, double theta) const;

    // The grey camera frame of the panelled ceiling at the vehicle pose (no tags; the camera without its
    // lens distortion), blurred a little and with seeded noise.
    cv::Mat ceilingFrame(double x, double y, double theta, CeilingLook const& look, uint32_t seed = 5) const;
    // The recorder's 640 x 512 picture of the same view, rendered directly at a third of the frame (the
    // camera scaled by 1 / 3) and put at the top, as RecordingWriter::shrink places the frame: nine
    // times cheaper than shrinking ceilingFrame(). Another `divisor` renders at that part of the frame
    // into a picture of 1920 / divisor x 1536 / divisor (a sixth: 320 x 256 holding 320 x 180).
    cv::Mat ceilingPicture(double x, double y, double theta, CeilingLook const& look, uint32_t seed = 5,
                           int divisor = 3) const;
    // Where the ceiling point (mx, my) at `height` lands in the camera frame at the vehicle pose.
    cv::Point2d ceilingPixel(double x, double y, double theta, double mx, double my, double height) const;
    // The direction (radians, atan2 of the pixel steps) in which a map line at `edge_angle` runs through
    // the camera frame at vehicle heading theta.
    double edgeImageAngle(double theta, double edge_angle, double height) const;

    // The 4 x 4 tag-into-map transform of a tag, row by row.
    static cv::Matx44d tagInMap(CeilingTag const& tag);
    // {"calibrated_params":{...}} of the top camera with this mounting.
    std::string cameraDescription() const;

    std::vector<CeilingTag> const& tags() const { return tags_; }
    TagCamera const& camera() const { return renderer_.camera(); }

private:
    cv::Mat renderCeiling(TagCamera const& camera, double x, double y, double theta, CeilingLook const& look,
                          uint32_t seed, double scale) const;

    std::vector<CeilingTag> tags_;
    CameraMount mount_;
    TagRenderer renderer_;
};

class RecordingWriter {
public:
    // Writes into folder (created): pose.log with the camera description as line 1, and images/.
    RecordingWriter(std::string folder, std::string const& cameraLine);

    // Saves the next image (numbered 1, 2, ...) with its pose and odometry; returns its number.
    int add(cv::Mat const& frame1920, double x, double y, double yaw, int64_t timeMs);
    // The same with the 640 x 512 picture itself (as shrink() or TagCeiling::ceilingPicture makes it).
    int addPicture(cv::Mat const& picture, double x, double y, double yaw, int64_t timeMs);
    // Appends a raw line to pose.log (bad-input tests).
    void addLine(std::string const& line);

    std::string const& folder() const { return folder_; }
    std::string imagePath() const { return folder_ + "/images"; }
    std::string poseLogPath() const { return folder_ + "/pose.log"; }

    // The 640 x 512 picture the recorder keeps of a 1920 x 1080 frame.
    static cv::Mat shrink(cv::Mat const& frame1920);

private:
    std::string folder_;
    int next_{1};
};

}  // namespace testkit
