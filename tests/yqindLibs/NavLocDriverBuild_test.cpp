// The driver module's profile of the ICP face: point-to-plane normals fitted to the model points within
// a squared distance of 0.1 (the library's: 0.05), chosen per call, so both live in one program and no
// link order decides which a module runs.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "loc/icp/simple_icp.h"

using namespace yqind_libs;

TEST(NavLocDriverBuild, DriverNormalNeighbourhoodIsWiderBesideTheLibrarys) {
    struct Case {
        std::string label;
        double spacing;
        float radius2;
        double nx;  // |normal x| of a middle point
    };
    // Points 0.25 apart on the y axis: within 0.316 (squared 0.1) the neighbours form the line, whose
    // normal is (+-1, 0); 0.35 apart, or under the library's 0.224 (squared 0.05), every point stands
    // alone and takes the isolated normal (0, 1).
    for (Case const& c : {Case{"driver, 0.25 apart: the line", 0.25, kIcpNormalRadius2Driver, 1.0},
                          Case{"driver, 0.35 apart: isolated", 0.35, kIcpNormalRadius2Driver, 0.0},
                          Case{"library, 0.25 apart: isolated", 0.25, kIcpNormalRadius2, 0.0}}) {
        SCOPED_TRACE(c.label);
        PointList line;
        for (int i = 0; i < 7; ++i) line.emplace_back(0, c.spacing * i);
        SimpleIcp icp;
        icp.build(line, 1, c.radius2);
        PointList const normals = icp.getNormals();
        ASSERT_EQ(normals.size(), line.size());
        EXPECT_NEAR(std::fabs(normals[3].x), c.nx, 1e-9);
        EXPECT_NEAR(std::hypot(normals[3].x, normals[3].y), 1.0, 1e-9);
    }
}
