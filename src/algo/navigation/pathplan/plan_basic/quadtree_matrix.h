#pragma once
// The quadtree spatial matrix of the studio's quadtree planner: a tree of square cells over a map area,
// split down to the leaf size wherever an object (obstacle points, rasterised lines) lies, coarse
// elsewhere. Every cell keeps the objects registered in it and the matrix keeps, per object, the cells
// that hold it, so that an object can be removed again and its emptied cells merged back.
//
// Two layers: the cell matrix as free functions over plain records (stg_*, with a minimal singly linked
// list slist_*), and CQuadTree, which builds a matrix from a map and places every leaf's node away from
// small neighbour cells and towards large ones. Lengths in millimetres. Coordinates and sizes are compared
// rounded to 1e-5 units; cell bounds are half-open.
//
// Faults of the kind the tree cannot recover from (splitting a cell that has children, rasterising into a
// matrix without a root) print one line on standard error and skip the step. A matrix whose pre-split
// would pass kStgMaxPresplitCells cells, or whose extent is zero or not finite, is not made (null).
//
// Threading: the matrix functions take no lock; CQuadTree's mutex guards build and its two getters. One
// tree is used from one thread at a time.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"

struct slist {
    void* data{nullptr};
    slist* next{nullptr};
};

slist* slist_prepend(slist* list, void* data);
slist* slist_find(slist* list, void const* data);
slist* slist_remove(slist* list, void const* data);
void slist_free(slist* list);
// The data pointers separated by " -> " and a line end on standard output; nothing for an empty list.
void slist_show(slist const* list);

struct stg_cell_t {
    slist* objects{nullptr};
    double x{0.0};
    double y{0.0};
    double node_x{0.0};
    double node_y{0.0};
    double size{0.0};
    double xmin{0.0};
    double ymin{0.0};
    double xmax{0.0};
    double ymax{0.0};
    stg_cell_t* children[4]{nullptr, nullptr, nullptr, nullptr};
    stg_cell_t* parent{nullptr};
    bool line_flag{false};
    double line_angle{0.0};
};
using stg_cell = stg_cell_t;

struct stg_matrix_t {
    double scale{0.0};
    double width{0.0};
    double height{0.0};
    stg_cell_t* root{nullptr};
    std::map<void const*, slist*> object_cells;
    bool flag{false};
};
using stg_matrix = stg_matrix_t;

struct stg_line_t {
    double x1{0.0};
    double y1{0.0};
    double x2{0.0};
    double y2{0.0};
};

// Most cells a new tree's pre-split may make.
inline constexpr double kStgMaxPresplitCells = 4.0e6;

// The rounded value a coordinate or size is compared by: floor(v * 100000 + 0.5) (NaN stays NaN).
double stg_round(double v);

stg_cell_t* stg_cell_create(stg_cell_t* parent, double x, double y, double size);
void stg_cell_delete(stg_cell_t* cell);
void stg_cell_and_descendents_delete(stg_cell_t* cell);
// The leaf holding (x, y), climbing from `cell` first; null when no ancestor holds it.
stg_cell_t* stg_cell_locate(stg_cell_t* cell, double x, double y);
stg_cell_t* stg_find_or_create_leaf_cell(stg_cell_t* cell, double x, double y, double leaf_size);
void stg_cell_remove_object(stg_cell_t* cell, void const* object);

// Cells the pre-split of a new matrix makes (leaves and inner cells), or infinity when the extent is zero,
// negative or not finite.
double stg_matrix_presplit_cells(double scale, double width, double height, double max_leaf);
// Null (with a line on standard error) when stg_matrix_presplit_cells passes kStgMaxPresplitCells.
stg_matrix_t* stg_matrix_create(double scale, double width, double height, double max_leaf);
void stg_matrix_destroy(stg_matrix_t* matrix);
void stg_matrix_points(stg_matrix_t* matrix, double const* points, int count, void const* object, double dx, double dy);
void stg_matrix_lines(stg_matrix_t* matrix, stg_line_t const* lines, int count, void const* object);
void stg_matrix_rectangle(stg_matrix_t* matrix, void const* object, double x, double y, double angle, double width,
                          double height);
void stg_matrix_remove_object(stg_matrix_t* matrix, void const* object);
void stg_matrix_adjust_leaf_size(stg_cell_t* cell, double max_leaf, double width, double height);
inline void stg_matrix_lock(stg_matrix_t*) {}
inline void stg_matrix_unlock(stg_matrix_t*) {}
inline void stg_matrix_enable_lock(stg_matrix_t*, bool) {}
inline void stg_matrix_optimize(stg_matrix_t*) {}

// The neighbour probes of a leaf (centre, size): 4 side probes, and 12 more when `all` (or the size is
// above 128).
std::vector<algo::point<double>> stg_neighbour_probes(stg_cell_t const* cell, bool all);

YQ_ALGO_BEGIN

class CQuadTree {
public:
    CQuadTree() = default;
    ~CQuadTree();
    CQuadTree(CQuadTree const&) = delete;
    CQuadTree& operator=(CQuadTree const&) = delete;

    // Builds the matrix over `range` (mm) from the points and the lines (rasterised on a 50 mm grid),
    // dilated by inflate_radius when it is positive; every leaf's node then optimised. False, with
    // "QuadTree. Matrix generates failed!" on standard output and nothing built, for a range the matrix
    // refuses (zero or non-finite extent, too many cells).
    bool build(Range2D const& range, std::vector<point<double>> const& points, std::vector<Line> const& lines);

    void optimizeMatrix(stg_matrix_t* matrix) const;
    void optimizeCells(stg_matrix_t* matrix, stg_cell_t* cell) const;
    void optimizeSingleCell(stg_matrix_t* matrix, stg_cell_t* cell) const;

    stg_matrix_t* getQuadTreeMatrix();
    void* getLaserModel();
    void matrixLock() { mutex_.lock(); }
    void matrixUnlock() { mutex_.unlock(); }

    void release();
    void clear();
    bool isBuilt() const { return built_; }
    std::vector<point<double>> const& builtPoints() const { return points_; }

    double max_leaf_size{131072.0};
    double cell_size{64.0};
    double inflate_radius{0.0};

private:
    stg_matrix_t* matrix_{nullptr};
    char* laser_model_{nullptr};  // 1088 bytes; only its identity is used
    std::vector<point<double>> points_;
    bool built_{false};
    std::mutex mutex_;
};

YQ_ALGO_END
