#pragma once
// The compact map structure: the fixed, packed C layout the map studio writes byte for byte into its
// binary map file (header, eight object sections, grid blocks). Lengths are int32 millimetres,
// headings float degrees. Every width and offset is pinned by a static assertion: a changed layout
// breaks the files already on robots.
//
// Arrays hung off a `_t_map` (section records, grid blocks, block points) are malloc'ed and belong to
// the structure; `TMapHolder` owns one structure and frees them all. Plain records, no locking.

#include <cstddef>
#include <cstdint>

namespace algo {

#pragma pack(push, 1)

// Rectangle area (forbidden or special), 268 bytes.
struct _t_area {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
    float theta;  // degrees
    int32_t x;
    int32_t y;
    uint8_t reserved[240];
};

// Forbidden line, 96 bytes.
struct _t_fbline {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
    uint8_t reserved[80];
};

// Vision line, 100 bytes.
struct _t_vline {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
    uint8_t lineCode;  // low 8 bits of the object's value
    uint8_t reserved[83];
};

// Landmark, 48 bytes.
struct _t_landmark {
    int32_t x;
    int32_t y;
    uint8_t reserved[40];
};

// Station (goal or home), 824 bytes. Texts are zero-terminated within their 100 bytes.
struct _t_goal {
    uint8_t reserved0[4];
    int32_t x;
    int32_t y;
    char label[100];
    char name[100];
    char pointText[100];
    int32_t pointInt3;
    uint8_t pad0[4];
    double pointReal1;
    double pointReal2;
    int32_t pointInt4;
    uint8_t reserved1[60];
    int32_t pointInt1;
    int32_t pointInt2;
    int32_t pointFlag1;  // 0 or 1
    uint8_t pointFlag2;
    uint8_t pad1[3];
    float theta;  // degrees
    uint8_t reserved2[404];
};

// Route between two named stations, 292 bytes.
struct _t_route {
    uint8_t reserved0[1];
    char fromName[100];
    char toName[100];
    uint8_t reserved1[3];
    int32_t routeInt1;
    float routeReal1;
    float routeReal2;
    uint8_t routeFlag1;
    uint8_t pad0[3];
    float routeReal3;
    float routeReal4;
    uint8_t routeFlag2;
    uint8_t pad1[3];
    int32_t routeInt2;
    int32_t routeInt3;
    int32_t routeInt4;
    int32_t routeInt5;
    int32_t routeInt6;
    uint8_t reserved2[40];
};

// One map point of a grid block, 52 bytes.
struct _t_point {
    int32_t x;  // mm
    int32_t y;  // mm
    uint8_t trust;
    uint8_t reserved[43];
};

// Cells per side of a grid block (0.05 m cells over 10 m).
constexpr int kTMapBlockCells = 200;

// One 10 m grid block, 40072 bytes: its square, its part of the feasibility grid (cell at column m,
// row l is cells[l * 200 + m], rows along y) and its points.
struct _t_block {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
    uint8_t cells[kTMapBlockCells * kTMapBlockCells];
    uint32_t pointCount;
    uint8_t pad0[4];
    _t_point* points;
    uint8_t reserved[40];
};

// Header of one object section, 16 bytes. A section with count 0 has tag 0 and no array.
template <typename Record>
struct _t_section {
    uint8_t tag;
    uint8_t pad[3];
    uint32_t count;
    Record* records;
};

// Header of the grid-block section, 24 bytes. Block index = row * perRow + column.
struct _t_block_section {
    uint8_t tag;
    uint8_t pad[3];
    uint32_t count;
    uint32_t perRow;
    int32_t side;  // metres (10)
    _t_block* blocks;
};

// The compact map. The first 1144 bytes are the header the map file stores.
struct _t_map {
    uint8_t reserved0[4];
    int32_t xmin;  // mm
    int32_t ymin;
    int32_t xmax;
    int32_t ymax;
    uint8_t reserved1[1124];
    _t_section<_t_area> forbiddenAreas;
    _t_section<_t_area> specialAreas;
    _t_section<_t_fbline> forbiddenLines;
    _t_section<_t_vline> visionLines;
    _t_section<_t_goal> goals;
    _t_section<_t_goal> homes;
    _t_section<_t_landmark> landmarks;
    _t_section<_t_route> routes;
    _t_block_section blocks;
};

#pragma pack(pop)

// Section tags.
constexpr uint8_t kTagForbiddenArea = 208;
constexpr uint8_t kTagSpecialArea = 209;
constexpr uint8_t kTagForbiddenLine = 160;
constexpr uint8_t kTagVisionLine = 161;
constexpr uint8_t kTagGoal = 176;
constexpr uint8_t kTagHome = 177;
constexpr uint8_t kTagLandmark = 178;
constexpr uint8_t kTagRoute = 192;
constexpr uint8_t kTagBlocks = 224;

// Bytes of the stored header (extents and the map file's reserved words).
constexpr std::size_t kTMapHeaderBytes = 1144;

static_assert(sizeof(_t_area) == 268, "_t_area layout");
static_assert(sizeof(_t_fbline) == 96, "_t_fbline layout");
static_assert(sizeof(_t_vline) == 100, "_t_vline layout");
static_assert(sizeof(_t_landmark) == 48, "_t_landmark layout");
static_assert(sizeof(_t_goal) == 824, "_t_goal layout");
static_assert(offsetof(_t_goal, pointReal1) == 320, "_t_goal layout");
static_assert(offsetof(_t_goal, pointInt1) == 400, "_t_goal layout");
static_assert(offsetof(_t_goal, theta) == 416, "_t_goal layout");
static_assert(sizeof(_t_route) == 292, "_t_route layout");
static_assert(offsetof(_t_route, routeInt1) == 204, "_t_route layout");
static_assert(offsetof(_t_route, routeInt6) == 248, "_t_route layout");
static_assert(sizeof(_t_point) == 52, "_t_point layout");
static_assert(sizeof(_t_block) == 40072, "_t_block layout");
static_assert(offsetof(_t_block, pointCount) == 40016, "_t_block layout");
static_assert(offsetof(_t_block, points) == 40024, "_t_block layout");
static_assert(sizeof(_t_section<_t_goal>) == 16, "section header layout");
static_assert(sizeof(_t_block_section) == 24, "block section header layout");
static_assert(offsetof(_t_map, forbiddenAreas) == kTMapHeaderBytes, "_t_map header layout");
static_assert(offsetof(_t_map, routes) == kTMapHeaderBytes + 7 * 16, "_t_map section order");
static_assert(offsetof(_t_map, blocks) == kTMapHeaderBytes + 8 * 16, "_t_map section order");
static_assert(sizeof(_t_map) == kTMapHeaderBytes + 8 * 16 + 24, "_t_map layout");

// Frees every array hung off `map` (section records, block points, blocks) and zeroes its section
// headers; the header extents stay. Null does nothing.
void freeTMapArrays(_t_map* map);

// Owns one zero-initialised `_t_map` and frees its malloc'ed arrays when destroyed. Move-only.
class TMapHolder {
public:
    TMapHolder();
    ~TMapHolder();
    TMapHolder(TMapHolder const&) = delete;
    TMapHolder& operator=(TMapHolder const&) = delete;
    TMapHolder(TMapHolder&& other) noexcept;
    TMapHolder& operator=(TMapHolder&& other) noexcept;

    _t_map* get() { return &map_; }
    _t_map const* get() const { return &map_; }
    _t_map* operator->() { return &map_; }
    _t_map const* operator->() const { return &map_; }

    // Frees the arrays and zeroes the whole structure.
    void reset();

private:
    _t_map map_;
};

}  // namespace algo
