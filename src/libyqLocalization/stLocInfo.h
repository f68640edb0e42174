#pragma once
// stLocInfo: what a localization worker reports on "loc_info": its mode (0 laser, 1 floor code) and
// whether its pose lies in a floor-code ("qr") region (1) or not (0). A plain value.

#include <cstdint>

struct stLocInfo {
    int32_t loc_mode{0};
    int32_t in_qr_region{0};
};
