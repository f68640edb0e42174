/* Public C interface of the localization SDK (libyqFixkit). */
#ifndef YQ_LOCALIZATION_SDK_H
#define YQ_LOCALIZATION_SDK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define YQ_SDK_API __attribute__((visibility("default")))
#else
#define YQ_SDK_API
#endif

#ifdef __cplusplus
#define YQ_SDK_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define YQ_SDK_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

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

/* The handle: the SDK instance made by YqLocalizationCreateHandle. */
typedef void* YqLocHandle;

/* Kinds of payload of one YqDataInfo item; other values are skipped. */
typedef uint32_t YqDataType;
enum {
    YQ_DATA_LASER = 0,       /* YqLaserScan */
    YQ_DATA_IMAGE = 2,       /* YqImage */
    YQ_DATA_ODOMETRY = 4,    /* YqOdometry */
    YQ_DATA_QR_DETECT = 5,   /* YqQrDetect */
    YQ_DATA_LIFT_HEIGHT = 6, /* int32_t */
};

/* A pose: row-major 3x3 rotation, translation; the time stamp is filled by the library in results. */
typedef struct YqPose {
    float rotation[9];
    float translation[3];
    uint64_t timestamp;
} YqPose;

/* Of the covariance (6x6, row-major) the library reads elements 0 (x), 7 (y) and 21 (heading). */
typedef struct YqPoseWithCovariance {
    YqPose pose;
    float covariance[36];
    uint8_t reserved[8];
} YqPoseWithCovariance;

/* A tracking result: pose from the heading, weight, kind of localization and error code. */
typedef struct YqLocalizationResult {
    YqPose pose;
    double weight;
    int32_t type;
    YqLocalizationError error;
} YqLocalizationResult;

/* One item of YqLocalizationSetData. */
typedef struct YqDataInfo {
    int32_t id;         /* lidar location, camera id or detection state */
    int32_t reserved;
    YqDataType type;
    const void* data;   /* the payload of the type; must not be null */
    int64_t timestamp;  /* the client's clock, passed on unchanged */
} YqDataInfo;

typedef struct YqLaserPoint {
    float x;
    float y;
    float z; /* not read */
    float intensity;
} YqLaserPoint;

typedef struct YqLaserScan {
    uint32_t count;
    const YqLaserPoint* points;
} YqLaserScan;

/* Rows stored without padding; depth uses the image library's depth codes (0: 8-bit unsigned). */
typedef struct YqImage {
    int32_t depth;
    int32_t width;
    int32_t height;
    uint8_t channels; /* 1 to 4 */
    const void* pixels;
} YqImage;

typedef struct YqOdometry {
    YqPose pose; /* its time stamp is not read */
    float vx;
    float vy;
    float reserved;
    float w;
} YqOdometry;

typedef struct YqQrDetect {
    YqPose map_pose;
    YqPose detected_pose;
    const char* code;     /* read up to code_length, or up to its NUL when code_length is 0 */
    uint32_t code_length;
} YqQrDetect;

/* A localizer's request to control a sensor; params valid during the callback only. */
typedef struct YqSensorControl {
    uint32_t sensor_id;
    int32_t type;
    int32_t open;
    int32_t reserved;
    void* params;
} YqSensorControl;

/* Camera settings a sensor-control request of type 1 may point to (params); valid during the callback
 * only. flag is 0 and carries nothing yet. */
typedef struct YqCameraSettings {
    uint8_t flag;
    int32_t exposure;
    int32_t gain;
} YqCameraSettings;

/* A floor-code task for the client; the text is valid during the callback only. */
typedef struct YqQrTask {
    int32_t code;
    const char* text;
    int32_t length;
} YqQrTask;

typedef struct YqQrResult {
    double x;
    double y;
    double theta;
} YqQrResult;

typedef void (*YqTrackingCallback)(YqLocHandle handle, YqLocalizationResult result, const char* name,
                                   uint32_t name_length, void* user);
typedef void (*YqSensorControlCallback)(YqLocHandle handle, YqSensorControl control, void* user);
typedef void (*YqQrResultCallback)(YqLocHandle handle, YqQrResult result, void* user);
typedef void (*YqQrTaskCallback)(YqLocHandle handle, YqQrTask task, void* user);
typedef void (*YqLogCallback)(const char* category, uint32_t category_length, const char* text,
                              uint32_t text_length, YqLogLevel level, void* user);

/* Prints the version line; returns 0. */
YQ_SDK_API int YqLocalizationGetVersion(void);
/* A new SDK instance in mode -1, or null when it cannot be built (the reason is on standard error). */
YQ_SDK_API YqLocHandle YqLocalizationCreateHandle(void);
/* Destroys the instance (mode -1 first) and sets *handle to null; a null *handle is left alone. */
YQ_SDK_API void YqLocalizationDestoryHandle(YqLocHandle* handle);
YQ_SDK_API void YqLocalizationSetConfig(YqLocHandle handle, const char* text, uint32_t length);
YQ_SDK_API void YqLocalizationSetLogCallback(YqLocHandle handle, YqLogCallback callback, void* user);
/* Changes the mode; returns 0. A change asked from inside a callback that runs on one of the instance's
   own threads is refused with a log line and changes nothing (as switching off through Operate there). */
YQ_SDK_API int YqLocalizationSetMode(YqLocHandle handle, YqLocalizationMode mode);
YQ_SDK_API YqLocalizationMode YqLocalizationGetMode(YqLocHandle handle);
/* Switches the listed localizers on or off in the current mode; 0, or -1 when the handle or a list of
   count > 0 is null, a type is no localizer type of this header (the known ones are still switched), a
   switch off is asked from inside a callback on one of the instance's own threads (nothing is switched),
   or the switch failed. */
YQ_SDK_API int YqLocalizationOperate(YqLocHandle handle, const YqLocalizationType* types, uint32_t count, bool on);
/* Number of activated types; when there are any, *out gets a malloc'd array the caller frees. */
YQ_SDK_API int YqLocalizationActivatedType(YqLocHandle handle, YqLocalizationType** out);
YQ_SDK_API void YqLocalizationSetData(YqLocHandle handle, const YqDataInfo* items, uint32_t count);
YQ_SDK_API void YqLocalizationSetTrackingCallback(YqLocHandle handle, YqTrackingCallback callback, void* user);
YQ_SDK_API void YqLocalizationSetSensorControlCallback(YqLocHandle handle, YqSensorControlCallback callback,
                                                       void* user);
YQ_SDK_API void YqLocalizationSetQrResultCallback(YqLocHandle handle, YqQrResultCallback callback, void* user);
YQ_SDK_API void YqLocalizationSetQrTaskCallback(YqLocHandle handle, YqQrTaskCallback callback, void* user);
YQ_SDK_API void YqLocalizationRelocate(YqLocHandle handle, const char* name, uint32_t length,
                                       const YqPoseWithCovariance* poses, uint8_t count);
YQ_SDK_API void YqLocalizationTask(YqLocHandle handle, const int* command, const int* argument, const char* text1,
                                   uint32_t length1, const char* text2, uint32_t length2);
YQ_SDK_API void YqLocalizationSetReliablePose(YqLocHandle handle, const char* name, uint32_t length,
                                              const YqPose* pose);
YQ_SDK_API void YqLocalizationQueryPoseWeight(YqLocHandle handle, const char* name, uint32_t length,
                                              const YqPose* pose);
YQ_SDK_API void YqSlamControl(YqLocHandle handle, YqSlamOperation operation);
/* Always the empty text. */
YQ_SDK_API const char* YqLocalizationGetErrorString(void);

/* The byte layouts of the 64-bit target. */
#if UINTPTR_MAX == 0xffffffffffffffffu
YQ_SDK_STATIC_ASSERT(sizeof(YqPose) == 56 && offsetof(YqPose, timestamp) == 48, "YqPose layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqPoseWithCovariance) == 208 && offsetof(YqPoseWithCovariance, covariance) == 56,
                     "YqPoseWithCovariance layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqLocalizationResult) == 72 && offsetof(YqLocalizationResult, weight) == 56 &&
                         offsetof(YqLocalizationResult, type) == 64 && offsetof(YqLocalizationResult, error) == 68,
                     "YqLocalizationResult layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqDataInfo) == 32 && offsetof(YqDataInfo, type) == 8 &&
                         offsetof(YqDataInfo, data) == 16 && offsetof(YqDataInfo, timestamp) == 24,
                     "YqDataInfo layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqLaserPoint) == 16 && offsetof(YqLaserPoint, intensity) == 12, "YqLaserPoint layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqLaserScan) == 16 && offsetof(YqLaserScan, points) == 8, "YqLaserScan layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqImage) == 24 && offsetof(YqImage, channels) == 12 && offsetof(YqImage, pixels) == 16,
                     "YqImage layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqOdometry) == 72 && offsetof(YqOdometry, vx) == 56 && offsetof(YqOdometry, w) == 68,
                     "YqOdometry layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqQrDetect) == 128 && offsetof(YqQrDetect, detected_pose) == 56 &&
                         offsetof(YqQrDetect, code) == 112 && offsetof(YqQrDetect, code_length) == 120,
                     "YqQrDetect layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqSensorControl) == 24 && offsetof(YqSensorControl, open) == 8 &&
                         offsetof(YqSensorControl, params) == 16,
                     "YqSensorControl layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqCameraSettings) == 12 && offsetof(YqCameraSettings, exposure) == 4 &&
                         offsetof(YqCameraSettings, gain) == 8,
                     "YqCameraSettings layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqQrTask) == 24 && offsetof(YqQrTask, text) == 8 && offsetof(YqQrTask, length) == 16,
                     "YqQrTask layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqQrResult) == 24, "YqQrResult layout");
YQ_SDK_STATIC_ASSERT(sizeof(YqLocalizationMode) == 4 && sizeof(YqLocalizationType) == 4 &&
                         sizeof(YqLocalizationError) == 4 && sizeof(YqLogLevel) == 4,
                     "enumerations are int-sized");
#endif

#ifdef __cplusplus
}
#endif

#endif /* YQ_LOCALIZATION_SDK_H */
