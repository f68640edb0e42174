// Command families' name tables built from their declaration texts, the lookup for log lines and the
// Chinese names of the display link. Expected values come from the family lists, not from the tables.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "yqCommon/CommandCodes.h"
#include "yqCommunication/CommandTables.h"

namespace {

// Checks each family's table by its size, lowest key and highest key together: an entry lost in
// the middle changes the count, one lost at an edge moves a key. The figures are written out by
// hand, so a command added to or taken from a family needs its row here changed too.
TEST(CommandTables, EachFamilyHasItsEntriesAndNoEndEntry) {
    struct Case {
        char const* label;
        std::map<int, std::string> table;
        std::size_t count;
        // Both ends are inclusive. The count may be smaller than the span: the driver family runs
        // from 200 to 257, which is 58 codes, but has 52 entries because six codes are free.
        int first, last;
    };
    std::vector<Case> const cases = {
        {"driver", emDriverCommand::initMap(), 52, 200, 257},
        {"navigation", emNavCommand::initMap(), 13, 400, 412},
        {"docking", emDockCommand::initMap(), 12, 500, 512},
        {"floor code", emQRCommand::initMap(), 2, 800, 801},
        {"mqtt", emMqttCommand::initMap(), 15, 1200, 1215},
        {"depth camera", DepthCameraCommand::initMap(), 11, 1300, 1313},
        {"device driver", DeviceDriverCommand::initMap(), 32, 1400, 1598},
        {"http task", emHttpTask::initMap(), 4, 1701, 1705},
        {"picker", emPelMarTask::initMap(), 7, 2101, 2107},
        {"camera", emCameraCommand::initMap(), 8, 700, 707},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.table.size(), c.count);
        // Stops the test for an empty table, since begin() and rbegin() may not be dereferenced on
        // one.
        ASSERT_FALSE(c.table.empty());
        EXPECT_EQ(c.table.begin()->first, c.first);
        EXPECT_EQ(c.table.rbegin()->first, c.last);
        for (auto const& entry : c.table) {
            for (char const* end : {"CMD_DriverEnd", "CMD_MoveEnd", "CMD_Dock_End", "CMD_EndQRDetect",
                                    "CMD_MqttTaskEnd", "CMD_DepthCameraTaskEnd"}) {
                // The left side is a std::string, so this compares text and not pointers; the key
                // is printed to find the offending entry.
                EXPECT_NE(entry.second, end) << entry.first;
            }
        }
    }
}

// Codes that a family leaves free must be absent from its map, not present with an empty name. The
// six driver gaps are the difference between 58 codes and 52 entries.
TEST(CommandTables, GapsAndNames) {
    auto const driver = emDriverCommand::initMap();
    for (int gap : {214, 215, 216, 217, 218, 236}) EXPECT_EQ(driver.count(gap), 0u) << gap;
    EXPECT_EQ(driver.at(206), "CMD_LiftUp");
    EXPECT_EQ(driver.at(257), "CMD_StopSimulateAutoCharge");
    auto const dock = emDockCommand::initMap();
    EXPECT_EQ(dock.count(508), 0u);
    EXPECT_EQ(dock.at(509), "CMD_ShelfAdjust");
    auto const http = emHttpTask::initMap();
    EXPECT_EQ(http.count(1700), 0u);
    EXPECT_EQ(http.count(1703), 0u);
    EXPECT_EQ(http.at(1701), "CMD_PrintOnload");
    auto const device = DeviceDriverCommand::initMap();
    EXPECT_EQ(device.at(1450), "CMD_ConfigRTaskBase");
    EXPECT_EQ(device.at(1598), "CMD_WCSWTask");
    EXPECT_EQ(device.count(1421), 0u);
    // The end marker still exists as a constant, 899, although the floor code table stops at 801.
    EXPECT_EQ(emQRCommand::CMD_EndQRDetect, 899);
}

TEST(CommandTables, DeclarationTextFollowsTheRule) {
    EXPECT_STREQ(emQRCommand::kDeclaration,
                 "CMD_QRDetect = CMD_KEY_QRDETECTOR, CMD_QRExternalCalib = CMD_KEY_QRDETECTOR + 1, "
                 "CMD_EndQRDetect = CMD_KEY_QRDETECTOR_END");
    // An item without a value takes the running counter; a taken key is skipped.
    auto const table = common::parseCommandDeclaration("A = B, C, D = B + 5, E, F = B + 5", "B", 10);
    // Traced with B as 10: A takes 10, C the next number 11, D is 10 + 5 = 15, E follows with 16,
    // and F asks for 15 again, which D holds, so F gets no entry.
    EXPECT_EQ(table, (std::map<int, std::string>{{10, "A"}, {11, "C"}, {15, "D"}, {16, "E"}}));
}

// A write to one returned map must show neither in a map fetched before it nor in one fetched
// afterwards.
TEST(CommandTables, TwoInitMapsAreEqualAndIndependent) {
    auto first = emNavCommand::initMap();
    auto const second = emNavCommand::initMap();
    EXPECT_EQ(first, second);
    first[400] = "changed";
    EXPECT_EQ(second.at(400), "CMD_Move");
    EXPECT_EQ(emNavCommand::initMap().at(400), "CMD_Move");
}

// The lookup has three answers: the name, the bare number for a code that lies in a family's range
// without an entry, and a fixed text for a code in no range.
TEST(CommandTables, LookupForLogLines) {
    struct Case {
        int code;
        char const* text;
    };
    // 508 is a gap in the docking family and gives its digits, while 650 belongs to no family and
    // gives the fixed text. 2100 also gives digits although the picker table starts at 2101, so a
    // range can be wider than its table.
    for (Case const c :
         {Case{508, "508"}, Case{509, "CMD_ShelfAdjust"}, Case{206, "CMD_LiftUp"}, Case{301, "301"},
          Case{899, "899"}, Case{800, "CMD_QRDetect"}, Case{703, "CMD_CameraChangeId"},
          Case{1598, "CMD_WCSWTask"}, Case{2107, "CMD_PELMAR_INIT"}, Case{650, "undefine task command"},
          Case{1000, "undefine task command"}, Case{1850, "undefine task command"},
          Case{-5, "undefine task command"}, Case{239, "CMD_VirtualModbusTask"}, Case{214, "214"},
          Case{1207, "CMD_ROSMqttUnloadDock"}, Case{1204, "1204"}, Case{2100, "2100"},
          Case{150, "undefine task command"}, Case{1650, "undefine task command"},
          Case{1810, "undefine task command"}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(comm::InferTaskString(c.code), c.text);
    }
}

TEST(CommandTables, ConcurrentFirstUseGivesOneAnswer) {
    std::vector<std::thread> threads;
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i) {
        // The vector has its full size before the first thread starts and each thread writes its
        // own element, so no lock is needed; i is captured by value because the loop goes on
        // changing it.
        threads.emplace_back([&answers, i] { answers[i] = comm::InferTaskString(1207); });
    }
    // The answers may be read only after every join.
    for (auto& t : threads) t.join();
    for (auto const& a : answers) EXPECT_EQ(a, "CMD_ROSMqttUnloadDock");
}

// A code without a Chinese name comes back as its decimal text, negative ones included. 899 has a
// name here, whereas InferTaskString answers it with digits.
TEST(CommandTables, ChineseNames) {
    struct Case {
        int code;
        char const* text;
    };
    for (Case const c : {Case{206, "顶升上升"}, Case{1, "重定位"}, Case{899, "结束二维码检测"},
                         Case{1803, "激光位置标定"}, Case{2, "2"}, Case{-3, "-3"}, Case{203, "203"}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(logChinese::commandToChinese(c.code), c.text);
    }
}

}  // namespace
