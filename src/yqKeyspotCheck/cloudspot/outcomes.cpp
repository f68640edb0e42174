// Compare outcomes and report rows.
#include "yqKeyspotCheck/cloudspot/outcomes.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace cloudspot {

// Turns the result of comparing one frame into a named outcome and into lines of CSV text.
// CompareWithRetry runs the call and leaves a last status and a result record; ClassifyCompare
// maps those two to a category and reason; SummaryRow and WriteFailure print them next to the
// frame and pose. The headers below are plain text with no link to the row builders, so a column
// moved in a header must be moved in its builder and in the matching fixed setup row too. Category
// totals live in a map owned by the caller, which WriteFailure raises and WriteFailureCategories
// prints.
char const kCompareSummaryHeader[] =
    "frame_id,stem,timestamp_ms,pose_x,pose_y,pose_z,roll,pitch,yaw,api_status,located,nearest_found,raw_matches,"
    "valid_matches,z_skip,keypoint_reject,projection_reject,pixel_distance_reject,nearest_distance,"
    "nearest_angle_diff,pixel_threshold,failure_category,failure_reason,image_path,pcd_path";
// Holds the same 25 columns as the summary header, but with the category, reason and paths moved
// ahead of the pose.
char const kFailureDetailsHeader[] =
    "frame_id,stem,timestamp_ms,failure_category,failure_reason,image_path,pcd_path,pose_x,pose_y,pose_z,roll,pitch,"
    "yaw,api_status,located,nearest_found,raw_matches,valid_matches,z_skip,keypoint_reject,projection_reject,"
    "pixel_distance_reject,nearest_distance,nearest_angle_diff,pixel_threshold";
char const kFailureCategoriesHeader[] = "failure_category,count";

// A value without special characters comes back unchanged. Otherwise a"b,c becomes "a""b,c", which
// a CSV reader takes as one cell.
std::string CsvCell(std::string const& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The tests run from the most general cause to the most specific and the first hit wins, so each
// one may rely on the earlier ones having failed. The status comes first because the counters in r
// are only worth reading after a call that returned 0.
FailureInfo ClassifyCompare(int status, YqKeyspotCompareResult const& r, bool is3d, int matchTopk, int validThreshold) {
    std::ostringstream reason;
    reason << std::setprecision(6);
    if (status == YQ_KEYSPOT_NO_DATA) return {"api_no_data", "compare returned YQ_KEYSPOT_NO_DATA"};
    if (status != 0) {
        reason << "compare returned status=" << status;
        return {"api_error", reason.str()};
    }
    if (r.located != 0) return {"none", "ok"};
    if (r.nearest_found == 0) return {"nearest_not_found", "no map point found near the provided accurate pose"};
    if (r.raw_matches < 1) return {"no_raw_matches", "nearest map point exists but XFEAT produced zero raw matches"};
    if (!is3d && matchTopk > 0) {
        // At most matchTopk of the raw matches count here: raw=40 with topk=20 gives a limit of
        // 20, raw=12 gives 12. The category applies when z_skip reaches that limit and not one
        // match was valid; a single valid match sends the frame on to the shortage test.
        int const limit = std::min(r.raw_matches, matchTopk);
        if (r.z_skip >= limit && r.valid_matches == 0) {
            reason << "2D map point has no usable feature_z/depth for matched keypoints: z_skip=" << r.z_skip
                   << " topk=" << limit << " raw=" << r.raw_matches << " nearest_distance=" << r.nearest_distance
                   << " nearest_angle=" << r.nearest_angle
                   << ". Check frame ordering, 2D triangulation and mapping_min_valid_feature_z_count.";
            return {"2d_map_feature_z_unusable", reason.str()};
        }
    }
    if (r.valid_matches < validThreshold) {
        // The search for the largest reject counter starts from pixel_distance_reject and replaces
        // it only on a strictly greater count, so ties go to the earlier candidate. With pixel 4,
        // projection 7 and z_skip 7 the name is projection_reject.
        std::string name = "pixel_distance_reject";
        int count = r.pixel_distance_reject;
        struct Reject {
            char const* name;
            int count;
        };
        for (Reject const& k : {Reject{"projection_reject", r.projection_reject}, Reject{"z_skip", r.z_skip},
                                Reject{"keypoint_reject", r.keypoint_reject}}) {
            if (k.count > count) {
                name = k.name;
                count = k.count;
            }
        }
        reason << "valid matches below threshold: valid=" << r.valid_matches << " threshold=" << validThreshold
               << " shortage=" << validThreshold - r.valid_matches << " dominant_reject=" << name << "(" << count
               << ") raw=" << r.raw_matches << " nearest_distance=" << r.nearest_distance
               << " nearest_angle=" << r.nearest_angle << " pixel_limit=" << r.pixel_threshold;
        // The dominant counter becomes part of the category, so shortages with different causes
        // are totalled separately.
        return {"valid_match_shortage_" + name, reason.str()};
    }
    return {"located_false_unknown", "located is false although valid match threshold appears satisfied"};
}

namespace {

// Writes eleven cells in the order located to pixel_threshold, with no comma before or after; the
// callers add the separators around the block.
void outcomeResultCells(std::ostream& s, YqKeyspotCompareResult const& r) {
    s << r.located << ',' << r.nearest_found << ',' << r.raw_matches << ',' << r.valid_matches << ',' << r.z_skip << ','
      << r.keypoint_reject << ',' << r.projection_reject << ',' << r.pixel_distance_reject << ',' << r.nearest_distance
      << ',' << r.nearest_angle << ',' << r.pixel_threshold;
}

void outcomePoseCells(std::ostream& s, YqKeyspotPose3D const& p) {
    s << p.x << ',' << p.y << ',' << p.z << ',' << p.roll << ',' << p.pitch << ',' << p.yaw;
}

}  // namespace

// The cells follow kCompareSummaryHeader from left to right. Only text cells pass through CsvCell,
// since numbers printed here need no quoting.
std::string SummaryRow(uint64_t frameId, FramePair const& frame, double timeMs, YqKeyspotPose3D const& pose, int status,
                       YqKeyspotCompareResult const& r, FailureInfo const& outcome) {
    std::ostringstream s;
    s << frameId << ',' << CsvCell(frame.stem) << ',' << timeMs << ',';
    outcomePoseCells(s, pose);
    s << ',' << status << ',';
    outcomeResultCells(s, r);
    s << ',' << CsvCell(outcome.category) << ',' << CsvCell(outcome.reason) << ',' << CsvCell(frame.image_path.string())
      << ',' << CsvCell(frame.pcd_path.string()) << '\n';
    return s.str();
}

void WriteFailure(std::ostream& out, CategoryCounts& counts, std::string const& category, std::string const& reason,
                  uint64_t frameId, FramePair const& frame, double timeMs, YqKeyspotPose3D const& pose, int status,
                  YqKeyspotCompareResult const& r) {
    // The map creates a missing category with 0, so its first failure makes it 1. The raw name is
    // the key; quoting happens only when it is printed.
    ++counts[category];
    std::ostringstream s;
    s << frameId << ',' << CsvCell(frame.stem) << ',' << timeMs << ',' << CsvCell(category) << ',' << CsvCell(reason)
      << ',' << CsvCell(frame.image_path.string()) << ',' << CsvCell(frame.pcd_path.string()) << ',';
    outcomePoseCells(s, pose);
    s << ',' << status << ',';
    outcomeResultCells(s, r);
    s << '\n';
    // The row is built in full before it reaches the stream, and the flush hands it on at once, so
    // rows already written don't wait in the buffer while later frames run.
    out << s.str() << std::flush;
}

std::string SetupFailedDetailRow(std::string const& reason) {
    // The image, pcd and six pose cells stay empty, then come the api_status cell (4) and eleven
    // zeros for the result cells.
    return "0,offline_setup,0,offline_setup_failed," + CsvCell(reason) + ",,,,,,,,,4,0,0,0,0,0,0,0,0,0,0,0\n";
}

std::string SetupFailedSummaryRow(std::string const& reason) {
    // Here the pose cells are zeros rather than empty, and the two path cells at the end are
    // empty.
    return "0,offline_setup,0,0,0,0,0,0,0,4,0,0,0,0,0,0,0,0,0,0,0,offline_setup_failed," + CsvCell(reason) + ",,\n";
}

void WriteFailureCategories(std::ostream& out, CategoryCounts const& counts) {
    out << kFailureCategoriesHeader << '\n';
    // The map is unordered, so the order of the lines is unspecified and may differ between runs.
    for (auto const& [category, count] : counts) out << CsvCell(category) << ',' << count << '\n';
    out.flush();
}

int CompareWithRetry(CompareCall const& compare, YqKeyspotCompareResult& result, Sleeper const& sleep) {
    int status = YQ_KEYSPOT_NO_DATA;
    for (int call = 0; call < 5; ++call) {
        // Clearing before each attempt keeps values from an earlier answer out of the record that
        // is finally classified.
        std::memset(&result, 0, sizeof result);
        status = compare(&result);
        // Success and every other error end the loop at once; only NO_DATA is worth another try.
        // Five such answers mean 5 x 200 = 1000 ms of requested sleep.
        if (status != YQ_KEYSPOT_NO_DATA) break;
        sleep(200);
        // The wait follows every NO_DATA answer, the last one included.
    }
    return status;
}

void SleepMilliseconds(int milliseconds) {
    // Splitting keeps the nanosecond part below one second, as nanosleep requires: 1250 ms becomes
    // 1 s and 250000000 ns.
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the time still to go in left, so the next round waits only
    // for the rest. Any other error ends the wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace cloudspot
