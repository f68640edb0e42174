#pragma once
// A simulated stand-in for the Livox lidar SDK: the four functions and the packet record the lidar
// driver calls, with a simulated device. This is not the vendor's product and speaks none of its
// protocols.
//
// The simulated device: LivoxLidarSdkInit() binds a UDP socket at the host address it is given (port
// from SetLivoxSimulatedDevicePort, 0 = one of the system's choice) and starts the layer's own thread;
// every datagram that reaches it is one packet for the callback:
//   offset 0, 4 bytes: lidar handle (little-endian); offset 4, 1 byte: device type;
//   offset 5..: a LivoxLidarEthernetPacket (its header, then dot_num point records).
// Datagrams too short for their header or their announced points are dropped. The callback runs on the
// layer's thread. LivoxLidarSdkUninit() stops and joins that thread: once it returns, no callback runs
// or will run. Init while running fails; Uninit while stopped does nothing.
//
// Threading: the four functions from one thread at a time (the driver's worker); the callback on the
// layer's thread. The callback must not call LivoxLidarSdkUninit().

#include <cstdint>

#pragma pack(push, 1)
// Version record of the SDK.
struct LivoxLidarSdkVer {
    int major;
    int minor;
    int patch;
};

// One point packet: dot_num points of data_type (1: LivoxLidarCartesianHighRawPoint records).
struct LivoxLidarEthernetPacket {
    std::uint16_t dot_num;
    std::uint8_t data_type;
    std::uint8_t data[1];  // dot_num records follow
};

// Data type 1: x, y, z in millimetres, reflectivity, tag; 14 bytes.
struct LivoxLidarCartesianHighRawPoint {
    std::int32_t x;
    std::int32_t y;
    std::int32_t z;
    std::uint8_t reflectivity;
    std::uint8_t tag;
};
#pragma pack(pop)

static_assert(sizeof(LivoxLidarCartesianHighRawPoint) == 14, "point records are 14 bytes");

using LivoxLidarPointCloudCallBack = void (*)(std::uint32_t handle, std::uint8_t dev_type,
                                              LivoxLidarEthernetPacket* data, void* client_data);

// The layer's version, 1.2.5.
void GetLivoxLidarSdkVer(LivoxLidarSdkVer* version);
// Starts the simulated device at host_ip; false when the address cannot be bound or the layer runs.
bool LivoxLidarSdkInit(char const* path, char const* host_ip, void const* log_cfg_info);
// Registers the callback (one for the process; a later call replaces it).
void SetLivoxLidarPointCloudCallBack(LivoxLidarPointCloudCallBack cb, void* client_data);
// Stops the simulated device; no callback runs after it returns.
void LivoxLidarSdkUninit();

// --- Simulation controls (tests) ---
// The UDP port the next Init binds (0: the port in the environment variable LIVOX_SIM_DEVICE_PORT when
// it holds one, else one of the system's choice).
void SetLivoxSimulatedDevicePort(int port);
// The port the running device is bound to; 0 while stopped.
int GetLivoxSimulatedDevicePort();
// The next `count` Init calls fail (a device that cannot be started).
void FailNextLivoxInits(int count);
