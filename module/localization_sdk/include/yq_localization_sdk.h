/* Public C interface of the localization SDK (libyqFixkit). */
#ifndef YQ_LOCALIZATION_SDK_H
#define YQ_LOCALIZATION_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Mode of an SDK instance. */
typedef enum YqLocalizationMode {
    YQ_MODE_NONE = -1,        /* nothing runs; the initial mode */
    YQ_MODE_SLAM = 0,
    YQ_MODE_LOCALIZATION = 1,
    YQ_MODE_RANGE = 0x7fffffff,
} YqLocalizationMode;

/* Localizer type numbers. */
typedef enum YqLocalizationType {
    YQ_LOC_LASER_2D = 1,
    YQ_LOC_TOP_CAMERA = 2,
    YQ_LOC_LASER_ODOMETRY = 4,
    YQ_LOC_MULTI_LASER = 5,
    YQ_LOC_REFLECTOR = 6,
    YQ_LOC_POSE_ORGANIZER = 7,
    YQ_LOC_FLOOR_CODE = 8,
    YQ_LOC_FUSION = 11,
    YQ_LOC_SLAM = 13,
    YQ_LOC_TYPE_RANGE = 0x7fffffff, /* keeps the type int-sized for any number */
} YqLocalizationType;

/* Source of a result between localizers. */
typedef enum YqDataSourceType {
    YQ_SOURCE_LASER = 0,
    YQ_SOURCE_REFLECTOR = 1,
    YQ_SOURCE_FLOOR_CODE = 2,
    YQ_SOURCE_VISION = 3,
    YQ_SOURCE_RANGE = 0x7fffffff,
} YqDataSourceType;

/* The library's log levels, passed through to the log callback. */
typedef enum YqLogLevel {
    YQ_LOG_DEBUG = 0,
    YQ_LOG_INFO = 1,
    YQ_LOG_WARN = 2,
    YQ_LOG_ERROR = 3,
    YQ_LOG_FATAL = 4,
} YqLogLevel;

/* 0 when a pose is valid; other values are failure codes of the localizers. */
typedef enum YqLocalizationError {
    YQ_ERROR_NONE = 0,
    YQ_ERROR_RELOCATION_FAILED = 1,
    YQ_ERROR_SLIPPING = 2,
    YQ_ERROR_CODE_LOST = 3,
    YQ_ERROR_NOT_LOCALIZED = 6,
    YQ_ERROR_NO_IMAGE = 7,
    YQ_ERROR_NO_ODOMETRY = 8,
    YQ_ERROR_DEFAULT_VISION_MAP = 9,
    YQ_ERROR_RANGE = 0x7fffffff,
} YqLocalizationError;

/* Passed unchanged to the SLAM localizer. */
typedef enum YqSlamOperation {
    YQ_SLAM_NONE = 0,
    YQ_SLAM_RANGE = 0x7fffffff,
} YqSlamOperation;

#ifdef __cplusplus
}
#endif

#endif /* YQ_LOCALIZATION_SDK_H */
