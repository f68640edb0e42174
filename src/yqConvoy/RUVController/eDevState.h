#pragma once
// eDevState: the robot's device state in the customer dispatch protocol, as the controller keeps and
// reports it, and the display text each state publishes ("" for the states that have none of their own).
//
// Threading: values.

#include <cstdint>

enum eDevState : std::int32_t {
    DevNone = 0,
    DevIdle = 1,
    DevTaskFinished = 2,
    DevWorking = 3,
    DevArcMoving = 4,
    DevLifting = 5,
    DevSelfAdjusting = 6,
    DevCharging = 7,
    DevForceFinished = 11,
    DevRollerRunning = 12,
    DevRollerDocking = 13,
    DevObstacle = 65,
    DevPaused = 129,
    DevEmergencyStop = 130,
    DevDerailed = 131,
    DevCommandError = 193,
    DevLoadNotRecognized = 256,
    DevCargoCodeUnrecognized = 257,
    DevCargoCodeMismatch = 258,
    DevLiftFault = 259,
    DevShelfAngleOffset = 260,
    DevShelfPositionOffset = 261,
    DevMaterialOnRack = 262,
    DevTopPlateZeroFailed = 263,
    DevChargeFault = 321,
    DevChargerPushedOff = 322,
    DevNoLocalization = 384,
    DevEmptyStateFault = 448,
    DevLoadedStateFault = 449,
    DevDisplayOpen = 704,
    DevDockingFailed = 711,
    DevRollerFault = 714,
    DevGateSensorMaterial = 721,
    DevSpaceLockTempFailed = 769,
    DevSpaceLockPermFailed = 770,
    DevShelfSenseFailed = 779,
    DevTurnOnNonRotationCode = 834,
    DevArrivalCheckDeviation = 835,
    DevTopPlateLowerFailed = 837,
    DevPreLoadNavDeviation = 838,
    DevManualConfirm = 1280,
    DevEnvironmentDetect = 1281,
    DevArrivalCheckFailed = 1282,
    DevSlipping = 2818,
    DevOdometryTimeout = 3073,
    DevLaserTimeout = 3076,
    DevLiftHeightOutOfRange = 3333,
};

// The display text of `state`; "" for a value without one (and for values outside the enumeration).
char const* devStateText(std::int32_t state);
