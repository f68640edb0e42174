// Wire form of the shared payload messages (robottype.proto): geometry, state, sensor, task and
// robot-base messages.
#include "wire_cases.h"

#include "proto/robottype.pb.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace yqproto_test;
using namespace comm_protocol;

// Doubles use wire type 1: a tag and eight little-endian bytes, with no length. So 19 is field 3
// and 29 is field 5. Scalars at zero vanish, while NaN does not compare equal to zero and is
// written.
TEST(RobotTypeProto, EncodesGoldenBytes) {
    runEncodeCases({
        {"Point z carries the intensity", encoded<Point>([](Point& m) { m.set_z(0.5); }), "19 " + kDoubleHalf},
        {"double 0.0 not written", encoded<OrientedPoint>([](OrientedPoint& m) { m.set_x(0.0); }), ""},
        {"double NaN written",
         encoded<OrientedPoint>([](OrientedPoint& m) { m.set_theta(std::numeric_limits<double>::quiet_NaN()); }),
         "19 00 00 00 00 00 00 F8 7F"},
        {"RobotPoseWithCov noise in fields 4 to 6",
         encoded<RobotPoseWithCov>([](RobotPoseWithCov& m) {
             // 21 is field 4 and 31 is field 6. noise_y, left at zero between them, takes no
             // bytes, so a reader must go by tags and not by position.
             m.set_noise_x(1.0);
             m.set_noise_theta(2.0);
         }),
         "21 " + kDoubleOne + " 31 " + kDoubleTwo},
        {"RobotShape fifth value is field 5", encoded<RobotShape>([](RobotShape& m) { m.set_value_5(1.0); }),
         "29 " + kDoubleOne},
        {"RobotState with a present all-zero pose", encoded<RobotState>([](RobotState& m) { m.mutable_pose(); }),
         "0A 00"},
        {"RobotState speed then timestamp",
         encoded<RobotState>([](RobotState& m) {
             // The setters run in the reverse of the wire order to show that fields leave by
             // number: speed is field 2 and timestamp field 3. The untouched speed is still
             // written as 12 00 because a submessage has presence.
             m.set_timestamp(5);
             m.mutable_speed();
         }),
         "12 00 18 05"},
        {"RobotSpeed negative timestamp takes ten bytes",
         encoded<RobotSpeed>([](RobotSpeed& m) { m.set_timestamp(-1); }), "20 " + kMinusOneVarint},
        {"PointXYZ -1 and 1 zig-zag encoded",
         encoded<PointXYZ>([](PointXYZ& m) {
             // Zig-zag maps 0, -1, 1, -2 to 0, 1, 2, 3, so small negatives stay at one byte
             // instead of the ten a plain varint needs.
             m.set_x(-1);
             m.set_y(1);
         }),
         "08 01 10 02"},
        {"LaserData location zig-zag, timestamp, one point",
         encoded<LaserData>([](LaserData& m) {
             // The two integers are encoded differently: location -1 becomes 01 by zig-zag, but
             // timestamp 5 stays 05, where zig-zag would give 0A. Changing either declared type
             // would silently change the values a peer reads.
             m.set_location(-1);
             m.set_timestamp(5);
             m.add_points()->set_x(1.0);
         }),
         "08 01 10 05 1A 09 09 " + kDoubleOne},
        {"PcloudData timestamp is sint64", encoded<PcloudData>([](PcloudData& m) { m.set_timestamp(-1); }), "10 01"},
        {"ImageData part fields, part_index 0 not written",
         encoded<ImageData>([](ImageData& m) {
             // These numbers are zig-zag encoded too, so 1 appears as 02 and 2 as 04. The first
             // part has index 0 and therefore no index on the wire; a receiver has to read its
             // absence as 0.
             m.set_camera_id(1);
             m.set_format(1);
             m.set_part_index(0);
             m.set_part_count(2);
             m.set_part_size(2);
             m.set_data("ab");
         }),
         "08 02 28 02 38 04 48 04 52 02 61 62"},
        {"ImageData bytes are not UTF-8 text", encoded<ImageData>([](ImageData& m) { m.set_data("\xFF"); }),
         "52 01 FF"},
        {"RobotPath states one tag each",
         encoded<RobotPath>([](RobotPath& m) {
             // Repeated messages cannot be packed. Each element has its own tag and length, so two
             // empty states still count as two.
             m.set_timestamp(1);
             m.add_states();
             m.add_states();
         }),
         "08 01 12 00 12 00"},
        {"RobotTask carries timestamp and shelf_info",
         encoded<RobotTask>([](RobotTask& m) {
             m.set_timestamp(1);
             m.set_shelf_info("s");
         }),
         "50 01 62 01 73"},
        {"RobotTask need_response and robot_task_id",
         encoded<RobotTask>([](RobotTask& m) {
             // The tags are 4A for field 9 and 58 for field 11; the call order again has no effect
             // on the bytes.
             m.set_robot_task_id("t");
             m.set_need_response(true);
         }),
         "4A 01 74 58 01"},
        {"WayPoint min_dist_point is field 4",
         encoded<RobotTask_WayPoint>([](RobotTask_WayPoint& m) { m.mutable_min_dist_point(); }), "22 00"},
        {"PathInfo avoid_obstacle and sensor",
         encoded<RobotTask_WayPoint_PathInfo>([](RobotTask_WayPoint_PathInfo& m) {
             m.set_avoid_obstacle(true);
             // The setter takes a bare 2, which a field of enum type would not accept without a
             // cast, so the sensor is stored as a plain integer. The enumeration only supplies
             // names for it.
             m.set_sensor(2);
         }),
         "20 01 40 02"},
        {"RobotBase without exception codes has no field 6",
         encoded<RobotBase>([](RobotBase& m) { m.set_robot_id("r"); }), "2A 01 72"},
        {"RobotBase device flags and update time",
         encoded<RobotBase>([](RobotBase& m) {
             // Both calls return the same submessage, so the two values land in one body of four
             // bytes.
             m.mutable_device_info()->set_stop_button(true);
             m.mutable_device_info()->set_update_time(5);
         }),
         "12 04 08 01 28 05"},
        {"RobotBase locate carries the pose noise",
         encoded<RobotBase>([](RobotBase& m) { m.mutable_locate()->mutable_current_state()->set_noise_y(1.0); }),
         "22 0B 0A 09 29 " + kDoubleOne},
        {"RobotBase data_pool text", encoded<RobotBase>([](RobotBase& m) { m.set_data_pool("{}"); }),
         "5A 02 7B 7D"},
        {"RCSInfo negative number takes ten bytes", encoded<RCSInfo>([](RCSInfo& m) { m.set_number_1(-1); }),
         "08 " + kMinusOneVarint},
    });
}

TEST(RobotTypeProto, DecodesGoldenBytes) {
    runDecodeCases({
        {"RobotState without pose reads the zero pose",
         readAs<RobotState>([](const RobotState& m) {
             // Reading an absent submessage returns a shared default instance and does not mark
             // the field as set. Zero coordinates therefore mean nothing until has_pose() is
             // checked.
             EXPECT_FALSE(m.has_pose());
             EXPECT_EQ(m.pose().x(), 0.0);
         }),
         "", true},
        {"RobotState with empty pose has it",
         readAs<RobotState>([](const RobotState& m) { EXPECT_TRUE(m.has_pose()); }), "0A 00", true},
        {"a scalar twice keeps the last value",
         readAs<RobotSpeed>([](const RobotSpeed& m) { EXPECT_EQ(m.vx(), 2.0); }),
         "09 " + kDoubleOne + " 09 " + kDoubleTwo, true, "09 " + kDoubleTwo},
        {"a singular message twice is merged",
         readAs<RobotState>([](const RobotState& m) {
             // The second pose fills in y without resetting x. The merged body is two doubles of
             // nine bytes each, 18 in all, hence 0A 12.
             EXPECT_EQ(m.pose().x(), 1.0);
             EXPECT_EQ(m.pose().y(), 2.0);
         }),
         "0A 09 09 " + kDoubleOne + " 0A 09 11 " + kDoubleTwo, true,
         "0A 12 09 " + kDoubleOne + " 11 " + kDoubleTwo},
        {"repeated points appended",
         readAs<LaserData>([](const LaserData& m) { EXPECT_EQ(m.points_size(), 2); }), "1A 00 1A 00", true},
        {"PointXYZ zig-zag read back",
         readAs<PointXYZ>([](const PointXYZ& m) {
             EXPECT_EQ(m.x(), -1);
             EXPECT_EQ(m.y(), 1);
         }),
         "08 01 10 02", true},
        {"invalid UTF-8 in qr_info refused", readAs<QRDetectorResult>(), "1A 01 FF", false},
        {"overlong UTF-8 in qr_type refused", readAs<QRDetectorResult>(), "12 02 C0 80", false},
        {"ImageData bytes not checked", readAs<ImageData>(), "52 01 FF", true},
        {"known field with another wire type stays unknown",
         readAs<Point>([](const Point& m) { EXPECT_EQ(m.x(), 0.0); }), "08 05", true},
        {"unknown field written after the known ones", readAs<Point>(), "20 01 09 " + kDoubleOne, true,
         "09 " + kDoubleOne + " 20 01"},
        {"runnig_fsm entry without key gives the empty key",
         readAs<RobotBase>([](const RobotBase& m) { EXPECT_EQ(m.runnig_fsm().at(""), "v"); }), "62 03 12 01 76",
         true, "62 05 0A 00 12 01 76"},
        {"RobotTask way point order kept",
         readAs<RobotTask>([](const RobotTask& m) {
             // ASSERT leaves this lambda before the indexed reads below could go out of range on a
             // short list.
             ASSERT_EQ(m.way_points_size(), 2);
             EXPECT_EQ(m.way_points(0).point_name(), "b");
             EXPECT_EQ(m.way_points(1).point_name(), "a");
         }),
         "22 03 0A 01 62 22 03 0A 01 61", true},
    });
}

// The log handler is a plain function pointer and cannot capture anything, so the text it collects
// has to live at namespace scope.
std::string g_loggedText;

// The parameter list must match the runtime's LogHandler type. Text is appended, so several log
// lines in one run are all kept.
void keepLogText(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    g_loggedText += message;
}

// A string that is not valid UTF-8 is still written, and the runtime's error line names the field
// so that the sender can be found from the log.
TEST(RobotTypeProto, WritesInvalidUtf8AndLogsTheFieldName) {
    QRDetectorResult result;
    result.set_qr_info("\xFF");
    g_loggedText.clear();
    // The handler is process-wide. It is exchanged just around the serialisation and put back
    // before the expectations, so a failing check does not leave it installed for later tests.
    google::protobuf::LogHandler* previous = google::protobuf::SetLogHandler(keepLogText);
    const std::string bytes = result.SerializeAsString();
    google::protobuf::SetLogHandler(previous);
    // The decode table above refuses these same three bytes for this field, so a message written
    // this way cannot be read back by the peer.
    EXPECT_EQ(toHex(bytes), "1A 01 FF");
    EXPECT_NE(g_loggedText.find("comm_protocol.QRDetectorResult.qr_info"), std::string::npos) << g_loggedText;
}

TEST(RobotTypeProto, SensorEnumerationFunctions) {
    EXPECT_EQ(RobotTask_WayPoint_PathInfo_Sensor_Name(3), "");
    EXPECT_EQ(RobotTask_WayPoint_PathInfo_Sensor_Name(RobotTask_WayPoint_PathInfo::DEPTH_CAMERA), "DEPTH_CAMERA");
    EXPECT_FALSE(RobotTask_WayPoint_PathInfo_Sensor_IsValid(3));
    // Starting from a value other than the expected one shows that Parse really wrote its result.
    RobotTask_WayPoint_PathInfo_Sensor value = RobotTask_WayPoint_PathInfo_Sensor_NONE;
    EXPECT_TRUE(RobotTask_WayPoint_PathInfo_Sensor_Parse("ULTRASONIC", &value));
    EXPECT_EQ(value, 2);
}

TEST(RobotTypeProto, TypeNamesKeepTheSchemaPath) {
    // Nested types are joined by underscores in C++ but by dots in the schema name, with the
    // package in front.
    EXPECT_EQ(RobotTask_WayPoint_PathInfo().GetTypeName(), "comm_protocol.RobotTask.WayPoint.PathInfo");
    EXPECT_EQ(RobotBase_Locate().GetTypeName(), "comm_protocol.RobotBase.Locate");
    EXPECT_EQ(QRDetectorResult().GetTypeName(), "comm_protocol.QRDetectorResult");
}

}  // namespace
