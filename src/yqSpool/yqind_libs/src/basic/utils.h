#pragma once
// Small file, text and time helpers of the navigation library: debug-output folders, configuration
// line parsing, the build stamp and the process-wide named stopwatches (tic/toc).
//
// Everything is stateless except the stopwatch table, which its own lock guards; tic, toc and tictoc
// may be called from any thread. File functions that "throw" let Boost's filesystem_error escape.

#include <ctime>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

namespace yqind_libs {

// ---- files and paths -------------------------------------------------------------------------------

// True when `path` exists, whatever its kind; false when it does not; other status failures throw.
bool existDir(const std::string& path);
// Creates the folder and its missing parents; an existing folder is no error.
void createDir(const std::string& path);
// Splits at the rightmost '/' or '\\': "a/b.txt" -> "a", "b.txt"; no separator -> "", path.
void fileParts(const std::string& path, std::string& dir, std::string& name);
std::string extractPath(const std::string& path);
std::string extractFilename(const std::string& path);
// Removes the folder and everything below it; a missing path is no error.
void rmDir(const std::string& path);
// Removes one file or empty folder; a missing path is no error.
void rmFile(const std::string& path);
// True when the path can be opened for reading.
bool exist(const std::string& path);
bool existFile(const std::string& path);
// Creates an empty file (and its parent folders) unless a readable file is already there.
void createFile(const std::string& path);
// The non-folder entries directly in `dir` whose extension (".json", point included) equals `ext`
// exactly, as full paths; sorted by string order when `sorted`, else in iteration order. An empty
// `dir` gives an empty list; a missing folder throws.
std::vector<std::string> dirFiles(const std::string& dir, const std::string& ext, bool sorted);

// ---- strings --------------------------------------------------------------------------------------

bool isBlankLine(const std::string& s);
bool isCommentLine(const std::string& s);
bool match(const std::string& s, const std::string& prefix);
bool has(const std::string& s, const std::string& t);
// The text after the first `sep`; empty when `sep` does not occur.
std::string cut(const std::string& s, const std::string& sep);
// Splits at the first `sep`; without it, before = s and after = "".
void cut(const std::string& s, const std::string& sep, std::string& before, std::string& after);
// Removes leading blanks (' ' only), then trailing blanks and carriage returns.
void strim(std::string& s);
// The blank-separated numbers of `s`; a piece that is not a number reads as 0 (strtod's rule).
std::vector<double> str2vec(const std::string& s);
std::string prepend_zero(const std::string& s);
// "<compiled> 2026-07-08T09:52:00" from the compiler's __DATE__ ("Jul  8 2026") and __TIME__.
std::string get_compiled_time(const std::string& date, const std::string& time);

// ---- time -----------------------------------------------------------------------------------------

boost::posix_time::ptime getCurSysTime();
int getMicrosec(const boost::posix_time::ptime& t);

struct DateTime {
    DateTime() {}
    DateTime(const std::tm& t, int us) : time(t), usec(us) {}
    // Throws std::out_of_range for a special time value (infinity, not a date time).
    explicit DateTime(const boost::posix_time::ptime& t);
    std::tm time;
    int usec;
};

DateTime getCurSysDateTime();
// "2024-03-05T14:07:09" (iso) or "2024-Mar-05 14:07:09", plus ".uuuuuu" when microseconds are not 0.
std::string getCurTimeStr(bool iso = true);
// No measurement is made: always -1.
double getCurProcessMemSize();

// A stopwatch. The getters compute m_stop - m_start in float precision (about seven digits); a timer
// never stopped reports the 2^63 microsecond sentinel scaled the same way.
class Timer {
public:
    Timer();
    void start();
    void stop();
    double getUsecTime() const;
    double getMsecTime() const;
    double getSecTime() const;
    // now - m_start in seconds; m_stop is left alone.
    double getTimeElapsed() const;

    boost::posix_time::ptime m_start;
    boost::posix_time::ptime m_stop;
};

// Named process-wide stopwatches.
void tic(const std::string& name);
// Stops `name` and returns its time in seconds (unit 1), ms (2) or us (3); any other unit gives 0 "s".
// Prints "name:value label" when `print`. An unknown name prints "Toc 'name' failed, use tic first."
// and returns the largest double.
double toc(const std::string& name, int unit = 2, bool print = true);
// Starts `name` when absent; otherwise prints "name: <ms>ms" and removes it.
void tictoc(const std::string& name);

}  // namespace yqind_libs
