#pragma once
// Command codes of tasks (stTask::command), one family per enumeration, each relative to its family's
// base constant. Every family keeps its declaration text beside it (kDeclaration, the enumerator list
// exactly as declared) and builds its code-to-name table from that text with initMap(), so the names
// are written once.
//
// Families: emDriverCommand 200, emNavCommand 400, emDockCommand 500, emCameraCommand 700, emQRCommand
// 800, emMqttCommand 1200, DepthCameraCommand 1300, DeviceDriverCommand 1400, emHttpTask 1700,
// emCalibrationCommand 1800, emPelMarTask 2100. Enumerators are reached through the family:
// emDockCommand::CMD_ShelfAdjust. End entries (CMD_..End = <base>_END) mark a family's end and appear in no table.

#include <map>
#include <string>

#include "yqCommon/CommandNameTable.h"
#include "yqFramework/framework_export.h"

constexpr int CMD_KEY_CORE_DRIVER = 200;
constexpr int CMD_KEY_CORE_DRIVER_END = 299;
constexpr int CMD_KEY_NAV = 400;
constexpr int CMD_KEY_NAV_END = 499;
constexpr int CMD_KEY_DOCK = 500;
constexpr int CMD_KEY_DOCK_END = 599;
constexpr int CMD_KEY_CAMERA = 700;
constexpr int CMD_KEY_QRDETECTOR = 800;
constexpr int CMD_KEY_QRDETECTOR_END = 899;  // the command that ends floor-code detection
constexpr int CMD_KEY_MQTT_COMM = 1200;
constexpr int CMD_KEY_MQTT_COMM_END = 1299;
constexpr int CMD_KEY_DEPTH_CAMERA = 1300;
constexpr int CMD_KEY_DEPTH_CAMERA_END = 1399;
constexpr int CMD_KEY_DEVICE_DRIVER = 1400;
constexpr int CMD_KEY_HTTP_TASK = 1700;
constexpr int CMD_KEY_CALIBRATION = 1800;
constexpr int CMD_KEY_PELMAR = 2100;

// Declares the family's enumeration Code with the given enumerators, its declaration text, base and
// initMap() (a new code-to-name table on each call).
#define YQ_COMMAND_FAMILY(family, base, ...)                                                  \
    namespace family {                                                                        \
    enum Code : int { __VA_ARGS__ };                                                          \
    inline constexpr char kDeclaration[] = #__VA_ARGS__;                                      \
    inline constexpr char kBaseName[] = #base;                                                \
    inline constexpr int kBase = base;                                                        \
    inline std::map<int, std::string> initMap() {                                             \
        return common::parseCommandDeclaration(kDeclaration, kBaseName, kBase);              \
    }                                                                                         \
    }

// clang-format off
YQ_COMMAND_FAMILY(emDriverCommand, CMD_KEY_CORE_DRIVER,
    CMD_Drivers = CMD_KEY_CORE_DRIVER, CMD_StartCharge = CMD_KEY_CORE_DRIVER + 1,
    CMD_EndCharge = CMD_KEY_CORE_DRIVER + 2, CMD_LedTaskSuccess = CMD_KEY_CORE_DRIVER + 3,
    CMD_LedTaskFailed = CMD_KEY_CORE_DRIVER + 4, CMD_LedEnd = CMD_KEY_CORE_DRIVER + 5,
    CMD_LiftUp = CMD_KEY_CORE_DRIVER + 6, CMD_LiftDown = CMD_KEY_CORE_DRIVER + 7,
    CMD_ShutDown = CMD_KEY_CORE_DRIVER + 8, CMD_ConditionRotateReset = CMD_KEY_CORE_DRIVER + 9,
    CMD_MotorDisable = CMD_KEY_CORE_DRIVER + 10, CMD_MotorEnable = CMD_KEY_CORE_DRIVER + 11,
    CMD_MotorReset = CMD_KEY_CORE_DRIVER + 12, CMD_Restart = CMD_KEY_CORE_DRIVER + 13,
    CMD_Braking = CMD_KEY_CORE_DRIVER + 19, CMD_BrakingResume = CMD_KEY_CORE_DRIVER + 20,
    CMD_RotateReset = CMD_KEY_CORE_DRIVER + 21, CMD_LedNormal = CMD_KEY_CORE_DRIVER + 22,
    CMD_LedLeft = CMD_KEY_CORE_DRIVER + 23, CMD_LedRight = CMD_KEY_CORE_DRIVER + 24,
    CMD_LedWaiting = CMD_KEY_CORE_DRIVER + 25, CMD_LedObstacle = CMD_KEY_CORE_DRIVER + 26,
    CMD_LedWarning = CMD_KEY_CORE_DRIVER + 27, CMD_LedLowPower = CMD_KEY_CORE_DRIVER + 28,
    CMD_LedOutsideAbnormal = CMD_KEY_CORE_DRIVER + 29, CMD_BrdReset = CMD_KEY_CORE_DRIVER + 30,
    CMD_StartMaterialMonitor = CMD_KEY_CORE_DRIVER + 31, CMD_EndMaterialMonitor = CMD_KEY_CORE_DRIVER + 32,
    CMD_DockMaterialDetect = CMD_KEY_CORE_DRIVER + 33, CMD_BarCodeScannerDetect = CMD_KEY_CORE_DRIVER + 34,
    CMD_StopBarCodeScannerDetect = CMD_KEY_CORE_DRIVER + 35, CMD_BeginModbusMock = CMD_KEY_CORE_DRIVER + 37,
    CMD_BeginModbusVirtualize = CMD_KEY_CORE_DRIVER + 38, CMD_VirtualModbusTask = CMD_KEY_CORE_DRIVER + 39,
    CMD_AudioVolumeControlTask = CMD_KEY_CORE_DRIVER + 40, CMD_LiftRotateDriver = CMD_KEY_CORE_DRIVER + 41,
    CMD_StopLiftRotateDriver = CMD_KEY_CORE_DRIVER + 42, CMD_LedBooting = CMD_KEY_CORE_DRIVER + 43,
    CMD_LedCharging = CMD_KEY_CORE_DRIVER + 44, CMD_LedFault = CMD_KEY_CORE_DRIVER + 45,
    CMD_LedTurnOff = CMD_KEY_CORE_DRIVER + 46, CMD_LedIdle = CMD_KEY_CORE_DRIVER + 47,
    CMD_LedManualControl = CMD_KEY_CORE_DRIVER + 48, CMD_SideShiftControl = CMD_KEY_CORE_DRIVER + 49,
    CMD_LiftStop = CMD_KEY_CORE_DRIVER + 50, CMD_Cache = CMD_KEY_CORE_DRIVER + 51,
    CMD_StartPointCloudCheck = CMD_KEY_CORE_DRIVER + 52, CMD_StopPointCloudCheck = CMD_KEY_CORE_DRIVER + 53,
    CMD_StartSimulateAutoChargeMonitor = CMD_KEY_CORE_DRIVER + 54,
    CMD_StopSimulateAutoChargeMonitor = CMD_KEY_CORE_DRIVER + 55,
    CMD_StartSimulateAutoCharge = CMD_KEY_CORE_DRIVER + 56, CMD_StopSimulateAutoCharge = CMD_KEY_CORE_DRIVER + 57,
    CMD_DriverEnd = CMD_KEY_CORE_DRIVER_END)

YQ_COMMAND_FAMILY(emNavCommand, CMD_KEY_NAV,
    CMD_Move = CMD_KEY_NAV, CMD_SmoothStop = CMD_KEY_NAV + 1, CMD_GoAuto = CMD_KEY_NAV + 2,
    CMD_PathFollow = CMD_KEY_NAV + 3, CMD_PathFollowAppend = CMD_KEY_NAV + 4,
    CMD_GeneratePathFollow = CMD_KEY_NAV + 5, CMD_Backup = CMD_KEY_NAV + 6, CMD_STOP_URGENT = CMD_KEY_NAV + 7,
    CMD_GenerateDynamicFeasibleMap = CMD_KEY_NAV + 8, CMD_GoStraight = CMD_KEY_NAV + 9,
    CMD_LocalTurn = CMD_KEY_NAV + 10, CMD_RUVNav = CMD_KEY_NAV + 11, CMD_RUVStop = CMD_KEY_NAV + 12,
    CMD_MoveEnd = CMD_KEY_NAV_END)

YQ_COMMAND_FAMILY(emDockCommand, CMD_KEY_DOCK,
    CMD_Dock = CMD_KEY_DOCK, CMD_QrDock = CMD_KEY_DOCK + 1, CMD_QrDock_Down = CMD_KEY_DOCK + 2,
    CMD_QrLine = CMD_KEY_DOCK + 3, CMD_ShelfRotate = CMD_KEY_DOCK + 4, CMD_MagetDock = CMD_KEY_DOCK + 5,
    CMD_PalletDock = CMD_KEY_DOCK + 6, CMD_ShelfDock = CMD_KEY_DOCK + 7, CMD_ShelfAdjust = CMD_KEY_DOCK + 9,
    CMD_NewLaserDock = CMD_KEY_DOCK + 10, CMD_BaseControl = CMD_KEY_DOCK + 11,
    CMD_PreciseReachDock = CMD_KEY_DOCK + 12, CMD_Dock_End = CMD_KEY_DOCK_END)

YQ_COMMAND_FAMILY(emCameraCommand, CMD_KEY_CAMERA,
    CMD_CameraOpen = CMD_KEY_CAMERA, CMD_CameraClose = CMD_KEY_CAMERA + 1, CMD_CameraOpenOrigin = CMD_KEY_CAMERA + 2,
    CMD_CameraChangeId = CMD_KEY_CAMERA + 3, CMD_CalibrateInternal = CMD_KEY_CAMERA + 4,
    CMD_CameraAutoExposure = CMD_KEY_CAMERA + 5, CMD_CameraOriginExposure = CMD_KEY_CAMERA + 6,
    CMD_CameraExposureAndGain = CMD_KEY_CAMERA + 7)

YQ_COMMAND_FAMILY(emQRCommand, CMD_KEY_QRDETECTOR,
    CMD_QRDetect = CMD_KEY_QRDETECTOR, CMD_QRExternalCalib = CMD_KEY_QRDETECTOR + 1,
    CMD_EndQRDetect = CMD_KEY_QRDETECTOR_END)

YQ_COMMAND_FAMILY(emMqttCommand, CMD_KEY_MQTT_COMM,
    CMD_MqttTask = CMD_KEY_MQTT_COMM, CMD_ROSMqttOnloadIn = CMD_KEY_MQTT_COMM + 1,
    CMD_ROSMqttOnloadDock = CMD_KEY_MQTT_COMM + 2, CMD_ROSMqttOnloadLeave = CMD_KEY_MQTT_COMM + 3,
    CMD_ROSMqttOnloadClearData = CMD_KEY_MQTT_COMM + 5, CMD_ROSMqttUnloadIn = CMD_KEY_MQTT_COMM + 6,
    CMD_ROSMqttUnloadDock = CMD_KEY_MQTT_COMM + 7, CMD_ROSMqttUnloadLeave = CMD_KEY_MQTT_COMM + 8,
    CMD_ROSMqttUnloadClearData = CMD_KEY_MQTT_COMM + 9, CMD_ROSMqttUnloadRetry = CMD_KEY_MQTT_COMM + 10,
    CMD_MqttOverthrowIn = CMD_KEY_MQTT_COMM + 11, CMD_MqttOverthrowAlign = CMD_KEY_MQTT_COMM + 12,
    CMD_MqttOverthrowReclaim = CMD_KEY_MQTT_COMM + 13, CMD_MqttOverthrowLeave = CMD_KEY_MQTT_COMM + 14,
    CMD_MqttOverthrowClearData = CMD_KEY_MQTT_COMM + 15, CMD_MqttTaskEnd = CMD_KEY_MQTT_COMM_END)

YQ_COMMAND_FAMILY(DepthCameraCommand, CMD_KEY_DEPTH_CAMERA,
    CMD_DepthCameraTask = CMD_KEY_DEPTH_CAMERA, CMD_ROSStop = CMD_KEY_DEPTH_CAMERA + 1,
    CMD_ROSRecognize = CMD_KEY_DEPTH_CAMERA + 2, CMD_ROSButtBottomRecognize = CMD_KEY_DEPTH_CAMERA + 3,
    CMD_ROSCheck = CMD_KEY_DEPTH_CAMERA + 4, CMD_ROSOnloadRecognize = CMD_KEY_DEPTH_CAMERA + 5,
    CMD_ROSOnloadCheck = CMD_KEY_DEPTH_CAMERA + 6, CMD_CalibrateDepthCameraExternal = CMD_KEY_DEPTH_CAMERA + 9,
    CMD_PrintCalibrationProcess = CMD_KEY_DEPTH_CAMERA + 11,
    CMD_PrintCalibrationTakePicture = CMD_KEY_DEPTH_CAMERA + 12,
    CMD_PrintExternalCalibration = CMD_KEY_DEPTH_CAMERA + 13, CMD_DepthCameraTaskEnd = CMD_KEY_DEPTH_CAMERA_END)

YQ_COMMAND_FAMILY(DeviceDriverCommand, CMD_KEY_DEVICE_DRIVER,
    CMD_ModbusTask = CMD_KEY_DEVICE_DRIVER, CMD_RStopBTN = CMD_KEY_DEVICE_DRIVER + 1,
    CMD_PrintRCamTask = CMD_KEY_DEVICE_DRIVER + 2, CMD_PrintRXTask = CMD_KEY_DEVICE_DRIVER + 3,
    CMD_PrintRYTask = CMD_KEY_DEVICE_DRIVER + 4, CMD_PrintRZTask = CMD_KEY_DEVICE_DRIVER + 5,
    CMD_PrintRTofStatusTask = CMD_KEY_DEVICE_DRIVER + 6, CMD_RFirmware = CMD_KEY_DEVICE_DRIVER + 7,
    CMD_SlitterRZTask = CMD_KEY_DEVICE_DRIVER + 8, CMD_SlitterRSensorStatusTask = CMD_KEY_DEVICE_DRIVER + 9,
    CMD_SlitterMagnetRPosFTask = CMD_KEY_DEVICE_DRIVER + 10, CMD_SlitterMagnetRPosBTask = CMD_KEY_DEVICE_DRIVER + 11,
    CMD_SlitterMagnetRPosATask = CMD_KEY_DEVICE_DRIVER + 12, CMD_SimpPrintROutTofTask = CMD_KEY_DEVICE_DRIVER + 13,
    CMD_SimpPrintRExtraSensor = CMD_KEY_DEVICE_DRIVER + 14, CMD_LiftRZTask = CMD_KEY_DEVICE_DRIVER + 18,
    CMD_TempHumidityRTask = CMD_KEY_DEVICE_DRIVER + 19, CMD_PMRTask = CMD_KEY_DEVICE_DRIVER + 20,
    CMD_ConfigRTaskBase = CMD_KEY_DEVICE_DRIVER + 50, CMD_ModbusWTask = CMD_KEY_DEVICE_DRIVER + 100,
    CMD_PrintWPowCont = CMD_KEY_DEVICE_DRIVER + 107, CMD_PrintWSysReset = CMD_KEY_DEVICE_DRIVER + 108,
    CMD_PrintWCamTask = CMD_KEY_DEVICE_DRIVER + 109, CMD_PrintWXTask = CMD_KEY_DEVICE_DRIVER + 110,
    CMD_PrintWYTask = CMD_KEY_DEVICE_DRIVER + 111, CMD_PrintWZTask = CMD_KEY_DEVICE_DRIVER + 112,
    CMD_SlitterWZTask = CMD_KEY_DEVICE_DRIVER + 113, CMD_LiftWZTask = CMD_KEY_DEVICE_DRIVER + 114,
    CMD_CMWXTask = CMD_KEY_DEVICE_DRIVER + 115, CMD_CMWYTask = CMD_KEY_DEVICE_DRIVER + 116,
    CMD_CMWZTask = CMD_KEY_DEVICE_DRIVER + 117, CMD_WCSWTask = CMD_KEY_DEVICE_DRIVER + 198)

YQ_COMMAND_FAMILY(emHttpTask, CMD_KEY_HTTP_TASK,
    CMD_PrintOnload = CMD_KEY_HTTP_TASK + 1, CMD_PrintUnload = CMD_KEY_HTTP_TASK + 2,
    CMD_PrintDetachDetCheck = CMD_KEY_HTTP_TASK + 4, CMD_PrintJoinDetCheck = CMD_KEY_HTTP_TASK + 5)

YQ_COMMAND_FAMILY(emCalibrationCommand, CMD_KEY_CALIBRATION,
    CMD_QrExternalCalibrationTheta = CMD_KEY_CALIBRATION,
    CMD_QrExternalCalibrationXY = CMD_KEY_CALIBRATION + 1,
    CMD_LaserExternalCalibrationTheta = CMD_KEY_CALIBRATION + 2,
    CMD_LaserExternalCalibrationXY = CMD_KEY_CALIBRATION + 3,
    CMD_QrOffsetCalibrationXYTheta = CMD_KEY_CALIBRATION + 4,
    CMD_QrLineOffsetCalibrationXYTheta = CMD_KEY_CALIBRATION + 5,
    CMD_QrLineCalibrationUpDown = CMD_KEY_CALIBRATION + 6, CMD_ReflectorCalibration = CMD_KEY_CALIBRATION + 7,
    CMD_DockDCameraExternalCalibrate = CMD_KEY_CALIBRATION + 8,
    CMD_CameraExtrinsicsByChessboard = CMD_KEY_CALIBRATION + 9,
    CMD_PinholeCameraIntrinsicsByChessboard = CMD_KEY_CALIBRATION + 10,
    CMD_FisheyeCameraIntrinsicsByChessboard = CMD_KEY_CALIBRATION + 11,
    CMD_TopCameraExtrinsics = CMD_KEY_CALIBRATION + 12, CMD_DistortionCheck = CMD_KEY_CALIBRATION + 13,
    CMD_ClarityCheck = CMD_KEY_CALIBRATION + 14, CMD_Sensor3DExtrinsicsCalibration = CMD_KEY_CALIBRATION + 15,
    CMD_Sensor3DExtrinsicsJointCalibration = CMD_KEY_CALIBRATION + 16,
    CMD_OdomModelCalibration = CMD_KEY_CALIBRATION + 17, CMD_OdomCaliMoveCheck = CMD_KEY_CALIBRATION + 18,
    CMD_FixedNoiseCalibration = CMD_KEY_CALIBRATION + 19,
    CMD_TopCameraExtrinsicsRY = CMD_KEY_CALIBRATION + 20,
    CMD_StartTopCameraCalibration = CMD_KEY_CALIBRATION + 21,
    CMD_EndTopCameraCalibration = CMD_KEY_CALIBRATION + 22)

YQ_COMMAND_FAMILY(emPelMarTask, CMD_KEY_PELMAR,
    CMD_PELMAR_RESET = CMD_KEY_PELMAR + 1, CMD_PELMAR_RESUME = CMD_KEY_PELMAR + 2,
    CMD_PELMAR_INNER_PICK = CMD_KEY_PELMAR + 3, CMD_PELMAR_OUTER_PICK = CMD_KEY_PELMAR + 4,
    CMD_PELMAR_PREPARE = CMD_KEY_PELMAR + 5, CMD_PELMAR_STOP = CMD_KEY_PELMAR + 6,
    CMD_PELMAR_INIT = CMD_KEY_PELMAR + 7)
// clang-format on

namespace emCalibrationCommand {
// The process-wide code-to-name table of the calibration family, built once on first use (thread-safe
// initialisation of the function's static).
YQ_FRAMEWORK_API std::map<int, std::string> const& nameMap();
// The enumerator name of code, or its decimal text (with '-' for negatives) when the family has no such
// code.
YQ_FRAMEWORK_API std::string toString(int code);
}  // namespace emCalibrationCommand
