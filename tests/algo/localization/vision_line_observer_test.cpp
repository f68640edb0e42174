// Vision line weights: share of occupied cells under a placed line, the threshold mean and the best
// line.
#include <gtest/gtest.h>

#include "algo/localization/vision_line_observer.h"

namespace {

// 4 m x 4 m at 0.1 m; the row y = 1 m fully occupied (255), x from 0 to 2 m at 128 on row y = 3 m.
algo::GridMapProb lineMap() {
    algo::GridMapProb m;
    m.resolution = 0.1;
    m.resize(40, 40, 0.0);
    for (int c = 0; c < 40; ++c) m.cells[10][c] = 255;
    for (int c = 0; c <= 20; ++c) m.cells[30][c] = 128;
    return m;
}

algo::VisionLine line(double x1, double y1, double x2, double y2) {
    algo::VisionLine l;
    l.x1 = x1;
    l.y1 = y1;
    l.x2 = x2;
    l.y2 = y2;
    return l;
}

TEST(VisionLineObserver, WeighsTheOccupiedShareOfTheTrace) {
    algo::VisionLineObserver const obs;
    algo::GridMapProb const map = lineMap();
    algo::orientedpoint<double, double> const pose(1.0, 1.0, 0.0);
    struct Case {
        char const* label;
        algo::VisionLine line;
        double weight;
    };
    Case const cases[] = {
        {"on the occupied row", line(0, 0, 2, 0), 1.0},
        {"across free space", line(0, 0.5, 2, 0.5), 0.0},
        {"half off the map: outside cells count in the divisor", line(1, 0, 5, 0), 20.0 / 41.0},
        {"a single cell", line(0, 0, 0, 0), 1.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(obs.weightOneLine(pose, c.line, map), c.weight, 1e-9);
    }
}

TEST(VisionLineObserver, MeanOverLinesReachingTheThresholdAndBestLine) {
    algo::VisionLineObserver const obs;
    algo::GridMapProb const map = lineMap();
    algo::orientedpoint<double, double> const pose(0.0, 0.0, 0.0);
    std::vector<algo::VisionLine> const lines = {line(0, 0.5, 2, 0.5), line(0, 3, 2, 3), line(0, 1, 2, 1)};
    EXPECT_NEAR(obs.computeLineWeight(pose, lines, map), 1.0, 1e-9);  // 128/255 lies below 0.82
    int index = 7;
    EXPECT_NEAR(obs.bestMatchLine(pose, lines, map, index), 1.0, 1e-9);
    EXPECT_EQ(index, 2);

    std::vector<algo::VisionLine> const none = {line(0, 0.5, 2, 0.5)};
    EXPECT_EQ(obs.computeLineWeight(pose, none, map), 0.0);
    EXPECT_EQ(obs.bestMatchLine(pose, none, map, index), 0.0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(obs.bestMatchLine(pose, {}, map, index), 0.0);
    EXPECT_EQ(index, -1);
}

}  // namespace
