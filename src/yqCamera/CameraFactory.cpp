/*
 * Looks up the creator under the decimal text of camera_type and runs it, or gives null for an
 * unregistered kind. The log text comes from a separate fixed switch, so registering a new kind
 * does not add its line.
 */
#include "yqCamera/CameraFactory.h"

namespace camera {

RGBImageGrabber* createGrabber(CameraParams const& params) {
    GrabberCreator const creator = GrabberFactory::instance().getCreator(grabberKey(params.device_params.camera_type));
    return creator != nullptr ? creator(params) : nullptr;
}

char const* grabberCreateText(int camera_type) {
    switch (camera_type) {
        case kUsbCamera:
            return "Create UsbCamera";
        case kIpCamera:
            return "Create IpCamera";
        case kMindVisionCamera:
            return "Create MindVision Camera";
        case kEthernetCamera:
            return "Create EthernetCamera Camera";
        case kV2Camera:
            return "Create V2 Camera";
        default:
            return nullptr;
    }
}

}  // namespace camera
