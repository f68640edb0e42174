/*
 * Turns localization log text into replay frames and writes frames back as the same kind of lines.
 * readReplayLog loads a whole file and hands its text to parseReplayLines, which looks for a tag
 * in each line, reads the numbers behind it and adds them to the frame opened by the latest
 * odometry entry. Line order therefore carries meaning, both for which frame a scan joins and for
 * which scan an intensity list belongs to. A bad line costs an entry in the error list and parsing
 * goes on. replayLines keeps to the order the parser needs, so its text can be read back.
 */
#include "kit/replay_log.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testkit {
namespace {

// The numbers after a tag. False when a token is not a finite number.
bool readNumbers(std::string const& text, std::vector<double>& out) {
    // Tokens must be numbers to their last character, so "1.5m" fails, as do "nan" and an
    // overflowing "1e999", which strtod accepts but isfinite does not. No tokens at all is a
    // success with an empty list. After a failure `out` holds the numbers before the bad one.
    out.clear();
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        char* end = nullptr;
        double const v = std::strtod(token.c_str(), &end);
        if (end == token.c_str() || *end != '\0' || !std::isfinite(v)) return false;
        out.push_back(v);
    }
    return true;
}

std::vector<Vec2> toPointList(std::vector<double> const& values) {
    std::vector<Vec2> points;
    points.reserve(values.size() / 2);
    // Pairs x and y; the caller has already refused an odd count, so no value is dropped here.
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) points.push_back(Vec2{values[i], values[i + 1]});
    return points;
}

void appendNumbers(std::ostringstream& out, std::string const& tag, std::vector<double> const& values) {
    // The tag brings its own trailing space, so even an empty list leaves "Scan: " whole for tagAt
    // to find.
    out << tag;
    for (std::size_t i = 0; i < values.size(); ++i) out << (i == 0 ? "" : " ") << values[i];
    out << '\n';
}

std::vector<double> flat(std::vector<Vec2> const& points) {
    std::vector<double> values;
    values.reserve(points.size() * 2);
    for (auto const& p : points) {
        values.push_back(p.x);
        values.push_back(p.y);
    }
    return values;
}

// Where `tag` stands in `line` as a word of its own: at the start or after a character that is not a
// letter or digit (so "Record AutoReloc: 7", a line of the module's own, is no relocation entry).
std::size_t tagAt(std::string const& line, std::string const& tag) {
    // A hit inside a word does not end the search, since the real tag may stand further on. The
    // cast is needed because isalnum is undefined for negative char values.
    for (std::size_t at = line.find(tag); at != std::string::npos; at = line.find(tag, at + 1)) {
        if (at == 0 || !std::isalnum(static_cast<unsigned char>(line[at - 1]))) return at;
    }
    return std::string::npos;
}

}  // namespace

ReplayLog parseReplayLines(std::string const& text) {
    // "Scan1: " is looked for before "Scan: " only for clarity: neither tag contains the other.
    static char const* const kTags[] = {"Odom: ", "Scan1: ", "Scan: ", "Intensity: ", "Reloc: "};
    ReplayLog log;
    std::istringstream lines(text);
    std::string line;
    std::size_t number = 0;
    bool inFrame = false;     // the last entry is a data frame that lines may still be added to
    bool afterScan1 = false;  // an intensity line now belongs to the second scan
    std::vector<double> values;
    auto error = [&log, &number](std::string const& what) {
        log.errors.push_back("line " + std::to_string(number) + ": " + what);
    };
    while (std::getline(lines, line)) {
        ++number;
        std::string tag;
        std::size_t at = std::string::npos;
        // The first tag in table order wins, not the leftmost in the line.
        for (char const* t : kTags) {
            at = tagAt(line, t);
            if (at != std::string::npos) {
                tag = t;
                break;
            }
        }
        if (tag.empty()) continue;
        if (!readNumbers(line.substr(at + tag.size()), values)) {
            error("\"" + tag + "\" with a value that is not a finite number");
            if (tag == "Odom: ") inFrame = false;  // the frame's lines that follow have no frame
            continue;
        }
        if (tag == "Odom: " || tag == "Reloc: ") {
            // Only six numbers fill the covariance; with three the frame keeps its -1 defaults.
            bool const withCov = tag == "Reloc: " && values.size() == 6;
            if (values.size() != 3 && !withCov) {
                error("\"" + tag + "\" needs three numbers, has " + std::to_string(values.size()));
                // Closing the frame keeps the scan lines that follow from landing in the previous
                // one; each is reported as outside a frame instead.
                inFrame = false;
                continue;
            }
            ReplayFrame frame;
            frame.relocation = tag == "Reloc: ";
            frame.pose = Pose2{values[0], values[1], values[2]};
            if (withCov) std::copy(values.begin() + 3, values.end(), frame.cov);
            log.frames.push_back(std::move(frame));
            // Read from the stored entry because `frame` has been moved from. A relocation takes
            // no scan lines, so it leaves no frame open.
            inFrame = !log.frames.back().relocation;
            afterScan1 = false;
            continue;
        }
        if (!inFrame) {
            error("\"" + tag + "\" outside a frame");
            continue;
        }
        ReplayFrame& frame = log.frames.back();
        if (tag == "Intensity: ") {
            auto const& scan = afterScan1 ? frame.scan1 : frame.scan;
            // An empty list fits any scan. A list that comes before its scan is compared with 0
            // points, so it is refused unless empty.
            if (!values.empty() && values.size() != scan.size()) {
                error("intensity list of " + std::to_string(values.size()) + " for a scan of " +
                      std::to_string(scan.size()) + " points");
                continue;
            }
            (afterScan1 ? frame.intensity1 : frame.intensity) = values;
            continue;
        }
        if (values.size() % 2 != 0) {
            error("\"" + tag + "\" with an odd count of numbers");
            continue;
        }
        if (tag == "Scan1: ") {
            frame.scan1 = toPointList(values);
            afterScan1 = true;
        } else {
            frame.scan = toPointList(values);
            afterScan1 = false;
        }
    }
    return log;
}

// True means only that the file was opened: unreadable lines are reported in out.errors. `out` is
// left as it was when opening fails.
bool readReplayLog(std::string const& path, ReplayLog& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = parseReplayLines(text.str());
    return true;
}

std::string replayLines(ReplayFrame const& frame) {
    std::ostringstream out;
    out.precision(9);
    std::vector<double> const pose{frame.pose.x, frame.pose.y, frame.pose.theta};
    if (frame.relocation) {
        std::vector<double> values = pose;
        values.insert(values.end(), frame.cov, frame.cov + 3);
        // Always six numbers, so the -1 defaults are written out and come back unchanged.
        appendNumbers(out, "Reloc: ", values);
        return out.str();
    }
    appendNumbers(out, "Odom: ", pose);
    appendNumbers(out, "Scan: ", flat(frame.scan));
    appendNumbers(out, "Intensity: ", frame.intensity);
    // The second intensity list must directly follow "Scan1: ", which is what makes the parser
    // give it to that scan.
    if (!frame.scan1.empty()) {
        appendNumbers(out, "Scan1: ", flat(frame.scan1));
        appendNumbers(out, "Intensity: ", frame.intensity1);
    }
    return out.str();
}

}  // namespace testkit
