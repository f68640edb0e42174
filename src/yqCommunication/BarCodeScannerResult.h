#pragma once
// barCodeScannerResult: what the barcode scanner read for a task, code text -> count (or position, as
// the scanner reports it). Carried as the extra value of "task_result_extra"; the warehouse link writes
// it as {"codes": {...}}. A plain value.

#include <cstdint>
#include <map>
#include <string>

struct barCodeScannerResult {
    std::map<std::string, int32_t> codes;
};
