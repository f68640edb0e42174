#pragma once
// valgo::ImageItem: one camera frame as the camera module publishes it on "image" (and the depth-camera
// driver on "image_raw"), always as ImageItemPtr, made once and never modified after it is published.
// Every module that takes camera frames (localization, tag pose, mapping, calibration, recording) reads
// it from here.
//
// The pixel buffer is shared by reference between all receivers: a receiver that wants to change the
// pixels, or keep them beyond the next frame of a camera that reuses its buffers, clones them.

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

namespace valgo {

struct ImageItem {
    int location{0};        // device_params.location of the camera; 3 is the top camera
    uint64_t timestamp{0};  // capture time, ms since the Unix epoch (the driver's, else the worker's clock)
    cv::Mat image;          // the processed frame
};

using ImageItemPtr = std::shared_ptr<ImageItem>;

}  // namespace valgo
