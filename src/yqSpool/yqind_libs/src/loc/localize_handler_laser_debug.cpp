// Laser localization processor: the debug video, the result file and the per-frame hooks.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <opencv2/core.hpp>

#include "basic/utils.h"
#include "loc/localize_handler_laser.h"
#include "loc/utils_loc_views.h"

namespace yqind_libs {

namespace {

// Existence is judged by whether the file opens for reading; the stream closes itself on return.
bool locDebugFileExists(std::string const& path) {
    std::ifstream in(path);
    return static_cast<bool>(in);
}

// Creates the folder when missing; false (with a line) when it cannot be made.
bool locDebugFolder(std::string const& dir) {
    try {
        createDir(dir);
        return true;
    } catch (std::exception const& e) {
        coutWarn("LOC", " cannot create the log folder '" + dir + "': " + e.what());
        return false;
    }
}

}  // namespace

// Formats the time of day as HH:MM:SS.mmm for the video caption and the odometry warnings. A
// special stamp (not-a-date or infinity) has no time of day to print, so it gives an empty text.
std::string LocalizeProcessorLaser::timeText(TimeStamp const& stamp) {
    if (stamp.is_special()) return std::string();
    boost::posix_time::time_duration const t = stamp.time_of_day();
    // Fractional seconds are counted in ticks whose length depends on how the library is built,
    // hence the division by ticks_per_second. With microsecond ticks, 123456 becomes 123456 * 1000
    // / 1000000 = 123; the rest is cut off, not rounded.
    long const ms =
        static_cast<long>(t.fractional_seconds() * 1000 / boost::posix_time::time_duration::ticks_per_second());
    char text[32];
    std::snprintf(text, sizeof(text), "%02ld:%02ld:%02ld.%03ld", static_cast<long>(t.hours()),
                  static_cast<long>(t.minutes()), static_cast<long>(t.seconds()), ms);
    return text;
}

// Chooses the video's file name and stores it in video_path_ only on success. After a failure the
// path stays empty, so the next saveToVideo call tries again.
bool LocalizeProcessorLaser::openVideoPath() {
    if (!locDebugFolder(log_dir)) return false;
    TimeStamp const now = clock ? clock() : getCurSysTime();
    std::ostringstream name;
    if (now.is_special()) {
        name << log_dir << "/loc";
    } else {
        boost::gregorian::date const d = now.date();
        boost::posix_time::time_duration const t = now.time_of_day();
        // The numbers are not zero-padded: 7 March 2024, 09:05 gives "loc2024-3-7_9_5". The cast
        // makes the month print as a number instead of its short name.
        name << log_dir << "/loc" << static_cast<int>(d.year()) << "-" << static_cast<int>(d.month()) << "-"
             << static_cast<int>(d.day()) << "_" << t.hours() << "_" << t.minutes();
    }
    // Each processor its own file: a second run within the same minute never appends to the first.
    std::string path = name.str() + ".avi";
    // The plain name is tried first, then "_2", "_3" and so on until one is free.
    for (int n = 2; locDebugFileExists(path); ++n) path = name.str() + "_" + std::to_string(n) + ".avi";
    video_path_ = path;
    return true;
}

// Draws the current frame, its pose and the particles into viewer_ and appends the picture to the
// video. video_written_ is set only at the very end, so a call that returns early can be repeated,
// while one that wrote blocks further writes until the flag is cleared.
void LocalizeProcessorLaser::saveToVideo() {
    if (!param.out_debug_image || video_written_) return;
    {
        // The lock covers just the replacement of particles_, so another holder of
        // particles_mutex_ never meets a half-copied list.
        std::lock_guard<std::mutex> lock(particles_mutex_);
        particles_ = localizer_.pf_.getParticles();
    }
    std::string const caption = timeText(laser_time_);
    // The tracking view is drawn once global localization is done or when it is switched off;
    // until then the global view also shows debug_points_.
    if (localizer_.globalLocalizationDone() || !localizer_.global_filter_enabled_) {
        if (param.vision_enable) {
            cvDebugViewVisionAuto(viewer_, localizer_.prob_map_, localizer_pose_, frame_.points, particles_, caption,
                                  localizer_.debug_vision_lines_, laser_vision_lines_, localizer_.debug_vision_points_,
                                  laser_vision_points_, "Vision", true, 1);
        } else {
            cvDebugViewFlipudAuto(viewer_, localizer_.prob_map_, localizer_pose_, frame_.points, particles_, caption,
                                  "Localization", true, 1);
        }
    } else {
        cvDebugViewGlobalFlipudAuto(viewer_, localizer_.prob_map_, localizer_pose_, frame_.points,
                                    localizer_.debug_points_, particles_, caption, "GlobalLoc", true, 1);
    }
    std::ostringstream text;
    text << "Weight:" << std::fixed << std::setprecision(2) << frame_weight_
         << " PtcCnt:" << localizer_.pf_.getParticlesNum();
    viewer_.addText(text.str(), 5, 50, 1.2, 12);
    // The path is chosen when the first picture is ready, so a run that draws nothing creates no
    // folder or name here. Later pictures reuse it.
    if (video_path_.empty() && !openVideoPath()) return;
    // The video codec encodes even sides only and would crop the last column or row of an odd canvas:
    // the canvas is padded with black instead, so the whole map reaches the video.
    cv::Mat& image = *viewer_.image;
    // Only an odd side grows, by one pixel at the right or bottom: 641 x 480 becomes 642 x 480.
    if (image.cols % 2 || image.rows % 2) {
        cv::Mat padded;
        cv::copyMakeBorder(image, padded, 0, image.rows % 2, 0, image.cols % 2, cv::BORDER_CONSTANT,
                           cv::Scalar::all(0));
        // image is a reference to the viewer's own picture, so this assignment replaces it there,
        // and the size passed to writeToVideo is the padded one.
        image = padded;
    }
    viewer_.writeToVideo(video_path_, image.cols, image.rows);
    video_written_ = true;
}

// Appends an odometry line and a localization line with the same time to loc_result. The file is
// opened and closed on each call; a failure costs these lines and a warning, nothing else.
void LocalizeProcessorLaser::logGroundTruth(RobotPose const& odometry, RobotPose const& localized,
                                            TimeStamp const& time) {
    if (!locDebugFolder(log_dir)) return;
    std::string const path = log_dir + "/loc_result";
    std::ofstream out(path, std::ios::app);
    if (!out) {
        coutWarn("LOC", " cannot open '" + path + "' for appending; result lines lost");
        return;
    }
    std::string const when = boost::posix_time::to_simple_string(time);
    // Default stream formatting keeps six significant digits, so 1234.5678 is written as 1234.57.
    out << "Odom: " << when << " " << odometry.x << " " << odometry.y << " " << odometry.theta << "\n";
    out.flush();
    out << "Localize: " << when << " " << localized.x << " " << localized.y << " " << localized.theta << "\n";
    out.flush();
}

// Passes the frame's data to the logging hooks once; data_logged_ turns repeated calls into no-ops
// that still return true.
bool LocalizeProcessorLaser::logAllData() {
    if (data_logged_) return true;
    if (param.vision_enable) {
        if (!vision_lines_.empty() || !vision_points_.empty()) {
            logVisionInfo(vision_lines_, vision_points_);
            vision_lines_.clear();
            vision_points_.clear();
        }
        // saveToVideo draws these two lists, so it has to run before this point for them to appear
        // in the frame's picture.
        laser_vision_lines_.clear();
        laser_vision_points_.clear();
    }
    logData(range_record_, frame_odom_);
    data_logged_ = true;
    return true;
}

// The body is empty: logAllData calls it, nothing is written, and data_logged_ is still set
// afterwards.
void LocalizeProcessorLaser::logData(LaserData const&, RobotPose const&) {}

void LocalizeProcessorLaser::logVisionInfo(std::vector<VisionLine> const&, PointList const&) {}

}  // namespace yqind_libs
