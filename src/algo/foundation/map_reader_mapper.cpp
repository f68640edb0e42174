/*
 * Reads the "2D-Map" text format into a MapperMap and writes it back, with millimetres and degrees
 * in the file and metres and radians in memory. The reader walks the lines through three states
 * (header, LINES, DATA), collects everything in a local map and moves it into the member `map`
 * only at the end, so a failed read leaves `map` as it was and `loaded` false. Object lines pass
 * through one table of type words used in both directions; the field order of parseObject and
 * mapObject2str must stay in step. Forbidden segments are derived from the objects once these are
 * in metres and radians.
 */
#include "algo/foundation/map_reader_mapper.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/grid_map.h"

YQ_ALGO_BEGIN

namespace {

// The value stored in MapObject::type. kOther has no row in kTypes, so typeWord yields null for it
// and the writer leaves the type word out.
enum ObjectType {
    kOther = 0,
    kForbiddenArea = 1,
    kForbiddenLine = 2,
    kRobotHome = 3,
    kDock = 4,
    kGoal = 5,
    kGoalWithHeading = 6,
    kBoxObstacle = 7,
    kPathPoint = 8,
    kSpecalArea = 9,
    kLandMark = 10,
    kRoute = 11,
    kVisionLine = 12,
};

// Ties the word in the file to the type and category of an object. The word is matched exactly,
// including case; the category is set on reading and is not written.
struct TypeInfo {
    char const* word;
    int type;
    int category;
};

// Goal and GoalWithHeading share category 5, so a type cannot be recovered from a category;
// lookups go by word when reading and by type when writing.
TypeInfo const kTypes[] = {
    {"ForbiddenArea", kForbiddenArea, 10}, {"ForbiddenLine", kForbiddenLine, 9},
    {"RobotHome", kRobotHome, 7},          {"Dock", kDock, 6},
    {"Goal", kGoal, 5},                    {"GoalWithHeading", kGoalWithHeading, 5},
    {"Sim.BoxObstacle", kBoxObstacle, 11}, {"PathPoint", kPathPoint, 12},
    {"SpecalArea", kSpecalArea, 13},       {"LandMark", kLandMark, 14},
    {"Route", kRoute, 15},                 {"VisionLine", kVisionLine, 16},
};

// Null when the type has no row in the table; the caller has to test for it before appending.
char const* typeWord(int type)
{
    for (auto const& t : kTypes) {
        if (t.type == type) {
            return t.word;
        }
    }
    return nullptr;
}

// Together with isRectType this decides which values follow the name, in the reader and in the
// writer alike. Dock is in neither group, so its line ends after the name; LandMark and Route have
// layouts of their own.
bool isPointType(int type)
{
    return type == kRobotHome || type == kGoal || type == kGoalWithHeading || type == kPathPoint;
}

bool isRectType(int type)
{
    return type == kForbiddenArea || type == kForbiddenLine || type == kBoxObstacle || type == kSpecalArea ||
           type == kVisionLine;
}

// Words separated by blanks (spaces or tabs). A carriage return stays part of its word, so "DATA\r" is
// not the section keyword; number parsing tolerates it at the end of a number.
std::vector<std::string> splitWords(std::string const& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::size_t const start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        // Blanks at the end of a line leave i equal to start, so no empty word is added: "10  20 "
        // gives just "10" and "20".
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// The numeric text of a word: without a trailing carriage return and a leading '+'.
std::pair<char const*, char const*> numberSpan(std::string const& word)
{
    // The returned pointers point into `word` itself and hold only while that string lives
    // unchanged. "+12\r" gives the span of "12".
    char const* first = word.data();
    char const* last = word.data() + word.size();
    if (last > first && last[-1] == '\r') {
        --last;
    }
    // std::from_chars does not accept a leading plus sign, so it has to go first.
    if (last > first && *first == '+') {
        ++first;
    }
    return {first, last};
}

// Locale-independent decimal number; the whole word must be a finite number.
bool parseDouble(std::string const& word, double& out)
{
    auto const [first, last] = numberSpan(word);
    if (first == last) {
        return false;
    }
    double v = 0.0;
    // from_chars stops at the first character that does not fit, so "12abc" is caught by comparing
    // r.ptr with last. It also accepts "inf" and "nan", which the isfinite test refuses. `out` is
    // written only on success.
    auto const r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

// Whole number; a decimal number in its place is rounded (older writers put exponent forms such as
// 1.23457e+06 where whole millimetres belong).
bool parseInteger(std::string const& word, long long& out)
{
    auto const [first, last] = numberSpan(word);
    if (first == last) {
        return false;
    }
    // The whole-number attempt comes first because a double would lose digits above 2^53.
    // "1.23457e+06" stops at the dot, fails the r.ptr test and goes on to the decimal path, which
    // gives 1234570.
    long long v = 0;
    auto const r = std::from_chars(first, last, v);
    if (r.ec == std::errc() && r.ptr == last) {
        out = v;
        return true;
    }
    double d = 0.0;
    // The bound lies below the largest long long (about 9.22e18), so llround cannot overflow.
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    if (!parseDouble(word, d) || std::fabs(d) > 9.0e18) {
        return false;
    }
    out = std::llround(d);
    return true;
}

bool parseInt32(std::string const& word, int32_t& out)
{
    long long v = 0;
    // The range is tested before the cast, so "2147483648" is refused instead of wrapping to a
    // negative number.
    if (!parseInteger(word, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

// Reads values from the words of one line, from a start index on. A value missing at the end of the
// line keeps its default; a word that is not the expected number is recorded as the first error.
class WordCursor {
public:
    // Keeps a reference to `words`, which must outlive the cursor. A start index past the end is
    // fine: more() is then false and every read leaves its target alone.
    WordCursor(std::vector<std::string> const& words, std::size_t start) : words_(words), pos_(start) {}

    bool more() const { return pos_ < words_.size(); }
    // Moves on even if the word then turns out unreadable, so one bad value does not shift the
    // fields after it.
    std::string const* next() { return more() ? &words_[pos_++] : nullptr; }

    void integer(int32_t& v)
    {
        if (auto const* w = next()) {
            int32_t tmp = 0;
            if (parseInt32(*w, tmp)) {
                v = tmp;
            } else {
                fail(*w, "a whole number");
            }
        }
    }
    // For coordinates: takes the wider long long range but still rounds to whole millimetres, so
    // "12.6" becomes 13.
    void integerAsDouble(double& v)
    {
        if (auto const* w = next()) {
            long long tmp = 0;
            if (parseInteger(*w, tmp)) {
                v = static_cast<double>(tmp);
            } else {
                fail(*w, "a whole number");
            }
        }
    }
    void real(double& v)
    {
        if (auto const* w = next()) {
            double tmp = 0.0;
            if (parseDouble(*w, tmp)) {
                v = tmp;
            } else {
                fail(*w, "a number");
            }
        }
    }
    void flag(bool& v)
    {
        // Starting from the present value keeps a default of true when the word is missing or
        // unreadable. Any number other than 0 counts as true.
        int32_t tmp = v ? 1 : 0;
        integer(tmp);
        v = tmp != 0;
    }
    void word(std::string& v)
    {
        if (auto const* w = next()) {
            v = *w;
        }
    }

    std::string const& error() const { return error_; }

private:
    void fail(std::string const& word, char const* expected)
    {
        // Later errors are dropped: on a line whose values are shifted by one word, the first
        // mismatch tells the most.
        if (error_.empty()) {
            error_ = "\"" + word + "\" is not " + expected;
        }
    }

    std::vector<std::string> const& words_;
    std::size_t pos_;
    std::string error_;
};

// The text between the first and the last character of a quoted word; empty for fewer than two.
std::string unquote(std::string const& word)
{
    return word.size() < 2 ? std::string() : word.substr(1, word.size() - 2);
}

// Parses one object line; returns the first value that could not be read (empty when none).
std::string parseObject(std::vector<MapObject>& objects, std::string const& line)
{
    std::vector<std::string> const words = splitWords(line);
    MapObject o;
    // Ids are the position in the list counted from 1, routes included. They are not written to
    // the file, so after objects are removed and the map is saved and read again, the ids can
    // differ.
    o.id = static_cast<int32_t>(objects.size()) + 1;
    o.routeFlag2 = true;
    // A line with nothing but its key has no type word; it matches no row, and the object is still
    // added with its defaults.
    std::string const typeText = words.size() > 1 ? words[1] : std::string();
    for (auto const& t : kTypes) {
        if (typeText == t.word) {
            o.type = t.type;
            o.category = t.category;
            break;
        }
    }
    // Index 2 skips the line's key and the type word.
    WordCursor in(words, 2);
    if (o.type == kRoute) {
        // This value, like routeFlag2 set above, stays in force for a line that ends before the
        // field. The reads below follow the order in which mapObject2str writes a route.
        o.routeReal5 = 1500;
        in.word(o.fromName);
        in.word(o.toName);
        in.integer(o.routeInt1);
        in.real(o.routeReal1);
        in.real(o.routeReal2);
        in.flag(o.routeFlag1);
        in.real(o.routeReal3);
        in.real(o.routeReal4);
        in.flag(o.routeFlag2);
        in.integer(o.routeInt2);
        in.integer(o.routeInt3);
        in.integer(o.routeInt4);
        in.integer(o.routeInt5);
        in.integer(o.routeInt6);
        in.real(o.routeReal5);
        objects.push_back(o);
        return in.error();
    }
    // The type word serves as the name until a name word is found: a Dock line that ends after its
    // heading is named "Dock". A LandMark keeps it, since its line carries no name.
    o.name = typeText;
    // Still in millimetres, and theta in degrees; parse scales all objects together after the last
    // line.
    in.integerAsDouble(o.x);
    in.integerAsDouble(o.y);
    if (o.type != kLandMark) {
        in.real(o.theta);
        // iconWord is read only to step over the word between label and name; the writer puts a
        // fixed ICON there.
        std::string labelWord, iconWord, nameWord;
        in.word(labelWord);
        in.word(iconWord);
        // Has to be asked before the name is read, as reading moves the cursor. It tells a missing
        // name, which keeps the type word, from a written "", which makes the name empty.
        bool const hasName = in.more();
        in.word(nameWord);
        if (!labelWord.empty()) {
            o.label = unquote(labelWord);
        }
        if (hasName) {
            o.name = unquote(nameWord);
        }
        if (isPointType(o.type)) {
            // Applies when the line ends before this value.
            o.pointInt1 = -1;
            in.integer(o.pointInt1);
            in.integer(o.pointInt2);
            in.flag(o.pointFlag1);
            in.flag(o.pointFlag2);
            in.integer(o.pointInt3);
            in.real(o.pointReal1);
            in.real(o.pointReal2);
            in.integer(o.pointInt4);
            in.word(o.pointText);
        } else if (isRectType(o.type)) {
            in.integerAsDouble(o.x1);
            in.integerAsDouble(o.y1);
            in.integerAsDouble(o.x2);
            in.integerAsDouble(o.y2);
            if (o.type == kVisionLine) {
                o.lineCode = 14;
                in.integer(o.lineCode);
            }
        }
    }
    // The object is added even if a value was unreadable, so ids keep counting the object lines;
    // the caller decides what to do with the error text.
    objects.push_back(o);
    return in.error();
}

// Whole millimetres of a value already in file units, halves away from zero, written in full.
std::string formatWhole(double v)
{
    double const r = std::round(v);
    char buf[64];
    // Casting to an integer inside the long long range also turns a rounded -0.0 into "0", so -0.4
    // is not written as "-0".
    if (std::fabs(r) < 9.0e18) {
        auto const res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(r));
        return std::string(buf, res.ptr);
    }
    auto const res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 0);
    return std::string(buf, res.ptr);
}

// The shortest text that reads back as the same double, in the classic form.
std::string formatExact(double v)
{
    // Used for the route and point reals, which scaleItems does not touch, so they survive reading
    // and saving unchanged.
    char buf[64];
    auto const res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Headings in degrees: twelve significant digits keep a heading read from a file (and scaled to
// radians and back) at its written value, while 6 digits would lose thousandths of a degree.
std::string formatHeading(double v)
{
    char buf[64];
    // Twelve digits absorb the error of the conversion to radians and back: 90.00000000000001 is
    // written as "90".
    auto const res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 12);
    return std::string(buf, res.ptr);
}

// Arguments go in pairs per axis (xmin, xmax, ymin, ymax), whereas the file gives x and y of one
// corner on each line; callers have to regroup them.
Range2D makeRange(double xmin, double xmax, double ymin, double ymax)
{
#if defined(YQ_ALGO_IN_SDK)
    return Range2D(xmin, xmax, ymin, ymax);  // reports an inverted range
#else
    Range2D r;
    r.xmin = xmin;
    r.xmax = xmax;
    r.ymin = ymin;
    r.ymax = ymax;
    return r;
#endif
}

// Scales the points, lines and objects of a map between the file's units (millimetres, degrees) and
// metres and radians; the ranges are left to the caller.
void scaleItems(MapperMap& map, double length, double angle)
{
    // Works in place, so a map must pass through exactly once per direction: 0.001 and kDegToRad
    // after reading, 1000 and kRadToDeg before writing.
    for (auto& p : map.points) {
        p.x *= length;
        p.y *= length;
    }
    for (auto& l : map.lines) {
        l.x1 *= length;
        l.y1 *= length;
        l.x2 *= length;
        l.y2 *= length;
    }
    // Route and point reals are left out and keep the numbers of the file. For types without x1 to
    // y2 or theta the products just act on unused fields.
    for (auto& o : map.objects) {
        o.x *= length;
        o.y *= length;
        o.x1 *= length;
        o.y1 *= length;
        o.x2 *= length;
        o.y2 *= length;
        o.theta *= angle;
    }
}

}  // namespace

// Asking again for the path already loaded returns at once without opening the file. To pick up a
// file changed under the same path, call reset() first; after a failed read the next call tries
// again.
bool MapReadMapper::readIn(std::string const& path_)
{
    if (loaded && path_ == path) {
        return true;
    }
    reset();
    path = path_;
    parse();
    return loaded;
}

// Forgets which file was loaded but leaves the contents of `map` in place; they are replaced by
// the next successful parse.
void MapReadMapper::reset()
{
    loaded = false;
    path.clear();
}

// Appends one object in file units (millimetres, degrees), without the scaling that parse does,
// and drops the error text.
void MapReadMapper::objectParse(std::vector<MapObject>& objects, std::string const& line)
{
    parseObject(objects, line);
}

// Expects readIn to have set `path` and cleared `loaded`. Every early return leaves `loaded`
// false, which readIn passes on as failure.
void MapReadMapper::parse()
{
    // Binary mode keeps carriage returns on every platform, so the check for them below sees what
    // is really in the file.
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        std::cout << "Failed open map file: " << path << std::endl;
        return;
    }
    enum class State { Header, Lines, Data };
    State state = State::Header;

    MapperMap m;
    double resolution = 0.02;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    double lineMinX = 0, lineMinY = 0, lineMaxX = 0, lineMaxY = 0;
    bool sawHeader = false;
    bool sawData = false;
    bool sawCarriageReturn = false;
    std::size_t lineNumber = 0;
    // A line that cannot be read is reported with its number and skipped; the rest of the map loads.
    auto skipped = [&](std::string const& what) {
        std::cout << "Map file " << path << ": line " << lineNumber << ": " << what << "; line skipped" << std::endl;
    };

    std::string line;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.empty()) {
            break;  // the format ends at the first empty line
        }
        sawCarriageReturn = sawCarriageReturn || line.back() == '\r';
        std::vector<std::string> const words = splitWords(line);
        if (state == State::Header) {
            // A line of blanks only is not empty but has no words; it gets an empty key, which
            // matches nothing. Unknown header keys are passed over without a message.
            std::string const key = words.empty() ? std::string() : words[0];
            WordCursor values(words, 1);
            if (key == "2D-Map") {
                sawHeader = true;
                m.headerWords.insert(m.headerWords.end(), words.begin() + 1, words.end());
            } else if (key == "MinPos:") {
                values.real(minX);
                values.real(minY);
            } else if (key == "MaxPos:") {
                values.real(maxX);
                values.real(maxY);
            } else if (key == "LineMinPos:") {
                values.real(lineMinX);
                values.real(lineMinY);
            } else if (key == "LineMaxPos:") {
                values.real(lineMaxX);
                values.real(lineMaxY);
            } else if (key == "Resolution:") {
                values.real(resolution);
            } else if (key == "NumPoints:" || key == "NumLines:") {
                // The count is only checked for being a number. The real counts come from the
                // lines read, so a wrong figure here does no harm.
                int32_t unused = 0;
                values.integer(unused);
            } else if (key == "UINumLines:") {
                values.integer(m.uiNumLines);
            } else if (key == "UINumCurves:") {
                values.integer(m.uiNumCurves);
            } else if (key == "UINumRects:") {
                values.integer(m.uiNumRects);
            } else if (key == "UINumPolys:") {
                values.integer(m.uiNumPolys);
            } else if (key == "UINumCircles:") {
                values.integer(m.uiNumCircles);
            } else if (key == "UINumEclipse:") {
                values.integer(m.uiNumEclipse);
            } else if (key == "UI:") {
                // Kept as the whole line, key included, so that save can write it back word for
                // word.
                m.uiLines.push_back(line);
            } else if (key == "MapInfo:") {
                m.mapInfoLines.push_back(line);
            } else if (key == "Zaruz:") {
                // An object value that cannot be read keeps its default and the map still loads: the
                // writer itself puts objects of an unknown type without their type word, which shifts
                // their values by one word when read back.
                std::string const objectError = parseObject(m.objects, line);
                if (!objectError.empty()) {
                    std::cout << "Map file " << path << ": line " << lineNumber << ": " << objectError
                              << "; the object keeps its defaults there" << std::endl;
                }
            } else if (key == "LINES") {
                // LINES is optional, as DATA may follow the header directly. There is no way back:
                // header keys after this point are taken for coordinates and skipped with a
                // message.
                state = State::Lines;
            } else if (key == "DATA") {
                state = State::Data;
                sawData = true;
            }
            if (!values.error().empty()) {
                skipped(values.error() + " (values before it were taken)");
            }
        } else if (state == State::Lines && !words.empty() && words[0] == "DATA") {
            state = State::Data;
            sawData = true;
        } else {
            bool const isLine = state == State::Lines;
            std::size_t const count = isLine ? 4 : 2;
            // The cursor would silently leave missing values at 0, so short lines are refused
            // here. Words beyond the needed count are ignored.
            if (words.size() < count) {
                skipped(isLine ? "a segment needs four numbers" : "a point needs two numbers");
                continue;
            }
            double v[4] = {0, 0, 0, 0};
            WordCursor values(words, 0);
            for (std::size_t i = 0; i < count; ++i) {
                values.integerAsDouble(v[i]);
            }
            // One bad number drops the whole point or segment, unlike in the header, where the
            // values before the bad one are kept.
            if (!values.error().empty()) {
                skipped(values.error());
                continue;
            }
            // Checked before each one is kept: a compressed upload can carry a text map of tens of
            // millions of short lines.
            if (m.points.size() + m.lines.size() >= maxMapPoints()) {
                // Points and segments count together towards the limit. Going over it ends the
                // read as a failure, and since everything so far sits in `m`, the map loaded
                // before stays untouched.
                mapPointsFit(m.points.size() + m.lines.size() + 1, path);
                return;
            }
            if (isLine) {
                m.lines.emplace_back(v[0], v[1], v[2], v[3]);
            } else {
                m.points.emplace_back(v[0], v[1]);
            }
        }
    }
    if (in.bad()) {
        std::cout << "Map file " << path << ": read error after line " << lineNumber << std::endl;
    }
    // With such line ends "DATA\r" is no keyword, so the parser stays in the header and passes
    // over the coordinates as unknown keys. The note explains the missing section that follows
    // from this.
    char const* const crNote =
        sawCarriageReturn ? " (lines end with a carriage return, which the format does not allow)" : "";
    // A missing header or DATA section is reported but does not stop the load; only the content
    // test below decides.
    if (!sawHeader) {
        std::cout << "Map file " << path << ": no \"2D-Map\" header" << crNote << std::endl;
    }
    if (!sawData) {
        std::cout << "Map file " << path << ": no DATA section" << crNote << std::endl;
    }
    // Points, segments or objects are worth loading; a file with none of them is no map.
    if (m.points.empty() && m.lines.empty() && m.objects.empty()) {
        std::cout << "Malformed map file " << path << ": no points, segments or objects" << crNote << std::endl;
        return;
    }

    // Millimetres to metres: 20 in the file becomes 0.02.
    m.resolution = resolution * 0.001;
    m.range = makeRange(minX * 0.001, maxX * 0.001, minY * 0.001, maxY * 0.001);
    m.lineRange = makeRange(lineMinX * 0.001, lineMaxX * 0.001, lineMinY * 0.001, lineMaxY * 0.001);
    scaleItems(m, 0.001, kDegToRad);

    // No return follows from here on, so the member map is replaced as a whole. The vectors are
    // moved, and `m` must not be used for them afterwards.
    map.headerWords = std::move(m.headerWords);
    map.resolution = m.resolution;
    map.range = m.range;
    map.points = std::move(m.points);
    map.lineRange = m.lineRange;
    map.lines = std::move(m.lines);
    map.mapInfoLines = std::move(m.mapInfoLines);
    map.objects = std::move(m.objects);
    map.uiNumLines = m.uiNumLines;
    map.uiNumCurves = m.uiNumCurves;
    map.uiNumRects = m.uiNumRects;
    map.uiNumPolys = m.uiNumPolys;
    map.uiNumCircles = m.uiNumCircles;
    map.uiNumEclipse = m.uiNumEclipse;
    map.uiLines = std::move(m.uiLines);
    // Needs the scaled objects, with theta in radians, and reads them from `map` because those in
    // `m` have been moved away.
    map.forbiddenLines = grapForbiddenLine(map.objects);
    loaded = true;
}

// Expects metres and radians. A ForbiddenLine gives one segment from its end points as they stand,
// ignoring x, y and theta; a ForbiddenArea gives its four sides; other types give nothing.
std::vector<Line> MapReadMapper::grapForbiddenLine(std::vector<MapObject> const& objects) const
{
    std::vector<Line> lines;
    for (auto const& o : objects) {
        if (o.type == kForbiddenLine) {
            lines.emplace_back(o.x1, o.y1, o.x2, o.y2);
        } else if (o.type == kForbiddenArea) {
            double const c = std::cos(o.theta);
            double const s = std::sin(o.theta);
            // Rotates a corner about the object's origin and then shifts it to (o.x, o.y). With
            // the origin at (1, 2) and theta at 90 degrees, corner (3, 0) lands at (1, 5).
            auto toMap = [&](double cx, double cy) {
                return point<double>(o.x + cx * c - cy * s, o.y + cx * s + cy * c);
            };
            // The order runs round the rectangle, so neighbours in the array share a side; another
            // order would turn sides into diagonals.
            point<double> const corners[4] = {toMap(o.x1, o.y1), toMap(o.x1, o.y2), toMap(o.x2, o.y2),
                                              toMap(o.x2, o.y1)};
            for (int i = 0; i < 4; ++i) {
                auto const& a = corners[i];
                // The remainder joins the last corner to the first and closes the outline.
                auto const& b = corners[(i + 1) % 4];
                lines.emplace_back(a.x, a.y, b.x, b.y);
            }
        }
    }
    return lines;
}

// Expects the object in file units, so save scales the map before calling it. Values are placed by
// position alone, so a new field has to be added at the same place in parseObject.
std::string MapSaveMapper::mapObject2str(MapObject const& o)
{
    std::string s = "Zaruz: ";
    if (char const* word = typeWord(o.type)) {
        s += word;
        s += ' ';
    }
    // Puts a blank after each value; the last one of a layout is mostly appended directly to avoid
    // a blank at the end.
    auto add = [&s](std::string const& t) {
        s += t;
        s += ' ';
    };
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    if (o.type == kRoute) {
        add(o.fromName);
        add(o.toName);
        add(std::to_string(o.routeInt1));
        add(formatExact(o.routeReal1));
        add(formatExact(o.routeReal2));
        add(flag(o.routeFlag1));
        add(formatExact(o.routeReal3));
        add(formatExact(o.routeReal4));
        add(flag(o.routeFlag2));
        add(std::to_string(o.routeInt2));
        add(std::to_string(o.routeInt3));
        add(std::to_string(o.routeInt4));
        add(std::to_string(o.routeInt5));
        add(std::to_string(o.routeInt6));
        s += formatExact(o.routeReal5);
        return s;
    }
    if (o.type == kLandMark) {
        add(formatWhole(o.x));
        s += formatWhole(o.y);
        return s;
    }
    add(formatWhole(o.x));
    add(formatWhole(o.y));
    add(formatHeading(o.theta));
    // The quotes keep an empty label or name as a word of its own, so the values after it stay in
    // position; unquote takes them off again.
    add("\"" + o.label + "\"");
    add("ICON");
    add("\"" + o.name + "\"");
    if (isPointType(o.type)) {
        add(std::to_string(o.pointInt1));
        add(std::to_string(o.pointInt2));
        add(flag(o.pointFlag1));
        add(flag(o.pointFlag2));
        add(std::to_string(o.pointInt3));
        add(formatExact(o.pointReal1));
        add(formatExact(o.pointReal2));
        add(std::to_string(o.pointInt4));
        // An empty text leaves just the blank before it, which splitWords ignores, so reading the
        // line back finds no word here.
        s += o.pointText;
    } else if (isRectType(o.type)) {
        add(formatWhole(o.x1));
        add(formatWhole(o.y1));
        add(formatWhole(o.x2));
        // VisionLine has one value more than the other rectangle types, so y2 is followed by a
        // blank here and ends the line otherwise.
        if (o.type == kVisionLine) {
            add(formatWhole(o.y2));
            s += std::to_string(o.lineCode);
        } else {
            s += formatWhole(o.y2);
        }
    }
    return s;
}

// Takes the map by value because it is scaled in place; the caller's map stays in metres and
// radians. Opening the file already discards its old contents.
bool MapSaveMapper::save(std::string const& path, MapperMap map)
{
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) {
        std::cout << "Map save failed, cannot open file : " << path << std::endl;
        return false;
    }
    map.resolution *= 1000;
    map.range = makeRange(map.range.xmin * 1000, map.range.xmax * 1000, map.range.ymin * 1000, map.range.ymax * 1000);
    map.lineRange = makeRange(map.lineRange.xmin * 1000, map.lineRange.xmax * 1000, map.lineRange.ymin * 1000,
                              map.lineRange.ymax * 1000);
    scaleItems(map, 1000, kRadToDeg);

    // A bare line feed on a binary stream avoids carriage returns, which would keep the reader
    // from recognising DATA. The text must not be empty, as the reader stops at the first empty
    // line.
    auto writeLine = [&out](std::string const& text) {
        out << text << '\n';
        out.flush();
    };
    std::string header = "2D-Map ";
    for (auto const& w : map.headerWords) {
        header += w + " ";
    }
    writeLine(header);
    writeLine("MinPos: " + formatWhole(map.range.xmin) + " " + formatWhole(map.range.ymin));
    writeLine("MaxPos: " + formatWhole(map.range.xmax) + " " + formatWhole(map.range.ymax));
    // Taken from the vector rather than from the file read earlier, so the figure matches the
    // lines written below.
    writeLine("NumPoints: " + std::to_string(map.points.size()));
    writeLine("Resolution: " + formatWhole(map.resolution));
    writeLine("LineMinPos: " + formatWhole(map.lineRange.xmin) + " " + formatWhole(map.lineRange.ymin));
    writeLine("LineMaxPos: " + formatWhole(map.lineRange.xmax) + " " + formatWhole(map.lineRange.ymax));
    writeLine("NumLines: " + std::to_string(map.lines.size()));
    writeLine("UINumLines: " + std::to_string(map.uiNumLines));
    writeLine("UINumCurves: " + std::to_string(map.uiNumCurves));
    writeLine("UINumRects: " + std::to_string(map.uiNumRects));
    writeLine("UINumPolys: " + std::to_string(map.uiNumPolys));
    writeLine("UINumCircles: " + std::to_string(map.uiNumCircles));
    writeLine("UINumEclipse: " + std::to_string(map.uiNumEclipse));
    for (auto const& o : map.objects) {
        writeLine(mapObject2str(o));
    }
    for (auto const& ui : map.uiLines) {
        writeLine(ui);
    }
    // The section is left out when empty. DATA is written even without points, since the reader
    // reports a file that lacks it.
    if (!map.lines.empty()) {
        writeLine("LINES");
        for (auto const& l : map.lines) {
            writeLine(formatWhole(l.x1) + " " + formatWhole(l.y1) + " " + formatWhole(l.x2) + " " + formatWhole(l.y2));
        }
    }
    writeLine("DATA");
    // Coordinates are rounded to whole millimetres, so a point can move by up to half a millimetre
    // on saving: 1.2344 m is written as 1234.
    for (auto const& p : map.points) {
        writeLine(formatWhole(p.x) + " " + formatWhole(p.y));
    }
    out.close();
    return true;
}

YQ_ALGO_END
