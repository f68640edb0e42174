#pragma once
// The recording peers of the vendor camera tests, beside the camera module's own (camera_peers.h): an
// in-process module "VendorPeers" that keeps what the depth camera sends on "image_raw", "camera_info"
// and "IMU", and an in-process driver module "Driver" (the real ImpYqDriver with a laser odometry, so
// that its "IMU" handler keeps a yaw history a test can read). Both are loaded for the whole program by
// vendor_environment.cpp.
//
// Threading: handlers run on the drivers' and the library's threads; every reader takes the one lock.

#include <cstddef>
#include <vector>

#include "yqCamera/DcApiCamera.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/YqImuData.h"

namespace vendortest {

void registerVendorPeers();
void resetVendorPeers();
std::vector<valgo::ImageItemPtr> rawImages();
std::vector<CameraInfo> cameraInfos();
std::vector<YqImuData> imuSamples();
// The yaw-rate history length of the driver module's laser odometry (its "IMU" handler).
std::size_t driverImuHistory();
// Sends IMU samples through the simulated depth camera library (whose callback is registered by a live
// DcApiCamera) and expects the driver module's "IMU" handler to take each one: a sample far from the
// newest one restarts the yaw history (empty, or one entry when it was empty), and each of four samples
// 10 ms apart then adds one entry.
void expectDriverTakesImu();

}  // namespace vendortest
