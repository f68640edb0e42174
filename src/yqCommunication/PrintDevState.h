#pragma once
// stPrintDevState: the state of a print device's carriage as its handler reports it in
// "task_result_extra": positions (metres) of the carriage and its two sides, the two weights, and a
// mode and a text the warehouse link does not send. A plain value.

#include <cstdint>
#include <string>

struct stPrintDevState {
    double x{0.0};
    double leftY{0.0};
    double rightY{0.0};
    double leftZ{0.0};
    double rightZ{0.0};
    double lowerZ{0.0};
    int32_t mode{0};
    std::string text;
    int32_t leftWeight{0};
    int32_t rightWeight{0};
};
