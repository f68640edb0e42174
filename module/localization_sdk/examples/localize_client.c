/* A small client of the localization SDK: it loads a map, relocalizes at a given pose and prints every
 * pose the SDK reports for a few seconds. A real client feeds lidar scans and odometry from its drivers
 * through YqLocalizationSetData; this one feeds the odometry of a robot standing still, so that the
 * calling order is complete and the program runs anywhere.
 *
 * Build it against an installed SDK:
 *     cc -std=c11 -Wall -Wextra -pedantic localize_client.c $(pkg-config --cflags --libs yqFixkit) -o localize_client
 * Usage: localize_client <map folder> <map name> [x y theta [seconds]] */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "yq_localization_sdk.h"

static void on_log(const char* category, uint32_t category_length, const char* text, uint32_t text_length,
                   YqLogLevel level, void* user) {
    (void)user;
    fprintf(stderr, "[%.*s %d] %.*s\n", (int)category_length, category, (int)level, (int)text_length, text);
}

static void on_tracking(YqLocHandle handle, YqLocalizationResult result, const char* name, uint32_t name_length,
                        void* user) {
    (void)handle;
    int* poses = (int*)user;
    ++*poses;
    double const theta = atan2(result.pose.rotation[3], result.pose.rotation[0]);
    printf("pose %.*s x=%.3f y=%.3f theta=%.3f weight=%.2f\n", (int)name_length, name, result.pose.translation[0],
           result.pose.translation[1], theta, result.weight);
    fflush(stdout);
}

static YqPose planar_pose(float x, float y, float theta) {
    YqPose p;
    memset(&p, 0, sizeof p);
    p.rotation[0] = cosf(theta);
    p.rotation[1] = -sinf(theta);
    p.rotation[3] = sinf(theta);
    p.rotation[4] = cosf(theta);
    p.rotation[8] = 1.0f;
    p.translation[0] = x;
    p.translation[1] = y;
    return p;
}

static int64_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s <map folder> <map name> [x y theta [seconds]]\n", argv[0]);
        return 2;
    }
    float const x = argc > 3 ? strtof(argv[3], NULL) : 0.0f;
    float const y = argc > 3 ? strtof(argv[4], NULL) : 0.0f;
    float const theta = argc > 3 ? strtof(argv[5], NULL) : 0.0f;
    int const seconds = argc > 6 ? atoi(argv[6]) : 3;

    YqLocHandle handle = YqLocalizationCreateHandle();
    if (handle == NULL) {
        fprintf(stderr, "the SDK could not make a handle\n");
        return 1;
    }
    int poses = 0;
    YqLocalizationSetLogCallback(handle, on_log, NULL);
    YqLocalizationSetTrackingCallback(handle, on_tracking, &poses);
    YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
    YqLocalizationType laser = YQ_LOC_LASER_2D;
    YqLocalizationOperate(handle, &laser, 1, true);

    /* Map names must be plain names; the SDK refuses others with a log line. */
    char config[1024];
    snprintf(config, sizeof config, "{\"map_name\": \"%s\", \"map_path\": \"%s\", \"laser_2d\": {}}", argv[2], argv[1]);
    YqLocalizationSetConfig(handle, config, (uint32_t)strlen(config));

    YqPoseWithCovariance start;
    memset(&start, 0, sizeof start);
    start.pose = planar_pose(x, y, theta);
    start.covariance[0] = 0.04f;  /* x variance, m^2 */
    start.covariance[7] = 0.04f;  /* y variance, m^2 */
    start.covariance[21] = 0.01f; /* heading variance, rad^2 */
    YqLocalizationRelocate(handle, "start", 5, &start, 1);

    YqOdometry odometry;
    memset(&odometry, 0, sizeof odometry);
    odometry.pose = planar_pose(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < seconds * 20; ++i) {
        YqDataInfo item;
        memset(&item, 0, sizeof item);
        item.type = YQ_DATA_ODOMETRY;
        item.data = &odometry;
        item.timestamp = now_ms();
        YqLocalizationSetData(handle, &item, 1);
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    YqLocalizationDestoryHandle(&handle);
    printf("%d poses reported\n", poses);
    return 0;
}
