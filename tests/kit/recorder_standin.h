#pragma once
// Stand-in of the vision data recorder for the top-camera calibration tests, until the recorder module
// takes these tasks itself: an in-process module "RecorderStandIn" that takes "task" 2207 (start) and
// 2208 (stop). On a start it makes the folder named by the local start time ("%Y_%m_%d_%H_%M_%S") under
// its recording root and, while recording, writes every pose it receives on "loc_state" into it in the
// recorder's format (testkit::RecordingWriter: pose.log and one small image per pose). A start while
// recording and a stop while idle are counted and ignored.
//
// Threading: tasks and poses may arrive on any thread; the state is guarded by one mutex.

#include <string>

class QString;
namespace framework {
class ModuleImpl;
}

namespace testkit {

struct RecorderStandInState {
    bool recording = false;
    int starts = 0;         // 2207 received
    int stops = 0;          // 2208 received
    int poses_written = 0;  // poses of the current or last recording
    std::string folder;     // full path of the current or last recording folder
};

// Registers "RecorderStandIn" with the in-process module factory (once).
void registerRecorderStandIn();
// A new stand-in module (for a module library of the stand-in that a real host loads).
framework::ModuleImpl* createRecorderStandIn(QString const& name);
// The folder under which recordings are made (created when missing); resets the counters. Until set,
// the data root's "Data_log", where the recorder writes on a robot.
void setRecorderRoot(std::string const& root);
RecorderStandInState recorderState();

}  // namespace testkit
