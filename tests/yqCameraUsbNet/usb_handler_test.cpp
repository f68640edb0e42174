// The USB transfer layer against the simulated USB cameras: opening by id on USB 3 and USB 2, vendor
// requests and exposure limits, frame markers and transfer outcomes, the error run and its reset,
// late completions, two cameras at once, a failed open beside a streaming camera, unplugging.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cyusb/cyusb.h"
#include "kit/usb_camera_sim.h"
#include "yqCamera/usbhandler.h"

namespace {

using Step = testkit::UsbCameraSim::Step;

// The id is given as text here and again as a number to Open; the tests keep the two equal.
camera::CameraParams usbParams(std::string const& id, int location = 0) {
    camera::CameraParams p;
    p.device_params.camera_type = 0;
    p.device_params.id = id;
    p.device_params.location = location;
    return p;
}

// Routes cyusb to a simulator of its own for each test. Handlers are locals of the test bodies, so
// they close against the simulator before TearDown removes it.
class UsbSimFixture : public ::testing::Test {
protected:
    void SetUp() override { cyusb::setBackend(&sim_); }
    void TearDown() override { cyusb::setBackend(nullptr); }

    testkit::UsbCameraSim sim_;
    // GetOneFramePic gets a bare pointer without a size, so the buffer must hold a whole frame of
    // kFrameBytes.
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(USBHandler::kFrameBytes);
};

using CameraUsbNetUsbHandler = UsbSimFixture;

// Two register values depend on the bus speed. The 3.1 and 2.1 cases show that the major version
// decides: 0x0310 is treated like 0x0300, and 0x0210 like 0x0200.
TEST_F(CameraUsbNetUsbHandler, OpeningSetsTheBusSpeedRegisters) {
    struct Case {
        char const* label;
        std::uint16_t bcdUSB;
        std::uint16_t reg302E;
        std::uint16_t reg3030;
    };
    Case const cases[] = {
        {"USB 3.0", 0x0300, 2, 0x2C},
        {"USB 3.1", 0x0310, 2, 0x2C},
        {"USB 2.0", 0x0200, 3, 0x35},
        {"USB 2.1", 0x0210, 3, 0x35},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::UsbCameraSim sim;
        cyusb::setBackend(&sim);
        int const cam = sim.addCamera(10, c.bcdUSB);
        {
            // The inner scope destroys the handler while the simulator still exists, so that its
            // clean-up can be checked.
            USBHandler handler(usbParams("10"));
            ASSERT_TRUE(handler.Open(10));
            auto const regs = sim.registers(cam);
            EXPECT_EQ(regs.at(0x302E), c.reg302E);
            EXPECT_EQ(regs.at(0x3030), c.reg3030);
            EXPECT_TRUE(sim.claimed(cam));
            EXPECT_EQ(sim.uses(), 1);
        }
        // The handler gives back its interface and its use of the library when it goes.
        EXPECT_FALSE(sim.claimed(cam));
        EXPECT_EQ(sim.uses(), 0);
    }
    // The simulators of the cases are gone, so the backend goes back to the fixture's one.
    cyusb::setBackend(&sim_);
}

TEST_F(CameraUsbNetUsbHandler, OpenFindsTheCameraByItsStoredId) {
    // The camera with the other id is added first, so an open that simply took the first device
    // would fail this test.
    int const other = sim_.addCamera(11);
    int const wanted = sim_.addCamera(10);
    USBHandler handler(usbParams("10"));
    ASSERT_TRUE(handler.Open(10));
    EXPECT_TRUE(sim_.claimed(wanted));
    EXPECT_FALSE(sim_.claimed(other));
    // Later requests go to the found camera only.
    sim_.clearRequests(other);
    EXPECT_EQ(handler.SetLedLight(true), 0);
    EXPECT_TRUE(sim_.led(wanted));
    EXPECT_TRUE(sim_.requests(other).empty());
}

TEST_F(CameraUsbNetUsbHandler, OpenFailsWithoutTheCameraAndGivesBackItsUse) {
    struct Case {
        char const* label;
        bool addCamera;
        // Also decides the id of the added camera: with 0 it gets id 99 and the search finds
        // nothing; with an error it gets the wanted id 10, so the open gets as far as claiming the
        // interface.
        int claimResult;
    };
    Case const cases[] = {
        {"no device listed", false, 0},
        {"no device with the id", true, 0},
        {"interface busy", true, LIBUSB_ERROR_BUSY},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::UsbCameraSim sim;
        cyusb::setBackend(&sim);
        if (c.addCamera) {
            int const cam = sim.addCamera(c.claimResult == 0 ? 99 : 10);
            sim.setClaimResult(cam, c.claimResult);
        }
        USBHandler handler(usbParams("10"));
        EXPECT_FALSE(handler.Open(10));
        // Whichever step fails, the use of the library taken by Open has to be given back.
        EXPECT_EQ(sim.uses(), 0);
        // Nothing is sent to a camera that is not open.
        EXPECT_EQ(handler.SetLedLight(true), LIBUSB_ERROR_NO_DEVICE);
    }
    cyusb::setBackend(&sim_);
}

TEST_F(CameraUsbNetUsbHandler, VendorRequestsCarryTheirFieldsAndATimeOut) {
    int const cam = sim_.addCamera(10);
    USBHandler handler(usbParams("10"));
    ASSERT_TRUE(handler.Open(10));
    // Opening sends requests of its own; without this the positions in the list below would be
    // shifted.
    sim_.clearRequests(cam);

    EXPECT_EQ(handler.SetLedLight(true), 0);
    EXPECT_EQ(handler.SetTransmitPicure(true), 0);
    EXPECT_EQ(handler.WriteCCDRegister(0x3012, 0x1234), 0);
    EXPECT_EQ(handler.ReadCCDRegister(0x3012), 0x1234);
    EXPECT_EQ(handler.WriteCameraID(44), 0);
    EXPECT_EQ(handler.ReadCameraID(), 44);

    auto const r = sim_.requests(cam);
    // Stops the test before the fixed positions are read. They follow the six calls above, so r[4]
    // and r[5] are the write and the read of the id.
    ASSERT_EQ(r.size(), 6u);
    // LED: 0x40, request 7, value 1; transmission: request 1.
    EXPECT_EQ(r[0].requestType, 0x40);
    EXPECT_EQ(r[0].request, 7);
    EXPECT_EQ(r[0].value, 1);
    EXPECT_EQ(r[1].request, 1);
    // I2C write to the sensor: request 9, value = register, index = device, high byte first.
    EXPECT_EQ(r[2].request, 9);
    EXPECT_EQ(r[2].value, 0x3012);
    EXPECT_EQ(r[2].index, 0x20);
    EXPECT_EQ(r[2].data, (std::vector<unsigned char>{0x12, 0x34}));
    // I2C read: 0xC0, request 10.
    EXPECT_EQ(r[3].requestType, 0xC0);
    EXPECT_EQ(r[3].request, 10);
    // The id memory: device 0xA6, register 0, high byte written as 0.
    EXPECT_EQ(r[4].index, 0xA6);
    EXPECT_EQ(r[4].value, 0);
    EXPECT_EQ(r[4].data, (std::vector<unsigned char>{0x00, 44}));
    // libusb takes a time-out of 0 as no limit, so a request without one could block its caller
    // for good.
    for (auto const& request : r) EXPECT_EQ(request.timeoutMs, 1000u);
    EXPECT_EQ(sim_.storedId(cam), 44);
}

TEST_F(CameraUsbNetUsbHandler, ShortControlTransferIsLoggedButI2CReportsSuccess) {
    int const cam = sim_.addCamera(10);
    USBHandler handler(usbParams("10"));
    ASSERT_TRUE(handler.Open(10));
    // One byte of the two gets through. UsbCmdSend passes on that count, while I2CWrite turns it
    // into 0, so a result of 0 from I2CWrite does not tell that all bytes arrived.
    sim_.setShortControl(cam, 1);
    unsigned char bytes[2] = {1, 2};
    EXPECT_EQ(handler.UsbCmdSend(1, 9, 2, bytes, 0x3000, 0x20), 1);
    EXPECT_EQ(handler.I2CWrite(0x20, 2, bytes, 0x3000), 0);
}

// The cases lie on both sides of each limit: 0 and 1, 480 and 481. Since the value is an unsigned
// short, 65535 also stands for a -1 passed by a caller.
TEST_F(CameraUsbNetUsbHandler, ExposureOutsideOneTo480IsRefusedWithNothingSent) {
    int const cam = sim_.addCamera(10);
    USBHandler handler(usbParams("10"));
    ASSERT_TRUE(handler.Open(10));
    struct Case {
        char const* label;
        unsigned short value;
        int result;
        bool written;
    };
    Case const cases[] = {
        {"zero", 0, -4, false},  {"one", 1, 0, true},         {"480", 480, 0, true},
        {"481", 481, -4, false}, {"65535", 65535, -4, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case counts only its own requests, so a refused value must show an empty list.
        sim_.clearRequests(cam);
        EXPECT_EQ(handler.CameraSetExpTime(c.value), c.result);
        auto const r = sim_.requests(cam);
        EXPECT_EQ(r.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(sim_.registers(cam).at(0x3012), c.value);
        }
    }
}

// No camera is opened: the checks look only at the bytes of the buffer.
TEST_F(CameraUsbNetUsbHandler, MarkerChecks) {
    USBHandler handler(usbParams("10"));
    auto frame = testkit::makeUsbFrame(7);
    EXPECT_TRUE(handler.StartFrameCheck(frame.data()));
    EXPECT_TRUE(handler.EndFrameCheck(frame.data()));
    // Byte 11 is the first sample, not part of the marker.
    frame[11] = 0x55;
    EXPECT_TRUE(handler.StartFrameCheck(frame.data()));
    // Byte 10 is the last byte of the start marker, so one wrong byte here is enough to reject the
    // frame.
    frame[10] = 'X';
    EXPECT_FALSE(handler.StartFrameCheck(frame.data()));
    frame = testkit::makeUsbFrame(7);
    frame[USBHandler::kFrameBytes - 1] = 0xFE;
    EXPECT_FALSE(handler.EndFrameCheck(frame.data()));
    // The last byte is put right again, so the next refusal is due only to the byte 12 places from
    // the end.
    frame[USBHandler::kFrameBytes - 1] = 0xFF;
    frame[USBHandler::kFrameBytes - 12] = 0x0D;
    EXPECT_FALSE(handler.EndFrameCheck(frame.data()));
}

// The result separates a transfer that failed (kReadFailed) from one that ended with unusable data
// (kCheckFailed). The extra code is set only when the device is gone, which is how a caller knows
// that it has to reopen.
TEST_F(CameraUsbNetUsbHandler, FrameReadOutcomes) {
    struct Case {
        char const* label;
        Step step;
        int result;
        int code;
        // Any failed read leaves the transmission switched off, even when the transfer itself
        // completed with a wrong marker.
        bool transmitting;  // after the read
    };
    Case const cases[] = {
        {"good frame", Step::Frame, USBHandler::kFrameOk, 0, true},
        {"wrong end marker", Step::BadEndMarker, USBHandler::kCheckFailed, 0, false},
        {"short transfer", Step::ShortFrame, USBHandler::kCheckFailed, 0, false},
        {"time-out", Step::TimedOut, USBHandler::kReadFailed, 0, false},
        {"error status", Step::Error, USBHandler::kReadFailed, 0, false},
        {"device gone", Step::Gone, USBHandler::kReadFailed, USBHandler::kDeviceGone, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::UsbCameraSim sim;
        cyusb::setBackend(&sim);
        int const cam = sim.addCamera(10);
        USBHandler handler(usbParams("10"));
        ASSERT_TRUE(handler.Open(10));
        sim.script(cam, {c.step});
        std::fill(buffer_.begin(), buffer_.end(), 0);  // as the driver clears it before each read
        // The start value differs from 0 so that the check below sees the handler write the stamp,
        // which it does for failed reads too.
        double stamp = 5.0;
        int code = 0;
        EXPECT_EQ(handler.GetOneFramePic(buffer_.data(), &stamp, code), c.result);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(stamp, 0.0);
        EXPECT_EQ(sim.transmitting(cam), c.transmitting);
        if (c.result == USBHandler::kFrameOk) {
            EXPECT_EQ(buffer_[1000], 100);
        }
    }
    cyusb::setBackend(&sim_);
}

// The eleventh error in a row resets the device and sets the count to 0, so twelve errors give one
// reset and a count of 1, and twenty-two give two resets. A completed transfer clears the count,
// while a time-out leaves it: 6 errors, 3 time-outs and 5 errors still make eleven.
TEST_F(CameraUsbNetUsbHandler, ErrorRunResetsTheDeviceOnceAndStartsCountingAgain) {
    struct Case {
        char const* label;
        std::vector<Step> steps;
        std::size_t resets;
        std::uint64_t countAfter;
    };
    auto errors = [](int n) { return std::vector<Step>(static_cast<std::size_t>(n), Step::Error); };
    // Puts runs of steps one after another, so that a case can interrupt a run of errors.
    auto join = [](std::vector<std::vector<Step>> parts) {
        std::vector<Step> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Case const cases[] = {
        {"ten errors", errors(10), 0, 10},
        {"eleven errors", errors(11), 1, 0},
        {"twelve errors", errors(12), 1, 1},
        {"twenty-two errors", errors(22), 2, 0},
        {"a completed frame starts the count again", join({errors(10), {Step::Frame}, errors(10)}), 0, 10},
        {"time-outs neither count nor clear",
         join({errors(6), {Step::TimedOut, Step::TimedOut, Step::TimedOut}, errors(5)}), 1, 0},
        {"a wrong marker is a completed transfer", join({errors(10), {Step::BadEndMarker}, errors(1)}), 0, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::UsbCameraSim sim;
        cyusb::setBackend(&sim);
        int const cam = sim.addCamera(10);
        USBHandler handler(usbParams("10"));
        ASSERT_TRUE(handler.Open(10));
        sim.script(cam, c.steps);
        // One read for each scripted step. The results are ignored, because only the resets and
        // the final count matter here.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            int code = 0;
            handler.GetOneFramePic(buffer_.data(), nullptr, code);
        }
        auto const resets = sim.resets();
        EXPECT_EQ(resets.size(), c.resets);
        // The reset has to name this camera's own path, since other cameras may be on the same
        // bus.
        for (auto const& path : resets) EXPECT_EQ(path, sim.devicePath(cam));
        EXPECT_EQ(handler.errorCount(), c.countAfter);
    }
    cyusb::setBackend(&sim_);
}

TEST_F(CameraUsbNetUsbHandler, CompletionAfterCloseIsIgnored) {
    int const cam = sim_.addCamera(10);
    USBHandler handler(usbParams("10"));
    ASSERT_TRUE(handler.Open(10));
    // Fetched while the camera is open, because the late transfer has to carry the handle of the
    // session that Close ends.
    libusb_device_handle* const h = cyusb_gethandle(0);
    handler.Close();
    EXPECT_FALSE(sim_.led(cam));
    EXPECT_FALSE(sim_.transmitting(cam));

    // A transfer of the closed camera completes late.
    std::string id = "10";
    libusb_transfer late{};
    late.dev_handle = h;
    // The transfer carries the camera id as text, so the string has to live until the callback has
    // returned.
    late.user_data = id.data();
    late.status = LIBUSB_TRANSFER_COMPLETED;
    USBHandler::xfer_callback(&late);

    // Opened again, a read that times out must not take the late completion for its frame.
    ASSERT_TRUE(handler.Open(10));
    // With no frame coming, success here could only be the late completion counted for the new
    // session.
    sim_.script(cam, {Step::TimedOut});
    int code = 0;
    EXPECT_EQ(handler.GetOneFramePic(buffer_.data(), nullptr, code), USBHandler::kReadFailed);
}

// The second camera runs as USB 2 beside one on USB 3. The fill values 50 and 200 reveal a frame
// that ends up in the other camera's buffer.
TEST_F(CameraUsbNetUsbHandler, TwoCamerasWithDifferentIdsStreamAtOnce) {
    int const a = sim_.addCamera(10);
    int const b = sim_.addCamera(11, 0x0200);
    sim_.setFill(a, 50);
    sim_.setFill(b, 200);
    sim_.setIdle(a, Step::Frame);
    sim_.setIdle(b, Step::Frame);
    USBHandler first(usbParams("10", 0));
    USBHandler second(usbParams("11", 1));
    ASSERT_TRUE(first.Open(10));
    ASSERT_TRUE(second.Open(11));
    EXPECT_EQ(sim_.uses(), 2);

    // Both threads add to this counter, so it has to be atomic.
    std::atomic<int> wrong{0};
    auto stream = [&wrong](USBHandler& handler, unsigned char fill) {
        std::vector<unsigned char> buffer(USBHandler::kFrameBytes);
        for (int i = 0; i < 20; ++i) {
            // Without clearing, the pixels of the previous round would pass the fill check even if
            // no new data had arrived.
            std::fill(buffer.begin(), buffer.end(), 0);
            int code = 0;
            if (handler.GetOneFramePic(buffer.data(), nullptr, code) != 0 || buffer[5000] != fill) ++wrong;
        }
    };
    // std::thread copies its arguments, so std::ref is needed to hand over the handler itself.
    std::thread t1(stream, std::ref(first), static_cast<unsigned char>(50));
    std::thread t2(stream, std::ref(second), static_cast<unsigned char>(200));
    t1.join();
    t2.join();
    EXPECT_EQ(wrong.load(), 0);
    // At least, not exactly 20: the simulator may deliver more transfers than the reads that are
    // checked.
    EXPECT_GE(sim_.transfersDelivered(a), 20);
    EXPECT_GE(sim_.transfersDelivered(b), 20);
}

TEST_F(CameraUsbNetUsbHandler, FailedOpenOfOneCameraLeavesTheOtherStreaming) {
    int const a = sim_.addCamera(10);
    int const b = sim_.addCamera(11);
    // This camera is found by its id but refuses the claim; id 12 further down is not found at
    // all. The two opens thus fail at different steps.
    sim_.setClaimResult(b, LIBUSB_ERROR_ACCESS);
    sim_.setIdle(a, Step::Frame);
    USBHandler streaming(usbParams("10", 0));
    ASSERT_TRUE(streaming.Open(10));
    int code = 0;
    ASSERT_EQ(streaming.GetOneFramePic(buffer_.data(), nullptr, code), 0);

    USBHandler failing(usbParams("11", 1));
    EXPECT_FALSE(failing.Open(11));
    USBHandler missing(usbParams("12", 2));
    EXPECT_FALSE(missing.Open(12));

    // The failed opens gave back only their own uses; the one left belongs to the streaming
    // handler.
    EXPECT_EQ(sim_.uses(), 1);
    EXPECT_TRUE(sim_.claimed(a));
    EXPECT_EQ(streaming.GetOneFramePic(buffer_.data(), nullptr, code), 0);
    EXPECT_TRUE(sim_.transmitting(a));
}

TEST_F(CameraUsbNetUsbHandler, UnpluggedCameraReportsGoneUntilReopened) {
    int const cam = sim_.addCamera(10);
    USBHandler handler(usbParams("10"));
    ASSERT_TRUE(handler.Open(10));
    sim_.script(cam, {Step::Gone});
    int code = 0;
    EXPECT_EQ(handler.GetOneFramePic(buffer_.data(), nullptr, code), USBHandler::kReadFailed);
    EXPECT_EQ(code, USBHandler::kDeviceGone);
    // Still gone: the submission itself fails with the same code.
    code = 0;
    EXPECT_EQ(handler.GetOneFramePic(buffer_.data(), nullptr, code), USBHandler::kReadFailed);
    EXPECT_EQ(code, USBHandler::kDeviceGone);
    // Open fails while the device is away, and afterwards not even the earlier session holds a use
    // of the library.
    EXPECT_FALSE(handler.Open(10));
    EXPECT_EQ(sim_.uses(), 0);

    sim_.plugIn(cam);
    sim_.script(cam, {Step::Frame});
    // Plugging in is not enough for the handler: reads work again only after a new Open.
    ASSERT_TRUE(handler.Open(10));
    EXPECT_EQ(sim_.uses(), 1);
    code = 0;
    EXPECT_EQ(handler.GetOneFramePic(buffer_.data(), nullptr, code), USBHandler::kFrameOk);
}

TEST(CameraUsbNetUsbSystem, OpenWithoutCamerasFailsCleanly) {
    // The system backend on this machine: no camera is attached, so the open fails without a crash,
    // whether libusb itself can be used here or not.
    cyusb::setBackend(nullptr);
    USBHandler handler(usbParams("10"));
    EXPECT_FALSE(handler.Open(10));
    int code = 0;
    std::vector<unsigned char> buffer(USBHandler::kFrameBytes);
    // A read without an open camera has to return a failure at once, not wait for a frame.
    EXPECT_EQ(handler.GetOneFramePic(buffer.data(), nullptr, code), USBHandler::kReadFailed);
}

TEST(CameraUsbNetUsbSystem, DeviceIdsComeFromTheSetting) {
    struct Case {
        char const* label;
        char const* setting;
        // Expected (vendor, product) pairs in the order of the setting. Entries are hexadecimal
        // and separated by commas; "zz" is no number and 12345 is too long for 16 bits, so both
        // are skipped. If nothing usable is left, the two default pairs apply.
        std::vector<std::pair<int, int>> ids;
    };
    Case const cases[] = {
        {"unset", nullptr, {{0x04B4, 0x00F1}, {0x04B4, 0x00F3}}},
        {"one pair", "1234:abcd", {{0x1234, 0xABCD}}},
        {"bad entries skipped", "zz:1,12345:1,04b4:00f1", {{0x04B4, 0x00F1}}},
        {"nothing usable", "nonsense", {{0x04B4, 0x00F1}, {0x04B4, 0x00F3}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.setting) {
            // The environment belongs to the whole process, so each case sets or removes the
            // variable itself and the last line of the test removes it for later tests.
            setenv("YQ_CYUSB_IDS", c.setting, 1);
        } else {
            unsetenv("YQ_CYUSB_IDS");
        }
        auto const ids = cyusb::configuredDeviceIds();
        // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
        ASSERT_EQ(ids.size(), c.ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(ids[i].vendor, c.ids[i].first);
            EXPECT_EQ(ids[i].product, c.ids[i].second);
        }
    }
    unsetenv("YQ_CYUSB_IDS");
}

}  // namespace
