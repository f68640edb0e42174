#pragma once
// Submaps: small probability grids built from runs of consecutive scans in the local map frame, with
// per-cell wall-normal records; and the two submaps under construction.
//
// ActiveSubmaps keeps at most two submaps: every scan goes into both, the newer one starts when the
// older has received N = num_range_data scans, and the older is finished (cropped, normal marks
// spread) after 2N. Sequence with N = 2: scans 1-2 into A; 3 starts B (A, B); 4 into A, B, finishes
// A; 5 drops A, starts C (B, C); 6 finishes B; ...
//
// Threading: no lock. Everything runs on the thread that feeds the local trajectory builder; readers
// elsewhere get shared pointers to const submaps and read only the grid of a finished submap.

#include <memory>
#include <vector>

#include "yqSpool/slam2d/grid.h"
#include "yqSpool/slam2d/probability_grid_range_data_inserter.h"

namespace slam2d {

struct SubmapParams {
    int32_t num_range_data{40};
    ProbabilityGridRangeDataInserterParams range_data_inserter_params;
    double resolution{0.05};
};

class Submap {
public:
    Submap(Vector2f const& origin, std::unique_ptr<Grid> grid);

    Rigid2d const& local_pose() const { return local_pose_; }
    int num_range_data() const { return num_range_data_; }
    bool insertion_finished() const { return insertion_finished_; }
    Grid const* grid() const { return grid_.get(); }

    void InsertRangeData(RangeData const& range_data, ProbabilityGridRangeDataInserter const& inserter);
    // One normal per point (kNoNormal: none); ignored when the sizes differ.
    void SetNormals(PointCloud const& points, std::vector<float> const& normals);
    void Finish();

private:
    Rigid2d local_pose_;
    int num_range_data_{0};
    bool insertion_finished_{false};
    std::unique_ptr<Grid> grid_;
};

class ActiveSubmaps {
public:
    explicit ActiveSubmaps(SubmapParams const& params);

    // Inserts the scan (local frame) with one normal per return into the active submaps; returns them,
    // oldest first.
    std::vector<std::shared_ptr<Submap const>> InsertRangeData(RangeData const& range_data,
                                                               std::vector<float> const& normals,
                                                               Rigid2d const& pose);
    std::vector<std::shared_ptr<Submap const>> submaps() const;

private:
    std::unique_ptr<ProbabilityGridRangeDataInserter> CreateRangeDataInserter() const;
    std::unique_ptr<Grid> CreateGrid(Vector2f const& origin) const;
    void AddSubmap(Vector2f const& origin);

    SubmapParams params_;
    std::vector<std::shared_ptr<Submap>> submaps_;
    std::unique_ptr<ProbabilityGridRangeDataInserter> range_data_inserter_;
};

}  // namespace slam2d
