// Pose organizer: configuration, regions and the switch machine.
#include "algorithm/pose_organizer.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "JsonMaker/JsonMaker.h"
#include "algo/localization/utils_multi_laser.h"
#include "algorithm/sdk_names.h"
#include "basis/sdk_clock.h"

namespace localizer {

namespace {

constexpr char kPrefix[] = "[Organizer]";

// The map's feature file keys reflector regions "rcs"; the organizer's type names call that kind
// "reflector". Both spellings are accepted, in the region table and in the configured type list, and the
// table is kept under the type name so lookups and the erase rule see one kind.
constexpr char kReflectorRegionKey[] = "rcs";

std::string RegionTypeName(std::string const& key) { return key == kReflectorRegionKey ? "reflector" : key; }

// Both coordinates must match a marker pair exactly: (1000, 1000) is a placeholder, (1000, -1000)
// and (1000, 999.9) are real poses. Heading and covariance play no part.
bool isPlaceholder(sdk::algo::RobotPoseWithCov const& p) {
    return (p.x == 1000.0 && p.y == 1000.0) || (p.x == -1000.0 && p.y == -1000.0) ||
           (p.x == -99999.0 && p.y == -99999.0);
}

bool finiteState(sdk::algo::RobotState const& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.theta);
}

void writeSix(std::ostream& os, sdk::algo::RobotState const& s) {
    os << s.x << " " << s.y << " " << s.theta << " " << s.vx << " " << s.vy << " " << s.w;
}

}  // namespace

// The value indexes the split text, so the names must stand in the order of the enumerators.
// kReloc = 2 takes the third piece, " kReloc", whose leading blank is cut off; a value of 7 lies
// past the end and gives "7".
std::string SwitchStatusName(eSwitchStatus status) {
    // Split once from the enumeration's own text.
    static std::vector<std::string> const names = [] {
        std::vector<std::string> out;
        std::istringstream in("kWaitSwitch, kJudgeSwitch, kReloc, kSwitched");
        std::string piece;
        while (std::getline(in, piece, ',')) {
            size_t const start = piece.find_first_not_of(' ');
            out.push_back(start == std::string::npos ? std::string() : piece.substr(start));
        }
        return out;
    }();
    int const index = static_cast<int>(status);
    if (index >= 0 && index < static_cast<int>(names.size())) return names[static_cast<size_t>(index)];
    return std::to_string(index);
}

// The handlers are registered here and not in Start, so configuration, map and tasks are stored as
// soon as they come in; the timer that acts on them exists only after Start.
pose_organizer::pose_organizer() : thread_("") {
    on(registry(), name::set_config, &pose_organizer::SetConfig, this);
    on(registry(), name::map_info, &pose_organizer::UpdateMap, this);
    on(registry(), name::odometry, &pose_organizer::UpdateOdometry, this);
    on(registry(), name::loc_state, &pose_organizer::UpdateLocState, this);
    on(registry(), name::relocate, &pose_organizer::SetRelocPose, this);
    on(registry(), name::set_dynamic_config, &pose_organizer::SetDynamicConfig, this);
}

// thread_ is the first member declared and therefore the last one destroyed. The stop has to come
// here, before the mutexes and fields that the timer's step uses are gone.
pose_organizer::~pose_organizer() { thread_.Stop(); }

int pose_organizer::Start() {
    thread_.Start();
    thread_.AddTimer(50, [this] { ProcessSwitchRegion(); });
    return 0;
}

void pose_organizer::Stop() { thread_.Stop(); }

void pose_organizer::log(common::LogLevel level, std::string const& text) {
    send(*this, name::log, std::string("LOC"), level, std::string(kPrefix) + text);
}

YqDataSourceType pose_organizer::Str2LocType(std::string const& name) {
    if (name == "laser") return YQ_SOURCE_LASER;
    if (name == "qr") return YQ_SOURCE_FLOOR_CODE;
    if (name == "vision") return YQ_SOURCE_VISION;
    if (name == "reflector" || name == kReflectorRegionKey) return YQ_SOURCE_REFLECTOR;
    log(common::error, "error str type:" + name);
    // RegionLocked gets here with region_mutex_ already held by the same thread, which a plain
    // mutex would not allow.
    std::lock_guard<std::recursive_mutex> guard(region_mutex_);
    return default_loc_type_;
}

std::string pose_organizer::LocType2Str(YqDataSourceType type) {
    switch (type) {
        case YQ_SOURCE_LASER:
            return "laser";
        case YQ_SOURCE_REFLECTOR:
            return "reflector";
        case YQ_SOURCE_FLOOR_CODE:
            return "qr";
        case YQ_SOURCE_VISION:
            return "vision";
        default:
            log(common::error, "error enum type:" + std::to_string(static_cast<int>(type)));
            return "laser";
    }
}

YqDataSourceType pose_organizer::GetCurFusionType() {
    std::lock_guard<std::mutex> guard(fusion_type_mutex_);
    return cur_fusion_type_;
}

eSwitchStatus pose_organizer::switchStatus() {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return switch_status_;
}

bool pose_organizer::GetSwitchFlag() {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return switch_flag_;
}

bool pose_organizer::firstSwitchDone() {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return first_switch_done_;
}

YqDataSourceType pose_organizer::defaultLocType() {
    std::lock_guard<std::recursive_mutex> guard(region_mutex_);
    return default_loc_type_;
}

// The default and the leading type change only when the text lists types and the map name differs
// from the stored one; a new text for the same map updates the list and leaves the current leader
// alone. With a new map and the list {"qr", "laser"}, floor codes become both default and leader.
// The locks are taken one after the other, so region_mutex_ and fusion_type_mutex_ are never held
// together here.
void pose_organizer::SetConfig(CommonConfig const& config, std::string const& text) {
    if (!config.map_name.empty()) log(common::info, "Update Map:" + config.map_name);
    std::string types;
    std::string first;
    bool change_default = false;
    {
        std::lock_guard<std::recursive_mutex> guard(region_mutex_);
        // A text that does not parse leaves the previous configuration.
        JsonMaker::Maker::JsonToObject(config_, text);
        for (auto const& t : config_.laser_2d.loc_type) types += t + ", ";
        if (!config_.laser_2d.loc_type.empty() && config.map_name != map_name_) {
            change_default = true;
            first = config_.laser_2d.loc_type.front();
        }
        map_name_ = config.map_name;
    }
    log(common::info, "loc type:" + types);
    if (!change_default) return;
    YqDataSourceType const type = Str2LocType(first);
    {
        std::lock_guard<std::recursive_mutex> guard(region_mutex_);
        default_loc_type_ = type;
    }
    {
        std::lock_guard<std::mutex> guard(fusion_type_mutex_);
        cur_fusion_type_ = type;
    }
    log(common::info, "set default_loc_type:" + first + " type:" + std::to_string(static_cast<int>(type)));
}

// Each table found replaces the whole region table and is then cut down to the types configured at
// this moment. The configuration therefore has to arrive before the map: with an empty type list
// every region is erased, and a type added later gets its rectangles only from the next map.
void pose_organizer::UpdateMap(std::vector<std::any> const& items) {
    using RegionTable = std::unordered_map<std::string, std::vector<sdk::algo::Range2D>>;
    for (auto const& item : items) {
        // The pointer form of any_cast gives null for an item of another type instead of throwing,
        // so foreign map items are passed over.
        auto const* table = std::any_cast<RegionTable>(&item);
        if (table == nullptr) continue;
        std::ostringstream os;
        os << "update loc region:";
        std::vector<std::string> erased;
        {
            std::lock_guard<std::recursive_mutex> guard(region_mutex_);
            regions_.clear();
            for (auto const& entry : *table) {
                auto& list = regions_[RegionTypeName(entry.first)];
                // Appending matters because two keys can fold into one: a map with both "rcs" and
                // "reflector" ends up with the rectangles of both in a single list.
                list.insert(list.end(), entry.second.begin(), entry.second.end());
            }
            for (auto const& entry : regions_) {
                os << "<" << entry.first << " ";
                for (auto const& r : entry.second) {
                    os << "[" << r.xmin << "," << r.xmax << "," << r.ymin << "," << r.ymax << "]";
                }
                os << ">";
            }
            auto const& listed = config_.laser_2d.loc_type;
            for (auto it = regions_.begin(); it != regions_.end();) {
                auto const named = [&it](std::string const& t) { return RegionTypeName(t) == it->first; };
                if (std::none_of(listed.begin(), listed.end(), named)) {
                    erased.push_back(it->first);
                    // erase returns the next valid iterator; advancing the erased one would be
                    // undefined behaviour. The line built above still shows the erased regions, as
                    // it is written before this loop.
                    it = regions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        log(common::info, os.str());
        for (auto const& key : erased) log(common::info, "erase invalid region: " + key);
    }
}

void pose_organizer::UpdateOdometry(sdk::algo::RobotState const& state) {
    // A NaN stored as the switch pose would make the travelled distance NaN, no comparison with
    // the hold-off would succeed, and region changes would stay blocked.
    if (!finiteState(state)) {
        log(common::warn, "non-finite odometry at " + std::to_string(state.timestamp) + " dropped");
        return;
    }
    std::lock_guard<std::mutex> guard(state_mutex_);
    cur_odom_state_ = state;
}

// With the list {"qr", "laser"} and a point inside one rectangle of each kind, the floor code
// wins. A listed type without regions is skipped.
YqDataSourceType pose_organizer::RegionLocked(double x, double y) {
    // Overlaps resolve in the order of the configured type list, not in the table's hash order, so the
    // same map gives the same answer on every run.
    for (auto const& type_name : config_.laser_2d.loc_type) {
        auto const found = regions_.find(RegionTypeName(type_name));
        if (found == regions_.end()) continue;
        for (auto const& r : found->second) {
            if (r.xmin <= x && x <= r.xmax && r.ymin <= y && y <= r.ymax) return Str2LocType(type_name);
        }
    }
    return default_loc_type_;
}

YqDataSourceType pose_organizer::GetRegion(sdk::algo::RobotState const& state) {
    std::lock_guard<std::recursive_mutex> guard(region_mutex_);
    return RegionLocked(state.x, state.y);
}

// Setting the flag also marks the odometry pose from which the hold-off distance is measured.
// Clearing it keeps that pose, which ProcessSwitchRegion still prints afterwards.
void pose_organizer::SetSwitchFlag(bool flag) {
    if (flag) switch_odom_pose_ = cur_odom_state_;
    switch_flag_ = flag;
}

void pose_organizer::toNextSwitchStatus(eSwitchStatus next) {
    // Every transition raises this mark, and OnReloc takes it down on its first step. That is how
    // it tells the tick that must send the request from the later ones that only wait, and why
    // entering kReloc again starts a new attempt.
    status_entered_ = true;
    eSwitchStatus const from = switch_status_;
    switch_status_ = next;
    // Written under state_mutex_ so transitions log in their order; the log road takes no organizer lock.
    log(common::info, "SwitchStatus From:" + SwitchStatusName(from) + " to " + SwitchStatusName(next));
}

void pose_organizer::toNextSwitchStatusLocked(eSwitchStatus next) {
    std::lock_guard<std::mutex> guard(state_mutex_);
    toNextSwitchStatus(next);
}

void pose_organizer::ChangeCurFusionType(YqDataSourceType const& type) {
    YqDataSourceType old;
    {
        std::lock_guard<std::mutex> guard(fusion_type_mutex_);
        old = cur_fusion_type_;
        last_fusion_type_ = cur_fusion_type_;
        cur_fusion_type_ = type;
    }
    log(common::info, "change loc mode:" + std::to_string(static_cast<int>(old)) + " -> " +
                          std::to_string(static_cast<int>(type)));
}

void pose_organizer::CloseFusionType(YqDataSourceType const& type) {
    if (type == YQ_SOURCE_LASER && defaultLocType() == YQ_SOURCE_LASER) {
        // The default laser stays on standby instead of being switched off.
        send(*this, name::mcl_standby, true);
        return;
    }
    send(*this, name::control_fusion_mode, type, false);
    log(common::info, "close fusion type" + LocType2Str(type));
}

// The state is read under its lock and the lock is released before the step runs, so a "relocate"
// call can move the machine in between. Each step therefore checks the state again before acting
// on it. The hold-off check follows on every tick, whatever the state.
void pose_organizer::ProcessSwitchRegion() {
    switch (switchStatus()) {
        case kWaitSwitch:
            OnWaitSwitch(kJudgeSwitch);
            break;
        case kJudgeSwitch:
            OnJudgeSwitch(kReloc);
            break;
        case kReloc:
            OnReloc(kSwitched);
            break;
        case kSwitched:
            OnSwitched(kWaitSwitch);
            break;
    }
    std::ostringstream os;
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        if (!switch_flag_) return;
        double const ox = cur_odom_state_.x - switch_odom_pose_.x;
        double const oy = cur_odom_state_.y - switch_odom_pose_.y;
        double const t = switch_odom_pose_.theta;
        // The travel since the switch is turned into the frame of the switch pose. With a switch
        // heading of pi/2 and an odometry move of (0, 0.5), dx is 0.5 and dy is 0: half a metre
        // straight ahead, enough to end the hold-off.
        double const dx = std::cos(t) * ox + std::sin(t) * oy;
        double const dy = -std::sin(t) * ox + std::cos(t) * oy;
        double const dd = cur_odom_state_.theta - t;
        // Going through sine and cosine wraps the difference into -pi..pi: 6.2 rad becomes about
        // -0.083. The angle is only logged, so turning on the spot does not end the hold-off.
        double const dtheta = std::atan2(std::sin(dd), std::cos(dd));
        // Travel of exactly the limit still holds, and the negated form also returns when the
        // distance is NaN.
        if (!(std::hypot(dx, dy) > kSwitchHoldOffM)) return;
        SetSwitchFlag(false);
        os << "switch flag reset diff:" << dx << " " << dy << " " << dtheta << " cur_odom_state_:";
        writeSix(os, cur_odom_state_);
        os << " switch_odom_pose_:";
        writeSix(os, switch_odom_pose_);
    }
    log(common::info, os.str());
}

// The whole step runs under state_mutex_, and the region and fusion type locks are taken inside
// it. Code that holds either of those must not wait for state_mutex_, or two threads could block
// each other. One cause is taken per step; a task left in its slot waits until the machine is back
// in this state.
void pose_organizer::OnWaitSwitch(eSwitchStatus next) {
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (switch_status_ != kWaitSwitch) return;  // a task moved the machine meanwhile
    // The position is that of the last stored result, not of the odometry, so a region change is
    // noticed only as results arrive through UpdateLocState.
    YqDataSourceType const region = GetRegion(last_result_.state);
    if (has_change_loc_task_) {
        ChangeLocTask const task = change_loc_task_;
        has_change_loc_task_ = false;
        YqDataSourceType type = task.loc_type;
        // This catches both a missing type, which leaves kNoType, and a number outside the known
        // sources.
        if (type < YQ_SOURCE_LASER || type > YQ_SOURCE_VISION) {
            type = defaultLocType();
            log(common::warn, "change loc task " + task.task_id + " names no known type, default " +
                                  LocType2Str(type) + " taken");
        }
        std::ostringstream os;
        os << "recv change loc task:" << LocType2Str(type) << " task_id:" << task.task_id << " pose:" << task.pose.x
           << " " << task.pose.y << " " << task.pose.theta;
        log(common::info, os.str());
        switch_task_id_ = task.task_id;
        switch_poses_ = {sdk::algo::poseWithCov(task.pose.x, task.pose.y, task.pose.theta, 0.0)};
        switch_target_type_ = type;
        switch_reason_ = kChangeLocTask;
        toNextSwitchStatus(next);
        return;
    }
    if (has_reloc_task_) {
        RelocTask const task = reloc_task_;
        has_reloc_task_ = false;
        log(common::info, "recv reloc task:" + task.task_id);
        switch_task_id_ = task.task_id;
        switch_poses_ = task.poses;
        // An explicit relocalization ends a running hold-off. If the task fails, a region change
        // may follow at once; if it succeeds, OnSwitched starts a new hold-off.
        SetSwitchFlag(false);
        // A task of placeholders only relocalizes the source that leads.
        YqDataSourceType target = GetCurFusionType();
        // The first real pose alone picks the target through its region; later candidates are
        // still sent along but have no say. For poses (1000, 1000) and (3, 4), the region at (3,
        // 4) decides.
        for (auto const& p : task.poses) {
            if (isPlaceholder(p)) continue;
            sdk::algo::RobotState at;
            at.x = p.x;
            at.y = p.y;
            target = GetRegion(at);
            break;
        }
        switch_target_type_ = target;
        switch_reason_ = kRelocTask;
        toNextSwitchStatus(next);
        return;
    }
    YqDataSourceType const cur = GetCurFusionType();
    // Reflector plates come to lead only through reflector mode; a reflector region starts no switch.
    if (cur == region || cur == YQ_SOURCE_REFLECTOR || !first_switch_done_ || region == YQ_SOURCE_REFLECTOR) {
        return;
    }
    log(common::info, "come in new region:" + LocType2Str(region) + " cur:" + LocType2Str(cur));
    switch_poses_.clear();
    // A region change has no task of its own, so it runs under the id of the last accepted
    // "relocate".
    switch_task_id_ = reloc_task_id_;
    switch_target_type_ = region;
    switch_reason_ = kRegionChange;
    toNextSwitchStatus(next);
}

void pose_organizer::OnJudgeSwitch(eSwitchStatus next) {
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (switch_status_ != kJudgeSwitch) return;
    // Only region changes respect the hold-off and need a start pose. The other reasons were given
    // their poses when the switch was set up and pass straight through.
    if (switch_reason_ == kRegionChange) {
        if (switch_flag_) {
            toNextSwitchStatus(kWaitSwitch);
            return;
        }
        auto const& s = last_result_.state;
        switch_poses_ = {sdk::algo::poseWithCov(s.x, s.y, s.theta, -1.0)};
    }
    toNextSwitchStatus(next);
}

// The answer goes out directly and does not pass through UpdateLocState, so last_result_ stays as
// it was. The state is only the last known pose, marked by zero weight and valid = false.
void pose_organizer::AnswerFailure(std::string const& task_id, YqDataSourceType type,
                                   sdk::algo::RobotState const& state) {
    LocalizationResult result;
    result.state = state;
    result.source_type = type;
    result.weight = 0.0;
    result.valid = false;
    YqLocalizationError const error = YQ_ERROR_RELOCATION_FAILED;
    send(*this, name::fusion_loc_state, task_id, result, error);
}

// Runs once per tick until the attempt ends: the first tick sends the request, and every tick then
// looks for success, for a region left behind and for the time limit. The fields are copied under
// state_mutex_ and the lock is dropped before anything is sent, since the answer may come back on
// this thread and UpdateLocState takes the same lock.
void pose_organizer::OnReloc(eSwitchStatus next) {
    bool start = false;
    YqDataSourceType target;
    std::string task_id;
    std::vector<sdk::algo::RobotPoseWithCov> poses;
    eSwitchReason reason;
    sdk::algo::RobotState last_state;
    uint64_t started = 0;
    uint64_t const now = sdk::getTimeMilli();
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        if (switch_status_ != kReloc) return;
        if (status_entered_) {
            status_entered_ = false;
            start = true;
            reloc_started_ms_ = now;
        }
        target = switch_target_type_;
        task_id = switch_task_id_;
        poses = switch_poses_;
        reason = switch_reason_;
        last_state = last_result_.state;
        started = reloc_started_ms_;
    }
    if (start) {
        if (target == YQ_SOURCE_REFLECTOR) {
            // No reflector localizer takes relocalizations: waiting would never end.
            log(common::error, "reloc task " + task_id + " aims at reflector, which takes no relocalization");
            AnswerFailure(task_id, target, last_state);
            std::lock_guard<std::mutex> guard(state_mutex_);
            if (switch_status_ == kReloc) toNextSwitchStatus(kWaitSwitch);
            return;
        }
        std::string id;
        {
            std::lock_guard<std::mutex> guard(reloc_mutex_);
            // A fresh prefix for each attempt keeps late answers to an earlier one from matching
            // reloc_id_. Task "t7" travels as "reloc_<unique>_organizer_t7", and UpdateLocState
            // cuts it back to "t7". All of this must be set before the request goes out, because
            // the answer can arrive inside that call.
            reloc_prefix_ = "reloc_" + sdk::algo::make_unique_id() + "_organizer_";
            reloc_id_ = reloc_prefix_ + task_id;
            reloc_success_ = false;
            reloc_exception_ = -1;
            id = reloc_id_;
        }
        SendRelocTask(target, id, poses);
    }
    bool success = false;
    {
        // Read after the sending, so an answer given from inside the request moves the machine
        // within the same tick.
        std::lock_guard<std::mutex> guard(reloc_mutex_);
        success = reloc_success_;
    }
    if (success) {
        std::lock_guard<std::mutex> guard(state_mutex_);
        if (switch_status_ == kReloc) toNextSwitchStatus(next);
    }
    if (reason == kRegionChange) {
        LocalizationResult last;
        {
            std::lock_guard<std::mutex> guard(state_mutex_);
            last = last_result_;
        }
        // Checked after the success too: a region left in the step of the success cancels all the same.
        if (GetRegion(last.state) != target) {
            log(common::info, "区域切换时,已经出了当前区域,还未重定位成功,取消此次区域切换!");
            CloseFusionType(target);
            std::lock_guard<std::mutex> guard(state_mutex_);
            // kSwitched is accepted too because the success above may have moved the machine a
            // moment ago. A kWaitSwitch set meanwhile by a "relocate" is left alone.
            if (switch_status_ == kReloc || switch_status_ == kSwitched) toNextSwitchStatus(kWaitSwitch);
            return;
        }
    }
    if (success) return;
    uint64_t const limit = reloc_time_limit_ms_.load();
    // If the clock was set back, the unsigned difference would wrap to a huge number and end the
    // attempt at once: started 5000 and now 4990 keeps waiting instead. With the default limit,
    // 60000 ms still waits and 60001 ms gives up.
    if (now < started || now - started <= limit) return;
    int const exception = reloc_exception_.load();
    // Still searching counts as unanswered: the task gets its failure now.
    if (exception == -1 || exception == YQ_ERROR_NOT_LOCALIZED) {
        log(common::error, "reloc task " + task_id + " of type " + LocType2Str(target) + " unanswered after " +
                               std::to_string(now - started) + " ms, failed");
        AnswerFailure(task_id, target, last_state);
    } else {
        log(common::error, "reloc task " + task_id + " failed with " + std::to_string(exception) + ", given up after " +
                               std::to_string(now - started) + " ms");
    }
    // A failed relocalization of the leading source must not switch that source off, or nothing
    // would be left to forward.
    if (target != GetCurFusionType()) CloseFusionType(target);
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (switch_status_ == kReloc) toNextSwitchStatus(kWaitSwitch);
}

// The new leader is named before the others are closed, so UpdateLocState already drops their last
// results. The locks are released around the closing messages, and the final check keeps a
// "relocate" that came in meanwhile from being overwritten.
void pose_organizer::OnSwitched(eSwitchStatus next) {
    YqDataSourceType target;
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        if (switch_status_ != kSwitched) return;
        target = switch_target_type_;
    }
    ChangeCurFusionType(target);
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        // The hold-off distance counts from here. It keeps a robot driving along a border between
        // two regions from switching back and forth.
        SetSwitchFlag(true);
    }
    for (YqDataSourceType t : {YQ_SOURCE_LASER, YQ_SOURCE_REFLECTOR, YQ_SOURCE_FLOOR_CODE, YQ_SOURCE_VISION}) {
        if (t != target) CloseFusionType(t);
    }
    std::lock_guard<std::mutex> guard(state_mutex_);
    first_switch_done_ = true;
    if (switch_status_ == kSwitched) toNextSwitchStatus(next);
}

}  // namespace localizer
