// The calibration command family's names and the module's task acceptance.

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "yqCalibration/ImpYqCalibration.h"
#include "yqCommon/CommandCodes.h"

namespace {

// Looks up calibration command codes as text and checks that a code without a table entry comes
// back as its plain decimal digits. The last entry, 1822, has a name, while the next code, 1823,
// gives "1823". Negative codes keep their sign, so -1 gives "-1" and not an empty string.
TEST(CalibrationCommand, ToStringNamesCodesAndFallsBackToDecimal) {
    struct Case {
        char const* label;
        int code;
        char const* name;
    };
    Case const cases[] = {
        {"odometry model", 1817, "CMD_OdomModelCalibration"},
        {"family base", 1800, "CMD_QrExternalCalibrationTheta"},
        {"last entry", 1822, "CMD_EndTopCameraCalibration"},
        {"laser xy", 1803, "CMD_LaserExternalCalibrationXY"},
        {"past the family", 1823, "1823"},
        {"cancel", 99, "99"},
        {"floor-tag external", 801, "801"},
        {"negative", -100, "-100"},
        {"negative one", -1, "-1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(emCalibrationCommand::toString(c.code), c.name);
    }
    // A run of codes from 1800 to 1822 without gaps holds 1822 - 1800 + 1 = 23 entries, so adding
    // or dropping a command must change this number too.
    EXPECT_EQ(emCalibrationCommand::nameMap().size(), 23u);
    EXPECT_EQ(emCalibrationCommand::CMD_StartTopCameraCalibration, 1821);
}

// Eight threads ask for the table at once and record its address, so a second copy built in a race
// would show up as a second address in the set.
TEST(CalibrationCommand, TableIsBuiltOnceForAllThreads) {
    std::vector<std::map<int, std::string> const*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes its own slot,
    // so no lock is needed. The slots are read after the joins.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &emCalibrationCommand::nameMap(); });
    }
    for (auto& t : threads) t.join();
    std::set<std::map<int, std::string> const*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(*distinct.begin(), &emCalibrationCommand::nameMap());
}

// Acceptance is wider than the name table: 1800 to 1899 passes, although 1823 has no name. Outside
// that range 801 passes, and 99 passes unless its parameter text is "CancelControl", which belongs
// to manual control.
TEST(CalibrationModule, AcceptsCalibrationFamilyFloorTagAndPlainCancels) {
    struct Case {
        char const* label;
        int command;
        char const* params;
        bool accepted;
    };
    Case const cases[] = {
        {"family base", 1800, "", true},
        {"odometry", 1817, "{}", true},
        {"top camera start", 1821, "", true},
        {"top of range", 1899, "", true},
        {"floor-tag external calibration", 801, "", true},
        {"cancel, empty text", 99, "", true},
        {"cancel, other text", 99, "{\"x\":1}", true},
        {"cancel of manual control", 99, "CancelControl", false},
        {"above the range", 1900, "", false},
        {"floor-code detect", 800, "", false},
        {"below the range", 1799, "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        stTask task;
        task.command = c.command;
        task.params = c.params;
        EXPECT_EQ(calibration::IsCalibrationTask(task), c.accepted);
    }
}

}  // namespace
