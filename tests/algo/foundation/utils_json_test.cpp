/*
 * Pins how the geometry types look as JSON and how they are read back through JsonMaker::Maker.
 * Writing is compared as exact text or searched for key names, so a renamed or reordered member
 * shows up here. Reading is checked field by field, including the error text and what happens to
 * members that have no key.
 */
#include "JsonMaker/JsonMaker.h"
#include "algo/foundation/utils.h"

#include <gtest/gtest.h>

namespace {

TEST(GeometryJson, RobotStateIsOneFlatObjectInMemberOrder)
{
    algo::RobotState s;
    s.x = 1;
    s.y = 2;
    s.theta = 0.5;
    s.vx = 0.25;
    s.vy = 0;
    s.w = -1;
    // This stamp does not fit in 32 bits, so the round trip also shows that the full 64-bit value
    // survives.
    s.timestamp = 1700000000123ULL;
    s.locationType = 3;
    s.blind_mode = true;
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(s, json, nullptr));
    EXPECT_EQ(json,
              "{\"x\":1.0,\"y\":2.0,\"theta\":0.5,\"vx\":0.25,\"vy\":0.0,\"w\":-1.0,\"timestamp\":1700000000123,"
              "\"locationType\":3,\"blind_mode\":true}");

    algo::RobotState back;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, json, {}, nullptr));
    EXPECT_EQ(back.timestamp, s.timestamp);
    EXPECT_EQ(back.theta, 0.5);
    EXPECT_EQ(back.w, -1.0);
    EXPECT_TRUE(back.blind_mode);
}

TEST(GeometryJson, PoseReadsFlatAndReportsNestedErrors)
{
    algo::orientedpoint<double, double> p;
    std::string message;
    // The integers -2 and 3 are accepted for double members.
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(p, R"({"x":1.5,"y":-2,"theta":3})", {}, &message));
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, -2.0);
    EXPECT_EQ(p.theta, 3.0);
    // A string is not converted to a number: the read fails, and the message starts with the key
    // in brackets.
    EXPECT_FALSE(JsonMaker::Maker::JsonToObject(p, R"({"x":"a"})", {}, &message));
    EXPECT_EQ(message, "[x] json-value is string but object is double.");
}

TEST(GeometryJson, ShapeHasNamedKeysOnlyAndReadingClearsTheSpares)
{
    algo::RobotShapeRect shape;
    shape.front = 1;
    shape.inner_right = 2;
    shape.spare1 = 9;
    shape.fill_index = 4;
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(shape, json, nullptr));
    EXPECT_EQ(json.find("spare"), std::string::npos);
    EXPECT_EQ(json.find("fill_index"), std::string::npos);
    EXPECT_NE(json.find("\"inner_right\":2.0"), std::string::npos);

    algo::RobotShapeRect back;
    // The spares start nonzero, so the zeros checked below must have been written by the read
    // itself.
    back.spare1 = 5;
    back.spare2 = 6;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, R"({"front":0.8,"left_back":0.3})", {}, nullptr));
    EXPECT_EQ(back.front, 0.8);
    EXPECT_EQ(back.left_back, 0.3);
    EXPECT_EQ(back.spare1, 0.0);
    EXPECT_EQ(back.spare2, 0.0);
}

}  // namespace
