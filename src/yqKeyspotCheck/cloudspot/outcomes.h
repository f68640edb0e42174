#pragma once
// What each compared frame ends in (located, or a named failure with its reason), and the rows of the
// compare reports.

#include <functional>
#include <ostream>
#include <string>
#include <unordered_map>

#include "keyspot/keyspot.h"
#include "yqKeyspotCheck/cloudspot/frame_pairs.h"

namespace cloudspot {

struct FailureInfo {
    std::string category;
    std::string reason;
};

using CategoryCounts = std::unordered_map<std::string, int>;

// A cell holding a comma, a double quote, CR or LF enclosed in double quotes, inner quotes doubled.
std::string CsvCell(std::string const& value);

// The outcome of a compare whose last status is `status` ("none"/"ok" when located).
FailureInfo ClassifyCompare(int status, YqKeyspotCompareResult const& r, bool is3d, int matchTopk, int validThreshold);

extern char const kCompareSummaryHeader[];
extern char const kFailureDetailsHeader[];
extern char const kFailureCategoriesHeader[];

// One "compare_summary.csv" row (with its newline).
std::string SummaryRow(uint64_t frameId, FramePair const& frame, double timeMs, YqKeyspotPose3D const& pose, int status,
                       YqKeyspotCompareResult const& r, FailureInfo const& outcome);
// Counts the category, writes its "failure_details.csv" row and flushes.
void WriteFailure(std::ostream& out, CategoryCounts& counts, std::string const& category, std::string const& reason,
                  uint64_t frameId, FramePair const& frame, double timeMs, YqKeyspotPose3D const& pose, int status,
                  YqKeyspotCompareResult const& r);
// The fixed rows of a compare that could not run.
std::string SetupFailedDetailRow(std::string const& reason);
std::string SetupFailedSummaryRow(std::string const& reason);
// "failure_category,count" and one line per category.
void WriteFailureCategories(std::ostream& out, CategoryCounts const& counts);

// Calls compare at most 5 times while it answers YQ_KEYSPOT_NO_DATA, sleeping 200 ms after each such
// answer; the last status counts.
using CompareCall = std::function<int(YqKeyspotCompareResult*)>;
using Sleeper = std::function<void(int milliseconds)>;
int CompareWithRetry(CompareCall const& compare, YqKeyspotCompareResult& result, Sleeper const& sleep);
// A sleep of the given time that resumes after signals.
void SleepMilliseconds(int milliseconds);

}  // namespace cloudspot
