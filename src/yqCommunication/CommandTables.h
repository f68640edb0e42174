#pragma once
// Command names for log lines: the families' code-to-name tables (built once per process, safe for a
// concurrent first use) and the fixed Chinese names of the display link.

#include <string>

namespace comm {

// The enumerator name of code in its family's table (family = code / 100: 2 or 3 driver, 4 navigation,
// 5 docking, 7 camera, 8 floor code, 12 MQTT, 13 depth camera, 14 or 15 device driver, 17 HTTP task,
// 21 picker); the code in decimal when that table has no entry for it; "undefine task command" for
// every other family and for negative codes.
std::string InferTaskString(int code);

}  // namespace comm

namespace logChinese {

// The Chinese name of a command, or the code in decimal for a code without one.
std::string commandToChinese(int code);

}  // namespace logChinese
