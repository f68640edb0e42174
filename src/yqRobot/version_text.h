#pragma once
// The version text of this build: printed by "-v", written to the version log and sent by the version
// report.

namespace application {
inline constexpr char const kVersionText[] = "bralon_2.1.43-V2-Normal_2z124_260707A0708_094959";
}
