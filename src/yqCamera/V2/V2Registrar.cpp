// Registers the MIPI camera driver V2 for camera_type 6. Compiled into the camera module's core as an
// object file, so the linker keeps the registrar.
#include "yqCamera/CameraFactory.h"
#include "yqCamera/V2/V2.h"

namespace {

camera::GrabberRegistrar const kV2Registrar(camera::kV2Camera, &camera::makeGrabber<mipi::V2>);

}  // namespace
