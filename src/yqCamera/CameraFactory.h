#pragma once
// The camera driver registry: camera_type -> creator of the driver (RGBImageGrabber) that serves it.
// One process-wide map (common::ClassFactory keyed by the decimal camera_type), filled while the camera
// module library is loaded by one static registrar per driver kind, and read by the camera workers when
// they start.
//
// A driver's source file registers its kind with one line:
//
//   static camera::GrabberRegistrar const kV2Registrar(camera::kV2Camera, &camera::makeGrabber<V2>);
//
// Driver sources are linked into the module as object files (not from a static archive), or the linker
// drops the registrars. The first registration of a kind wins; a registrar takes its entry out again
// when it is destroyed (library unload, end of a test's scope).
//
// Tests register a scripted kind the same way (a GrabberRegistrar in the test's scope, under a kind no
// real driver uses); a kind that no driver has registered creates no driver, and the worker then runs
// without one ("未定义的camera_type!!!").
//
// Threading: registration and lookup may run on any thread (the map has its own lock); creators run
// outside it, on the caller's thread.

#include <string>

#include "yqCamera/RGBImageGrabber.h"
#include "yqCommon/ClassFactory.h"

namespace camera {

// The driver kinds, by device_params.camera_type. 2 and every other value name no driver.
enum CameraKind : int {
    kUsbCamera = 0,         // usbCamera
    kIpCamera = 1,          // ipCamera (network camera)
    kMindVisionCamera = 3,  // MindVisionCamera
    kEthernetCamera = 4,    // EthernetCamera (Ethernet floor-code camera)
    kDcApiCamera = 5,       // DcApiCamera (depth camera)
    kV2Camera = 6,          // V2 (MIPI camera)
};

using GrabberCreator = RGBImageGrabber* (*)(CameraParams const& params);
using GrabberFactory = common::ClassFactory<std::string, RGBImageGrabber, GrabberCreator>;

// The creator of a driver class whose constructor takes the camera record.
template <class Driver>
RGBImageGrabber* makeGrabber(CameraParams const& params) {
    return new Driver(params);
}

// The registry key of a kind: its decimal text.
inline std::string grabberKey(int camera_type) { return std::to_string(camera_type); }

// Registers one kind for as long as it lives (see the top of this file).
class GrabberRegistrar {
public:
    GrabberRegistrar(int camera_type, GrabberCreator creator) : registrar_(grabberKey(camera_type), creator) {}
    // False when another creator had the kind first (this one is then not used).
    bool inserted() const { return registrar_.inserted(); }

private:
    common::ClassRegistrar<GrabberFactory> registrar_;
};

// A new driver for the record's camera_type, owned by the caller; null when no driver is registered for
// the kind. An exception thrown by the driver's constructor passes to the caller.
RGBImageGrabber* createGrabber(CameraParams const& params);

// The info line the worker writes after creating a driver of the kind ("Create UsbCamera", ...); null
// for the depth camera, which announces itself, and for kinds outside the table.
char const* grabberCreateText(int camera_type);

}  // namespace camera
