#pragma once
// The parsed task parameters of a procedure (AbstractCalibration::task_params()): the top-level
// members of the task's JSON parameter text by name. Include only where a procedure reads them: the
// JSON library is heavy.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace calibration {

struct TaskParams {
    std::map<std::string, nlohmann::json> values;
};

}  // namespace calibration
