// Pose estimator: tag poses from one image and the result images.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Core>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

#include "yqFramework/ModuleImpl.h"
#include "yqFramework/Sender.h"
#include "yqPinpoint/PinpointEstimator.h"
#include "yqPinpoint/ippe.h"
#include "yqPinpoint/mark_scan.h"

namespace QR_POSE {

namespace {

// Turns one image into tag poses: the detector finds the tags, each tag's corners and side length
// go to the planar pose solver, and the first of its two solutions becomes the tag's local pose.
// Results keep the detector's order, and a tag without two solutions is left out. On the way each
// tag id, or -1 when nothing is found, goes to the data pool, and annotated copies of the image
// can be written to the result folder. The camera data and the result counter are used under
// image_mutex_, which the public entry takes and the Locked variant expects to be held already.
std::string formatted(char const* format, int a, int b = 0) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// Needs four corners in tag.corners, which are indexed without a check, and a three-channel
// canvas, since the colours are in BGR order: (0, 0, 255) is red. Edge 0-1 is red and edge 0-3
// green, so corner 0 and the direction of numbering can be read off the picture. The red arrow
// ends at the middle of edge 1-2, the green one at the middle of edge 0-1.
void annotate(cv::Mat& canvas, AprilTagResult const& tag) {
    auto pt = [](cv::Point2d const& p) { return cv::Point(static_cast<int>(p.x), static_cast<int>(p.y)); };
    std::vector<cv::Point2d> const& c = tag.corners;
    cv::line(canvas, pt(c[0]), pt(c[1]), cv::Scalar(0, 0, 255), 2, cv::LINE_AA);
    cv::line(canvas, pt(c[0]), pt(c[3]), cv::Scalar(0, 255, 0), 2, cv::LINE_AA);
    cv::line(canvas, pt(c[2]), pt(c[3]), cv::Scalar(255, 0, 0), 2, cv::LINE_AA);
    cv::line(canvas, pt(c[2]), pt(c[1]), cv::Scalar(255, 0, 0), 2, cv::LINE_AA);
    cv::Scalar const colours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 0, 255}};
    for (int i = 0; i < 4; ++i) cv::circle(canvas, pt(c[i]), 4, colours[i], 2, cv::LINE_AA);
    cv::arrowedLine(canvas, pt(tag.center), pt((c[1] + c[2]) * 0.5), cv::Scalar(0, 0, 255), 2, cv::LINE_AA, 0, 0.2);
    cv::arrowedLine(canvas, pt(tag.center), pt((c[0] + c[1]) * 0.5), cv::Scalar(0, 255, 0), 2, cv::LINE_AA, 0, 0.2);
    cv::Point const origin(static_cast<int>(std::round(static_cast<float>(tag.center.x - 5))),
                           static_cast<int>(std::round(static_cast<float>(tag.center.y + 5))));
    cv::putText(canvas, std::to_string(tag.id), origin, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(255, 0, 255), 2,
                cv::LINE_AA);
}

}  // namespace

// The side length follows from the id's hundreds, because id / 100 is an integer division: ids 0
// to 99 give 0.3, 100 to 199 give 0.4, and 250 gives 0.5. The translation of a solved pose scales
// with this value, so a wrong side shifts the vehicle position.
float PinpointEstimator::tagSideOf(int id) { return static_cast<float>(0.3 + 0.1 * (id / 100)); }

// A data_pool callback in the options replaces the framework call altogether; the two are not both
// made.
void PinpointEstimator::dataPool(std::string const& key, std::string const& value) const {
    if (options_.data_pool) {
        options_.data_pool(key, value);
        return;
    }
    framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string(key), std::string(value));
}

// An empty result folder switches saving off. A failed write must not end the estimation, so the
// exception OpenCV may throw, for instance for a file type it cannot encode, ends here as a log
// line.
void PinpointEstimator::saveImageResult(std::string const& name, cv::Mat const& image) {
    std::string const& folder = options_.result_folder;
    if (folder.empty() || image.empty()) return;
    ::mkdir(folder.c_str(), 0755);  // one level; an existing folder is fine
    std::string const path = folder + (folder.back() == '/' ? "" : "/") + name;
    try {
        if (cv::imwrite(path, image)) log("save image: " + path);
    } catch (cv::Exception const& e) {
        log("save image failed: " + path + ": " + e.what());
    }
}

// For callers that do not hold image_mutex_. Code that already holds it, such as the real-time
// step, has to use parsePinpointLocked, because a std::mutex cannot be locked twice by the same
// thread.
std::vector<TagPoseResult> PinpointEstimator::parsePinpoint(cv::Mat const& image) {
    std::lock_guard<std::mutex> lock(image_mutex_);
    return parsePinpointLocked(image);
}

std::vector<TagPoseResult> PinpointEstimator::parsePinpointLocked(cv::Mat const& image) {
    std::vector<TagPoseResult> results;
    if (!initialized_ || detector_ == nullptr) {
        std::cout << "PinpointEstimator not initialized properly." << std::endl;
        return results;
    }
    // Result images are held back while a mapping run is active, and the counter stands still with
    // them.
    bool const saving = save_result_ && !mapping_.load();
    if (saving) {
        ++result_index_;
        // The counter wraps from 60000 to 0, which bounds the set of file numbers; after a wrap,
        // new images overwrite old ones of the same name.
        if (result_index_ > 60000) result_index_ = 0;
    }
    // One number serves the whole image, so tags 5 and 7 seen in image 12 give
    // result_12_success_id_5.jpg and result_12_success_id_7.jpg.
    int const counter = static_cast<int>(result_index_);
    std::vector<AprilTagResult> const tags = detector_->detect(image);
    if (tags.empty()) {
        if (saving) saveImageResult(formatted("result_%d_failed.jpg", counter), image);
        dataPool("qr_info", "-1");
        return results;
    }
    cv::Mat const K = camera_matrix_;  // the caller holds image_mutex_
    cv::Mat const D = dist_coeffs_;
    for (AprilTagResult const& tag : tags) {
        {
            std::ostringstream text;
            text << "  Tag ID: " << tag.id << "  Center: (" << tag.center.x << ", " << tag.center.y << ")";
            log(text.str());
        }
        TagPoseResult record;
        std::vector<cv::Point2f> points;
        for (std::size_t i = 0; i < tag.corners.size(); ++i) {
            cv::Point2f const p(static_cast<float>(tag.corners[i].x), static_cast<float>(tag.corners[i].y));
            points.push_back(p);
            record.corners.emplace_back(p.x, p.y);
            std::cout << "    Corner " << i << ": (" << tag.corners[i].x << ", " << tag.corners[i].y << ")"
                      << std::endl;
        }
        if (saving) {
            // Each tag is drawn on its own clone: the caller's image stays untouched and a file
            // shows just the tag it is named after. A grey image is widened to BGR first, or the
            // colours would be lost.
            cv::Mat canvas = image.clone();
            if (canvas.channels() == 1) cv::cvtColor(canvas, canvas, cv::COLOR_GRAY2BGR);
            annotate(canvas, tag);
            saveImageResult(formatted("result_%d_success_id_%d.jpg", counter, tag.id), canvas);
        }
        // K and D do not change within the loop, so this exit is taken at the first tag and the
        // result is empty. The caller then sees the same as for an image without tags, though
        // neither an id nor -1 has reached the data pool.
        if (K.empty() || D.empty()) {
            std::cerr << "camera K or D is Empty" << std::endl;
            return results;
        }
        std::cout << "tag_size_: " << tag_size_ << std::endl;
        // The id is reported before the pose is solved, so a tag dropped below for lack of a pose
        // has still been announced.
        dataPool("qr_info", std::to_string(tag.id));
        auto const poses = IPPE::solvePnP_(false, tagSideOf(tag.id), points, K, D);
        if (poses.size() != 2) {
            // Degenerate corners: no pose, and none is passed on.
            log("Tag ID " + std::to_string(tag.id) + " gives no finite pose, dropped.");
            continue;
        }
        for (std::size_t i = 0; i < poses.size(); ++i) {
            std::cout << "  Solution " << i << ": reproj error = " << poses[i].second << std::endl;
        }
        // Copying a cv::Mat shares its pixels, hence the clones: the record owns its matrices, and
        // solution1 and solutions[0] can be changed independently.
        record.solution1 = poses[0].first.clone();
        record.solution2 = poses[1].first.clone();
        record.reproj_error1 = poses[0].second;
        record.reproj_error2 = poses[1].second;
        cv::Mat undistorted;
        IPPE::UndistortPoints(false, cv::Mat(points), undistorted, K, D, cv::Mat(), K);
        // With two-channel output for four corners, total() is 4 and the reshape gives four rows
        // of one point each, whether the points came back as a row or as a column.
        undistorted.reshape(2, static_cast<int>(undistorted.total())).copyTo(record.undistorted_corners);
        record.id = tag.id;
        record.solutions = {record.solution1.clone(), record.solution2.clone()};
        // Only the first solution feeds local_pose; the second is kept in the record for the
        // caller. The at<float> reads below need a single-precision matrix with at least three
        // rows and four columns.
        cv::Mat const& P = record.solutions[0];
        Eigen::Matrix3f R;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) R(r, c) = P.at<float>(r, c);
        }
        Eigen::Vector3f const angles = rotMatrix2Eulers(R);
        std::cout << "pose: " << P << std::endl;
        std::cout << "Rotation Matrix:\n" << P(cv::Rect(0, 0, 3, 3)) << std::endl;
        std::cout << "IN Camera x: " << P.at<float>(0, 3) << ", y: " << P.at<float>(1, 3)
                  << ", z: " << P.at<float>(2, 3) << std::endl;
        std::cout << " IN Camera R1: rx, ry, rz" << angles[0] << " " << angles[1] << " " << angles[2] << std::endl;
        // The identity supplies the bottom row 0 0 0 1, which the two block assignments leave
        // alone and which later matrix products and inverses rely on.
        record.local_pose.setIdentity();
        record.local_pose.block<3, 3>(0, 0) = R;
        record.local_pose.block<3, 1>(0, 3) = Eigen::Vector3f(P.at<float>(0, 3), P.at<float>(1, 3), P.at<float>(2, 3));
        std::cout << "local_pose: \n" << record.local_pose << std::endl;
        results.push_back(std::move(record));
    }
    return results;
}

}  // namespace QR_POSE
