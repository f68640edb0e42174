// Map-object conversion: object records, the header and the object sections of the compact map.
#include "algo/navigation/StructConvert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

namespace algo {

namespace {

// Turns working-map objects in metres and radians into fixed-size records in millimetres and
// degrees, and back. ConvertMapperMap2T_map counts the objects per family, allocates one array per
// section, then fills the arrays in a second pass through the overloaded record converters.
// ConvertT_map2MapperMap walks blocks and sections the other way and derives the forbidden
// segments last, from the objects it has just rebuilt. The section arrays come from calloc and
// belong to the compact map, so freeTMapArrays, or a TMapHolder that calls it, has to release
// them. Problems with arrays are reported on standard error and the section or block concerned
// counts as empty.
constexpr double kStructRadToDeg = 57.295779513082;
constexpr double kStructDegToRad = 0.017453292519943;
constexpr std::size_t kStructTextField = 100;

// Kind codes of the object families carried by the compact map.
constexpr int kKindForbiddenArea = 10;
// The writer selects a section by these codes and the reader sets them again from the section it
// is reading, so both directions must use the same constants.
constexpr int kKindSpecialArea = 13;
constexpr int kKindForbiddenLine = 9;
constexpr int kKindVisionLine = 16;
constexpr int kKindGoal = 5;
constexpr int kKindHome = 7;
constexpr int kKindLandmark = 14;
constexpr int kKindRoute = 15;

}  // namespace

int32_t structMillimetres(double metres) {
    double const mm = std::round(metres * 1000.0);  // halves away from zero
    // Only NaN differs from itself. It has to be caught here because both range checks below are
    // false for NaN, and converting it to an integer is undefined.
    if (!(mm == mm)) return 0;
    // The limits are tested while the value is still a double, since casting a double outside the
    // int32 range is undefined behaviour.
    if (mm >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (mm <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(mm);
}

namespace {

// The multiplication runs in double and only the result is narrowed, so pi / 2 is stored as 90
// degrees to float precision.
float structDegrees(double radians) { return static_cast<float>(radians * kStructRadToDeg); }

// At most 99 bytes and a zero, whatever the text's length.
void structCopyText(char* field, std::string const& text) {
    // The last byte is kept for the zero: a text of 99 bytes fits whole, one of 150 bytes keeps
    // its first 99. The cut counts bytes, not characters.
    std::size_t const n = text.size() < kStructTextField - 1 ? text.size() : kStructTextField - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Up to the first zero, or the whole field when a corrupt record has none.
std::string structReadText(char const* field) {
    std::size_t n = 0;
    while (n < kStructTextField && field[n] != '\0') ++n;
    // Built from pointer and length, because the constructor that takes only a pointer would run
    // past a field that has no zero.
    return std::string(field, n);
}

// Clears a record before its converter fills it, so that a field the converter does not assign
// reads as 0 instead of leftover memory. The null result lets each converter refuse before it
// writes.
template <typename Record>
bool structZero(Record* record) {
    if (record == nullptr) return false;
    std::memset(static_cast<void*>(record), 0, sizeof(Record));
    return true;
}

// Allocates `count` zeroed records for a section (none for 0).
template <typename Record>
void structAllocSection(_t_section<Record>& section) {
    // The old pointer is overwritten, not freed, so a section that already owns an array must be
    // released before it gets here.
    section.records = nullptr;
    if (section.count > 0) {
        // calloc pairs with the std::free in freeTMapArrays; an array from new[] could not be
        // released there.
        section.records = static_cast<Record*>(std::calloc(section.count, sizeof(Record)));
        if (section.records == nullptr) {
            std::cerr << "Compact map: cannot allocate " << section.count << " records" << std::endl;
            // Count and array have to agree. With the count back at 0, the filling pass skips this
            // section and later readers see an empty one instead of a null array.
            section.count = 0;
        }
    }
}

// The records of a section, or none (reported) when the count names a missing array.
template <typename Record>
uint32_t structSectionCount(_t_section<Record> const& section, char const* what) {
    // A null array is fine as long as the count is 0; only a positive count without an array is
    // reported. Callers loop up to the returned value, so 0 keeps them from touching the pointer.
    if (section.count > 0 && section.records == nullptr) {
        std::cerr << "Compact map: section " << what << " holds " << section.count
                  << " records but no array; read as empty" << std::endl;
        return 0;
    }
    return section.count;
}

}  // namespace

// Serves forbidden and special areas alike. The record does not say which of the two it is; that
// is known only from the section that holds it, and the reader passes it back in as `kind`.
bool ConvertMapObject2T_struct(_t_area* record, MapObject object) {
    if (!structZero(record)) return false;
    record->x1 = structMillimetres(object.x1);
    record->y1 = structMillimetres(object.y1);
    record->x2 = structMillimetres(object.x2);
    record->y2 = structMillimetres(object.y2);
    record->theta = structDegrees(object.theta);
    record->x = structMillimetres(object.x);
    record->y = structMillimetres(object.y);
    return true;
}

// Only the two end points are stored. The object's own pose is dropped, and the reverse conversion
// puts the first end point in its place.
bool ConvertMapObject2T_struct(_t_fbline* record, MapObject object) {
    if (!structZero(record)) return false;
    record->x1 = structMillimetres(object.x1);
    record->y1 = structMillimetres(object.y1);
    record->x2 = structMillimetres(object.x2);
    record->y2 = structMillimetres(object.y2);
    return true;
}

bool ConvertMapObject2T_struct(_t_vline* record, MapObject object) {
    if (!structZero(record)) return false;
    record->x1 = structMillimetres(object.x1);
    record->y1 = structMillimetres(object.y1);
    record->x2 = structMillimetres(object.x2);
    record->y2 = structMillimetres(object.y2);
    // Keeps the low eight bits. The detour through uint32_t makes negative codes well defined: 300
    // is stored as 44 and -1 as 255, and that is what comes back on reading.
    record->lineCode = static_cast<uint8_t>(static_cast<uint32_t>(object.lineCode) & 0xffu);
    return true;
}

bool ConvertMapObject2T_struct(_t_landmark* record, MapObject object) {
    if (!structZero(record)) return false;
    record->x = structMillimetres(object.x);
    record->y = structMillimetres(object.y);
    return true;
}

// Goals and homes share this record layout, so the caller's choice of section is what tells them
// apart afterwards.
bool ConvertMapObject2T_struct(_t_goal* record, MapObject object) {
    if (!structZero(record)) return false;
    record->x = structMillimetres(object.x);
    record->y = structMillimetres(object.y);
    structCopyText(record->label, object.label);
    structCopyText(record->name, object.name);
    structCopyText(record->pointText, object.pointText);
    record->pointInt1 = object.pointInt1;
    record->pointInt2 = object.pointInt2;
    record->pointInt3 = object.pointInt3;
    record->pointInt4 = object.pointInt4;
    // Flags are stored as exactly 1 or 0, while the reader accepts any non-zero value as true.
    record->pointFlag1 = object.pointFlag1 ? 1 : 0;
    record->pointFlag2 = object.pointFlag2 ? 1 : 0;
    record->pointReal1 = object.pointReal1;
    record->pointReal2 = object.pointReal2;
    record->theta = structDegrees(object.theta);
    return true;
}

bool ConvertMapObject2T_struct(_t_route* record, MapObject object) {
    if (!structZero(record)) return false;
    structCopyText(record->fromName, object.fromName);
    structCopyText(record->toName, object.toName);
    record->routeInt1 = object.routeInt1;
    record->routeInt2 = object.routeInt2;
    record->routeInt3 = object.routeInt3;
    record->routeInt4 = object.routeInt4;
    record->routeInt5 = object.routeInt5;
    record->routeInt6 = object.routeInt6;
    record->routeFlag1 = object.routeFlag1 ? 1 : 0;
    record->routeFlag2 = object.routeFlag2 ? 1 : 0;
    // The route reals pass through float, so a value that float cannot hold exactly, such as 0.1,
    // comes back slightly changed.
    record->routeReal1 = static_cast<float>(object.routeReal1);
    record->routeReal2 = static_cast<float>(object.routeReal2);
    record->routeReal3 = static_cast<float>(object.routeReal3);
    record->routeReal4 = static_cast<float>(object.routeReal4);
    return true;
}

// The category and type are rebuilt from `kind` alone: 1 gives 10 and 1, anything else gives 13
// and 9. A heading of 90 degrees becomes about 1.5708 radians.
bool ConvertT_struct2MapObject(MapObject* object, _t_area record, int kind) {
    if (object == nullptr) return false;
    object->category = kind == 1 ? kKindForbiddenArea : kKindSpecialArea;
    object->type = kind == 1 ? 1 : 9;
    object->x = record.x * 0.001;
    object->y = record.y * 0.001;
    object->theta = record.theta * kStructDegToRad;
    object->x1 = record.x1 * 0.001;
    object->y1 = record.y1 * 0.001;
    object->x2 = record.x2 * 0.001;
    object->y2 = record.y2 * 0.001;
    // The area record has no text fields, so old texts on a reused object are removed instead of
    // being left to look like part of this area.
    object->name.clear();
    object->label.clear();
    return true;
}

bool ConvertT_struct2MapObject(MapObject* object, _t_fbline record) {
    if (object == nullptr) return false;
    object->category = kKindForbiddenLine;
    object->type = 2;
    // The record has no pose of its own, so the first end point serves as the position and the
    // heading is 0.
    object->x = record.x1 * 0.001;
    object->y = record.y1 * 0.001;
    object->theta = 0.0;
    object->name.clear();
    object->label.clear();
    object->x1 = record.x1 * 0.001;
    object->y1 = record.y1 * 0.001;
    object->x2 = record.x2 * 0.001;
    object->y2 = record.y2 * 0.001;
    return true;
}

bool ConvertT_struct2MapObject(MapObject* object, _t_vline record) {
    if (object == nullptr) return false;
    object->category = kKindVisionLine;
    object->type = 12;
    object->x = record.x1 * 0.001;
    object->y = record.y1 * 0.001;
    object->theta = 0.0;
    object->name.clear();
    object->label.clear();
    object->x1 = record.x1 * 0.001;
    object->y1 = record.y1 * 0.001;
    object->x2 = record.x2 * 0.001;
    object->y2 = record.y2 * 0.001;
    // Widened from one byte, so the object's code is between 0 and 255 whatever it was before it
    // was stored.
    object->lineCode = record.lineCode;
    return true;
}

// Sets only category, type and position. Heading and texts stay as they were on the object, which
// is why the section reader hands in a fresh one for each record.
bool ConvertT_struct2MapObject(MapObject* object, _t_landmark record) {
    if (object == nullptr) return false;
    object->category = kKindLandmark;
    object->type = 10;
    object->x = record.x * 0.001;
    object->y = record.y * 0.001;
    return true;
}

// Kind 1 gives category 5 with type 6, any other kind category 7 with type 3. The texts go through
// the bounded reader, since a record may lack the closing zero.
bool ConvertT_struct2MapObject(MapObject* object, _t_goal record, int kind) {
    if (object == nullptr) return false;
    object->category = kind == 1 ? kKindGoal : kKindHome;
    object->type = kind == 1 ? 6 : 3;
    object->name = structReadText(record.name);
    object->label = structReadText(record.label);
    object->pointText = structReadText(record.pointText);
    object->x = record.x * 0.001;
    object->y = record.y * 0.001;
    object->theta = record.theta * kStructDegToRad;
    object->pointInt1 = record.pointInt1;
    object->pointInt2 = record.pointInt2;
    object->pointInt3 = record.pointInt3;
    object->pointInt4 = record.pointInt4;
    object->pointFlag1 = record.pointFlag1 != 0;
    object->pointFlag2 = record.pointFlag2 != 0;
    object->pointReal1 = record.pointReal1;
    object->pointReal2 = record.pointReal2;
    return true;
}

bool ConvertT_struct2MapObject(MapObject* object, _t_route record) {
    if (object == nullptr) return false;
    object->category = kKindRoute;
    object->type = 11;
    object->fromName = structReadText(record.fromName);
    object->toName = structReadText(record.toName);
    object->routeInt1 = record.routeInt1;
    object->routeInt2 = record.routeInt2;
    object->routeInt3 = record.routeInt3;
    object->routeInt4 = record.routeInt4;
    object->routeInt5 = record.routeInt5;
    object->routeInt6 = record.routeInt6;
    object->routeFlag1 = record.routeFlag1 != 0;
    object->routeFlag2 = record.routeFlag2 != 0;
    object->routeReal1 = record.routeReal1;
    object->routeReal2 = record.routeReal2;
    object->routeReal3 = record.routeReal3;
    object->routeReal4 = record.routeReal4;
    return true;
}

bool ConvertMapperMap2T_map(_t_map* s, MapperMap const& map) {
    if (s == nullptr) return false;
    // Clears the header only. The section counts lie behind it and keep their values, so they must
    // be zero on entry.
    std::memset(static_cast<void*>(s), 0, kTMapHeaderBytes);
    s->xmin = structMillimetres(map.range.xmin);
    s->ymin = structMillimetres(map.range.ymin);
    s->xmax = structMillimetres(map.range.xmax);
    s->ymax = structMillimetres(map.range.ymax);

    // First pass: the size of each array must be known before it is allocated. The counts are
    // incremented from what the section holds, so a count of 2 on entry and three goals would
    // allocate five records and fill three.
    for (auto const& o : map.objects) {
        switch (o.category) {
            case kKindForbiddenArea:
                ++s->forbiddenAreas.count;
                break;
            case kKindSpecialArea:
                ++s->specialAreas.count;
                break;
            case kKindForbiddenLine:
                ++s->forbiddenLines.count;
                break;
            case kKindVisionLine:
                ++s->visionLines.count;
                break;
            case kKindGoal:
                ++s->goals.count;
                break;
            case kKindHome:
                ++s->homes.count;
                break;
            case kKindLandmark:
                ++s->landmarks.count;
                break;
            case kKindRoute:
                ++s->routes.count;
                break;
            default:
                break;  // docks, box obstacles, path points: not carried
        }
    }
    structAllocSection(s->forbiddenAreas);
    structAllocSection(s->specialAreas);
    structAllocSection(s->forbiddenLines);
    structAllocSection(s->visionLines);
    structAllocSection(s->goals);
    structAllocSection(s->homes);
    structAllocSection(s->landmarks);
    structAllocSection(s->routes);

    // Next free record per section; a failed allocation left its count at 0.
    uint32_t next[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Each slot number belongs to one section and indexes its fill position. The record type of
    // the section picks the matching converter overload, so objects keep their map order within a
    // section.
    auto place = [&next](auto& section, uint8_t tag, int slot, MapObject const& o) {
        // Stops writes beyond the array. After a failed allocation the count is 0, so 0 >= 0 holds
        // and the null array is never indexed.
        if (next[slot] >= section.count) return;
        // Set only when an object is placed, so a section that receives none keeps the tag it came
        // with.
        section.tag = tag;
        ConvertMapObject2T_struct(&section.records[next[slot]++], o);
    };
    // Second pass: its cases must match those of the counting pass, otherwise records would stay
    // zero or objects would be dropped for lack of room.
    for (auto const& o : map.objects) {
        switch (o.category) {
            case kKindForbiddenArea:
                place(s->forbiddenAreas, kTagForbiddenArea, 0, o);
                break;
            case kKindSpecialArea:
                place(s->specialAreas, kTagSpecialArea, 1, o);
                break;
            case kKindForbiddenLine:
                place(s->forbiddenLines, kTagForbiddenLine, 2, o);
                break;
            case kKindVisionLine:
                place(s->visionLines, kTagVisionLine, 3, o);
                break;
            case kKindGoal:
                place(s->goals, kTagGoal, 4, o);
                break;
            case kKindHome:
                place(s->homes, kTagHome, 5, o);
                break;
            case kKindLandmark:
                place(s->landmarks, kTagLandmark, 6, o);
                break;
            case kKindRoute:
                place(s->routes, kTagRoute, 7, o);
                break;
            default:
                break;
        }
    }
    // A section that could not be allocated does not change the result; it is reported on standard
    // error and left empty.
    return true;
}

// Replaces the points, ranges, resolution, objects and forbidden lines of `map`. The compact map
// is only read and keeps ownership of its arrays.
bool ConvertT_map2MapperMap(_t_map* s, MapperMap* map) {
    if (s == nullptr || map == nullptr) return false;

    map->points.clear();
    if (s->blocks.count > 0 && s->blocks.blocks == nullptr) {
        std::cerr << "Compact map: " << s->blocks.count << " grid blocks but no array; no points read" << std::endl;
    } else {
        for (uint32_t i = 0; i < s->blocks.count; ++i) {
            _t_block const& b = s->blocks.blocks[i];
            // Skips just this block; the points of the others are still read.
            if (b.pointCount > 0 && b.points == nullptr) {
                std::cerr << "Compact map: block " << i << " holds " << b.pointCount << " points but no array; skipped"
                          << std::endl;
                continue;
            }
            for (uint32_t k = 0; k < b.pointCount; ++k) {
                // Only the position is taken here. The trust stored with each point is read by
                // ConvertT_map2LaserCloudBlocks instead.
                map->points.emplace_back(b.points[k].x * 0.001, b.points[k].y * 0.001);
            }
        }
    }
    map->resolution = 0.02;
    map->lineRange = Range2D();
    map->range.xmin = s->xmin * 0.001;
    map->range.xmax = s->xmax * 0.001;
    map->range.ymin = s->ymin * 0.001;
    map->range.ymax = s->ymax * 0.001;

    map->objects.clear();
    // Runs one section through its converter. Each record gets a new object because the converters
    // leave fields they do not know untouched; a reused one would carry, say, a goal's texts into
    // the next landmark.
    auto take = [map](auto const& section, char const* what, auto convert) {
        uint32_t const n = structSectionCount(section, what);
        for (uint32_t i = 0; i < n; ++i) {
            MapObject o;
            convert(&o, section.records[i]);
            map->objects.push_back(std::move(o));
        }
    };
    // The records do not tell forbidden from special areas, or goals from homes, so the constants
    // 1 and 0 in these calls supply that difference.
    take(s->forbiddenAreas, "forbidden areas",
         [](MapObject* o, _t_area const& r) { ConvertT_struct2MapObject(o, r, 1); });
    take(s->specialAreas, "special areas", [](MapObject* o, _t_area const& r) { ConvertT_struct2MapObject(o, r, 0); });
    take(s->forbiddenLines, "forbidden lines",
         [](MapObject* o, _t_fbline const& r) { ConvertT_struct2MapObject(o, r); });
    take(s->goals, "goals", [](MapObject* o, _t_goal const& r) { ConvertT_struct2MapObject(o, r, 1); });
    take(s->homes, "homes", [](MapObject* o, _t_goal const& r) { ConvertT_struct2MapObject(o, r, 0); });
    take(s->landmarks, "landmarks", [](MapObject* o, _t_landmark const& r) { ConvertT_struct2MapObject(o, r); });
    take(s->routes, "routes", [](MapObject* o, _t_route const& r) { ConvertT_struct2MapObject(o, r); });
    take(s->visionLines, "vision lines", [](MapObject* o, _t_vline const& r) { ConvertT_struct2MapObject(o, r); });

    // Has to follow the section reads, as the segments are computed from the finished object list.
    map->forbiddenLines = grapForbiddenLine(map->objects);
    return true;
}

std::vector<Line> grapForbiddenLine(std::vector<MapObject> const& objects) {
    // One rule for the text map reader and the compact map.
    return MapReadMapper().grapForbiddenLine(objects);
}

// Releases the arrays and leaves the header, with its extents, as it is. The arrays must come from
// malloc or calloc.
void freeTMapArrays(_t_map* map) {
    if (map == nullptr) return;
    // The points hang off the individual blocks, so they are freed first; once the block array is
    // gone their addresses are lost.
    if (map->blocks.blocks != nullptr) {
        for (uint32_t i = 0; i < map->blocks.count; ++i) std::free(map->blocks.blocks[i].points);
    }
    // std::free accepts null, so empty sections need no test of their own.
    std::free(map->blocks.blocks);
    std::free(map->forbiddenAreas.records);
    std::free(map->specialAreas.records);
    std::free(map->forbiddenLines.records);
    std::free(map->visionLines.records);
    std::free(map->goals.records);
    std::free(map->homes.records);
    std::free(map->landmarks.records);
    std::free(map->routes.records);
    // Nulls the pointers and counts in one go, which makes a second call harmless: it finds
    // nothing left to free.
    std::memset(reinterpret_cast<char*>(map) + kTMapHeaderBytes, 0, sizeof(_t_map) - kTMapHeaderBytes);
}

// The destructor frees whatever pointers the map holds, so they must be null from the start.
TMapHolder::TMapHolder() { std::memset(static_cast<void*>(&map_), 0, sizeof(map_)); }

TMapHolder::~TMapHolder() { freeTMapArrays(&map_); }

TMapHolder::TMapHolder(TMapHolder&& other) noexcept {
    // The byte copy takes over the array pointers without copying the arrays. The source is then
    // zeroed so that its destructor does not free what this holder now owns.
    std::memcpy(static_cast<void*>(&map_), &other.map_, sizeof(map_));
    std::memset(static_cast<void*>(&other.map_), 0, sizeof(map_));
}

TMapHolder& TMapHolder::operator=(TMapHolder&& other) noexcept {
    // Without this test a self-move would free the arrays and then zero the map.
    if (this != &other) {
        // The arrays held so far are released before the copy overwrites the only pointers to
        // them.
        freeTMapArrays(&map_);
        std::memcpy(static_cast<void*>(&map_), &other.map_, sizeof(map_));
        std::memset(static_cast<void*>(&other.map_), 0, sizeof(map_));
    }
    return *this;
}

void TMapHolder::reset() {
    freeTMapArrays(&map_);
    // freeTMapArrays keeps the header, so the extents are cleared here to leave the map as it is
    // after construction.
    std::memset(static_cast<void*>(&map_), 0, sizeof(map_));
}

}  // namespace algo
