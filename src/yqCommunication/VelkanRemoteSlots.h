#pragma once
// The remote link core's fetch slot for a picture; private to the core's sources (pulls OpenCV).

#include <opencv2/core/mat.hpp>

#include "algo/foundation/laser_data.h"
#include "yqCommunication/VelkanRemoteCore.h"

namespace velkan {

struct VelkanRemoteCore::ImageSlot {
    std::int32_t location = 0;  // camera location asked for
    cv::Mat image;              // empty until a matching image is stored
};

}  // namespace velkan
