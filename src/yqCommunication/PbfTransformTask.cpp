// Task conversions: task, relocation order, map-switch order and task result.

#include "yqCommunication/PbfTransform.h"

#include <memory>

#include "proto/robotdata.pb.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"

namespace comm {

namespace {

// Fills only the pose of the state message; its speed and timestamp stay as they were. Start pose,
// target pose and way points all go through here.
void writePose(comm_protocol::RobotState* state, double x, double y, double theta) {
    comm_protocol::OrientedPoint* pose = state->mutable_pose();
    pose->set_x(x);
    pose->set_y(y);
    pose->set_theta(theta);
}

// The pose of a state that may be absent, as zeros when it is.
comm_protocol::OrientedPoint const& poseOf(comm_protocol::RobotState const& state) { return state.pose(); }

// The record spreads these settings over reach_thres, path_property and control_limit, while the
// message keeps them in one flat path_info. readWayPoint undoes this grouping, so a field added
// here needs its counterpart there.
void writeWayPoint(comm_protocol::RobotTask_WayPoint* msg, stRobotPath const& point) {
    msg->set_point_name(point.point_name);
    writePose(msg->mutable_coordinate(), point.pose.x, point.pose.y, point.pose.theta);
    comm_protocol::RobotTask_WayPoint_PathInfo* info = msg->mutable_path_info();
    info->set_reach_dist(point.reach_thres.reach_dist);
    info->set_reach_angle(point.reach_thres.reach_angle);
    info->set_safe_dist(point.path_property.safe_dist);
    info->set_avoid_obstacle(point.path_property.avoid_obstacle);
    info->set_max_vel(point.control_limit.max_vel);
    info->set_path_width(point.path_property.path_width);
    info->set_min_turn_radius(point.path_property.min_turn_radius);
}

// Every mapped field is overwritten. A way point without coordinate or path_info therefore gets
// zeros, including max_vel and the reach limits, and not the defaults of the record.
void readWayPoint(comm_protocol::RobotTask_WayPoint const& msg, stRobotPath* point) {
    point->point_name = msg.point_name();
    comm_protocol::OrientedPoint const& pose = poseOf(msg.coordinate());
    point->pose.x = pose.x();
    point->pose.y = pose.y();
    point->pose.theta = pose.theta();
    comm_protocol::RobotTask_WayPoint_PathInfo const& info = msg.path_info();
    point->reach_thres.reach_dist = info.reach_dist();
    point->reach_thres.reach_angle = info.reach_angle();
    point->path_property.safe_dist = info.safe_dist();
    point->path_property.avoid_obstacle = info.avoid_obstacle();
    point->control_limit.max_vel = info.max_vel();
    point->path_property.path_width = info.path_width();
    point->path_property.min_turn_radius = info.min_turn_radius();
}

}  // namespace

// Way points are appended, so filling the same message twice would send the route twice; the other
// fields are simply replaced.
void transform2Pbf(comm_protocol::RobotTask* msg, stTask const& task) {
    msg->set_robot_id(task.robot_id);
    msg->set_command(task.command);
    msg->set_sub_command(task.sub_command);
    msg->set_params(task.params);
    msg->set_precise_reach(task.precise_reach);
    writePose(msg->mutable_init_pose(), task.initial_pose.x, task.initial_pose.y, task.initial_pose.theta);
    writePose(msg->mutable_target_pose(), task.target_pose.x, task.target_pose.y, task.target_pose.theta);
    for (stRobotPath const& point : task.way_points) writeWayPoint(msg->add_way_points(), point);
}

// The task's extension is not touched, so one left from earlier use stays attached. A task written
// by the function above and read here gets the message defaults for task_id and need_response,
// since the writer does not set them.
void transformFromPbf(comm_protocol::RobotTask const& msg, stTask* task) {
    task->robot_id = msg.robot_id();
    task->task_id = msg.robot_task_id();
    // The message field is wider than the record's. A command of 4294967297 (2^32 + 1) becomes 1,
    // while a negative command that was sign-extended when written, such as -1, comes back as -1.
    task->command = static_cast<int32_t>(msg.command());
    task->sub_command = static_cast<int32_t>(msg.sub_command());
    task->params = msg.params();
    task->need_response = msg.need_response();
    task->precise_reach = msg.precise_reach();
    comm_protocol::OrientedPoint const& init = poseOf(msg.init_pose());
    task->initial_pose = {init.x(), init.y(), init.theta()};
    comm_protocol::OrientedPoint const& target = poseOf(msg.target_pose());
    task->target_pose = {target.x(), target.y(), target.theta()};
    // The list is sized once before the loop, so the addresses handed to readWayPoint stay valid.
    // Entries kept from an earlier list retain the members that function does not map.
    task->way_points.resize(static_cast<size_t>(msg.way_points_size()));
    for (int i = 0; i < msg.way_points_size(); ++i) readWayPoint(msg.way_points(i), &task->way_points[i]);
}

void transform2Pbf(comm_protocol::Relocate* msg, stTask const& task) {
    // Extensions carry no type of their own: only a record marked as a relocation is read as one.
    std::shared_ptr<stRelocateExtends const> const reloc = stRelocateExtends::of(task);
    // This test comes before mutable_reloc_pose, because that call alone would mark a pose as
    // present, and the receiver would see a relocation to zeros.
    if (!reloc || reloc->candidates.empty()) return;
    algo::RobotPoseWithCov const& c = reloc->candidates.front();
    comm_protocol::RobotPoseWithCov* pose = msg->mutable_reloc_pose();
    pose->set_x(c.x);
    pose->set_y(c.y);
    pose->set_theta(c.theta);
    // cov is used as one value per axis, in the order x, y, theta. The reading function below
    // relies on the same three indices.
    pose->set_noise_x(c.cov[0]);
    pose->set_noise_y(c.cov[1]);
    pose->set_noise_theta(c.cov[2]);
}

void transformFromPbf(comm_protocol::Relocate const& msg, stTask* task) {
    task->command = 1;
    task->need_response = true;
    // The order names the robot it relocates; the robot filter of the handler drops it for another one.
    task->robot_id = msg.robot_id();
    // A new extension is built and then assigned, so another task that still shares the previous
    // one is not altered.
    auto ext = std::make_shared<stRelocateExtends>();
    comm_protocol::RobotPoseWithCov const& p = msg.reloc_pose();
    algo::RobotPoseWithCov c;
    c.x = p.x();
    c.y = p.y();
    c.theta = p.theta();
    c.cov[0] = p.noise_x();
    c.cov[1] = p.noise_y();
    c.cov[2] = p.noise_theta();
    // The candidate is added even if the message has no reloc_pose, so the list always holds one
    // entry, all zeros in that case, and the order becomes a relocation to the origin.
    ext->candidates.push_back(c);
    ext->change_loc_type = -1;
    task->extends = ext;
}

// Sets only command, robot, response flag and extension; poses, way points and params keep what
// the task held, which is why a default record should be passed.
void transformFromPbf(comm_protocol::SwitchMap const& msg, stTask* task) {
    task->command = 14;
    task->robot_id = msg.robot_id();
    task->need_response = true;
    auto ext = std::make_shared<stSwitchMapExtends>();
    ext->map_id = msg.map_id();
    task->extends = ext;
}

void transform2Pbf(comm_protocol::RobotTaskResult* msg, stTaskResult const& result) {
    msg->set_task_id(result.task_id);
    msg->set_robot_id(result.robot_id);
    msg->set_command(result.command);
    msg->set_result(result.result);
}

void transformFromPbf(comm_protocol::RobotTaskResult const& msg, stTaskResult* result) {
    result->task_id = msg.task_id();
    result->robot_id = msg.robot_id();
    // Keeps the low 32 bits, as for a task's command, so the result's command compares equal to
    // that of the task it answers.
    result->command = static_cast<int32_t>(msg.command());
    result->result = msg.result();
}

}  // namespace comm
