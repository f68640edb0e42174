// Data files, series checks and message output of the odometry calibration.
#include "yqCalibration/odom_calibration/base/base_function.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

namespace calibration {
namespace odom_calibration {

// Writes pose queues to text files and reads them back, turns scan lines into laser items, and
// checks whether a recorded series can be used. The two pose functions share one line layout, x y
// theta time, with stamps in milliseconds in memory and in seconds on disk. Bad input is skipped
// with a message through CaliLog instead of stopping a run. The functions work on their arguments
// alone, so they can be called in whatever order the caller needs.
std::string log_path;

void SaveData(algo::FixedQueue<algo::RobotState> const& queue, std::string const& path) {
    // This test has to come before the file is opened, because opening with trunc would wipe an
    // existing file, and front() below needs at least one sample.
    if (queue.empty()) {
        CaliLog(common::warn, "轨迹为空!!!");
        return;
    }
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    file.precision(18);
    file.setf(std::ios::scientific, std::ios::floatfield);
    algo::RobotState const& first = queue.data.front();
    double const c0 = std::cos(first.theta);
    double const s0 = std::sin(first.theta);
    for (algo::RobotState const& s : queue.data) {
        // Shifts to the first position, then rotates by minus the first heading when writing. With
        // a first pose of (1, 2, pi/2), a sample at (1, 5) gives dx = 0 and dy = 3 and is written
        // as x = 3, y = 0: three ahead of the start.
        double const dx = s.x - first.x;
        double const dy = s.y - first.y;
        // Only a difference outside (-pi, pi] goes through atan2, which is a few ulps off even in range
        // (0.1 would be written as 9.999999999999999167e-02).
        double theta = s.theta - first.theta;
        // Example: headings 3.0 and then -3.0 differ by -6.0, which is written as about 0.283, the
        // short way round.
        if (theta <= -M_PI || theta > M_PI) theta = std::atan2(std::sin(theta), std::cos(theta));
        file << dx * c0 + dy * s0 << ' ' << dy * c0 - dx * s0 << ' ' << theta << ' '
             << static_cast<double>(s.timestamp) / 1000.0 << '\n';
    }
}

bool ReadData(algo::FixedQueue<algo::RobotState>& queue, std::string const& path) {
    // Cleared before the open, so a failed read can't leave samples of an earlier file behind.
    queue.data.clear();
    std::ifstream file(path);
    if (!file.is_open()) {
        CaliLog(common::warn, "无法打开文件: " + path);
        return false;
    }
    std::cout << "打开文件: " << path << std::endl;
    // A time past this many seconds does not fit the millisecond stamp.
    constexpr double kMaxStampSeconds = 1.8e16;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        double x = 0.0;
        double y = 0.0;
        double theta = 0.0;
        double time = 0.0;
        // All four extractions must succeed; a blank line therefore counts as a parse error, while
        // text after the fourth number is not looked at.
        bool const parsed = static_cast<bool>(fields >> x >> y >> theta >> time);
        // Non-finite numbers and times outside the stamp's range would enter the series as garbage.
        if (!parsed || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(theta) || !std::isfinite(time) ||
            time < 0.0 || time > kMaxStampSeconds) {
            CaliLog(common::warn, "Error parsing line: " + line);
            continue;
        }
        algo::RobotState state;
        state.x = x;
        state.y = y;
        state.theta = theta;
        // The range test above keeps this cast defined: 1.8e16 s is 1.8e19 ms, just below the
        // 64-bit limit of about 1.845e19, and a negative time never gets here. A time of 1.25
        // becomes 1250.
        state.timestamp = static_cast<uint64_t>(time * 1000.0);
        queue.push(state);
    }
    return true;
}

namespace {

// True when the fields name a local date and time that exists (leap years included).
bool odomCaliDateExists(int year, int month, int day, int hour, int minute, int second, int msec) {
    static int const kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it is used as an index into the table below.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    // 2024-02-29 passes, but 2100-02-29 does not: 2100 divides by 100 and not by 400, so February
    // keeps 28 days.
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int const days = kDaysInMonth[month - 1] + ((month == 2 && leap) ? 1 : 0);
    return day <= days && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
           msec >= 0 && msec <= 999;
}

}  // namespace

// Everything is parsed and checked into locals first; item is written only in the last steps,
// which is how a rejected line leaves it unchanged.
bool ReadLaser(std::string const& line, algo::LaserItemPtr& item) {
    std::size_t const stamp_at = line.find("timestamp:");
    std::size_t const scan_at = line.find("scan:");
    if (stamp_at == std::string::npos || scan_at == std::string::npos || !item) return false;

    std::string const after_stamp = line.substr(stamp_at + 10);
    // 23 characters hold a full "YYYY-MM-DD HH:MM:SS.mmm"; the separator of the milliseconds sits
    // at index 19 and may be a dot or a comma.
    std::string const time_text = after_stamp.substr(0, 23);
    char const* layout =
        (after_stamp.size() > 19 && after_stamp[19] == '.') ? "%d-%d-%d %d:%d:%d.%d" : "%d-%d-%d %d:%d:%d,%d";
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    int const fields = std::sscanf(time_text.c_str(), layout, &year, &month, &day, &hour, &minute, &second, &msec);
    // A time without its date and clock fields would enter the series as the epoch, and an impossible
    // one would be normalised by mktime into some other time (or -1): the line is skipped instead.
    if (fields < 6 || !odomCaliDateExists(year, month, day, hour, minute, second, msec)) {
        CaliLog(common::warn, "scan line with an impossible or unreadable time skipped: " + time_text);
        return false;
    }
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value makes mktime work out itself whether daylight saving time applies on that
    // date.
    local.tm_isdst = -1;
    std::time_t const seconds = std::mktime(&local);
    // Catches the -1 that mktime returns on failure and keeps negative values out of the unsigned
    // stamp.
    if (seconds <= 0) {
        CaliLog(common::warn, "scan line with an impossible or unreadable time skipped: " + time_text);
        return false;
    }

    std::string values = line.substr(scan_at + 5);
    std::size_t const begin = values.find_first_not_of(' ');
    values = begin == std::string::npos ? std::string() : values.substr(begin);
    while (!values.empty() && (values.back() == ' ' || values.back() == '\r')) values.pop_back();
    std::vector<double> numbers;
    std::size_t pos = 0;
    // Runs of spaces produce empty pieces, which are dropped, so "1  2" still gives two numbers.
    // An empty scan leaves the loop at once and the line is accepted with no points.
    while (pos <= values.size()) {
        std::size_t const end = values.find(' ', pos);
        std::string const piece = values.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!piece.empty()) numbers.push_back(std::strtod(piece.c_str(), nullptr));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    if (numbers.size() % 2 != 0) {
        CaliLog(common::warn, "scan line with an odd count of values, last value dropped: " + time_text);
        numbers.pop_back();
    }
    item->timestamp = static_cast<uint64_t>(seconds) * 1000u + static_cast<uint64_t>(msec);
    // Writing the bound as i + 1 avoids subtracting from an unsigned size, which would wrap round
    // when there are no numbers.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) item->scan.emplace_back(numbers[i], numbers[i + 1]);
    return true;
}

namespace {

// The callers fill this by position, so the order of the fields must stay as it is.
struct OdomCaliCheckTexts {
    char const* start;
    char const* count;
    char const* time;
    char const* pass;
};

bool odomCaliSeriesCheck(algo::FixedQueue<algo::RobotState> const& queue, OdomCaliCheckTexts const& texts) {
    CaliLog(common::info, texts.start);
    std::size_t const n = queue.size();
    if (n < 2) {
        CaliLog(common::info, texts.count + std::to_string(n));
        return false;
    }
    for (std::size_t i = 1; i < n; ++i) {
        // Equal stamps fail as well: 1000, 1000 is rejected. The first bad pair ends the check.
        if (queue.data[i - 1].timestamp >= queue.data[i].timestamp) {
            CaliLog(common::info, texts.time);
            return false;
        }
    }
    CaliLog(common::info, texts.pass);
    return true;
}

}  // namespace

bool OdomDataCheck(algo::FixedQueue<algo::RobotState> const& queue) {
    return odomCaliSeriesCheck(
        queue, {"\nOdomDataCheck Start", "odom data less than 2 :", "odom timestamp error!", "OdomDataCheck Pass"});
}

bool PoseDataCheck(algo::FixedQueue<algo::RobotState> const& queue) {
    return odomCaliSeriesCheck(
        queue, {"\nPoseDataCheck Start", "pose data less than 2 :", "pose timestamp error!", "PoseDataCheck Pass"});
}

}  // namespace odom_calibration
}  // namespace calibration
