#pragma once
// Settings of the MIPI camera driver: configuration section "MipiCamera" (code "MipiCamera"). Every
// key is optional; the defaults are the board's wiring.
//
//   video_device      capture device node            "/dev/video0"
//   sub_device        the sensor's sub-device node   "/dev/v4l-subdev2"
//   pwm_root          sysfs PWM folder               "/sys/class/pwm"
//   trigger_pwm_chip  PWM chip of the trigger (channel trigger_pwm_channel, 0)       0
//   vld_pwm_chip      PWM chip of the vld output (channel vld_pwm_channel, 0)        1
//   gpio_chip         GPIO chip of the vld gate, as libgpiod looks it up             "4"
//   gpio_line         line of the vld gate on that chip                              10
//   save_raw_frames   debug: write the first 50 raw frames of the process            false
//   raw_frame_folder  where they go; empty: the log folder beside the program's      ""
//   dequeue_timeout_ms  longest wait for one frame                                   1000

#include <string>

template <class Key, class T>
class QMap;
class QString;
class QVariant;
class VosVariant;

namespace mipi {

struct V2Settings {
    std::string video_device{"/dev/video0"};
    std::string sub_device{"/dev/v4l-subdev2"};
    std::string pwm_root{"/sys/class/pwm"};
    int trigger_pwm_chip{0};
    int trigger_pwm_channel{0};
    int vld_pwm_chip{1};
    int vld_pwm_channel{0};
    std::string gpio_chip{"4"};
    unsigned gpio_line{10};
    bool save_raw_frames{false};
    std::string raw_frame_folder;
    int dequeue_timeout_ms{1000};
    // Slice of the frame wait: a Close coming while GetImage waits is served within one slice.
    int poll_slice_ms{20};
};

// Parser of the code "MipiCamera": keys as above; a value of the wrong kind keeps the default and is
// reported on the standard error stream. Always succeeds (no section: every default).
bool parseMipiCameraConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// The settings from the process's configuration (registering the parser once), defaults when absent;
// an empty raw_frame_folder becomes the program's folder + "/../log/".
V2Settings LoadV2Settings();

}  // namespace mipi
