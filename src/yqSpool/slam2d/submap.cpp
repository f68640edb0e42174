// Submaps with normal records, and the active pair under construction.
#include "yqSpool/slam2d/submap.h"

#include <cmath>

#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"

namespace slam2d {

namespace {
// Normals more than 135 degrees apart: the cell was seen from both sides of a wall.
constexpr double kOpposingNormalAngle = 2.356194490192345;
}  // namespace

// The pose is the origin with rotation 0, so a submap's axes stay parallel to those of the local
// map frame.
Submap::Submap(Vector2f const& origin, std::unique_ptr<Grid> grid)
    : local_pose_(origin.cast<double>(), 0.0), grid_(std::move(grid)) {}

// The count rises by one per call whatever the inserter made of the scan, and ActiveSubmaps
// decides from it when to start and when to finish a submap.
void Submap::InsertRangeData(RangeData const& range_data, ProbabilityGridRangeDataInserter const& inserter) {
    if (!SLAM2D_CHECK(grid_)) return;
    SLAM2D_CHECK(!insertion_finished());
    inserter.Insert(range_data, grid_.get());
    ++num_range_data_;
}

// Call this after InsertRangeData for the same scan: a cell outside the grid's limits gains no
// record, and it is the insertion that grows the grid over the new points.
void Submap::SetNormals(PointCloud const& points, std::vector<float> const& normals) {
    if (points.size() != normals.size()) return;
    if (!SLAM2D_CHECK(grid_)) return;
    for (size_t i = 0; i < points.size(); ++i) {
        double const n = normals[i];
        // A normal of -10 marks a point that has none.
        if (std::fabs(n + 10.0) < 1e-6) continue;
        CellIndex const cell = grid_->limits().GetCellIndex(points[i].position);
        bool const inside = grid_->limits().Contains(cell);
        NormalData* record = grid_->MutableNormal(cell);
        if (record != nullptr) {
            // The first normal of a cell stays as the reference and later ones are only compared
            // with it. With 0.1 stored, a normal of 3.0 differs by 2.9, above 2.356, so the cell
            // goes to state 2, which no later scan undoes.
            if (record->state == 1) {
                double const d = NormalizeAngle(n - static_cast<double>(record->normal_angle));
                if (std::fabs(d) > kOpposingNormalAngle && inside) {
                    record->state = 2;
                    record->normal_angle = 0.f;
                }
            }
        } else if (inside) {
            grid_->SetNormal(cell, NormalData{normals[i], 1});
        }
    }
}

// Replacing the grid by its cropped copy destroys the old one, so a raw pointer taken from grid()
// earlier is dangling afterwards. The marks are spread after the crop, so that cells and limits
// both belong to the new grid.
void Submap::Finish() {
    if (!SLAM2D_CHECK(grid_)) return;
    SLAM2D_CHECK(!insertion_finished());
    grid_ = grid_->ComputeCroppedGrid();
    // The opposing cells are collected before any mark is spread, so marks reach one cell and no
    // further: from (5, 5) a record at (6, 5) changes, while one at (7, 5) keeps its state.
    // Marking during the walk could carry on from cells just marked.
    std::vector<CellIndex> opposing;
    for (auto const& kv : grid_->normals()) {
        if (kv.second.state == 2) opposing.push_back(CellFromKey(kv.first));
    }
    for (CellIndex const& c : opposing) {
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                CellIndex const n(c.x + i, c.y + j);
                NormalData* record = grid_->MutableNormal(n);
                // Only an existing record changes; a neighbour without one stays without.
                if (record != nullptr && record->state == 1 && grid_->limits().Contains(n)) {
                    record->state = 2;
                    record->normal_angle = 0.f;
                }
            }
        }
    }
    insertion_finished_ = true;
}

ActiveSubmaps::ActiveSubmaps(SubmapParams const& params)
    : params_(params), range_data_inserter_(CreateRangeDataInserter()) {}

std::vector<std::shared_ptr<Submap const>> ActiveSubmaps::submaps() const {
    return std::vector<std::shared_ptr<Submap const>>(submaps_.begin(), submaps_.end());
}

std::vector<std::shared_ptr<Submap const>> ActiveSubmaps::InsertRangeData(RangeData const& range_data,
                                                                          std::vector<float> const& normals,
                                                                          Rigid2d const& pose) {
    // The check comes before the insertion, so the scan that starts a submap is also its first.
    // With N = 40, scan 41 finds 40 in the newest and adds a second.
    if (submaps_.empty() || submaps_.back()->num_range_data() == params_.num_range_data) {
        AddSubmap(pose.translation.cast<float>());
    }
    for (auto& submap : submaps_) {
        submap->InsertRangeData(range_data, *range_data_inserter_);
        submap->SetNormals(range_data.returns, normals);
    }
    // Finishing follows the insertion, so the last scan is still included. The submap just
    // finished is also in the returned list, where the caller can see its finished flag.
    if (submaps_.front()->num_range_data() == 2 * params_.num_range_data) {
        submaps_.front()->Finish();
    }
    return submaps();
}

std::unique_ptr<ProbabilityGridRangeDataInserter> ActiveSubmaps::CreateRangeDataInserter() const {
    return std::make_unique<ProbabilityGridRangeDataInserter>(params_.range_data_inserter_params);
}

std::unique_ptr<Grid> ActiveSubmaps::CreateGrid(Vector2f const& origin) const {
    constexpr int kInitialSubmapSize = 100;
    double const r = params_.resolution;
    // The maximum corner lies half the size beyond the origin, which centres the grid on it: at
    // 0.05 m, 100 cells span 5 m, 2.5 m to each side.
    return std::make_unique<ProbabilityGrid>(
        MapLimits(
            r, origin.cast<double>() + Vector2d(0.5 * kInitialSubmapSize * r, 0.5 * kInitialSubmapSize * r),
            CellLimits(kInitialSubmapSize, kInitialSubmapSize)),
        kValueToCorrespondenceCost, static_cast<float>(params_.range_data_inserter_params.hit_probability),
        static_cast<float>(params_.range_data_inserter_params.miss_probability));
}

void ActiveSubmaps::AddSubmap(Vector2f const& origin) {
    // The older submap is finished by now, as it reaches 2N on the very scan that brings the newer
    // to N. Erasing drops only this reference; callers holding a shared pointer keep the submap.
    if (submaps_.size() >= 2) {
        SLAM2D_CHECK(submaps_.front()->insertion_finished());
        submaps_.erase(submaps_.begin());
    }
    submaps_.push_back(std::make_shared<Submap>(origin, CreateGrid(origin)));
}

}  // namespace slam2d
