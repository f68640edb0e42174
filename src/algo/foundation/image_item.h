#pragma once
// One camera image as the localization SDK hands it to its localizers ("image"): the camera's
// identity, the capture time (ms on the client's clock) and the pixels.
//
// The image is laid over the client's buffer without copying: it is valid only during the call that
// delivered it, so a receiver that keeps an image copies its pixels (cv::Mat::clone).

#include <cstdint>
#include <opencv2/core/mat.hpp>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

struct ImageItem {
    int32_t id{0};
    uint64_t timestamp{0};
    cv::Mat image;
};

YQ_ALGO_END
