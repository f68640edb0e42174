#pragma once
// Task keys, the robot's own task numbers and the process-wide task ring between the dispatch node and
// the dispatch controller.
//
// Threading: makeTaskId and make_task_id any thread; the ring as DataBuff says (the node serialises its
// producers, the controller's worker is the one consumer).

#include <string>

#include "yqConvoy/CommNode/RuvRecords.h"
#include "yqConvoy/CommNode/Velkan/DataBuff.h"

namespace convoy {

// 500 tasks may wait; 8 slots more take the urgent ones (stop, pause, cancel, the local stop).
using TaskRing = DataBuff<RUV::RcsTaskInfo, 500, 8>;
// The one ring of the process (a function-local static, made on first use).
TaskRing& taskRing();

// The default key: "RUV_<type>_<task>_<sub>" and "_move_type(9)" for move type 9, otherwise
// "_tar(x,y,theta in degrees)big_task_type(b)_move_type(m)_custom_def(c0_c1)".
std::string makeTaskId(RUV::RcsTaskInfo const& task);

// A fresh random task number from 100 to 50000 for a task the robot makes by itself.
int make_task_id();

}  // namespace convoy
