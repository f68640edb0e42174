// The quadtree spatial matrix: lists, cells, the matrix functions and CQuadTree.
#include "algo/navigation/pathplan/plan_basic/quadtree_matrix.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "algo/foundation/ray_tracing.h"
#include "algo/navigation/pathplan/path_utils.h"

slist* slist_prepend(slist* list, void* data) { return new slist{data, list}; }

slist* slist_find(slist* list, void const* data) {
    for (; list != nullptr; list = list->next) {
        if (list->data == data) {
            return list;
        }
    }
    return nullptr;
}

slist* slist_remove(slist* list, void const* data) {
    slist** link = &list;
    for (slist* node = list; node != nullptr; link = &node->next, node = node->next) {
        if (node->data == data) {
            *link = node->next;
            delete node;
            break;
        }
    }
    return list;
}

void slist_free(slist* list) {
    while (list != nullptr) {
        slist* next = list->next;
        delete list;
        list = next;
    }
}

void slist_show(slist const* list) {
    if (list == nullptr) {
        return;
    }
    for (slist const* node = list; node != nullptr; node = node->next) {
        std::cout << node->data << (node->next != nullptr ? " -> " : "");
    }
    std::cout << std::endl;
}

double stg_round(double v) { return std::floor(v * 100000.0 + 0.5); }

namespace {

// Rounded comparisons; a NaN makes every one of them false.
bool stgLess(double a, double b) { return stg_round(a) < stg_round(b); }
bool stgLessEq(double a, double b) { return stg_round(a) <= stg_round(b); }

bool stgInside(stg_cell_t const* c, double x, double y) {
    return stgLessEq(c->xmin, x) && stgLess(x, c->xmax) && stgLessEq(c->ymin, y) && stgLess(y, c->ymax);
}

int stgChildIndex(stg_cell_t const* c, double x, double y) {
    return (stg_round(x) >= stg_round(c->x) ? 1 : 0) + (stg_round(y) >= stg_round(c->y) ? 2 : 0);
}

// Splits a leaf into its four quarters; a cell that has children is left alone with an error line.
bool stgSplit(stg_cell_t* c) {
    if (c->children[0] != nullptr) {
        std::cerr << "quadtree: cell at (" << c->x << ", " << c->y << ") already has children; not split" << std::endl;
        return false;
    }
    double const q = c->size / 4.0;
    double const h = c->size / 2.0;
    c->children[0] = stg_cell_create(c, c->x - q, c->y - q, h);
    c->children[1] = stg_cell_create(c, c->x + q, c->y - q, h);
    c->children[2] = stg_cell_create(c, c->x - q, c->y + q, h);
    c->children[3] = stg_cell_create(c, c->x + q, c->y + q, h);
    return true;
}

void stgRegister(stg_matrix_t* m, stg_cell_t* leaf, void const* object) {
    slist*& cells = m->object_cells[object];
    cells = slist_prepend(cells, leaf);
}

}  // namespace

stg_cell_t* stg_cell_create(stg_cell_t* parent, double x, double y, double size) {
    auto* c = new stg_cell_t;
    c->parent = parent;
    c->x = x;
    c->y = y;
    c->node_x = x;
    c->node_y = y;
    c->size = size;
    c->xmin = x - size / 2.0;
    c->xmax = x + size / 2.0;
    c->ymin = y - size / 2.0;
    c->ymax = y + size / 2.0;
    return c;
}

void stg_cell_delete(stg_cell_t* cell) {
    if (cell == nullptr) {
        return;
    }
    slist_free(cell->objects);
    delete cell;
}

void stg_cell_and_descendents_delete(stg_cell_t* cell) {
    if (cell == nullptr) {
        return;
    }
    // Iterative, children first: deep trees never exhaust the stack.
    std::vector<stg_cell_t*> stack{cell};
    std::vector<stg_cell_t*> order;
    while (!stack.empty()) {
        stg_cell_t* c = stack.back();
        stack.pop_back();
        order.push_back(c);
        for (int k = 3; k >= 0; --k) {
            if (c->children[k] != nullptr) {
                stack.push_back(c->children[k]);
            }
        }
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        stg_cell_delete(*it);
    }
}

stg_cell_t* stg_cell_locate(stg_cell_t* cell, double x, double y) {
    while (cell != nullptr && !stgInside(cell, x, y)) {
        cell = cell->parent;
    }
    if (cell == nullptr) {
        return nullptr;
    }
    while (cell->children[0] != nullptr) {
        cell = cell->children[stgChildIndex(cell, x, y)];
    }
    return cell;
}

stg_cell_t* stg_find_or_create_leaf_cell(stg_cell_t* cell, double x, double y, double leaf_size) {
    stg_cell_t* leaf = stg_cell_locate(cell, x, y);
    if (leaf == nullptr) {
        return nullptr;
    }
    while (stgLess(leaf_size, leaf->size)) {
        if (!stgSplit(leaf)) {
            return leaf;
        }
        leaf = leaf->children[stgChildIndex(leaf, x, y)];
    }
    return leaf;
}

void stg_cell_remove_object(stg_cell_t* cell, void const* object) {
    if (cell == nullptr) {
        return;
    }
    cell->objects = slist_remove(cell->objects, object);
    if (cell->objects != nullptr) {
        return;
    }
    for (stg_cell_t* parent = cell->parent; parent != nullptr; parent = parent->parent) {
        for (stg_cell_t* child : parent->children) {
            if (child == nullptr || child->children[0] != nullptr || child->objects != nullptr) {
                return;
            }
        }
        for (stg_cell_t*& child : parent->children) {
            stg_cell_delete(child);
            child = nullptr;
        }
    }
}

double stg_matrix_presplit_cells(double scale, double width, double height, double max_leaf) {
    double const leaf = 1000.0 / scale;
    if (!std::isfinite(leaf) || !(leaf > 0.0) || !std::isfinite(width) || !std::isfinite(height) || !(width > 0.0) ||
        !(height > 0.0) || !std::isfinite(max_leaf) || !(max_leaf > 0.0)) {
        return std::numeric_limits<double>::infinity();
    }
    double e = leaf;
    while (e < std::max(width, height)) {
        e *= 2.0;
    }
    // The pre-split halves every cell until it fits all three bounds.
    double s = e;
    double cells = 1.0;
    double level = 1.0;
    while (!(stgLessEq(s, width) && stgLessEq(s, height) && stgLessEq(s, max_leaf))) {
        s /= 2.0;
        level *= 4.0;
        cells += level;
        if (cells > 1e12) {
            break;
        }
    }
    return cells;
}

stg_matrix_t* stg_matrix_create(double scale, double width, double height, double max_leaf) {
    double const cells = stg_matrix_presplit_cells(scale, width, height, max_leaf);
    if (!(cells <= kStgMaxPresplitCells)) {
        std::cerr << "quadtree: a matrix of " << width << " x " << height << " would need " << cells
                  << " cells before any point; not made" << std::endl;
        return nullptr;
    }
    double const leaf = 1000.0 / scale;
    double e = leaf;
    while (e < std::max(width, height)) {
        e *= 2.0;
    }
    auto* m = new stg_matrix_t;
    m->scale = scale;
    m->width = e;
    m->height = e;
    m->root = stg_cell_create(nullptr, e / 2.0, e / 2.0, e);
    stg_matrix_adjust_leaf_size(m->root, max_leaf, width, height);
    return m;
}

void stg_matrix_destroy(stg_matrix_t* matrix) {
    if (matrix == nullptr) {
        return;
    }
    stg_cell_and_descendents_delete(matrix->root);
    for (auto& entry : matrix->object_cells) {
        slist_free(entry.second);
    }
    delete matrix;
}

void stg_matrix_adjust_leaf_size(stg_cell_t* cell, double max_leaf, double width, double height) {
    std::vector<stg_cell_t*> work{cell};
    while (!work.empty()) {
        stg_cell_t* c = work.back();
        work.pop_back();
        double const w = width == -1.0 ? c->size : width;
        double const h = height == -1.0 ? c->size : height;
        if (stgLessEq(c->size, w) && stgLessEq(c->size, h) && stgLessEq(c->size, max_leaf)) {
            continue;
        }
        if (!stgSplit(c)) {
            continue;
        }
        for (int k = 3; k >= 0; --k) {
            work.push_back(c->children[k]);
        }
    }
}

void stg_matrix_points(stg_matrix_t* matrix, double const* points, int count, void const* object, double dx,
                       double dy) {
    if (matrix == nullptr || matrix->root == nullptr) {
        return;
    }
    double const leafSize = 1000.0 / matrix->scale;
    for (int i = 0; i < count; ++i) {
        stg_cell_t* leaf =
            stg_find_or_create_leaf_cell(matrix->root, points[2 * i] + dx, points[2 * i + 1] + dy, leafSize);
        if (leaf == nullptr) {
            continue;
        }
        if (slist_find(leaf->objects, object) == nullptr) {
            leaf->objects = slist_prepend(leaf->objects, const_cast<void*>(object));
            stgRegister(matrix, leaf, object);
        }
        leaf->line_flag = false;
    }
}

void stg_matrix_lines(stg_matrix_t* matrix, stg_line_t const* lines, int count, void const* object) {
    if (matrix == nullptr || matrix->root == nullptr) {
        std::cerr << "quadtree: lines into a matrix without root; skipped" << std::endl;
        return;
    }
    double const L = 1000.0 / matrix->scale;
    double const rL = stg_round(L);
    for (int n = 0; n < count; ++n) {
        stg_line_t const& s = lines[n];
        double const theta = std::atan2(s.y2 - s.y1, s.x2 - s.x1);
        double const t = std::tan(theta);
        double x = s.x1;
        double y = s.y1;
        stg_cell_t* current = matrix->root;
        // Every step leaves the current cell; a bound on the steps keeps a degenerate walk finite.
        double const bound = 4.0 * (std::fabs(s.x2 - s.x1) + std::fabs(s.y2 - s.y1)) / L + 64.0;
        if (!std::isfinite(bound)) {
            continue;
        }
        for (double steps = 0; steps < bound; ++steps) {
            bool const far = rL <= std::trunc(std::fabs(s.x2 - x) * 100000.0 + 0.5) ||
                             rL <= std::trunc(std::fabs(s.y2 - y) * 100000.0 + 0.5);
            if (!far) {
                break;
            }
            stg_cell_t* leaf = stg_find_or_create_leaf_cell(current, x, y, L);
            if (leaf == nullptr) {
                break;
            }
            leaf->objects = slist_prepend(leaf->objects, const_cast<void*>(object));
            leaf->line_flag = true;
            leaf->line_angle = theta;
            stgRegister(matrix, leaf, object);
            current = leaf;
            if (stg_round(y) == stg_round(s.y2)) {
                x = stg_round(x) > stg_round(s.x2) ? leaf->xmin - 0.001 : leaf->xmax;
            } else if (stg_round(x) == stg_round(s.x2)) {
                y = stg_round(y) > stg_round(s.y2) ? leaf->ymin - 0.001 : leaf->ymax;
            } else {
                double const c = y - x * t;
                if (stg_round(theta) > 0) {
                    double const ny = leaf->ymax;
                    double const nx = (ny - c) / t;
                    if (stgLessEq(leaf->xmin, nx) && stgLess(nx, leaf->xmax)) {
                        x = nx;
                        y = ny;
                    } else {
                        x = stg_round(theta) > 157080 ? leaf->xmin - 0.00001 : leaf->xmax;
                        y = x * t + c;
                    }
                } else {
                    double const ny = leaf->ymin - 0.00001;
                    double const nx = (ny - c) / t;
                    if (stgLessEq(leaf->xmin, nx) && stgLess(nx, leaf->xmax)) {
                        x = nx;
                        y = ny;
                    } else {
                        x = theta < -M_PI / 2.0 ? leaf->xmin - 0.00001 : leaf->xmax;
                        y = x * t + c;
                    }
                }
            }
        }
    }
}

void stg_matrix_rectangle(stg_matrix_t* matrix, void const* object, double x, double y, double angle, double width,
                          double height) {
    double const c = std::cos(angle);
    double const s = std::sin(angle);
    double const a = width / 2.0;
    double const b = height / 2.0;
    double const fx = x + c * a;
    double const fy = y + s * a;
    double const bx = x - c * a;
    double const by = y - s * a;
    double const nx = -s * b;
    double const ny = c * b;
    stg_line_t const edges[4] = {{fx + nx, fy + ny, fx - nx, fy - ny},
                                 {fx + nx, fy + ny, bx + nx, by + ny},
                                 {fx - nx, fy - ny, bx - nx, by - ny},
                                 {bx + nx, by + ny, bx - nx, by - ny}};
    stg_matrix_lines(matrix, edges, 4, object);
}

void stg_matrix_remove_object(stg_matrix_t* matrix, void const* object) {
    if (matrix == nullptr) {
        return;
    }
    auto const it = matrix->object_cells.find(object);
    if (it == matrix->object_cells.end()) {
        return;
    }
    slist* cells = it->second;
    matrix->object_cells.erase(it);
    // Each entry stands for one entry of the object in its cell, so a cell is emptied (and possibly merged
    // away) only at its last entry in this list: no later entry names a deleted cell.
    for (slist* node = cells; node != nullptr; node = node->next) {
        stg_cell_remove_object(static_cast<stg_cell_t*>(node->data), object);
    }
    slist_free(cells);
}

std::vector<algo::point<double>> stg_neighbour_probes(stg_cell_t const* c, bool all) {
    double const cx = c->x;
    double const cy = c->y;
    double const h = c->size / 2.0;
    double const q = c->size / 4.0;
    std::vector<algo::point<double>> p{{cx + h + 10, cy}, {cx, cy + h + 10}, {cx - h - 10, cy}, {cx, cy - h - 10}};
    if (all || c->size > 128.0) {
        std::vector<algo::point<double>> const more{
            {cx + h + 10, cy + h + 10}, {cx - h - 10, cy + h + 10}, {cx - h - 10, cy - h - 10},
            {cx + h + 10, cy - h - 10}, {cx + h + 10, cy + q + 10}, {cx - q + 10, cy + h + 10},
            {cx - h - 10, cy - q + 10}, {cx + q + 10, cy - h - 10}, {cx + h + 10, cy - q + 10},
            {cx + q + 10, cy + h + 10}, {cx - h - 10, cy + q + 10}, {cx - q - 10, cy - h - 10}};
        p.insert(p.end(), more.begin(), more.end());
    }
    return p;
}

YQ_ALGO_BEGIN

CQuadTree::~CQuadTree() { release(); }

bool CQuadTree::build(Range2D const& range, std::vector<point<double>> const& points, std::vector<Line> const& lines) {
    if (built_) {
        release();
        built_ = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    double const width = range.xmax - range.xmin;
    double const height = range.ymax - range.ymin;
    matrix_ = stg_matrix_create(1000.0 / cell_size, width, height, max_leaf_size);
    if (matrix_ == nullptr) {
        std::cout << "QuadTree. Matrix generates failed!" << std::endl;
        return false;
    }
    std::vector<point<double>> work = points;
    constexpr double kGrid = 50.0;
    for (Line const& l : lines) {
        point<int> const a(static_cast<int>((l.x1 - range.xmin) / kGrid),
                           static_cast<int>((l.y1 - range.ymin) / kGrid));
        point<int> const b(static_cast<int>((l.x2 - range.xmin) / kGrid),
                           static_cast<int>((l.y2 - range.ymin) / kGrid));
        for (point<int> const& cell : rayTrace(a, b)) {
            work.emplace_back(cell.x * kGrid + range.xmin, cell.y * kGrid + range.ymin);
        }
    }
    if (inflate_radius > 0.0) {
        work = inflatePointList(work, inflate_radius, kGrid);
    }
    points_.clear();
    std::vector<double> flat;
    flat.reserve(2 * work.size());
    for (auto const& p : work) {
        points_.emplace_back(p.x - range.xmin, p.y - range.ymin);
        flat.push_back(p.x - range.xmin);
        flat.push_back(p.y - range.ymin);
    }
    stg_matrix_points(matrix_, flat.data(), static_cast<int>(points_.size()), nullptr, 0.0, 0.0);
    optimizeMatrix(matrix_);
    laser_model_ = new char[1088];
    built_ = true;
    return true;
}

void CQuadTree::optimizeMatrix(stg_matrix_t* matrix) const {
    if (matrix == nullptr || matrix->root == nullptr) {
        return;
    }
    optimizeCells(matrix, matrix->root);
}

void CQuadTree::optimizeCells(stg_matrix_t* matrix, stg_cell_t* cell) const {
    std::vector<stg_cell_t*> work{cell};
    while (!work.empty()) {
        stg_cell_t* c = work.back();
        work.pop_back();
        if (c->children[0] == nullptr) {
            optimizeSingleCell(matrix, c);
            continue;
        }
        for (int k = 3; k >= 0; --k) {
            if (c->children[k] != nullptr) {
                work.push_back(c->children[k]);
            }
        }
    }
}

void CQuadTree::optimizeSingleCell(stg_matrix_t* matrix, stg_cell_t* cell) const {
    if (matrix == nullptr || matrix->root == nullptr || cell == nullptr) {
        return;
    }
    std::vector<stg_cell_t const*> seen;
    double sx = 0.0;
    double sy = 0.0;
    for (auto const& p : stg_neighbour_probes(cell, false)) {
        stg_cell_t const* n = stg_cell_locate(matrix->root, p.x, p.y);
        if (n == nullptr || n == cell || std::find(seen.begin(), seen.end(), n) != seen.end()) {
            continue;
        }
        seen.push_back(n);
        double const dx = n->x - cell->x;
        double const dy = n->y - cell->y;
        double const d = std::hypot(dx, dy);
        double const w = n->size <= 256.0 ? -640.0 / n->size : n->size * 0.5 / 256.0;
        sx += w * dx / (d + 0.000001);
        sy += w * dy / (d + 0.000001);
    }
    double const f = cell->size < 1024.0 ? 0.35 : 0.25;
    double const len = std::hypot(sx, sy);
    cell->node_x += sx / (len + 0.000001) * cell->size * f;
    cell->node_y += sy / (len + 0.000001) * cell->size * f;
}

stg_matrix_t* CQuadTree::getQuadTreeMatrix() {
    std::lock_guard<std::mutex> lock(mutex_);
    return matrix_;
}

void* CQuadTree::getLaserModel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return laser_model_;
}

void CQuadTree::release() {
    if (matrix_ != nullptr) {
        stg_matrix_destroy(matrix_);
        matrix_ = nullptr;
    }
    delete[] laser_model_;
    laser_model_ = nullptr;
    points_.clear();
}

void CQuadTree::clear() {
    release();
    built_ = false;
}

YQ_ALGO_END
