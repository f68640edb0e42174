/* A small client of the localization SDK: it loads a map, plays a recorded drive (wheel odometry and
 * lidar scans) into the SDK through YqLocalizationSetData, relocalizes at the recording's first true
 * pose and prints every pose the SDK reports beside the recording's true pose of the same time stamp.
 * A real client feeds the same two kinds of data from its drivers.
 *
 * The build writes a recording of the simulated sample site beside this program
 * (build/sdk_examples/sim_site_run.txt, by `yqSimPeer --write-run`) and the site's map into build/map/.
 *
 * Build it against an installed SDK:
 *     cc -std=c11 -Wall -Wextra -pedantic localize_client.c $(pkg-config --cflags --libs yqFixkit) -lm -o localize_client
 * Usage: localize_client <map folder> <map name> <recording> [speed-up]
 *     e.g. localize_client build/map sim_site build/sdk_examples/sim_site_run.txt
 * The recording is played at its own pace divided by the speed-up (4 unless given, 1 to 20). */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "yq_localization_sdk.h"

/* The laser settings the filter needs beyond the SDK's defaults: which lidar locations localize and
 * where each is mounted on the robot (x, y in metres, theta in radians). Scans are given in the robot
 * frame here, so the lidar sits at the centre. */
static const char* const kLaserSettings =
    "{\"loc_laser_location\": [1], \"laser_install_pose_map\": {\"1\": {\"x\": 0.0, \"y\": 0.0, \"theta\": 0.0}}}";

typedef struct TruePose {
    int64_t stamp;     /* the recording's */
    int64_t sdk_stamp; /* as given to the SDK */
    double x, y, theta;
} TruePose;

typedef struct Item {
    int kind; /* 0 odometry, 1 scan */
    int64_t stamp;     /* the recording's */
    int64_t sdk_stamp; /* as given to the SDK */
    YqOdometry odometry;
    int32_t location;
    uint32_t count;
    YqLaserPoint* points;
} Item;

typedef struct Recording {
    Item* items;
    size_t item_count;
    TruePose* truth;
    size_t truth_count;
} Recording;

typedef struct Report {
    const Recording* recording;
    int poses;
    int compared;
    double errors[4096];
} Report;

static void on_log(const char* category, uint32_t category_length, const char* text, uint32_t text_length,
                   YqLogLevel level, void* user) {
    (void)user;
    if (level < YQ_LOG_WARN) return; /* the filter's info lines come at every frame */
    fprintf(stderr, "[%.*s %d] %.*s\n", (int)category_length, category, (int)level, (int)text_length, text);
}

static const TruePose* truth_at(const Recording* r, int64_t stamp) {
    for (size_t i = 0; i < r->truth_count; ++i) {
        if (r->truth[i].sdk_stamp == stamp) return &r->truth[i];
    }
    return NULL;
}

static void on_tracking(YqLocHandle handle, YqLocalizationResult result, const char* name, uint32_t name_length,
                        void* user) {
    (void)handle;
    (void)name;
    (void)name_length;
    Report* report = (Report*)user;
    ++report->poses;
    double const x = result.pose.translation[0];
    double const y = result.pose.translation[1];
    double const theta = atan2(result.pose.rotation[3], result.pose.rotation[0]);
    const TruePose* t = truth_at(report->recording, (int64_t)result.pose.timestamp);
    if (t == NULL) {
        printf("pose at SDK time %llu: x=%7.3f y=%7.3f theta=%7.3f weight=%.2f error=%d\n",
               (unsigned long long)result.pose.timestamp, x, y, theta, result.weight, (int)result.error);
    } else {
        /* Error 0: the filter is localized; other codes (6: not yet) come while it starts. */
        double const e = hypot(x - t->x, y - t->y);
        if (result.error == YQ_ERROR_NONE &&
            report->compared < (int)(sizeof report->errors / sizeof report->errors[0])) {
            report->errors[report->compared++] = e;
        }
        printf("pose t=%6.2f s x=%6.3f y=%6.3f theta=%6.3f weight=%.2f error=%d | true x=%6.3f y=%6.3f theta=%6.3f | "
               "%5.1f cm off\n",
               (t->stamp - report->recording->truth[0].stamp) / 1000.0, x, y, theta, result.weight,
               (int)result.error, t->x, t->y, t->theta, e * 100.0);
    }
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

static void* grow(void* block, size_t* capacity, size_t count, size_t size) {
    if (count < *capacity) return block;
    *capacity = *capacity == 0 ? 256 : *capacity * 2;
    void* bigger = realloc(block, *capacity * size);
    if (bigger == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(1);
    }
    return bigger;
}

/* Reads the recording's "odom", "truth" and "scan" lines; false when it cannot be read. */
static int read_recording(const char* file, Recording* r) {
    FILE* in = fopen(file, "r");
    if (in == NULL) {
        fprintf(stderr, "cannot open %s\n", file);
        return 0;
    }
    size_t items_capacity = 0;
    size_t truth_capacity = 0;
    char word[16];
    int ok = 1;
    while (ok && fscanf(in, "%15s", word) == 1) {
        if (word[0] == '#') {
            int c;
            while ((c = fgetc(in)) != EOF && c != '\n') {
            }
        } else if (strcmp(word, "odom") == 0) {
            long long stamp;
            float x, y, theta, vx, vy, w;
            ok = fscanf(in, "%lld %f %f %f %f %f %f", &stamp, &x, &y, &theta, &vx, &vy, &w) == 7;
            r->items = grow(r->items, &items_capacity, r->item_count, sizeof *r->items);
            Item* item = &r->items[r->item_count++];
            memset(item, 0, sizeof *item);
            item->kind = 0;
            item->stamp = stamp;
            item->odometry.pose = planar_pose(x, y, theta);
            item->odometry.vx = vx;
            item->odometry.vy = vy;
            item->odometry.w = w;
        } else if (strcmp(word, "truth") == 0) {
            long long stamp;
            double x, y, theta;
            ok = fscanf(in, "%lld %lf %lf %lf", &stamp, &x, &y, &theta) == 4;
            r->truth = grow(r->truth, &truth_capacity, r->truth_count, sizeof *r->truth);
            TruePose t = {stamp, 0, x, y, theta};
            r->truth[r->truth_count++] = t;
        } else if (strcmp(word, "scan") == 0) {
            long long stamp;
            int location;
            double angle_min, angle_step;
            unsigned count;
            ok = fscanf(in, "%lld %d %lf %lf %u", &stamp, &location, &angle_min, &angle_step, &count) == 5 &&
                 count <= 100000;
            if (!ok) break;
            r->items = grow(r->items, &items_capacity, r->item_count, sizeof *r->items);
            Item* item = &r->items[r->item_count++];
            memset(item, 0, sizeof *item);
            item->kind = 1;
            item->stamp = stamp;
            item->location = location;
            item->points = calloc(count > 0 ? count : 1, sizeof *item->points);
            if (item->points == NULL) ok = 0;
            for (unsigned i = 0; ok && i < count; ++i) {
                int mm;
                ok = fscanf(in, "%d", &mm) == 1;
                if (!ok || mm <= 0) continue; /* no return: not a point */
                double const a = angle_min + i * angle_step;
                YqLaserPoint* p = &item->points[item->count++];
                p->x = (float)(mm / 1000.0 * cos(a));
                p->y = (float)(mm / 1000.0 * sin(a));
            }
        } else {
            ok = 0;
        }
    }
    fclose(in);
    if (!ok || r->truth_count == 0) {
        fprintf(stderr, "%s is not a recording (odom, truth and scan lines)\n", file);
        return 0;
    }
    return 1;
}

static int64_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void sleep_ms(int64_t ms) {
    if (ms <= 0) return;
    struct timespec pause = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static int by_value(const void* a, const void* b) {
    double const x = *(const double*)a;
    double const y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s <map folder> <map name> <recording> [speed-up]\n", argv[0]);
        return 2;
    }
    int const speed_up = argc > 4 ? atoi(argv[4]) : 4;
    if (speed_up < 1 || speed_up > 20) {
        fprintf(stderr, "the speed-up is 1 to 20\n");
        return 2;
    }
    Recording recording;
    memset(&recording, 0, sizeof recording);
    if (!read_recording(argv[3], &recording)) return 1;

    YqLocHandle handle = YqLocalizationCreateHandle();
    if (handle == NULL) {
        fprintf(stderr, "the SDK could not make a handle\n");
        return 1;
    }
    static Report report;
    report.recording = &recording;
    YqLocalizationSetLogCallback(handle, on_log, NULL);
    YqLocalizationSetTrackingCallback(handle, on_tracking, &report);
    YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
    YqLocalizationType laser = YQ_LOC_LASER_2D;
    YqLocalizationOperate(handle, &laser, 1, true);

    /* Map names must be plain names; the SDK refuses others with a log line. */
    char config[2048];
    snprintf(config, sizeof config, "{\"map_name\": \"%s\", \"map_path\": \"%s\", \"laser_2d\": %s}", argv[2], argv[1],
             kLaserSettings);
    YqLocalizationSetConfig(handle, config, (uint32_t)strlen(config));

    /* The robot starts where the recording says it stands, as a robot starts at its known home. */
    YqPoseWithCovariance start;
    memset(&start, 0, sizeof start);
    TruePose const first = recording.truth[0];
    start.pose = planar_pose((float)first.x, (float)first.y, (float)first.theta);
    start.covariance[0] = 0.04f;  /* x variance, m^2 */
    start.covariance[7] = 0.04f;  /* y variance, m^2 */
    start.covariance[21] = 0.01f; /* heading variance, rad^2 */
    YqLocalizationRelocate(handle, "start", 5, &start, 1);

    /* The SDK takes the time stamps of the data on its own clock (the system clock, milliseconds): the
     * recording's times are moved to start now and compressed by the speed-up. */
    int64_t const begin = now_ms() + 100;
    int64_t const first_stamp = recording.truth[0].stamp;
    for (size_t i = 0; i < recording.item_count; ++i) {
        recording.items[i].sdk_stamp = begin + (recording.items[i].stamp - first_stamp) / speed_up;
    }
    for (size_t i = 0; i < recording.truth_count; ++i) {
        recording.truth[i].sdk_stamp = begin + (recording.truth[i].stamp - first_stamp) / speed_up;
    }
    for (size_t i = 0; i < recording.item_count; ++i) {
        Item const* item = &recording.items[i];
        sleep_ms(item->sdk_stamp - now_ms());
        YqLaserScan scan = {item->count, item->points};
        YqDataInfo info;
        memset(&info, 0, sizeof info);
        info.timestamp = item->sdk_stamp;
        if (item->kind == 0) {
            info.type = YQ_DATA_ODOMETRY;
            info.data = &item->odometry;
        } else {
            info.type = YQ_DATA_LASER;
            info.id = item->location;
            info.data = &scan;
        }
        YqLocalizationSetData(handle, &info, 1);
    }
    sleep_ms(300);
    YqLocalizationDestoryHandle(&handle);

    printf("%d poses reported", report.poses);
    if (report.compared > 0) {
        qsort(report.errors, (size_t)report.compared, sizeof report.errors[0], by_value);
        printf(", %d localized: median %.1f cm, max %.1f cm off the true poses", report.compared,
               report.errors[report.compared / 2] * 100.0, report.errors[report.compared - 1] * 100.0);
    }
    printf("\n");
    for (size_t i = 0; i < recording.item_count; ++i) free(recording.items[i].points);
    free(recording.items);
    free(recording.truth);
    return 0;
}
