#ifndef YQ_PLATFORM_KEYSPOT_H
#define YQ_PLATFORM_KEYSPOT_H
/* In-house stand-in for the Keyspot feature-localization library (C interface) that cloudspot calls.
 * It is no vendor product: features are those of the Neurorun stand-in (corner key points, patch
 * descriptors); the map is each mapped frame's features with its pose from the pose log and, per key
 * point, a ceiling point (read from the frame's ASCII PCD cloud in 3D; in 2D triangulated with the
 * nearest mapped frames by position, whose pictures are turned about the optical axis to the frame's
 * heading first since patch descriptors do not follow a turn, and, for the key points no partner
 * confirmed, the plane at the median height of the frame's triangulated points when it has at least
 * mapping_min_valid_feature_z_count of them). The black-border mask keeps key points off the black
 * part of the recorder's pictures; mask files are accepted and not applied. It is deterministic and
 * says on every init, on a thread of its own, that it is a stand-in.
 *
 * compare_once answers YQ_KEYSPOT_NO_DATA unless an input with data arrived since the last compare;
 * else it matches the input against the mapped frame nearest the pose given (found when its position
 * lies within location_query_max_distance; nearest by position in 2D, where the input is turned to
 * that frame's heading, and by position plus 0.5 m per radian of heading in 3D): raw = mutual best
 * matches of at least the similarity threshold, valid = those whose map point, seen from the given
 * pose, lands within the pixel threshold of the input's key point. region_match_once ranks mapped
 * frames by raw matches without a pose (a shortlist of frames by their strongest key points first).
 * All calls but the log callback run on the caller's thread and hold one lock; the state is
 * process-wide (the library has no handle). */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YQ_KEYSPOT_OK 0
#define YQ_KEYSPOT_BAD_ARGUMENT 1
#define YQ_KEYSPOT_IO_ERROR 2
#define YQ_KEYSPOT_NOT_READY 3
#define YQ_KEYSPOT_NO_DATA 4
#define YQ_KEYSPOT_NO_MAP 5

typedef struct YqKeyspotInitParams {
    const char* resource_dir;     /* model resources: "config.json" of the descriptor stand-in */
    const char* debug_output_dir; /* may be empty */
    const char* map_cache_dir;    /* may be empty */
} YqKeyspotInitParams;

typedef struct YqKeyspotConfig {
    float similarity_threshold;         /* 0: least cosine similarity of a raw match */
    float ratio;                        /* 4: second best / best similarity must be below it (1: off) */
    int use_cosine;                     /* 8 */
    int cross_check;                    /* 12: mutual best matches only */
    int match_topk;                     /* 16: strongest key points of an input used */
    int match_valid_threshold;          /* 20: valid matches that locate */
    float match_distance_threshold;     /* 24: pixels */
    float match_distance_far_threshold; /* 28: pixels, region-match inlier tolerance */
    float location_query_max_distance;  /* 32: metres to the nearest mapped frame */
    unsigned char reserved36[28];
    int resize_width;  /* 64 */
    int resize_height; /* 68 */
    unsigned char reserved72[8];
    int min_keypoint_threshold; /* 80: fewer input key points never locate */
    int work_mode;              /* 84: 0 = 2D, 1 = 3D */
    int pipeline_mode;          /* 88: passed through */
    unsigned char reserved92[8];
    float mapping_rotation_yaw_rate_threshold;         /* 100 */
    float mapping_triangulation_residual_threshold;    /* 104: metres between the two rays */
    float mapping_triangulation_height_diff_threshold; /* 108 */
    float mapping_triangulation_min_baseline_m;        /* 112 */
    float mapping_triangulation_min_ray_angle_deg;     /* 116 */
    float mapping_pair_min_baseline_m;                 /* 120 */
    int mapping_pair_max_frame_gap;                    /* 124 */
    int mapping_pair_max_partners;                     /* 128 */
    int mapping_worker_threads;                        /* 132 */
    int mapping_pair_fallback_near;                    /* 136 */
    int mapping_min_valid_feature_z_count;             /* 140 */
    unsigned char reserved144[44];
    int mapping_3d_min_valid_depth_count;  /* 188 */
    float mapping_3d_min_frame_distance_m; /* 192 */
    unsigned char reserved196[116];
    int feature_quality_filter_enable;     /* 312 */
    float feature_quality_min_abs_score;   /* 316: weaker input key points are keypoint rejects */
    float feature_quality_top_score_ratio; /* 320 */
    float feature_quality_min_texture;     /* 324 */
    int feature_quality_patch_radius;      /* 328 */
    int feature_quality_grid_cols;         /* 332 */
    int feature_quality_grid_rows;         /* 336 */
    int feature_quality_max_per_cell;      /* 340 */
} YqKeyspotConfig;

typedef struct YqKeyspotCamera {
    double K[9];     /* 0: row-major intrinsics */
    double dist[16]; /* 72 */
    int dist_count;  /* 200 */
    int reserved204;
    double R[9]; /* 208: camera axes in the vehicle frame, row-major */
    double t[3]; /* 280: camera position on the vehicle, metres */
} YqKeyspotCamera;

typedef struct YqKeyspotPose2D {
    double x;
    double y;
    double yaw;
    double reserved;
    double time_ms;
} YqKeyspotPose2D;

typedef struct YqKeyspotPose3D {
    double x;
    double y;
    double z;
    double zero[12];
    double one; /* 120: always 1.0 */
    double roll;
    double pitch;
    double yaw;
    double time_ms;
} YqKeyspotPose3D;

typedef struct YqKeyspotRegionMatch {
    double x;
    double y;
    double z;
    double yaw;
    int reserved32;
    int inliers;     /* 36 */
    int raw_matches; /* 40 */
    int reserved44;
} YqKeyspotRegionMatch;

typedef struct YqKeyspotCompareResult {
    int located;            /* 0 */
    int nearest_found;      /* 4 */
    int raw_matches;        /* 8 */
    int valid_matches;      /* 12 */
    int z_skip;             /* 16: raw matches whose map key point has no ceiling point */
    int pixel_reject;       /* 20: projection and pixel-distance rejects together */
    float nearest_distance; /* 24: metres */
    float nearest_angle;    /* 28: radians */
    float reserved32[2];
    float pixel_threshold;     /* 40 */
    int keypoint_reject;       /* 44 */
    int projection_reject;     /* 48 */
    int pixel_distance_reject; /* 52 */
    int reserved56;
} YqKeyspotCompareResult;

typedef void (*YqKeyspotLogCallback)(int level, const char* text, void* user);

/* Said once at every init, through the log callback, from a thread of the library's own. */
#define YQ_KEYSPOT_STANDIN_NOTICE \
    "keyspot: in-house stand-in of the Keyspot library (descriptor stand-in features, no vendor model)"

void yq_keyspot_set_log_callback(YqKeyspotLogCallback callback, void* user);
int yq_keyspot_init(const YqKeyspotInitParams* params);
int yq_keyspot_set_debug_output(const char* folder);
void yq_keyspot_set_debug_map_dir(const char* image_dir, const char* pose_log);
void yq_keyspot_get_default_config(YqKeyspotConfig* config);
int yq_keyspot_set_config(const YqKeyspotConfig* config);
int yq_keyspot_update_camera(const YqKeyspotCamera* camera);
void yq_keyspot_set_feature_mask_files(const char* const* files, unsigned count, int dilate_px, int black_border,
                                       int black_threshold);
int yq_keyspot_mapping_start(void);
int yq_keyspot_mapping_add_image_path(const char* image, uint64_t frame_id);
int yq_keyspot_mapping_add_rgb_pcd_path(const char* image, const char* cloud, uint64_t frame_id, double time_ms);
void yq_keyspot_mapping_stop(void);
int yq_keyspot_mapping_build(const char* map_cache_dir, const char* pose_log);
int yq_keyspot_switch_map_cache(const char* map_cache_dir);
void yq_keyspot_set_debug_context(const char* stem);
int yq_keyspot_update_image_path(const char* image);
int yq_keyspot_update_rgb_pcd_path(const char* image, const char* cloud);
int yq_keyspot_update_pose(const YqKeyspotPose2D* pose);
int yq_keyspot_update_pose3d(const YqKeyspotPose3D* pose);
int yq_keyspot_region_match_once(YqKeyspotRegionMatch* results, int capacity, int* count, double box_min_x,
                                 double box_min_y, double box_max_x, double box_max_y);
int yq_keyspot_compare_once(YqKeyspotCompareResult* result);
void yq_keyspot_uninit(void);

#ifdef __cplusplus
}

static_assert(sizeof(YqKeyspotConfig) == 344, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, match_topk) == 16, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, location_query_max_distance) == 32, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, resize_width) == 64, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, min_keypoint_threshold) == 80, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, pipeline_mode) == 88, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, mapping_rotation_yaw_rate_threshold) == 100, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, mapping_min_valid_feature_z_count) == 140, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, mapping_3d_min_valid_depth_count) == 188, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, mapping_3d_min_frame_distance_m) == 192, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, feature_quality_filter_enable) == 312, "YqKeyspotConfig layout");
static_assert(offsetof(YqKeyspotConfig, feature_quality_max_per_cell) == 340, "YqKeyspotConfig layout");
static_assert(sizeof(YqKeyspotCamera) == 304, "YqKeyspotCamera layout");
static_assert(offsetof(YqKeyspotCamera, dist) == 72, "YqKeyspotCamera layout");
static_assert(offsetof(YqKeyspotCamera, dist_count) == 200, "YqKeyspotCamera layout");
static_assert(offsetof(YqKeyspotCamera, R) == 208, "YqKeyspotCamera layout");
static_assert(offsetof(YqKeyspotCamera, t) == 280, "YqKeyspotCamera layout");
static_assert(sizeof(YqKeyspotPose2D) == 40, "YqKeyspotPose2D layout");
static_assert(offsetof(YqKeyspotPose2D, time_ms) == 32, "YqKeyspotPose2D layout");
static_assert(sizeof(YqKeyspotPose3D) == 160, "YqKeyspotPose3D layout");
static_assert(offsetof(YqKeyspotPose3D, one) == 120, "YqKeyspotPose3D layout");
static_assert(offsetof(YqKeyspotPose3D, roll) == 128, "YqKeyspotPose3D layout");
static_assert(offsetof(YqKeyspotPose3D, yaw) == 144, "YqKeyspotPose3D layout");
static_assert(offsetof(YqKeyspotPose3D, time_ms) == 152, "YqKeyspotPose3D layout");
static_assert(sizeof(YqKeyspotRegionMatch) == 48, "YqKeyspotRegionMatch layout");
static_assert(offsetof(YqKeyspotRegionMatch, yaw) == 24, "YqKeyspotRegionMatch layout");
static_assert(offsetof(YqKeyspotRegionMatch, inliers) == 36, "YqKeyspotRegionMatch layout");
static_assert(offsetof(YqKeyspotRegionMatch, raw_matches) == 40, "YqKeyspotRegionMatch layout");
static_assert(sizeof(YqKeyspotCompareResult) == 60, "YqKeyspotCompareResult layout");
static_assert(offsetof(YqKeyspotCompareResult, pixel_reject) == 20, "YqKeyspotCompareResult layout");
static_assert(offsetof(YqKeyspotCompareResult, nearest_distance) == 24, "YqKeyspotCompareResult layout");
static_assert(offsetof(YqKeyspotCompareResult, nearest_angle) == 28, "YqKeyspotCompareResult layout");
static_assert(offsetof(YqKeyspotCompareResult, pixel_threshold) == 40, "YqKeyspotCompareResult layout");
static_assert(offsetof(YqKeyspotCompareResult, keypoint_reject) == 44, "YqKeyspotCompareResult layout");
static_assert(offsetof(YqKeyspotCompareResult, projection_reject) == 48, "YqKeyspotCompareResult layout");
static_assert(offsetof(YqKeyspotCompareResult, pixel_distance_reject) == 52, "YqKeyspotCompareResult layout");
#endif

#endif
