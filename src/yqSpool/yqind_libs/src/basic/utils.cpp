// File, text and time helpers and the named stopwatches.
#include "basic/utils.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

namespace yqind_libs {

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

// ---- files and paths -------------------------------------------------------------------------------

bool existDir(const std::string& path)
{
    return fs::exists(fs::path(path));
}

void createDir(const std::string& path)
{
    fs::create_directories(fs::path(path));
}

void fileParts(const std::string& path, std::string& dir, std::string& name)
{
    std::string::size_type const slash = path.rfind('/');
    std::string::size_type const back = path.rfind('\\');
    std::string::size_type sep = std::string::npos;
    // npos is the largest value of its type, so std::max is right only when both separators were
    // found; otherwise it would pick the missing one. For a\b/c.txt the slash is further right,
    // and the folder is a\b.
    if (slash != std::string::npos && back != std::string::npos)
        sep = std::max(slash, back);
    else
        sep = slash != std::string::npos ? slash : back;
    if (sep == std::string::npos) {
        dir.clear();
        name = path;
        return;
    }
    // The separator goes to neither part: "a/" gives an empty name, and "/x" an empty folder, just
    // like a plain "x".
    dir = path.substr(0, sep);
    name = path.substr(sep + 1);
}

std::string extractPath(const std::string& path)
{
    std::string dir, name;
    fileParts(path, dir, name);
    return dir;
}

std::string extractFilename(const std::string& path)
{
    std::string dir, name;
    fileParts(path, dir, name);
    return name;
}

void rmDir(const std::string& path)
{
    fs::remove_all(fs::path(path));
}

void rmFile(const std::string& path)
{
    fs::remove(fs::path(path));
}

bool exist(const std::string& path)
{
    std::ifstream in(path);
    return in.good();
}

bool existFile(const std::string& path)
{
    return exist(path);
}

void createFile(const std::string& path)
{
    // Has to come before the stream is opened, since opening an existing file for output would
    // empty it.
    if (exist(path))
        return;
    std::string const dir = extractPath(path);
    if (!dir.empty())
        createDir(dir);
    // Opening is what creates the file; the stream closes on return. A failure to open is not
    // reported.
    std::ofstream out(path);
}

std::vector<std::string> dirFiles(const std::string& dir, const std::string& ext, bool sorted)
{
    std::vector<std::string> files;
    if (dir.empty())
        return files;
    for (fs::directory_iterator it{fs::path(dir)}, end; it != end; ++it) {
        // status() follows symbolic links, so a link to a folder is skipped too.
        if (fs::is_directory(it->status()))
            continue;
        // Only the last extension counts, so "a.tar.gz" matches ".gz". The comparison is
        // case-sensitive.
        if (it->path().extension().string() != ext)
            continue;
        files.push_back(it->path().string());
    }
    // Directory iteration has no fixed order. Sorting is by character, so "10.json" comes before
    // "2.json".
    if (sorted)
        std::sort(files.begin(), files.end());
    return files;
}

// ---- strings --------------------------------------------------------------------------------------

bool isBlankLine(const std::string& s)
{
    // An empty string counts as blank.
    return s.find_first_not_of(" \t\n\r") == std::string::npos;
}

bool isCommentLine(const std::string& s)
{
    // Only the first character is looked at, so a '#' after leading blanks does not make a
    // comment. Empty lines count as comments, which lets a parser skip them with the same test.
    return s.empty() || s[0] == '#';
}

bool match(const std::string& s, const std::string& prefix)
{
    // compare stops at the end of s, so a string shorter than the prefix is simply unequal. An
    // empty prefix matches everything.
    return s.compare(0, prefix.size(), prefix) == 0 && s.size() >= prefix.size();
}

bool has(const std::string& s, const std::string& t)
{
    return s.find(t) != std::string::npos;
}

std::string cut(const std::string& s, const std::string& sep)
{
    std::string::size_type const at = s.find(sep);
    if (at == std::string::npos)
        return std::string();
    // Later separators stay in the result: "a=b=c" cut at "=" gives "b=c".
    return s.substr(at + sep.size());
}

void cut(const std::string& s, const std::string& sep, std::string& before, std::string& after)
{
    std::string::size_type const at = s.find(sep);
    if (at == std::string::npos) {
        before = s;
        after.clear();
        return;
    }
    // Written before s is read for the second part, so before must not be the same string as s.
    before = s.substr(0, at);
    after = s.substr(at + sep.size());
}

void strim(std::string& s)
{
    std::string::size_type const first = s.find_first_not_of(' ');
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    s.erase(0, first);
    std::string::size_type const last = s.find_last_not_of(" \r");
    // For a string such as "\r" nothing is found and last is npos; npos + 1 wraps to 0, so the
    // whole string is erased.
    s.erase(last + 1);
}

std::vector<double> str2vec(const std::string& s)
{
    std::string copy = s;
    strim(copy);
    std::vector<double> values;
    values.reserve(500);
    std::string::size_type pos = 0;
    // Two blanks in a row make end equal to pos, and the empty piece is skipped: "1  2.5 x" gives
    // 1, 2.5 and 0. After the last piece pos becomes size + 1, which ends the loop. Tabs do not
    // separate pieces.
    while (pos <= copy.size()) {
        std::string::size_type end = copy.find(' ', pos);
        if (end == std::string::npos)
            end = copy.size();
        if (end > pos) {
            std::string const piece = copy.substr(pos, end - pos);
            // strtod takes the longest numeric start, so "3m" reads as 3.
            values.push_back(std::strtod(piece.c_str(), nullptr));
        }
        pos = end + 1;
    }
    return values;
}

std::string prepend_zero(const std::string& s)
{
    return "0" + s;
}

std::string get_compiled_time(const std::string& date, const std::string& time)
{
    static char const* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The min calls turn npos into the string's length, so a short date leaves day or year empty
    // instead of failing. In "Jul  8 2026" the month ends at 3, the day starts at 5 and the year
    // at 7.
    std::string::size_type const monthEnd = std::min(date.find(' '), date.size());
    std::string const monthText = date.substr(0, monthEnd);
    std::string day, year;
    std::string::size_type pos = date.find_first_not_of(' ', monthEnd);
    if (pos != std::string::npos) {
        std::string::size_type const dayEnd = std::min(date.find(' ', pos), date.size());
        day = date.substr(pos, dayEnd - pos);
        pos = date.find_first_not_of(' ', dayEnd);
        if (pos != std::string::npos)
            year = date.substr(pos);
    }
    std::string month;
    for (int i = 0; i < 12; ++i) {
        if (monthText.find(kMonths[i]) != std::string::npos) {
            month = std::to_string(i + 1);
            break;
        }
    }
    // __DATE__ pads a one-digit day with a blank, so zeros are added here. An unknown month stays
    // empty and is left so.
    if (month.size() == 1)
        month = prepend_zero(month);
    if (day.size() == 1)
        day = prepend_zero(day);
    return "<compiled> " + year + "-" + month + "-" + day + "T" + time;
}

// ---- time -----------------------------------------------------------------------------------------

pt::ptime getCurSysTime()
{
    return pt::microsec_clock::local_time();
}

int getMicrosec(const pt::ptime& t)
{
    // Multiplying first keeps the fraction; dividing first would give 0 in integer arithmetic.
    // With nanosecond ticks, 123456789 becomes 123456.
    return static_cast<int>(t.time_of_day().fractional_seconds() * 1000000 /
                            pt::time_duration::ticks_per_second());
}

// std::tm holds whole seconds only, so the fraction is kept separately in usec.
DateTime::DateTime(const pt::ptime& t) : time(pt::to_tm(t)), usec(getMicrosec(t)) {}

DateTime getCurSysDateTime()
{
    return DateTime(getCurSysTime());
}

std::string getCurTimeStr(bool iso)
{
    pt::ptime const now = getCurSysTime();
    return iso ? pt::to_iso_extended_string(now) : pt::to_simple_string(now);
}

double getCurProcessMemSize()
{
    return -1.0;
}

namespace {

// The difference in whole microseconds, in float precision as the stopwatch has always reported it.
float elapsedUsec(const pt::ptime& start, const pt::ptime& stop)
{
    // A special time has no usable difference, so it is caught before subtracting.
    if (stop.is_special() || start.is_special())
        return static_cast<float>(9.223372036854776e18);
    // A float has 24 significant bits, so beyond 16777216 us, about 16.8 s, single microseconds
    // are no longer told apart.
    return static_cast<float>((stop - start).total_microseconds());
}

}  // namespace

// Starts running at construction, so getTimeElapsed works without start().
Timer::Timer() : m_start(getCurSysTime()), m_stop(pt::not_a_date_time) {}

void Timer::start()
{
    // m_stop keeps its earlier value, so the interval getters need a stop() after each new
    // start().
    m_start = getCurSysTime();
}

void Timer::stop()
{
    m_stop = getCurSysTime();
}

double Timer::getUsecTime() const
{
    return elapsedUsec(m_start, m_stop);
}

double Timer::getMsecTime() const
{
    return elapsedUsec(m_start, m_stop) / 1000.0f;
}

double Timer::getSecTime() const
{
    return elapsedUsec(m_start, m_stop) / 1000000.0f;
}

double Timer::getTimeElapsed() const
{
    return elapsedUsec(m_start, getCurSysTime()) / 1000000.0f;
}

// The process-wide stopwatch table and its lock, built with the library's ordinary static objects
// (after the class registry).
namespace {
std::map<std::string, Timer> g_TimeMap;
// Guards every access to the table. It is not recursive, so tic, toc and tictoc must not call one
// another while holding it.
std::mutex g_mtx_timemap;
}  // namespace

void tic(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_mtx_timemap);
    // Creates the stopwatch when the name is new and restarts it otherwise.
    g_TimeMap[name].start();
}

double toc(const std::string& name, int unit, bool print)
{
    std::lock_guard<std::mutex> lock(g_mtx_timemap);
    // Looked up with find because operator[] would add an entry for an unknown name and hide the
    // missing tic.
    auto const it = g_TimeMap.find(name);
    if (it == g_TimeMap.end()) {
        std::cout << "Toc '" << name << "' failed, use tic first." << std::endl;
        return std::numeric_limits<double>::max();
    }
    // The entry stays in the table with its start untouched, so repeated toc calls measure from
    // the same tic.
    it->second.stop();
    double value = 0;
    char const* label = "s";
    switch (unit) {
    case 1: value = it->second.getSecTime(); break;
    case 2: value = it->second.getMsecTime(); label = "ms"; break;
    case 3: value = it->second.getUsecTime(); label = "us"; break;
    default: break;
    }
    if (print)
        std::cout << name << ":" << value << " " << label << std::endl;
    return value;
}

void tictoc(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_mtx_timemap);
    auto const it = g_TimeMap.find(name);
    if (it == g_TimeMap.end()) {
        g_TimeMap[name].start();
        return;
    }
    it->second.stop();
    std::cout << name << ": " << it->second.getMsecTime() << "ms" << std::endl;
    // Removing the entry makes calls alternate between starting and reporting. The table is shared
    // with tic, so a stopwatch begun there is reported and removed here too, and a later toc no
    // longer finds it.
    g_TimeMap.erase(it);
}

}  // namespace yqind_libs
