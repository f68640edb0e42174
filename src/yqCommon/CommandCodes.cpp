// Name tables of the command families that keep one process-wide table.

#include "yqCommon/CommandCodes.h"

namespace emCalibrationCommand {

std::map<int, std::string> const& nameMap() {
    static std::map<int, std::string> const nameMap0 = initMap();
    return nameMap0;
}

std::string toString(int code) {
    auto const& table = nameMap();
    auto const it = table.find(code);
    return it != table.end() ? it->second : std::to_string(code);
}

}  // namespace emCalibrationCommand
