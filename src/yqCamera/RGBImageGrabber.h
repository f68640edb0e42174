#pragma once
// RGBImageGrabber: the interface through which a camera worker (QCameraThread) drives one camera,
// whatever its kind. Every camera driver derives from it and is created by the driver registry
// (CameraFactory.h) from the camera's camera_type; the worker owns it through a pointer to this class.
//
// Order of calls, as the worker makes them:
//   constructor (on the worker thread, with the worker's copy of the camera record; it may open and set
//     up the device, nobody checks whether that worked);
//   GetImage on every frame tick from then on, whether or not Open has been called;
//   Open and Close alternately (the worker never sends two of one kind in a row; after Close, Open may
//     come again);
//   exposure and id operations at any time after construction;
//   SetDistortedImage after GetImage while automatic exposure is on (SetAutoExposure until the next
//     Close);
//   destructor on the worker thread when the worker ends; Close is not called first, so the destructor
//     releases the device by itself.
//
// Threading: the constructor, GetImage, SetDistortedImage and the destructor run on the worker thread.
// Open, Close, ChangeCameraId and the exposure operations run on the threads of the camera module's bus
// handlers; the worker serialises Open and Close against each other, nothing else. A driver guards its
// own device state against GetImage.
//
// Errors: the interface has no error result. A driver reports device trouble through the bus name
// "exception" (code 68 + location for locations 0 and 1, 70 + location from 2 on; level 0 means the
// camera works again) and through the log (category "camera", lines beginning "Location <n>. ").

#include <opencv2/core/mat.hpp>

#include "params_parser/CameraParser.h"

class RGBImageGrabber {
public:
    explicit RGBImageGrabber(camera::CameraParams const& params) : params_(params) {}
    virtual ~RGBImageGrabber() = default;
    RGBImageGrabber(RGBImageGrabber const&) = delete;
    RGBImageGrabber& operator=(RGBImageGrabber const&) = delete;

    // Starts delivering frames (streaming, light, trigger, as the device needs).
    virtual void Open() = 0;
    // Stops delivering frames.
    virtual void Close() = 0;
    // The newest frame, ori_width x ori_height of params_, or an empty matrix when there is none (closed,
    // not open yet, read failure, time-out). The worker passes timestamp 0; a driver that knows the
    // capture time writes it in milliseconds since the Unix epoch, else the worker stamps the frame.
    // The worker publishes the frame to other modules: its pixels must stay valid after later calls and
    // after the driver is gone (an own buffer per frame, or a shared buffer with a matching lifetime).
    virtual cv::Mat GetImage(unsigned long& timestamp) = 0;
    // Selects another physical camera by its numeric id (camera command 703).
    virtual void ChangeCameraId(int id) {}
    // Not called by the worker; kept for drivers that store intrinsics read from the device.
    virtual void SaveIntricParam() {}
    // Returns to the configured exposure and gain (exp_set, gain_set; camera command 706).
    virtual void SetOriginExposure() {}
    // Automatic exposure aiming at target_score, -1.0 when the task named none (camera command 705).
    virtual void SetAutoExposure(double target_score) {}
    // Fixed exposure and gain in the driver's units (camera command 707).
    virtual void SetExposureAndGain(int exposure, int gain) {}
    // The raw frame just returned by GetImage, before cutting and correction, while automatic exposure
    // is on; for drivers that measure brightness for their own exposure control.
    virtual void SetDistortedImage(cv::Mat const& image) {}

protected:
    camera::CameraParams params_;  // copy of the record given to the constructor; drivers may update it
};
