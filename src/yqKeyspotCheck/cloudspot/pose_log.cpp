// Pose log reader, frame ids and times, pose interpolation.
#include "yqKeyspotCheck/cloudspot/pose_log.h"
#include "yqCommon/JsonText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace cloudspot {

namespace {

using Json = nlohmann::json;

// A number of a JSON value; false when it is none.
bool poseLogNumber(Json const& value, double& out) {
    // Integers and floating point values pass; a quoted number such as "1.5", a boolean or null
    // does not, and out then keeps its value.
    if (!value.is_number()) {
        return false;
    }
    out = value.get<double>();
    return true;
}

// One pose line; 0 when appended, 1 when dropped (a member missing), 2 when a value is no number.
int poseLogReadPose(Json const& object, PoseEntry& entry) {
    // Indexing a const JSON object requires the key to exist, so the caller must have checked for
    // both img and pose.
    Json const& img = object["img"];
    Json const& pose = object["pose"];
    if (!img.is_object() || !pose.is_object()) {
        return 1;
    }
    // Presence is settled for all required members before any is read, both because of the const
    // indexing below and to keep a missing member (1) apart from one of the wrong type (2).
    for (char const* key : {"idx", "time"}) {
        if (!img.contains(key)) return 1;
    }
    for (char const* key : {"time", "x", "y", "yaw"}) {
        if (!pose.contains(key)) return 1;
    }
    double idx = 0.0;
    // A negative idx is refused here, before the conversion to an unsigned index. The entry may be
    // half filled when 2 is returned, so the caller must discard it.
    if (!poseLogNumber(img["idx"], idx) || idx < 0.0 || !poseLogNumber(img["time"], entry.image_time) ||
        !poseLogNumber(pose["time"], entry.pose_time) || !poseLogNumber(pose["x"], entry.x) ||
        !poseLogNumber(pose["y"], entry.y) || !poseLogNumber(pose["yaw"], entry.yaw)) {
        return 2;
    }
    // A fractional index loses its fraction: 12.7 becomes 12.
    entry.image_index = static_cast<uint64_t>(idx);
    struct Optional {
        char const* key;
        double* field;
    };
    // These three may be absent and then stay 0, but one that is present must be a number or the
    // whole line is rejected.
    for (Optional const& o :
         {Optional{"z", &entry.z}, Optional{"roll", &entry.roll}, Optional{"pitch", &entry.pitch}}) {
        if (pose.contains(o.key) && !poseLogNumber(pose[o.key], *o.field)) {
            return 2;
        }
    }
    return 0;
}

// Writes only the parts found in info, so several metadata lines can complete or overwrite one
// camera record.
void poseLogReadCamera(Json const& info, PoseLogCamera& camera) {
    bool bad = false;
    // Copies at most `most` values, stops at the first that is no number, and returns how many
    // were stored. The limit protects the fixed arrays: a D of 20 values gives d_count 16.
    auto const numbers = [&bad](Json const& array, double* out, size_t most) {
        size_t n = 0;
        for (Json const& v : array) {
            if (n == most) break;
            if (!poseLogNumber(v, out[n])) {
                bad = true;
                return n;
            }
            ++n;
        }
        return n;
    };
    auto const k = info.find("K");
    if (k != info.end() && k->is_array() && k->size() == 9) {
        numbers(*k, camera.K, 9);
        camera.valid = true;
    }
    auto const d = info.find("D");
    if (d != info.end() && d->is_array()) {
        camera.d_count = static_cast<int>(numbers(*d, camera.D, 16));
    }
    auto const ext = info.find("top_cam_ext");
    if (ext != info.end() && ext->is_array() && ext->size() >= 6) {
        numbers(*ext, camera.extrinsics, 6);
    }
    // Must come after all three arrays: one bad value in any of them withdraws the valid flag,
    // even one set by K just above or by an earlier line.
    if (bad) {
        camera.valid = false;
    }
}

// Brings an angle into -pi to pi by way of its sine and cosine: 3.5 becomes about -2.783.
double poseLogWrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

}  // namespace

bool ParsePoseLogText(std::string const& text, std::vector<PoseEntry>& poses, FrameTimeIndex& frameTimes,
                      PoseLogStats& stats, PoseLogCamera& camera) {
    poses.clear();
    frameTimes.clear();
    stats = PoseLogStats{};
    camera = PoseLogCamera{};
    size_t start = 0;
    // A final newline adds no extra line, while an empty line in between is counted in total_lines
    // and invalid_lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string const line = text.substr(start, end - start);
        start = end + 1;
        ++stats.total_lines;
        // Text ahead of the first brace is skipped, so a line may carry a prefix before its JSON
        // object.
        size_t const brace = line.find('{');
        if (brace == std::string::npos) {
            ++stats.invalid_lines;
            continue;
        }
        Json const object = common::parseJson(line.substr(brace), false);
        if (object.is_discarded() || !object.is_object()) {
            ++stats.invalid_lines;
            continue;
        }
        ++stats.json_lines;
        if (object.contains("img") && object.contains("pose")) {
            PoseEntry entry;
            int const read = poseLogReadPose(object, entry);
            // A line with a missing member (1) raises neither invalid_lines nor pose_entries; it
            // shows only in total_lines and json_lines.
            if (read == 2) {
                ++stats.invalid_lines;
            } else if (read == 0) {
                poses.push_back(entry);
                // When an image index repeats, the last line in the file sets its time, while the
                // list keeps every entry.
                frameTimes[entry.image_index] = entry.image_time;
                ++stats.pose_entries;
            }
            continue;
        }
        ++stats.metadata_lines;
        auto const info = object.find("top_cam_info");
        if (info != object.end() && info->is_object()) {
            poseLogReadCamera(*info, camera);
        }
    }
    // InterpolatePose3D does a binary search and depends on this order. The stable sort keeps
    // entries with equal times in file order.
    std::stable_sort(poses.begin(), poses.end(),
                     [](PoseEntry const& a, PoseEntry const& b) { return a.pose_time < b.pose_time; });
    return !poses.empty();
}

bool LoadPoseLog(std::string const& path, std::vector<PoseEntry>& poses, FrameTimeIndex& frameTimes,
                 PoseLogStats& stats, PoseLogCamera& camera) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParsePoseLogText(text.str(), poses, frameTimes, stats, camera);
}

uint64_t FrameIdFromStem(std::string const& stem, uint64_t fallback) {
    if (stem.empty() || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fallback;
    }
    // For a stem made only of zeros the search finds nothing, and the minimum turns that into the
    // stem's length, which is tested below as value 0.
    size_t const first = std::min(stem.find_first_not_of('0'), stem.size());
    // Counting digits after the leading zeros keeps the conversion from overflowing. "000042"
    // gives 42; "1234567" has seven digits and gives the fallback, as do "0" and "100001".
    if (stem.size() - first > 6) {
        return fallback;
    }
    uint64_t const value = first == stem.size() ? 0 : std::stoull(stem.substr(first));
    return value >= 1 && value <= 100000 ? value : fallback;
}

double ResolveFrameTimestamp(std::string const& stem, uint64_t frameId, FrameTimeIndex const& frameTimes) {
    size_t digits = 0;
    while (digits < stem.size() && stem[digits] >= '0' && stem[digits] <= '9') ++digits;
    // Only the leading digits matter, so "1700000000123_left" yields 1700000000123, while "000042"
    // yields 42 and falls through to the lookup by frameId.
    if (digits > 0) {
        double const leading = std::stod(stem.substr(0, digits));
        if (leading > 100000.0) {
            return leading;
        }
    }
    auto const it = frameTimes.find(frameId);
    return it != frameTimes.end() ? it->second : 0.0;
}

bool InterpolatePose3D(std::vector<PoseEntry> const& poses, double t, YqKeyspotPose3D* out) {
    // Written as a negated comparison so that a NaN time is refused as well.
    if (poses.empty() || !(t > 0.0) || out == nullptr) {
        return false;
    }
    // Finds the first entry at or after t, so its predecessor, if there is one, lies strictly
    // before t.
    auto const b = std::lower_bound(poses.begin(), poses.end(), t,
                                    [](PoseEntry const& e, double time) { return e.pose_time < time; });
    PoseEntry p;
    // Outside the logged range the nearest end pose is held; nothing is extrapolated.
    if (b == poses.begin()) {
        p = *b;
    } else if (b == poses.end()) {
        p = poses.back();
    } else {
        PoseEntry const& a = *(b - 1);
        double const span = b->pose_time - a.pose_time;
        // The fraction of the way from a to b: entries at 1000 and 1100 with t=1025 give 0.25, so
        // x going from 2 to 4 becomes 2.5.
        double const f = span > 0.0 ? std::clamp((t - a.pose_time) / span, 0.0, 1.0) : 0.0;
        p.x = a.x + f * (b->x - a.x);
        p.y = a.y + f * (b->y - a.y);
        p.z = a.z + f * (b->z - a.z);
        // Wrapping the difference takes the short way round: from 3.0 to -3.0 it is about 0.283,
        // not -6. The sum isn't wrapped again, so a result may pass pi slightly.
        p.roll = a.roll + f * poseLogWrap(b->roll - a.roll);
        p.pitch = a.pitch + f * poseLogWrap(b->pitch - a.pitch);
        p.yaw = a.yaw + f * poseLogWrap(b->yaw - a.yaw);
    }
    // Clears the members that are not assigned below. time_ms then receives the requested t, even
    // where an end pose was held.
    std::memset(out, 0, sizeof *out);
    out->x = p.x;
    out->y = p.y;
    out->z = p.z;
    out->one = 1.0;
    out->roll = p.roll;
    out->pitch = p.pitch;
    out->yaw = p.yaw;
    out->time_ms = t;
    return true;
}

}  // namespace cloudspot
