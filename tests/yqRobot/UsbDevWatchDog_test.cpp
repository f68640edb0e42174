// USB device watchdog on the real bus: a recording module stands in for the data center, the driver
// (restart task) and the logger; the USB listing is injected.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "robot_test_support.h"
#include "yqRobot/UsbDevWatchDog.h"

namespace {

using application::UsbDevWatchDog;

// Each test starts with a fresh recorder and a fresh dog. The recorder pointer is set in SetUp
// only, because the module belongs to the bus and not to the fixture.
class UsbWatch : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = robottest::loadRecorder();
        ASSERT_NE(recorder, nullptr);
    }
    // Unloading ends the recorder's life too, so the raw pointer must not be used after this
    // point.
    void TearDown() override { robottest::unloadEverything(); }

    std::vector<std::string> restarts() { return recorder->with("task "); }
    std::vector<std::string> saves() { return recorder->with("DB_Save_Data"); }

    robottest::Recorder* recorder = nullptr;
    std::string listing = "Bus 001 Device 002: ID 1234:abcd Camera\n";
    // The lambda reads the member at every pass, so a test that changes listing changes what the
    // next pass sees.
    UsbDevWatchDog dog{[this] { return listing; }};
};

TEST_F(UsbWatch, PresentDeviceStoresZeroEveryPass) {
    dog.AddToWatch("cam", "1234:abcd", application::kRebootAlways);
    dog.WatchOnce();
    dog.WatchOnce();
    // The zero is written on both passes although the stored value is already 0 after the first,
    // hence two identical texts.
    EXPECT_EQ(saves(), (std::vector<std::string>{"DB_Save_Data /usb_watch_dog/cam=0 persist",
                                                  "DB_Save_Data /usb_watch_dog/cam=0 persist"}));
    EXPECT_TRUE(restarts().empty());
    EXPECT_EQ(recorder->with("log Platform 1 usb设备:cam 正常").size(), 2u);
}

TEST_F(UsbWatch, MissingDeviceRequestsFourRestartsThenOnlyLogs) {
    dog.AddToWatch("cam", "ffff:0000", application::kRebootAlways);
    for (int pass = 0; pass < 6; ++pass) dog.WatchOnce();
    // Passes 1 to 4 each request a restart and raise the stored count from 0 to 4. Passes 5 and 6
    // find 4, request nothing and log the level 3 line, which is why that line is expected twice.
    // The line with count 0 can only come from pass 1.
    EXPECT_EQ(restarts(), std::vector<std::string>(4, "task 213 response"));
    EXPECT_EQ(recorder->db["/usb_watch_dog/cam"], "4");
    EXPECT_EQ(recorder->with("log Platform 3 连续多次重启依然未找到设备:cam id:ffff:0000").size(), 2u);
    EXPECT_EQ(recorder->with("log Platform 3 usb设备:cam 重启计数0").size(), 1u);
    EXPECT_EQ(recorder->with("log Platform 2 usb设备需要重启 lsusb:\n" + listing).size(), 4u);
}

TEST_F(UsbWatch, DeviceBackAfterRestartsResetsTheCount) {
    recorder->db["/usb_watch_dog/cam"] = "4";
    dog.AddToWatch("cam", "1234:abcd", application::kRebootAlways);
    // The first pass finds the device with a stored count of 4, so it logs the successful restart
    // and stores 0. The second pass starts from 0 and logs the ordinary line, so each text appears
    // once.
    dog.WatchOnce();
    dog.WatchOnce();
    EXPECT_EQ(recorder->db["/usb_watch_dog/cam"], "0");
    EXPECT_EQ(recorder->with("log Platform 1 usb设备:cam重启成功").size(), 1u);
    EXPECT_EQ(recorder->with("log Platform 1 usb设备:cam 正常").size(), 1u);
}

TEST_F(UsbWatch, DataCenterDroppingWritesCannotCauseEndlessRestarts) {
    // The recorder still notes each save but leaves db unchanged, so a count read back from the
    // data center alone would stay 0 and ten passes would give ten restarts.
    recorder->db_drops_writes = true;
    dog.AddToWatch("cam", "ffff:0000", application::kRebootAlways);
    for (int pass = 0; pass < 10; ++pass) dog.WatchOnce();
    EXPECT_EQ(restarts().size(), 4u) << "the count kept in memory still reaches the limit";
    EXPECT_EQ(dog.ReadRebootNum("cam"), 4);
}

TEST_F(UsbWatch, TwoMissingDevicesOneRestartAndOnceStrategyIsRemoved) {
    dog.AddToWatch("a", "aaaa", application::kRebootOnce);
    dog.AddToWatch("b", "bbbb", application::kRebootAlways);
    dog.WatchOnce();
    // Both devices are missing in the same pass: each count rises to 1, but the restart is
    // requested once for the pass, not once per device.
    EXPECT_EQ(restarts().size(), 1u);
    EXPECT_EQ(recorder->db["/usb_watch_dog/a"], "1");
    EXPECT_EQ(recorder->db["/usb_watch_dog/b"], "1");
    recorder->take();
    // Device a left the watch list after its single pass, so its stored count stays 1 while b goes
    // on to 2.
    dog.WatchOnce();
    EXPECT_EQ(recorder->db["/usb_watch_dog/a"], "1") << "a was examined in one pass only";
    EXPECT_EQ(recorder->db["/usb_watch_dog/b"], "2");
}

TEST_F(UsbWatch, StoredCountsAreReadAsLeadingDigits) {
    struct Case {
        char const* label;
        char const* stored;
        int count;
    };
    // Reading stops at the first character that is no digit, so 2xyz gives 2, and a text without
    // leading digits gives 0 instead of an error. A blank before the digits is skipped.
    for (Case c : {Case{"no digits", "abc", 0}, Case{"digit then letters", "2xyz", 2}, Case{"leading blank", " 3", 3},
                   Case{"empty", "", 0}}) {
        SCOPED_TRACE(c.label);
        recorder->db["/usb_watch_dog/x"] = c.stored;
        EXPECT_EQ(dog.ReadRebootNum("x"), c.count);
    }
}

TEST_F(UsbWatch, RefusedRegistrationsAndListerFailure) {
    dog.AddToWatch("", "id", application::kRebootAlways);
    dog.AddToWatch("n", "", application::kRebootAlways);
    dog.AddToWatch("n", "x", application::kRebootAlways);
    // The name alone is the key: a second registration of n is refused even though its id differs
    // from the first.
    dog.AddToWatch("n", "y", application::kRebootAlways);
    EXPECT_EQ(recorder->with("log Platform 2 usb 监控设备名称或id不能为空").size(), 2u);
    EXPECT_EQ(recorder->with("log Platform 2 usb 设备:n已注册").size(), 1u);

    // The exception must end inside WatchOnce and come out as one log line. If it left the call,
    // the test would fail at that call.
    UsbDevWatchDog failing([]() -> std::string { throw std::runtime_error("cannot start /usr/bin/lsusb"); });
    failing.AddToWatch("n", "x", application::kRebootAlways);
    failing.WatchOnce();
    EXPECT_EQ(recorder->with("log Platform 3 usb搜索报错:cannot start /usr/bin/lsusb").size(), 1u);
}

TEST_F(UsbWatch, ThreadWaitsForDataCenterThenStopsAndJoins) {
    // The recorder now answers reads with result 2. It would still note a save attempt in this
    // state, so an empty list of saves proves that no pass took place.
    recorder->db_ready = false;
    UsbDevWatchDog fast([this] { return listing; }, std::chrono::milliseconds(20), std::chrono::milliseconds(10));
    fast.StartWatch();
    EXPECT_TRUE(fast.Watching());
    fast.AddToWatch("cam", "1234:abcd", application::kRebootAlways);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(saves().empty()) << "no pass before the data center is ready";
    recorder->db_ready = true;
    // Polls for up to 1000 times 10 ms, so a slow machine gets about ten seconds while a fast one
    // goes on at once.
    for (int i = 0; i < 1000 && saves().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(saves().empty());
    fast.StopWatch();
    EXPECT_FALSE(fast.Watching());
    // Counted after StopWatch has returned. The 100 ms that follow are several times longer than
    // both durations given to the constructor, so a thread still running would show up as a
    // further save.
    size_t const after = saves().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(saves().size(), after) << "no pass after the stop";
}

TEST(UsbWatchLister, RunsLsusbWithoutShellOrReportsItCannotAlsoFromAPlainThread) {
    auto list = [] {
        try {
            UsbDevWatchDog::SearchDev();
            return std::string("listed");
        } catch (std::runtime_error const& e) {
            return std::string(e.what());
        }
    };
    std::string const here = list();
    // Both outcomes are accepted because the machine running the test may have no lsusb. Any other
    // message fails, and the text is printed.
    EXPECT_TRUE(here == "listed" || here == "cannot start /usr/bin/lsusb") << here;
    std::string there;
    std::thread worker([&] { there = list(); });  // the watch thread is a plain std::thread
    // The worker writes there through a reference, so it may be read only after the join.
    worker.join();
    EXPECT_EQ(there, here);
}

}  // namespace
