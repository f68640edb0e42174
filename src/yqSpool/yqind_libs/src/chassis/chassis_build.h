#pragma once
// Which build of the chassis code a unit sees. Two builds share the chassis sources: the library's and
// the driver module's (YQIND_CHASSIS_DRIVER_BUILD, the yqindChassisDriver archive: kinds 0 to 2, its own
// one-steering rules). Each build lives in an inline namespace of its own inside yqind_libs, so both
// keep their source names (yqind_libs::VelocityTransform) while their symbols differ: a program may
// carry both builds, and every unit runs the build it was compiled for, whatever the order in which the
// archives are linked.

#ifdef YQIND_CHASSIS_DRIVER_BUILD
#define YQIND_CHASSIS_BUILD chassis_driver_build
#else
#define YQIND_CHASSIS_BUILD chassis_library_build
#endif
