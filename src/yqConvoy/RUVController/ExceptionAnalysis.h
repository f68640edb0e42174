#pragma once
// The dispatch controller's exception analysis: the two code tables of ExceptionChange (the default
// alarm pair of every known task exception and warning) and the decision table that refines a pair,
// chooses the device state and names the log line of one exception (decideException). The controller
// applies a decision (its exception-stop override, the log line, the pending-exception flag) in
// RUVController::analysis_exception.
//
// Alarm pairs are (main alarm type, sub alarm code); (-1, -1) means no alarm.
//
// Threading: the tables are built by the constructor and only read afterwards; decideException keeps no
// state. Any thread.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <QMap>
#include <QVariant>

#include "yqConvoy/RUVController/eDevState.h"

using AlarmPair = std::pair<int, int>;

class ExceptionChange {
public:
    ExceptionChange();

    // Task scheme: (0, module * 256 + code) when (module, code AND 0xFFFF) is known, else (-1, -1).
    AlarmPair task_change(int module, int code) const;
    // Warning scheme: (group, module * 100 + code) when that key is known, else (-1, -1).
    AlarmPair warning_change(int module, int code) const;

    std::size_t warningTableSize() const { return warning_.size(); }
    std::size_t taskTableSize() const { return task_.size(); }

private:
    std::map<int, int> warning_;  // module * 100 + code -> group
    std::map<int, int> task_;     // module * 65536 + code -> module * 256 + code
};

// What the decision table says of one exception. `logged` false: no row applies, or the row logs nothing.
struct ExceptionDecision {
    AlarmPair alarm{-1, -1};
    std::optional<eDevState> state;  // empty: the caller's state is left alone
    bool logged = false;
    std::string text;
    bool setsPending = false;
};

// The decision row of (module, code) in task or warning mode for the caller's `alarm`. `charging` and
// `devState` feed the camera-timeout row (modules 68, 69, 72, 73 with code 2), which applies only while
// charging or idle.
ExceptionDecision decideException(int module, int code, bool task, AlarmPair const& alarm, bool charging,
                                  std::optional<eDevState> devState);

// bits[i] = (value >> i) & 1 for i = 0 to 15.
void get_bit(int value, std::array<int, 16>& bits);
// False when the sensor word under `key` has bit 11 or 13 set; a missing or unconvertible word is true.
bool gearLeverClose(QMap<int, QVariant> const& sensors, int key);
