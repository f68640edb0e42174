#pragma once
// LocExcStatus: the localization exception status, sent on "exception" as (4, status); (4, 0) clears
// it. Shared by both localization workers and their localizers.

enum LocExcStatus : int {
    LOC_EXC_NONE = 0,
    LOC_EXC_RELOC_FAILED = 1,        // no candidate pose of a relocation fits
    LOC_EXC_SLIP = 2,                // odometry slipping
    LOC_EXC_LOST = 3,                // floor-code localization lost
    LOC_EXC_CHANGE_MODE_FAILED = 4,  // a switch of localization mode failed
    LOC_EXC_SLIP_LOCKED = 5,         // slipping that only the stop button clears
    LOC_EXC_JUMP = 10,               // the floor-code pose jumped too far
};

// The exception code of localization on "exception".
constexpr int kLocExceptionCode = 4;
