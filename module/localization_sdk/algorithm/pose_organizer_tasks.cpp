// Pose organizer: relocalization and change-location tasks, answers and forwarding, reflector mode.
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/pose_organizer.h"
#include "algorithm/sdk_names.h"

namespace localizer {

namespace {

bool finitePose(sdk::algo::RobotPoseWithCov const& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta) && std::isfinite(p.cov[0]) &&
           std::isfinite(p.cov[1]) && std::isfinite(p.cov[2]);
}

void writePose(std::ostream& os, sdk::algo::RobotPoseWithCov const& p) {
    os << p.x << " " << p.y << " " << p.theta << " " << p.cov[0] << " " << p.cov[1] << " " << p.cov[2];
}

}  // namespace

// Runs on the caller's thread and only fills the task slot; the worker picks it up on its next
// step in kWaitSwitch. There is one slot, so a newer request replaces one not yet taken.
void pose_organizer::SetRelocPose(std::string id, std::vector<sdk::algo::RobotPoseWithCov> const& poses) {
    bool usable = !poses.empty();
    for (auto const& p : poses) {
        std::ostringstream os;
        os << "recv reloc pose:";
        writePose(os, p);
        log(common::info, os.str());
        // One bad candidate rejects the whole request, even when the others are usable.
        if (!finitePose(p)) usable = false;
    }
    if (!usable) {
        // A request nobody can carry out is answered at once instead of stopping the running switch.
        log(common::error, "reloc task " + id + (poses.empty() ? " has no candidate pose" : " has a non-finite pose") +
                               ", failed");
        sdk::algo::RobotState last;
        {
            std::lock_guard<std::mutex> guard(state_mutex_);
            last = last_result_.state;
        }
        AnswerFailure(id, GetCurFusionType(), last);
        return;
    }
    std::lock_guard<std::mutex> guard(state_mutex_);
    reloc_task_id_ = id;
    reloc_task_ = RelocTask{id, poses};
    has_reloc_task_ = true;
    // Forcing the state abandons a switch in progress: its step finds another state when it takes
    // the lock again and leaves the machine alone.
    toNextSwitchStatus(kWaitSwitch);
}

void pose_organizer::SetDynamicConfig(std::map<std::string, std::string> const& config) {
    for (auto const& entry : config) {
        if (entry.first == "reloc_time_limit_ms") {
            char* end = nullptr;
            long long const value = std::strtoll(entry.second.c_str(), &end, 10);
            // The whole text has to be a number: "60000" is taken, while "60s" stops at the "s"
            // and is refused, as are "0" and "-5". A refused value keeps the limit in force and
            // the loop goes on with the next key.
            if (entry.second.empty() || end == nullptr || *end != '\0' || value <= 0) {
                log(common::error, "reloc_time_limit_ms \"" + entry.second + "\" is no positive number, kept " +
                                       std::to_string(reloc_time_limit_ms_.load()));
                continue;
            }
            reloc_time_limit_ms_ = static_cast<uint64_t>(value);
            log(common::info, "reloc time limit:" + entry.second + " ms");
            continue;
        }
        if (entry.first != "change_loc_task") continue;
        log(common::info, "Recv Change Loc task:" + entry.second);
        ChangeLocTask task;
        // A value that is not JSON is queued all the same, with an empty id and a zero pose.
        JsonMaker::Maker::JsonToObject(task, entry.second);
        std::lock_guard<std::mutex> guard(state_mutex_);
        change_loc_task_ = task;
        // Unlike "relocate", this does not touch the machine's state: a running switch finishes or
        // fails first, and a second task before then replaces this one.
        has_change_loc_task_ = true;
    }
}

// The source is switched on before it is asked to relocalize. The caller must hold none of the
// organizer's locks, and since logging follows the request, an answer given inside the call
// appears in the log ahead of these lines.
bool pose_organizer::SendRelocTask(YqDataSourceType const& type, std::string id,
                                   std::vector<sdk::algo::RobotPoseWithCov> poses) {
    send(*this, name::control_fusion_mode, type, true);
    YqDataSourceType target = type;
    send(*this, name::fusion_relocate, target, id, poses);
    log(common::info, "SendRelocTask");
    log(common::info, " send reloc task type:" + LocType2Str(type) + " id:" + id);
    for (auto const& p : poses) {
        std::ostringstream os;
        os << " send reloc pose:";
        writePose(os, p);
        log(common::info, os.str());
    }
    return true;
}

// Works in three stages: book the answer if it belongs to the attempt in flight, let a reflector
// result change the leader, then forward. The reflector stage has to come before forwarding, so
// that the result which brings the plates into the lead already passes the type check below.
void pose_organizer::UpdateLocState(std::string const& answer_name, LocalizationResult const& result,
                                    YqLocalizationError const& error) {
    std::string id = answer_name;
    std::string note;
    std::string const type_name = LocType2Str(result.source_type);
    bool failed = false;
    {
        std::lock_guard<std::mutex> guard(reloc_mutex_);
        // Once an attempt has succeeded, later answers under its id are not booked, so a late
        // error cannot undo it. The reverse is allowed: a success after an error clears the stored
        // error.
        if (!reloc_id_.empty() && answer_name == reloc_id_ && !reloc_success_) {
            std::ostringstream os;
            if (error != YQ_ERROR_NONE) {
                os << "recv reloc exc: " << answer_name << ", type:" << type_name
                   << ", exc: " << static_cast<int>(error);
                reloc_exception_ = static_cast<int>(error);
                failed = true;
            } else {
                auto const& s = result.state;
                os << "recv reloc task success:" << answer_name << " pose:" << s.x << " " << s.y << " " << s.theta << " "
                   << s.vx << " " << s.vy << " " << s.w;
                reloc_success_ = true;
                reloc_exception_ = -1;
            }
            note = os.str();
        }
        if (!reloc_prefix_.empty()) {
            // Only the prefix of the latest attempt is cut off; any other name goes on unchanged.
            size_t const at = answer_name.find(reloc_prefix_);
            if (at != std::string::npos) id = answer_name.substr(at + reloc_prefix_.size());
        }
    }
    if (!note.empty()) log(failed ? common::error : common::info, note);

    if (result.source_type == YQ_SOURCE_REFLECTOR) HandleReflectorPose(id, result, error);

    int const exception = reloc_exception_.load();
    bool region_change = false;
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        region_change = switch_reason_ == kRegionChange;
    }
    // While a region change is still searching, "not localized" is no failure: the old leader
    // keeps being forwarded with its own error value.
    if (exception == -1 || (region_change && exception == YQ_ERROR_NOT_LOCALIZED)) {
        if (result.source_type != GetCurFusionType()) return;
        send(*this, name::fusion_loc_state, id, result, error);
        std::lock_guard<std::mutex> guard(state_mutex_);
        // Results of other sources have returned above, so on this path the stored pose, which
        // region lookups use, follows the leader.
        last_result_ = result;
        return;
    }
    YqLocalizationError const stored = static_cast<YqLocalizationError>(exception);
    // There is no type check on this path: results of every source go out, each with its own error
    // replaced by the stored one.
    send(*this, name::fusion_loc_state, id, result, stored);
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        last_result_ = result;
    }
    log(common::error, "曾经收到过重定位异常,返回重定位异常. exc: " + std::to_string(exception));
}

// Taking the lead happens at once, without the switch machine, since the plates are already
// delivering poses. Giving it up needs a relocalization of another source and so goes through the
// machine.
void pose_organizer::HandleReflectorPose(std::string const&, LocalizationResult const& result,
                                         YqLocalizationError const& error) {
    if (!firstSwitchDone()) return;
    YqDataSourceType const cur = GetCurFusionType();
    if (error == YQ_ERROR_NONE && cur != YQ_SOURCE_REFLECTOR) {
        log(common::info, "change to reflector loc mode");
        if (cur == YQ_SOURCE_LASER) send(*this, name::mcl_standby, true);
        ChangeCurFusionType(YQ_SOURCE_REFLECTOR);
        return;
    }
    if (error == YQ_ERROR_NONE || cur != YQ_SOURCE_REFLECTOR) return;
    YqDataSourceType type = GetRegion(result.state);
    // Reflector plates take no relocalization; the way out goes to the default type instead.
    if (type == YQ_SOURCE_REFLECTOR) type = defaultLocType();
    // Covers a default that is itself reflector: region reflector, default reflector, so laser is
    // relocalized.
    if (type == YQ_SOURCE_REFLECTOR) type = YQ_SOURCE_LASER;
    std::lock_guard<std::mutex> guard(state_mutex_);
    // If the machine is busy the failure is dropped here, and a later failing result tries again.
    if (switch_status_ != kWaitSwitch) return;
    auto const& s = result.state;
    std::ostringstream os;
    os << "reflector failed ! change out reflector loc mode init pose:" << s.x << " " << s.y << " " << s.theta << " "
       << s.vx << " " << s.vy << " " << s.w << " change loc type:" << LocType2Str(type);
    log(common::info, os.str());
    switch_task_id_ = reloc_task_id_;
    switch_reason_ = kLeaveReflector;
    switch_target_type_ = type;
    sdk::algo::RobotPoseWithCov p;
    p.x = s.x;
    p.y = s.y;
    p.theta = s.theta;
    p.cov[0] = p.cov[1] = p.cov[2] = 0.2;
    switch_poses_ = {p};
    // kWaitSwitch is skipped because target and pose are already chosen, and OnWaitSwitch starts
    // no region change while reflector leads. The hold-off does not delay this either, as the
    // reason is not kRegionChange.
    toNextSwitchStatus(kJudgeSwitch);
}

}  // namespace localizer
