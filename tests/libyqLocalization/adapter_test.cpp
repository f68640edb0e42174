// The real algorithm adapter: oversized scans are thinned before processing and the data log record
// shows the scan that was processed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "libyqLocalization/CInstancAlgoLocalization.h"

namespace {

std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
}

// Number of values after the prefix of the first log line starting with it; -1 when there is none.
int valuesAfter(std::string const& prefix) {
    for (auto const& l : lines()) {
        if (l.compare(0, prefix.size(), prefix) != 0) continue;
        std::istringstream in(l.substr(prefix.size()));
        int n = 0;
        double v = 0;
        while (in >> v) ++n;
        return n;
    }
    return -1;
}

TEST(Adapter, ScansAboveTwoThousandPointsAreThinned) {
    struct Case {
        std::string label;
        int points;
        bool thinned;
    };
    for (Case const& c : {Case{"2000 points stay", 2000, false}, Case{"2001 points are thinned", 2001, true}}) {
        SCOPED_TRACE(c.label);
        lines().clear();
        common::CommonCbFunctions cb;
        cb.log_tag = "LOC";
        cb.logout_str_proc = [](std::string const&, common::LogLevel, std::string const& t) { lines().push_back(t); };
        CInstancAlgoLocalization adapter(cb);
        tagRobotLocalizationParams p;
        p.reflector_laser_location = -1;
        adapter.ISetParams(p);
        auto scan = std::make_shared<algo::LaserItem>();
        scan->location = 1;
        scan->timestamp = 1000;
        for (int i = 0; i < c.points; ++i) {
            scan->scan.emplace_back(1.0 + 0.005 * (i % 400), 0.005 * (i / 400));  // a 2 m x 2.5 cm patch
            scan->intensity.push_back(100.0);
        }
        adapter.IUpdateLaser(scan);
        algo::RobotState odom;
        odom.x = 0.5;
        odom.timestamp = 1000;
        adapter.IUpdateOdometry(odom);
        adapter.Process();
        ASSERT_EQ(valuesAfter("Odom: "), 3);
        int const written = valuesAfter("Scan: ");
        if (c.thinned) {
            // 0.02 m cells over 2 m x 2.5 cm: about 100 x 2 cells.
            EXPECT_GT(written, 2 * 50);
            EXPECT_LT(written, 2 * 400);
            EXPECT_EQ(valuesAfter("Intensity: "), 0) << "intensities no longer match the points";
        } else {
            EXPECT_EQ(written, 2 * c.points);
            EXPECT_EQ(valuesAfter("Intensity: "), c.points);
        }
        EXPECT_EQ(valuesAfter("Scan1: "), -1) << "one lidar";
        EXPECT_EQ(scan->scan.size(), static_cast<std::size_t>(c.points)) << "the caller's scan is not changed";
    }
}

}  // namespace
