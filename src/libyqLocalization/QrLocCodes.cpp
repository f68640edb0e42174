// QrLoc, codes and the code map: the text format, validity, the map pose of a code, learning and the
// save into the map's feature file.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "libyqLocalization/QrLoc.h"
#include "yqMap/MapManager.h"

namespace {

// Position of the two type characters for a text length; -1 for an unsupported length.
int typePosition(size_t length) {
    // The layouts are 6 digits + type + 6, 7 + type + 7 and 8 + type + 7. QrInfoToPose uses the
    // same offsets, so a new length has to be added in both places.
    switch (length) {
        case 14:
            return 6;
        case 16:
            return 7;
        case 17:
            return 8;
        default:
            return -1;
    }
}

// Explicit ranges do not depend on the locale and stay defined for bytes above 127, where the C
// library's isdigit given a negative char is not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The number of a run of digits times 0.001; false when a character is not a digit.
bool thousandths(std::string const& code, size_t from, size_t count, double& out) {
    // Sums whole numbers and scales once at the end: "001250" becomes 1250, then 1.25. The range
    // is not checked here; QrInfoToPose settles the length first. On a non-digit, out keeps its
    // value.
    double v = 0.0;
    for (size_t i = from; i < from + count; ++i) {
        if (!isDigit(code[i])) return false;
        v = v * 10.0 + (code[i] - '0');
    }
    out = v * 0.001;
    return true;
}

// One coordinate of a "99" text; empty when it does not fit six digits.
std::string coordinateField(double value, double ratio) {
    double v = ratio != 0.0 ? value / ratio : value;
    v *= 1000.0;
    // Has to come before the casts below, since converting NaN or a value beyond int is undefined.
    // The bound also keeps the number within six digits: 999999.9 truncates to 999999.
    if (!std::isfinite(v) || std::fabs(v) >= 1000000.0) return std::string();
    char text[16];
    if (value >= 0.0) {
        // The leading digit is the sign that QrInfoToPose reads back: at ratio 1, 1.25 gives
        // "0001250" and -1.25 gives "1001250".
        std::snprintf(text, sizeof text, "%07d", static_cast<int>(v));
    } else {
        std::snprintf(text, sizeof text, "1%06d", static_cast<int>(-v));
    }
    return text;
}

}  // namespace

std::string GetQrType(std::string const& code) {
    int const at = typePosition(code.size());
    return at < 0 ? std::string() : code.substr(static_cast<size_t>(at), 2);
}

std::string PoseToQrInfo(QrPose const& pose, std::pair<double, double> const& ratio) {
    std::string const x = coordinateField(pose.x, ratio.first);
    std::string const y = coordinateField(pose.y, ratio.second);
    if (x.empty() || y.empty()) return std::string();
    // Seven digits on each side make the 16-character layout. As "99" is not a pair of letters,
    // IsValidQrInfo accepts such a text just when the code map holds it; intake therefore assigns
    // these texts after that check.
    return x + "99" + y;
}

void QrLoc::log(common::LogLevel level, std::string const& text, bool print) const {
    if (functions_.logout_str_proc != nullptr) functions_.logout_str_proc(functions_.log_tag, level, text);
    if (print) std::cout << text << std::endl;
}

bool QrLoc::QrInfoToPose(std::string const& code, QrPose& pose) const {
    double x = 0.0;
    double y = 0.0;
    bool ok = false;
    if (code.size() == 14) {
        ok = thousandths(code, 0, 6, x) && thousandths(code, 8, 6, y);
    } else if (code.size() == 16 || code.size() == 17) {
        // Length 17 carries one extra leading character, which is skipped. From xs on both layouts
        // agree: sign digit, six digits, two type characters, then the y sign at xs + 9.
        size_t const xs = code.size() == 16 ? 0 : 1;
        size_t const ys = xs + 9;
        ok = isDigit(code[xs]) && isDigit(code[ys]) && thousandths(code, xs + 1, 6, x) &&
             thousandths(code, ys + 1, 6, y);
        if (code[xs] == '1') x = -x;
        if (code[ys] == '1') y = -y;
    }
    if (!ok) {
        log(common::error, "QrLoc 未定义的二维码信息: " + code, true);
        return false;
    }
    pose = QrPose(x, y, 0.0);
    return true;
}

bool QrLoc::IsValidQrInfo(std::string const& code) {
    int const at = typePosition(code.size());
    if (at < 0) {
        log(common::error, "QrLoc 二维码信息的位数不对,无法解析定位信息,检查二维码是否打印错误.", true);
        return false;
    }
    for (size_t i = 0; i < code.size(); ++i) {
        bool const typeChar = static_cast<int>(i) == at || static_cast<int>(i) == at + 1;
        // A stray character is not final: a text the code map holds stays usable, as does one with
        // a listed type below.
        if (typeChar ? !isLetter(code[i]) : !isDigit(code[i])) return qr_map_.count(code) > 0;
    }
    std::string const type = code.substr(static_cast<size_t>(at), 2);
    for (auto const& listed : params_.invalid_qr_type) {
        if (listed == type) return qr_map_.count(code) > 0;
    }
    return true;
}

void QrLoc::SetMap(QrCodeMap const& map) {
    log(common::debug, "QrLoc SetMap begin");
    std::unique_lock<std::shared_mutex> lock(rw_lock_);
    if (&map != &qr_map_) qr_map_ = map;
    std::ostringstream text;
    text << "QrLoc 设置二维码地图: \n";
    for (auto const& entry : qr_map_) {
        text << entry.first << " " << entry.second.x << " " << entry.second.y << " " << entry.second.theta << "\n";
    }
    log(common::info, text.str());
}

void QrLoc::SetLocTransRatio(std::pair<double, double> const& ratio) {
    log(common::debug, "QrLoc SetLocTransRatio begin");
    std::unique_lock<std::shared_mutex> lock(rw_lock_);
    loc_trans_ratio_ = ratio;
    std::ostringstream text;
    text << "QrLoc 设置坐标转换比例: " << ratio.first << ", " << ratio.second;
    log(common::info, text.str());
}

bool QrLoc::GetPinpointInGlobal(std::string const& code, QrPose& pose) {
    auto const known = qr_map_.find(code);
    if (known != qr_map_.end()) {
        pose = known->second;
    } else {
        QrPose decoded;
        if (!QrInfoToPose(code, decoded)) {
            log(common::error, "QrLoc 无法获取二维码的全局坐标.", true);
            return false;
        }
        pose = decoded;
        // A "99" text holds an estimated position, so learning it would put an inferred code into
        // the map beside the printed ones.
        if (GetQrType(code) != "99") {
            // Learned: inserted into the code map by commitLearned under the exclusive lock, so that a
            // holder of the shared lock never changes the map; a second look-up before then finds it
            // pending and does not count it again.
            std::lock_guard<std::mutex> lock(learn_mutex_);
            bool pending = false;
            for (auto const& entry : learned_) pending = pending || entry.first == code;
            if (!pending) learned_.emplace_back(code, decoded);
        }
    }
    // Scales the caller's pose after the unscaled one was queued: with ratio 2 a decoded 1.25 is
    // stored as 1.25 and returned as 2.5. Storing the scaled value would apply the ratio twice on
    // the next look-up.
    if (std::fabs(loc_trans_ratio_.first - 1.0) >= 1e-8 || std::fabs(loc_trans_ratio_.second - 1.0) >= 1e-8) {
        pose.x *= loc_trans_ratio_.first;
        pose.y *= loc_trans_ratio_.second;
    }
    return true;
}

std::optional<QrLoc::LearnedCopy> QrLoc::commitLearned() {
    std::vector<std::pair<std::string, QrPose>> learned;
    {
        std::lock_guard<std::mutex> lock(learn_mutex_);
        learned.swap(learned_);
    }
    bool save = false;
    for (auto const& entry : learned) {
        // An entry already in the map wins and is not counted, for instance when SetMap brought
        // the code in while it was pending.
        if (!qr_map_.emplace(entry.first, entry.second).second) continue;
        // The count carries over between calls: three new codes now and two later trigger one
        // save.
        if (++learn_count_ >= 5) {
            learn_count_ = 0;
            save = true;
        }
    }
    if (!save) return std::nullopt;
    return LearnedCopy{++copies_taken_, qr_map_};
}

void QrLoc::saveLearned(std::optional<LearnedCopy> const& copy) {
    if (!copy) return;
    std::lock_guard<std::mutex> lock(save_mutex_);
    // If copy 2 is written first, copy 1 arrives with 1 <= 2 and is dropped.
    if (copy->number <= copies_saved_) return;
    std::string const path = map_path_ ? map_path_() : std::string();
    // After a failed write the number stays as it was; the next copy, again of the whole map,
    // brings these codes along.
    if (SaveQR(path, copy->map)) copies_saved_ = copy->number;
}

bool QrLoc::SaveQR(std::string const& name, QrCodeMap const& map) const {
    if (name.empty()) {
        log(common::error, "QrLoc 地图路径为空, 无法保存二维码地图.", true);
        return false;
    }
    if (!MapManager::WriteQrInfo(name, map)) {
        log(common::error, "QrLoc 保存二维码地图失败: " + name + ".feature.json", true);
        return false;
    }
    return true;
}
