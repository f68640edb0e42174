#pragma once
// What the camera intrinsics tests share: seeded sets of rendered boards spread over a camera's view,
// and the stand-in of the upload tool ("sshpass" with scp and ssh) that the procedure runs to copy the
// result to the camera host.

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kit/tag_renderer.h"

namespace calibtest {

inline cv::Matx33d IntrRot(double ax, double ay, double az) {
    cv::Matx33d const rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
    cv::Matx33d const ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
    cv::Matx33d const rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
    return rz * ry * rx;
}

// The 640 x 480 pinhole camera without distortion of the small board sets, its principal point
// cx_offset px right of the centre.
inline testkit::TagCamera IntrinsicsSmallCamera(double cx_offset = 0.0) {
    return {640, 480, 520, 520, 320 + cx_offset, 240, {}, false};  // width, height, fx, fy, cx, cy, no distortion
}

// A narrow 640 x 480 fisheye: boards near the border stay detectable.
inline testkit::TagCamera IntrinsicsFisheyeCamera() {
    return {640, 480, 500, 500, 318, 242, {0.03, -0.005, 0.001, 0.0}, true};  // then k1..k4, fisheye
}

// n boards spread over the view (tilted, turned, at varied distance), seeded; with corner = true all
// boards are small and sit in the top-left corner of the view.
inline std::vector<cv::Mat> BoardSet(testkit::TagCamera const& cam, int n, double distance, bool corner = false,
                                     double spread = 0.5, std::uint32_t seed = 11) {
    testkit::TagRenderer renderer(cam);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<cv::Mat> images;
    for (int k = 0; k < n; ++k) {
        testkit::BoardPlacement b;
        b.square = corner ? 0.012 : 0.03;
        double const z = distance * (1.0 + 0.15 * unit(rng));
        // Spread the board centre over the view: a 3 x 3 grid of directions, jittered.
        double const gx = corner ? -0.55 : ((k % 3) - 1) * spread + 0.05 * unit(rng);
        double const gy = corner ? -0.45 : (((k / 3) % 3) - 1) * spread * 0.9 + 0.05 * unit(rng);
        b.t = cv::Vec3d(gx * z * cam.width / (2 * cam.fx) * 1.2, gy * z * cam.height / (2 * cam.fy) * 1.2, z);
        b.R = IntrRot(0.35 * unit(rng), 0.35 * unit(rng), 0.2 * unit(rng));
        testkit::TagRenderOptions options;
        options.background = 120;
        options.seed = seed + k;
        images.push_back(renderer.renderBoard(b, options));
    }
    return images;
}

// Records arguments and the password's presence; copies on scp, answers md5sum like the host.
// STUB_DIR/fail_scp holds the number of scp runs still to fail; STUB_DIR/stale makes scp a no-op.
inline constexpr char const* kIntrinsicsUploadStub = R"(#!/bin/sh
log="$STUB_DIR/calls.txt"
printf 'ARGS:' >> "$log"; for a in "$@"; do printf ' [%s]' "$a" >> "$log"; done; printf '\n' >> "$log"
printf 'SSHPASS=%s\n' "$SSHPASS" >> "$log"
[ "$1" = "-e" ] || exit 5
shift
tool="$1"; shift
case "$tool" in
scp)
  n=$(cat "$STUB_DIR/fail_scp" 2>/dev/null || echo 0)
  if [ "$n" -gt 0 ]; then echo $((n-1)) > "$STUB_DIR/fail_scp"; echo "lost connection" >&2; exit 1; fi
  [ -f "$STUB_DIR/stale" ] && exit 0
  prev=""; last=""; for a in "$@"; do prev="$last"; last="$a"; done
  cp "$prev" "$STUB_DIR/remote/intrinsics.txt"; exit 0;;
ssh)
  cmd=""; for a in "$@"; do cmd="$a"; done
  case "$cmd" in
  "md5sum /root/intrinsics.txt")
    [ -f "$STUB_DIR/remote/intrinsics.txt" ] || { echo "md5sum: No such file" >&2; exit 1; }
    sum=$(md5sum < "$STUB_DIR/remote/intrinsics.txt" | cut -d' ' -f1)
    echo "$sum  /root/intrinsics.txt"; exit 0;;
  sync) exit 0;;
  esac
  exit 2;;
esac
exit 3
)";

}  // namespace calibtest
