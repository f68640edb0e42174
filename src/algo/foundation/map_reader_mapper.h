#pragma once
// The text map (".map"): the system's editable description of a site: header values, named map
// objects ("Zaruz:" lines), optional wall segments (LINES) and the point map (DATA). The file holds
// millimetres and degrees, the records metres and radians; the reader scales after reading, the writer
// scales a copy before writing.
//
// Numbers are read and written in the classic "C" form whatever the process locale is, and neither
// the reader nor the writer touches the process-wide locale, so they are safe in a multi-threaded host.
// A reader object is used by one thread at a time; MapSaveMapper has no state.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

// A segment; metres in memory.
struct Line {
    double x1{0.0};
    double y1{0.0};
    double x2{0.0};
    double y2{0.0};

    Line() = default;
    Line(double x1_, double y1_, double x2_, double y2_) : x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}
};

// One map object. Type codes: 1 ForbiddenArea, 2 ForbiddenLine, 3 RobotHome, 4 Dock, 5 Goal,
// 6 GoalWithHeading, 7 Sim.BoxObstacle, 8 PathPoint, 9 SpecalArea, 10 LandMark, 11 Route, 12 VisionLine,
// 0 any other word. The point attributes belong to types 3, 5, 6, 8, the route attributes to type 11;
// this format only carries them.
struct MapObject {
    int32_t id{0};        // 1-based position among the file's objects (set by the reader)
    int32_t category{0};  // derived from the type word by the reader; not written
    int32_t type{0};
    double x{0.0};
    double y{0.0};
    double theta{0.0};
    std::string name;
    double x1{0.0};
    double y1{0.0};
    double x2{0.0};
    double y2{0.0};
    std::string label;
    int32_t pointInt1{0};
    int32_t pointInt2{0};
    bool pointFlag1{false};
    std::string fromName;
    std::string toName;
    int32_t routeInt1{0};
    double routeReal1{0.0};
    double routeReal2{0.0};
    bool routeFlag1{false};
    double routeReal3{0.0};
    double routeReal4{0.0};
    bool routeFlag2{false};
    int32_t routeInt2{0};
    int32_t lineCode{0};
    bool pointFlag2{false};
    int32_t pointInt3{0};
    double pointReal1{0.0};
    double pointReal2{0.0};
    int32_t pointInt4{0};
    int32_t routeInt3{0};
    int32_t routeInt4{0};
    int32_t routeInt5{0};
    std::string pointText;
    int32_t routeInt6{0};
    double routeReal5{0.0};
};

// A text map in memory.
struct MapperMap {
    int32_t mapId{0};  // not part of the text format; a read leaves it as it was
    double resolution{0.0};
    Range2D range;
    PointList points;
    Range2D lineRange;
    std::vector<Line> lines;
    std::vector<Line> forbiddenLines;     // derived from the forbidden objects by the reader; never written
    std::vector<std::string> mapInfoLines;  // whole "MapInfo:" lines as read; never written
    std::vector<MapObject> objects;
    int32_t uiNumLines{0};
    int32_t uiNumCurves{0};
    int32_t uiNumRects{0};
    int32_t uiNumPolys{0};
    int32_t uiNumCircles{0};
    int32_t uiNumEclipse{0};
    std::vector<std::string> uiLines;      // whole "UI:" lines as read
    std::vector<std::string> headerWords;  // the words after "2D-Map"
    std::vector<Line> extraLines;          // not part of the text format
};

// Reader of text maps. States: not loaded (after construction, reset or a failed read) and loaded.
class MapReadMapper {
public:
    MapReadMapper() = default;

    // Reads the file at `path` into `map`. A loaded reader asked for the same path again returns true
    // without reading. Otherwise resets, reads and returns whether the read succeeded. A file that
    // cannot be opened prints "Failed open map file: <path>". A line that cannot be read (a short or
    // malformed point or segment line, a header number that is no number) is reported with its line
    // number and skipped, and the rest loads; a missing "2D-Map" header or DATA section is reported
    // too. The read fails only when the file holds no point, segment or object at all; on failure
    // `map` keeps its previous content and the result is false. An object value that cannot be read
    // is reported, keeps its default, and does not fail the read.
    bool readIn(std::string const& path);

    // Reads the file at the stored path into `map` (see readIn).
    void parse();

    // Parses one "Zaruz:" line and appends exactly one object; a value that is missing or cannot be
    // read keeps its default.
    void objectParse(std::vector<MapObject>& objects, std::string const& line);

    // The forbidden segments of an object list: a ForbiddenLine as it stands, a ForbiddenArea as the
    // four sides of its rectangle turned into map coordinates by the object's pose.
    std::vector<Line> grapForbiddenLine(std::vector<MapObject> const& objects) const;

    bool isMapLoaded() const { return loaded; }

    // Not loaded, no stored path; `map` keeps its content until the next successful read.
    void reset();

    bool loaded{false};
    std::string path;
    MapperMap map;
};

class MapSaveMapper {
public:
    // Writes `map` (scaled to millimetres and degrees on this copy) to `path`. Coordinates are written as
    // whole millimetres in full (no exponent form), headings with twelve significant digits and the
    // other numbers in their shortest exact form, so reading the file back gives the same values.
    // Returns false, with "Map save failed, cannot open file : <path>", when the file cannot be opened.
    static bool save(std::string const& path, MapperMap map);

    // The "Zaruz:" line of an object already in file units (mm, degrees), without the line end.
    static std::string mapObject2str(MapObject const& object);
};

YQ_ALGO_END
