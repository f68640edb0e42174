/* A plain C client of the localization SDK, in the calling order of the system's own client: create,
 * callbacks, mode 1, operate {2, 1}, a full configuration naming a map, data from its own threads,
 * relocation, a task, a dynamic update, a map change, and destruction while a thread still feeds data
 * under the client's lock. It prints what reaches its callbacks, one line each, and "DONE" at the end.
 *
 * Usage: sdk_client <map folder> <map name> <wait for tracking: 0 or 1> */
#include <assert.h>
#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "include/yq_localization_sdk.h"

/* Under ThreadSanitizer: GDAL, which the map reader's image codecs load, takes two of its own mutexes in
 * both orders; the same library-internal pair the test kit's defaults name. */
__attribute__((weak)) const char* __tsan_default_suppressions(void) { return "deadlock:libgdal.so\n"; }

/* Callbacks may print from several threads; this lock keeps each line whole. */
static pthread_mutex_t g_print = PTHREAD_MUTEX_INITIALIZER;
/* Guards g_handle between the feeding threads and the destruction. Feeders take the read side and
   can send at the same time; main takes the write side to destroy the handle. */
static pthread_rwlock_t g_handle_lock = PTHREAD_RWLOCK_INITIALIZER;
static YqLocHandle g_handle = NULL;
/* Set by the tracking callback and polled by main, hence atomic. */
static atomic_int g_tracked = 0;
static atomic_int g_stop_feeding = 0;
/* Its address is passed as the user pointer and compared in the callbacks; the value is never
   read. */
static int g_client_object = 7;

static void print_line(const char* text) {
    pthread_mutex_lock(&g_print);
    printf("%s\n", text);
    /* Flushed line by line, so that a reader on a pipe sees each line at once and loses none if
       the process ends early. */
    fflush(stdout);
    pthread_mutex_unlock(&g_print);
}

/* Category and text are printed by their given lengths, without relying on a terminator. The
   callback is registered with a null user pointer, so " (user set)" would show that another one
   came in. */
static void on_log(const char* category, uint32_t category_length, const char* text, uint32_t text_length,
                   YqLogLevel level, void* user) {
    char line[2048];
    snprintf(line, sizeof line, "LOG %.*s %d %.*s%s", (int)category_length, category, (int)level,
             (int)text_length, text, user == NULL ? "" : " (user set)");
    print_line(line);
}

/* Handle and user pointer are printed as 1 when they are the ones main registered, and nul as 1
   when a terminator follows the counted name. r0, r1 and r3 are the cosine, minus sine and sine of
   the heading. */
static void on_tracking(YqLocHandle handle, YqLocalizationResult result, const char* name,
                        uint32_t name_length, void* user) {
    char line[512];
    snprintf(line, sizeof line,
             "TRACK %.*s handle=%d user=%d x=%.3f y=%.3f r0=%.4f r1=%.4f r3=%.4f w=%.2f type=%d "
             "error=%d stamp=%llu nul=%d",
             (int)name_length, name, handle == g_handle, user == &g_client_object, result.pose.translation[0],
             result.pose.translation[1], result.pose.rotation[0], result.pose.rotation[1],
             result.pose.rotation[3], result.weight, result.type, (int)result.error,
             (unsigned long long)result.pose.timestamp, name[name_length] == '\0');
    print_line(line);
    /* Set after the line is printed, so main's wait does not end before the output is there. */
    atomic_store(&g_tracked, 1);
}

static void on_sensor(YqLocHandle handle, YqSensorControl control, void* user) {
    char line[128];
    snprintf(line, sizeof line, "SENSOR id=%u type=%d open=%d user=%d", control.sensor_id, control.type,
             control.open, user == &g_client_object);
    print_line(line);
}

static void on_qr_result(YqLocHandle handle, YqQrResult result, void* user) {
    char line[128];
    snprintf(line, sizeof line, "QRRESULT %.2f %.2f %.2f", result.x, result.y, result.theta);
    print_line(line);
}

static void on_qr_task(YqLocHandle handle, YqQrTask task, void* user) {
    char line[256];
    snprintf(line, sizeof line, "QRTASK code=%d text=%.*s", task.code, task.length, task.text);
    print_line(line);
}

/* A rotation about the vertical axis as a 3 x 3 matrix stored by rows, with everything not set
   left at zero. For theta = pi/2, rotation[1] is -1, rotation[3] is 1 and the cosines are about 0. */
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

/* Sends a single item under the read lock. The payload is passed by pointer and must stay valid
   until the call returns; the feeders pass their own locals. Once the handle has been destroyed
   and is NULL, the call does nothing. */
static void send_one(YqDataType type, int32_t id, const void* payload, int64_t stamp) {
    YqDataInfo item;
    memset(&item, 0, sizeof item);
    item.id = id;
    item.type = type;
    item.data = payload;
    item.timestamp = stamp;
    pthread_rwlock_rdlock(&g_handle_lock);
    if (g_handle != NULL) YqLocalizationSetData(g_handle, &item, 1);
    pthread_rwlock_unlock(&g_handle_lock);
}

static void* feed_odometry(void* arg) {
    (void)arg;
    YqOdometry odometry;
    memset(&odometry, 0, sizeof odometry);
    odometry.pose = planar_pose(1.0f, 2.0f, (float)(M_PI / 2));
    odometry.vx = 0.5f;
    odometry.vy = 0.0f;
    odometry.w = 0.25f;
    send_one(YQ_DATA_ODOMETRY, 0, &odometry, 1000);
    return NULL;
}

static void* feed_laser(void* arg) {
    (void)arg;
    YqLaserPoint points[3] = {
        {1.5f, -0.5f, 9.0f, 100.0f}, {2.0f, 0.0f, 9.0f, 50.0f}, {0.25f, 4.0f, 9.0f, 0.0f}};
    YqLaserScan scan = {3, points};
    send_one(YQ_DATA_LASER, 1, &scan, 2000);
    /* A scan without points, given as count 0 and a null pointer. */
    YqLaserScan empty = {0, NULL};
    send_one(YQ_DATA_LASER, 2, &empty, 2001);
    return NULL;
}

static void* feed_image_qr_lift(void* arg) {
    (void)arg;
    /* 4 x 2 pixels of 3 bytes make 24 bytes, filled with 0 to 23. */
    unsigned char pixels[4 * 2 * 3];
    for (int i = 0; i < (int)sizeof pixels; ++i) pixels[i] = (unsigned char)i;
    YqImage image = {0, 4, 2, 3, pixels};
    send_one(YQ_DATA_IMAGE, 5, &image, 3000);

    YqQrDetect detect;
    memset(&detect, 0, sizeof detect);
    detect.map_pose = planar_pose(3.0f, 4.0f, 0.5f);
    detect.detected_pose = planar_pose(0.1f, 0.2f, -0.25f);
    detect.code = "CODE-17";
    /* The length is given as 0 although code points to a terminated text of 7 characters. */
    detect.code_length = 0;
    send_one(YQ_DATA_QR_DETECT, 2, &detect, 4000);

    int32_t height = 120;
    send_one(YQ_DATA_LIFT_HEIGHT, 0, &height, 5000);
    return NULL;
}

/* Keeps sending across the destruction of the handle and ends when main sets the flag. After the
   destruction its sends find NULL and do nothing. */
static void* feed_until_stopped(void* arg) {
    (void)arg;
    YqOdometry odometry;
    memset(&odometry, 0, sizeof odometry);
    odometry.pose = planar_pose(0.0f, 0.0f, 0.0f);
    while (!atomic_load(&g_stop_feeding)) {
        send_one(YQ_DATA_ODOMETRY, 0, &odometry, 6000);
        usleep(200);
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s <map folder> <map name> <wait for tracking>\n", argv[0]);
        return 2;
    }
    const char* folder = argv[1];
    const char* map = argv[2];
    int wait_tracking = atoi(argv[3]);

    YqLocalizationGetVersion();
    /* Stored without the lock, since no feeding thread exists yet. */
    g_handle = YqLocalizationCreateHandle();
    assert(g_handle != NULL);
    /* The callbacks are in place before the mode and the types are set, so that what those calls
       trigger can reach them. */
    YqLocalizationSetLogCallback(g_handle, on_log, NULL);
    YqLocalizationSetSensorControlCallback(g_handle, on_sensor, &g_client_object);
    YqLocalizationSetQrResultCallback(g_handle, on_qr_result, &g_client_object);
    YqLocalizationSetQrTaskCallback(g_handle, on_qr_task, &g_client_object);
    YqLocalizationSetMode(g_handle, YQ_MODE_LOCALIZATION);
    /* Asked for as camera first and laser second, while the check below looks for the laser first;
       in that order the line reads "ACTIVE 2 1 2". */
    YqLocalizationType chosen[2] = {YQ_LOC_TOP_CAMERA, YQ_LOC_LASER_2D};
    YqLocalizationOperate(g_handle, chosen, 2, true);

    YqLocalizationType* active = NULL;
    int n = YqLocalizationActivatedType(g_handle, &active);
    char line[128];
    snprintf(line, sizeof line, "ACTIVE %d%s%s", n, n > 0 && active[0] == YQ_LOC_LASER_2D ? " 1" : "",
             n > 1 && active[1] == YQ_LOC_TOP_CAMERA ? " 2" : "");
    print_line(line);
    /* The list of active types is handed over to the caller, who releases it. */
    free(active);

    YqLocalizationSetTrackingCallback(g_handle, on_tracking, &g_client_object);
    char config[1024];
    /* Map name and folder go in unescaped, so they must be free of quotes and backslashes and fit
       the buffer. */
    snprintf(config, sizeof config,
             "{\"map_name\": \"%s\", \"map_path\": \"%s\", \"cameraParams\": [], \"laser_2d\": "
             "{\"max_use_range\": 25.0}}",
             map, folder);
    YqLocalizationSetConfig(g_handle, config, (uint32_t)strlen(config));

    pthread_t threads[3];
    pthread_create(&threads[0], NULL, feed_odometry, NULL);
    pthread_create(&threads[1], NULL, feed_laser, NULL);
    pthread_create(&threads[2], NULL, feed_image_qr_lift, NULL);
    /* The three feeders are joined first, so their data has been handed over before the relocation
       starts. */
    for (int i = 0; i < 3; ++i) pthread_join(threads[i], NULL);

    YqPoseWithCovariance candidate;
    memset(&candidate, 0, sizeof candidate);
    candidate.pose = planar_pose(5.0f, -1.0f, (float)(M_PI / 2));
    /* Variances: 0.04 and 0.09 correspond to deviations of 0.2 and 0.3. The entries not set stay
       at zero. */
    candidate.covariance[0] = 0.04f;
    candidate.covariance[7] = 0.09f;
    candidate.covariance[21] = 0.01f;
    YqLocalizationRelocate(g_handle, "reloc-1", 7, &candidate, 1);
    /* Waits up to 5000 times 1 ms, about five seconds, for the first tracking callback. If none
       comes the client still goes on, and with the third argument at 0 it does not wait. */
    for (int i = 0; wait_tracking && i < 5000 && !atomic_load(&g_tracked); ++i) usleep(1000);

    int command = 7;
    int argument = 1;
    YqLocalizationTask(g_handle, &command, &argument, "task-1", 6, "extra", 5);
    const char* dynamic = "{\"dynamic_config\": {\"open_reflector_loc\": \"1\"}}";
    YqLocalizationSetConfig(g_handle, dynamic, (uint32_t)strlen(dynamic));
    snprintf(config, sizeof config, "{\"map_name\": \"%s\", \"map_path\": \"%s\"}", map, folder);
    YqLocalizationSetConfig(g_handle, config, (uint32_t)strlen(config));

    pthread_t feeder;
    pthread_create(&feeder, NULL, feed_until_stopped, NULL);
    /* Gives the feeder about 20 ms of sending, so that the destruction meets a client in full use. */
    usleep(20000);
    /* The write lock waits for a send in progress and holds back new ones. The handle is cleared
       under it, so the next send sees NULL and not a destroyed handle. */
    pthread_rwlock_wrlock(&g_handle_lock);
    YqLocalizationDestoryHandle(&g_handle);
    pthread_rwlock_unlock(&g_handle_lock);
    /* The flag is set after the destruction on purpose of order: the feeder is still running while
       the handle goes away. */
    atomic_store(&g_stop_feeding, 1);
    pthread_join(feeder, NULL);
    print_line(g_handle == NULL ? "DONE" : "HANDLE NOT CLEARED");
    return 0;
}
