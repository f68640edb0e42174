/*
 * Checks the task records as plain C++ values: their defaults, what a copy shares with its source,
 * and how named parameters are stored and read. Defaults are compared through small tables of
 * label, actual and expected value. The copy tests change one part of a copied task and then look
 * at the source, which shows that the path is duplicated while the extension object is shared
 * through its pointer. Parameter reads are also checked for the text they print on standard
 * output.
 */
#include "yqCommon/stTask.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One row of a default table. Holding both values as double lets integers, flags and list sizes
// share a table with real numbers: true becomes 1, and an empty list 0.
struct DefaultCase {
    char const* label;
    double actual;
    double expected;
};

// Compares exactly, without a tolerance, because a default is assigned and not calculated. The
// trace adds the row's label to a failure, which would otherwise show two bare numbers.
void expectDefaults(std::vector<DefaultCase> const& cases) {
    for (DefaultCase const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// The task is const and never assigned, so every value read comes from the record's own
// initialisation. The -100 of command and sub_command distinguishes an unset command from command
// 0.
TEST(TaskRecords, TaskDefaults) {
    stTask const t;
    expectDefaults({
        {"command", double(t.command), -100},
        {"sub_command", double(t.sub_command), -100},
        {"priority", double(t.priority), 0},
        {"need_response", double(t.need_response), 1},
        {"precise_reach", double(t.precise_reach), 0},
        {"timeStamp", double(t.timeStamp), 0},
        {"initial_pose.x", t.initial_pose.x, 0},
        {"initial_pose.theta", t.initial_pose.theta, 0},
        {"target_pose.y", t.target_pose.y, 0},
        {"way_points", double(t.way_points.size()), 0},
        {"extends", double(t.extends != nullptr), 0},
        {"param_table", double(t.param_table.size()), 0},
        {"task_id empty", double(t.task_id.size()), 0},
        {"params empty", double(t.params.size()), 0},
    });
}

// Growing a list creates its elements without any caller setting a field, so the record must
// initialise itself. A field without an initial value could hold leftover memory here.
TEST(TaskRecords, WayPointDefaultsAlsoWhenAListGrows) {
    stTask t;
    t.way_points.resize(2);  // a list grown with default way points gets exactly the defaults
    for (stRobotPath const& p : t.way_points) {
        // Several defaults are not zero, such as route_theta 10.0 and route_left -100.0. Clearing
        // the record to zeroes would therefore not give a fresh way point.
        stPathProperty const& pp = p.path_property;
        expectDefaults({
            {"path_width", pp.path_width, -1.0},
            {"safe_dist", pp.safe_dist, 0},
            {"stop_dist", pp.stop_dist, 0.5},
            {"stop_angle", pp.stop_angle, 0.5},
            {"route_theta", pp.route_theta, 10.0},
            {"base_shelf_target", pp.base_shelf_target, 10.0},
            {"min_turn_radius", pp.min_turn_radius, -1.0},
            {"avoid_obstacle", double(pp.avoid_obstacle), 1},
            {"route_mode", double(pp.route_mode), 1},
            {"deviation", pp.deviation, -1.0},
            {"guess_stop_dist", pp.guess_stop_dist, -1.0},
            {"route_left", pp.route_left, -100.0},
            {"route_right", pp.route_right, -100.0},
            {"force_loc_type", double(pp.force_loc_type), 0},
            {"tracks", double(pp.tracks.size()), 0},
            {"local_arrive", pp.local_arrive.values[3], 0},
            {"reach_dist", p.reach_thres.reach_dist, -1.0},
            {"reach_angle", p.reach_thres.reach_angle, 0},
            {"is_lock", double(p.is_lock), 0},
            {"pose.x", p.pose.x, 0},
            {"pose.timestamp", double(p.pose.timestamp), 0},
            {"control_limit.max_vel", p.control_limit.max_vel, 0},
            {"add_safe_dist_robot", p.add_safe_dist_robot, 0},
        });
    }
}

// A fresh track is zero apart from speed_ratio, which starts at 1.0.
TEST(TaskRecords, FreshTrackDefaults) {
    stPathTracks const tr;
    expectDefaults({
        {"x", tr.x, 0},
        {"theta", tr.theta, 0},
        {"curvature", tr.curvature, 0},
        {"value after curvature", tr.speed_ratio, 1.0},
        {"list", double(tr.values.size()), 0},
    });
}

// The value 4294967295 fits only in an unsigned 32-bit type. The size check fixes the width as
// well, so a wider underlying type would fail even though it could hold the number.
TEST(TaskRecords, ForceLocTypeHoldsTheFullUnsignedRange) {
    stPathProperty pp;
    pp.force_loc_type = static_cast<emForceLocType>(4294967295u);
    EXPECT_EQ(static_cast<uint32_t>(pp.force_loc_type), 4294967295u);
    EXPECT_EQ(sizeof(pp.force_loc_type), 4u);
}

// A task with one way point holding a track, a shape point and an extension.
stTask sampleTask() {
    stTask t;
    t.task_id = "t1";
    t.command = 14;
    stRobotPath p;
    p.point_name = "P1";
    // The track gets values unlike its defaults, so that the copy tests can tell an untouched
    // source from one that was changed or reset.
    stPathTracks tr;
    tr.x = 1.0;
    tr.values = {1.0, 2.0};
    p.path_property.tracks.push_back(tr);
    p.path_property.robot_shape_points.push_back(algo::point<int>(3, 4));
    p.path_property.disable_sensors = {7};
    t.way_points.push_back(p);
    auto ext = std::make_shared<stExtendInfo>();
    ext->descriptor = "switch";
    t.extends = ext;
    // Stored as a double, which is the type the "param replaced in copy" row asks for when it
    // reads the source.
    t.setParam("speed", 0.5);
    return t;
}

// Pairs one change to a copy with the question whether the source still holds its old value. The
// two functions of a row must concern the same field, or the row proves nothing.
struct CopyCase {
    char const* label;
    std::function<void(stTask&)> changeCopy;
    std::function<bool(stTask const&)> sourceUnchanged;
};

// Each row reaches one level of the path, from the way point list down to the numbers inside a
// track. Sharing at a single level would show up under that row's label.
TEST(TaskRecords, CopyIsDeepForThePath) {
    std::vector<CopyCase> const cases = {
        {"track position", [](stTask& c) { c.way_points[0].path_property.tracks[0].x = 9; },
         [](stTask const& s) { return s.way_points[0].path_property.tracks[0].x == 1.0; }},
        {"track value list", [](stTask& c) { c.way_points[0].path_property.tracks[0].values.push_back(3); },
         [](stTask const& s) { return s.way_points[0].path_property.tracks[0].values.size() == 2; }},
        {"tracks list", [](stTask& c) { c.way_points[0].path_property.tracks.clear(); },
         [](stTask const& s) { return s.way_points[0].path_property.tracks.size() == 1; }},
        {"shape point", [](stTask& c) { c.way_points[0].path_property.robot_shape_points[0].x = 0; },
         [](stTask const& s) { return s.way_points[0].path_property.robot_shape_points[0].x == 3; }},
        {"disabled sensors", [](stTask& c) { c.way_points[0].path_property.disable_sensors[0] = 0; },
         [](stTask const& s) { return s.way_points[0].path_property.disable_sensors[0] == 7; }},
        {"way point name", [](stTask& c) { c.way_points[0].point_name = "X"; },
         [](stTask const& s) { return s.way_points[0].point_name == "P1"; }},
        {"way point list", [](stTask& c) { c.way_points.emplace_back(); },
         [](stTask const& s) { return s.way_points.size() == 1; }},
        {"param replaced in copy", [](stTask& c) { c.setParam("speed", 2.0); },
         [](stTask const& s) { return s.param_table.at("speed").Data<double>() == 0.5; }},
    };
    for (CopyCase const& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each row, so a change that did leak into the source cannot disturb the
        // rows after it.
        stTask const source = sampleTask();
        stTask copy(source);
        c.changeCopy(copy);
        EXPECT_TRUE(c.sourceUnchanged(source)) << " (copy construction)";

        // Starts as a default task and is assigned afterwards, which runs the assignment operator.
        // Writing stTask assigned = source would run the copy constructor a second time.
        stTask assigned;
        assigned = source;
        c.changeCopy(assigned);
        EXPECT_TRUE(c.sourceUnchanged(source)) << " (copy assignment)";
    }
}

// The extension is the exception to the deep copy: both tasks point at one object, so a write
// through either is seen by the other. The nested scopes end the source first and the copy second,
// to show which of them keeps the object alive.
TEST(TaskRecords, CopiesShareTheExtensionWhichLivesWithTheLastOne) {
    // A weak pointer observes the object without owning it. A shared_ptr here would itself keep
    // the extension alive and the final check could not succeed.
    std::weak_ptr<stExtendInfo> watch;
    {
        stTask copy;
        {
            stTask source = sampleTask();
            watch = source.extends;
            copy = source;
            EXPECT_EQ(copy.extends.get(), source.extends.get());
            copy.extends->descriptor = "seen by both";
            EXPECT_EQ(source.extends->descriptor, "seen by both");
        }
        EXPECT_FALSE(watch.expired()) << "the copy keeps the extension alive";
    }
    EXPECT_TRUE(watch.expired());
}

// An extension that counts its own destruction, to show the shared pointer frees it as its own type.
struct stCountingExtends : stExtendInfo {
    // The counter is owned jointly with the test, so it can still be read once the extension is
    // gone. It must be set before the extension dies, because the destructor dereferences it.
    std::shared_ptr<int> destroyed;
    ~stCountingExtends() { ++*destroyed; }
};

// make_shared records how to destroy the type it created, and that record stays with the pointer
// when it is converted for t.extends. The derived destructor therefore runs whether or not the
// base destructor is virtual.
TEST(TaskRecords, DerivedExtensionIsFreedAsItsOwnType) {
    auto destroyed = std::make_shared<int>(0);
    {
        stTask t;
        auto ext = std::make_shared<stCountingExtends>();
        ext->destroyed = destroyed;
        // The local ext and t.extends now own the object together. Both end with this scope, and
        // the count of 1 afterwards shows a single destruction.
        t.extends = ext;
    }
    EXPECT_EQ(*destroyed, 1);
}

TEST(TaskRecords, SetParamKeepsTheLastValueAndCopiesKeepTheirs) {
    stTask t;
    t.setParam("is_safe_stop", false);
    // Taken between the two writes of is_safe_stop. It must keep false although the original is
    // set to true afterwards.
    stTask const between = t;
    t.setParam("is_safe_stop", true);
    t.setParam("", 1);

    // Three calls leave two entries: the second is_safe_stop replaced the first, and the empty
    // name added its own.
    EXPECT_EQ(t.param_table.size(), 2u);
    bool flag = false;
    ASSERT_TRUE(t.param_table.at("is_safe_stop").GetData(flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(between.param_table.at("is_safe_stop").GetData(flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(t.param_table.at("").Data<int>(), 1) << "an empty name is a name like any other";
}

TEST(TaskRecords, EmptyTaskListIsAVariantValue) {
    VosVariant v(std::vector<stTask>{});
    // Starts with one element, so the emptiness below proves that GetData wrote to it. An empty
    // start would pass even if nothing happened.
    std::vector<stTask> out(1);
    ASSERT_TRUE(v.GetData(out));
    EXPECT_TRUE(out.empty());
}

}  // namespace

// A stored value is returned only when the requested type matches the held one. Otherwise the
// caller's fallback comes back: 0.5 read as int gives the fallback 7, not a converted 0. The two
// failures print different lines, so an absent name can be told from one of another type.
TEST(TaskRecords, GetParamGivesTheValueOnlyAsItsOwnType) {
    stTask task;
    task.setParam("gain", VosVariant(8));
    task.setParam("target_score", VosVariant(0.5));
    struct Case {
        char const* label;
        // Wrapped in a function so that the read happens later, inside the captured section.
        // Calling getParam while the table is built would print before the capture begins.
        std::function<int()> read;
        int expected;
        char const* printed;  // "" for nothing
    };
    std::vector<Case> const cases = {
        {"present int", [&] { return task.getParam<int>("gain", -1); }, 8, ""},
        {"absent", [&] { return task.getParam<int>("exposure", 0); }, 0,
         "[ERROR] stTask::getParam() failed to get param: exposure\n"},
        {"double read as int", [&] { return task.getParam<int>("target_score", 7); }, 7,
         "[ERROR] stTask::getParam() failed to get param: target_score (held as another type)\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Capturing starts anew in each round, so a row sees only the text of its own read. For
        // the successful row the expected text is empty, meaning a good read prints nothing.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.read(), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    // The failed int read above left the entry as it was: asked for as double, it still gives 0.5.
    EXPECT_EQ(task.getParam<double>("target_score", -1.0), 0.5);
}
