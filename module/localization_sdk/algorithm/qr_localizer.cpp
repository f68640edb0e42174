// Floor-code localizer: the cycle, the task start, the detection switch and the handlers.
#include "algorithm/qr_localizer.h"

#include <cmath>
#include <sstream>

#include "JsonMaker/JsonMaker.h"
#include "algorithm/localizer_frame.h"
#include "algorithm/sdk_names.h"

namespace localizer {

namespace {

constexpr char kQrPrefix[] = "[QR]";

bool finiteQrPose(sdk::algo::orientedpoint<double, double> const& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta);
}

}  // namespace

qr_localizer::qr_localizer() : thread_("") {
    on(registry(), name::qr_detect, &qr_localizer::UpdateQrDetectorResult, this);
    on(registry(), name::set_config, &qr_localizer::SetConfig, this);
    on(registry(), name::odometry, &qr_localizer::UpdateOdometry, this);
    on(registry(), name::map_info, &qr_localizer::UpdateMap, this);
    on(registry(), name::control_fusion_mode, &qr_localizer::SetStart, this);
    on(registry(), name::fusion_relocate, &qr_localizer::SetRelocPose, this);
}

qr_localizer::~qr_localizer() { thread_.Stop(); }

void qr_localizer::log(common::LogLevel level, std::string const& text) {
    send(*this, name::log, std::string("QRLOC"), level, std::string(kQrPrefix) + text);
}

std::shared_ptr<sdk::algo::QrLoc> qr_localizer::filter() {
    std::lock_guard<std::mutex> guard(filter_mutex_);
    return qr_loc_;
}

int qr_localizer::Start() {
    auto made = std::make_shared<sdk::algo::QrLoc>(makeLogFunctions(*this, "QRLOC"));
    {
        // The new filter takes what arrived before it, so a restart does not lose the settings or the map.
        std::lock_guard<std::mutex> cycle(mutex_);
        made->SetParams(params_.qr_loc_params);
    }
    {
        std::lock_guard<std::mutex> guard(filter_mutex_);
        if (code_table_) made->SetMap(*code_table_);
        if (trans_ratio_) made->SetLocTransRatio(*trans_ratio_);
        qr_loc_ = made;
    }
    thread_.Start();
    thread_.AddTimer(70, [this] { process(); });
    return 0;
}

void qr_localizer::Stop() {
    thread_.Stop();
    std::lock_guard<std::mutex> guard(filter_mutex_);
    qr_loc_.reset();  // a handler still holding it keeps it alive until it returns
}

void qr_localizer::process() {
    if (!is_start_) return;
    std::lock_guard<std::mutex> cycle(mutex_);
    std::shared_ptr<sdk::algo::QrLoc> const qr = filter();
    if (!qr) return;
    bool taken = false;
    QrRelocTask task;
    {
        std::lock_guard<std::mutex> guard(reloc_mutex_);
        if (has_reloc_task_) {
            task = reloc_task_;
            has_reloc_task_ = false;
            taken = true;
        }
    }
    if (taken) {
        InitProcess(*qr);
        reloc_start_ms_ = getTimeMilli();
        reloc_name_ = task.task_id;
    }
    qr->Process();
    robot_state_ = qr->robot_state;
    int32_t const status = qr->status;
    bool const located = qr->initialized;

    int code = YQ_ERROR_NONE;
    uint64_t const now = getTimeMilli();
    if (init_success_reported_) {
        code = status;
    } else if (located) {
        init_success_reported_ = true;
        log(common::info, "QQrLoclizationThread qr_loc init success");
        code = YQ_ERROR_NONE;
    } else if (status == 3) {
        log(common::error, "QQrLoclizationThread change qr_loc failed");
        code = YQ_ERROR_RELOCATION_FAILED;
    } else if (now - reloc_start_ms_ <= kSearchMs) {
        code = YQ_ERROR_NOT_LOCALIZED;
    } else {
        log(common::error, "QQrLoclizationThread reloc task over time failed");
        code = YQ_ERROR_RELOCATION_FAILED;
    }
    LocalizationResult result;
    result.state = robot_state_;
    result.source_type = YQ_SOURCE_FLOOR_CODE;
    result.weight = 1.0;
    result.valid = true;
    YqLocalizationError const error = static_cast<YqLocalizationError>(code);
    send(*this, name::loc_state, reloc_name_, result, error);
}

void qr_localizer::InitProcess(sdk::algo::QrLoc& qr) {
    log(common::debug, std::string("QQrLoclizationThread ") + "InitProcess" + " begin");
    qr.Reset();
    robot_state_ = sdk::algo::RobotState();
    init_success_reported_ = false;
    ControlQrDetect(true);
    log(common::debug, std::string("QQrLoclizationThread ") + "InitProcess" + " end");
}

void qr_localizer::ControlQrDetect(bool const& on) {
    log(common::info, std::string("ControlQrDetect:") + (on ? "1" : "0"));
    YqSensorControl control{};
    control.sensor_id = 1;
    control.type = 1;
    control.open = on ? 1 : 2;
    control.params = nullptr;
    send(*this, name::sensor_control, control);
}

void qr_localizer::SetStart(YqDataSourceType const& type, bool const& on) {
    if (type != YQ_SOURCE_FLOOR_CODE) return;
    is_start_ = on;
    if (on) return;  // detection opens when the cycle takes the next task
    {
        std::lock_guard<std::mutex> cycle(mutex_);
        if (std::shared_ptr<sdk::algo::QrLoc> const qr = filter()) qr->Reset();
        // Without this, switching on again without a task reported "located" at the reset pose.
        init_success_reported_ = false;
    }
    ControlQrDetect(false);
    log(common::info, "recv close qr loc close camera");
}

void qr_localizer::SetRelocPose(YqDataSourceType type, std::string task_name,
                                std::vector<sdk::algo::RobotPoseWithCov> const& poses) {
    if (type != YQ_SOURCE_FLOOR_CODE) return;
    std::lock_guard<std::mutex> guard(reloc_mutex_);
    reloc_task_ = QrRelocTask{std::move(task_name), poses};
    has_reloc_task_ = true;
}

void qr_localizer::UpdateQrDetectorResult(sdk::algo::QRDetectorResult const& result) {
    if (!is_start_) return;
    std::shared_ptr<sdk::algo::QrLoc> const qr = filter();
    if (!qr) return;
    if (!finiteQrPose(result.pose) || !finiteQrPose(result.global_pose)) {
        log(common::warn, "detection of \"" + result.qr_info + "\" with a non-finite pose dropped");
        return;
    }
    qr->UpdateQr(result);
    std::ostringstream os;
    os << "recv qr detect:" << result.qr_info << " pose:" << result.pose.x << " " << result.pose.y << " "
       << result.pose.theta << " global:" << result.global_pose.x << " " << result.global_pose.y << " "
       << result.global_pose.theta;
    log(common::info, os.str());
}

void qr_localizer::UpdateOdometry(sdk::algo::RobotState const& state) {
    std::shared_ptr<sdk::algo::QrLoc> const qr = filter();
    if (!qr) return;
    if (!std::isfinite(state.x) || !std::isfinite(state.y) || !std::isfinite(state.theta)) return;
    qr->UpdateOdom(state);
}

void qr_localizer::UpdateMap(std::vector<std::any> const& items) {
    using CodeTable = std::unordered_map<std::string, sdk::algo::orientedpoint<double, double>>;
    using Ratio = std::pair<double, double>;
    std::shared_ptr<sdk::algo::QrLoc> qr;
    for (auto const& item : items) {
        if (auto const* table = std::any_cast<CodeTable>(&item)) {
            {
                std::lock_guard<std::mutex> guard(filter_mutex_);
                code_table_ = *table;
                qr = qr_loc_;
            }
            if (!qr) continue;
            log(common::info, "QQrLoclizationThread update qr info");
            qr->SetMap(*table);
        } else if (auto const* ratio = std::any_cast<Ratio>(&item)) {
            {
                std::lock_guard<std::mutex> guard(filter_mutex_);
                trans_ratio_ = *ratio;
                qr = qr_loc_;
            }
            if (!qr) continue;
            log(common::info, "QQrLoclizationThread update loc_trans_ratio");
            qr->SetLocTransRatio(*ratio);
        }
    }
}

void qr_localizer::SetConfig(CommonConfig const&, std::string const& text) {
    std::lock_guard<std::mutex> cycle(mutex_);
    // Read from the text itself; a text that does not parse leaves config_ as it was.
    JsonMaker::Maker::JsonToObject(config_, text);
    params_ = config_.laser_2d;
    if (std::shared_ptr<sdk::algo::QrLoc> const qr = filter()) {
        qr->SetParams(params_.qr_loc_params);
    } else {
        log(common::error, "no floor-code filter to take the parameters; they apply at the next start");
    }
}

}  // namespace localizer
