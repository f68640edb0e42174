// CameraMipi: the V2 driver on the fake capture device, sub-device, sysfs tree and GPIO line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/videodev2.h>

#include <chrono>
#include <future>
#include <thread>

#include <opencv2/core.hpp>

#include "yqCameraMipi/mipi_fixture.h"
#include "yqCommon/VosVariant.h"

namespace {

using Step = testkit::FakeMipiDevices::Step;

// Keeps the values of one control id in the order they were sent, so a test can compare the whole
// history and also catches an extra write. An id that was not written gives an empty vector.
std::vector<std::int32_t> ValuesOf(std::vector<testkit::FakeMipiDevices::Control> const& controls, std::uint32_t id) {
    std::vector<std::int32_t> out;
    for (auto const& c : controls)
        if (c.id == id) out.push_back(c.value);
    return out;
}

// A folder that cannot be opened gives an empty list, the same as an empty folder, so a caller
// that wants to prove a file is absent needs a known file in there as well.
std::vector<std::string> FilesIn(std::string const& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string const n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir returns entries in no fixed order; sorting lets the tests compare against a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// The fixture's driver opens itself on construction, so these values are the result of MakeDriver
// alone, with no Open call and no frame taken yet.
TEST_F(CameraMipi, OpeningWritesTheTriggerAndVldOutputsAndRaisesTheGate) {
    auto v2 = MakeDriver();
    ASSERT_TRUE(v2->IsOpened());
    // The sysfs PWM files hold nanoseconds: a period of 50050052 is about 50 ms with a 1 ms pulse,
    // and channel 1 runs at 30303 ns with a 10000 ns pulse. The newline is part of what is
    // written.
    EXPECT_EQ(Pwm(0, "period"), "50050052\n");
    EXPECT_EQ(Pwm(0, "duty_cycle"), "1000000\n");
    EXPECT_EQ(Pwm(0, "polarity"), "normal\n");
    EXPECT_EQ(Pwm(0, "enable"), "1\n");
    EXPECT_EQ(Pwm(1, "period"), "30303\n");
    EXPECT_EQ(Pwm(1, "duty_cycle"), "10000\n");
    EXPECT_EQ(Pwm(1, "polarity"), "normal\n");
    EXPECT_EQ(Pwm(1, "enable"), "1\n");
    // Both channels were exported already.
    EXPECT_EQ(testkit::readFile(PwmRoot() + "/pwmchip0/export"), "");
    EXPECT_EQ(testkit::readFile(PwmRoot() + "/pwmchip1/export"), "");
    EXPECT_EQ(mipi::V2::CurrentPeriod(), 30303);
    {
        // The record is shared with the GPIO fake and guarded by its own mutex, so it is read
        // under the lock. The inner braces release it before the driver is used again.
        std::lock_guard<std::mutex> lock(gpio_->mutex);
        EXPECT_EQ(gpio_->chip, "4");
        EXPECT_EQ(gpio_->line, 10u);
        EXPECT_EQ(gpio_->levels, std::vector<int>({1}));
    }
    auto const controls = dev_->Controls();
    // Exactly three writes in a fixed order: blanking, exposure, gain. This is an ASSERT because
    // the indexing below would run past the end of a shorter list.
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0].id, static_cast<std::uint32_t>(V4L2_CID_VBLANK));
    EXPECT_EQ(controls[0].value, 10000000);
    EXPECT_EQ(controls[1].id, static_cast<std::uint32_t>(V4L2_CID_EXPOSURE));
    // The sensor takes neither value in the driver's units: a shutter of 10000 us goes out as 340,
    // and gain 1 goes out as 1000, a thousand times the kept gain.
    EXPECT_EQ(controls[1].value, 340);
    EXPECT_EQ(controls[2].id, static_cast<std::uint32_t>(V4L2_CID_ANALOGUE_GAIN));
    EXPECT_EQ(controls[2].value, 1000);
    EXPECT_EQ(dev_->PrivateRequests(), std::vector<int>({1}));
    EXPECT_EQ(v2->Shutter(), 10000u);
    EXPECT_EQ(v2->Gain(), 1u);
    EXPECT_TRUE(dev_->Streaming());
    // One handle for the capture device and one for the sensor sub-device. The four mappings are
    // the four capture buffers, index 0 to 3.
    EXPECT_EQ(dev_->OpenHandles(), 2);
    EXPECT_EQ(dev_->LiveMappings(), 4);
    // Every value written is logged once, with the location prefix; the capability line shows the word.
    EXPECT_EQ(CountLogged("Location 2. cmdBuf:50050052 > " + PwmRoot() + "/pwmchip0/pwm0/period"), 1);
    EXPECT_EQ(CountLogged("Location 2. cmdBuf:gpio chip 4 line 10=1"), 1);
    // The same capability word in two notations: 0x4000001 is 67108865, the streaming bit
    // 0x4000000 plus the video capture bit 0x1.
    EXPECT_TRUE(Logged("\nAll Caps:0x4000001\n"));
    EXPECT_TRUE(Logged("capabilities:67108865"));
    EXPECT_FALSE(Logged("InitV4l2 fail."));
}

// Follows one driver object through close, second close, reopen, second open and destruction. The
// log is cleared before each call that should do nothing, so an empty log afterwards shows that
// the call wrote nothing.
TEST_F(CameraMipi, ClosingLowersTheGateDisablesBothOutputsAndReleasesEverything) {
    auto v2 = MakeDriver();
    ASSERT_TRUE(v2->IsOpened());
    v2->Close();
    EXPECT_FALSE(v2->IsOpened());
    EXPECT_EQ(Pwm(0, "enable"), "0\n");
    EXPECT_EQ(Pwm(1, "enable"), "0\n");
    {
        std::lock_guard<std::mutex> lock(gpio_->mutex);
        // The levels are a history, not the current state: raised once at opening, lowered once at
        // closing. The line is then released exactly once.
        EXPECT_EQ(gpio_->levels, std::vector<int>({1, 0}));
        EXPECT_EQ(gpio_->releases, 1);
    }
    EXPECT_FALSE(dev_->Streaming());
    EXPECT_EQ(dev_->OpenHandles(), 0);  // the sub-device too
    EXPECT_EQ(dev_->LiveMappings(), 0);

    // A second Close does nothing.
    ClearLog();
    v2->Close();
    EXPECT_TRUE(LogTexts().empty());

    // Open after Close initialises anew, frames flow again; Open when open does nothing.
    v2->Open();
    ASSERT_TRUE(v2->IsOpened());
    // The fake counts openings over its whole life, so 2 means the first opening plus this one. It
    // must still be 2 after the Open on an already open driver.
    EXPECT_EQ(dev_->Openings(), 2);
    EXPECT_EQ(Pwm(0, "enable"), "1\n");
    EXPECT_EQ(Pwm(0, "duty_cycle"), "1000000\n");
    ClearLog();
    v2->Open();
    EXPECT_TRUE(LogTexts().empty());
    EXPECT_EQ(dev_->Openings(), 2);
    unsigned long ts = 0;
    EXPECT_FALSE(v2->GetImage(ts).empty());
    {
        std::lock_guard<std::mutex> lock(gpio_->mutex);
        // The third entry comes from the reopening; the redundant Open added no fourth one.
        EXPECT_EQ(gpio_->levels, std::vector<int>({1, 0, 1}));
    }
    // Destruction closes an open driver.
    v2.reset();
    EXPECT_EQ(dev_->OpenHandles(), 0);
    EXPECT_EQ(dev_->LiveMappings(), 0);
    EXPECT_EQ(Pwm(1, "enable"), "0\n");
}

// A 1920 x 1080 frame is scaled by 2/3 to 1280 x 720 and placed at the top of a 1280 x 1024 image,
// which leaves 304 black rows. The bright corner shows which way a turned image was rotated.
TEST_F(CameraMipi, FramesAre1280By1024WithBlackRowsFrom720) {
    // A bright 24 x 24 corner at the frame's top left; 100 elsewhere.
    dev_->SetGenerator([](std::uint8_t* data, int) {
        // The Mat only wraps the fake's buffer, so setTo writes the pixels straight into the
        // memory the driver reads.
        cv::Mat f(1080, 1920, CV_8UC1, data);
        f.setTo(100);
        f(cv::Rect(0, 0, 24, 24)).setTo(250);
    });
    struct Case {
        char const* label;
        bool multi_planar;
        bool transpose;
    };
    Case const cases[] = {
        {"single-planar", false, false},
        {"multi-planar", true, false},
        {"single-planar, turned", false, true},
        {"multi-planar, turned", true, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The buffer type has to be chosen before the driver is made, because opening negotiates
        // format and buffers. The driver of the previous case is already destroyed, as it lives
        // inside the loop body.
        dev_->SetMultiPlanar(c.multi_planar);
        auto v2 = MakeDriver(c.transpose);
        ASSERT_TRUE(v2->IsOpened());
        // The fake wall clock is fixed after the opening, so an equal time stamp shows that it was
        // read while the frame was taken.
        clock_ms_ = 1700000000500ULL;
        unsigned long ts = 0;
        cv::Mat const img = v2->GetImage(ts);
        ASSERT_FALSE(img.empty());
        EXPECT_EQ(img.type(), CV_8UC1);
        EXPECT_EQ(ts, 1700000000500ULL);
        cv::Mat upright = img;
        // A turned image is rotated clockwise by 90 degrees: upright row r becomes column 1023 -
        // r. The corner at row 0 lands in column 1023, and black rows 720 to 1023 become columns
        // 303 down to 0.
        if (c.transpose) {
            EXPECT_EQ(img.cols, 1024);
            EXPECT_EQ(img.rows, 1280);
            // The frame's top-left corner ends at the top right.
            EXPECT_EQ(img.at<uchar>(0, 1023), 250);
            EXPECT_EQ(img.at<uchar>(1279, 1023), 100);
            EXPECT_EQ(cv::countNonZero(img(cv::Rect(0, 0, 304, 1280))), 0);
            cv::Mat back;
            // Undoes the rotation in reverse order, mirror first and then transpose, so that both
            // kinds of image share the checks below.
            cv::flip(img, back, 1);
            cv::transpose(back, upright);
        }
        ASSERT_EQ(upright.cols, 1280);
        ASSERT_EQ(upright.rows, 1024);
        EXPECT_EQ(upright.at<uchar>(0, 0), 250);
        EXPECT_EQ(upright.at<uchar>(15, 15), 250);  // 24 px scaled by 2/3 cover 16
        EXPECT_EQ(upright.at<uchar>(0, 1279), 100);
        // Row 719 is the last row of the scaled picture; the black part begins at 720.
        EXPECT_EQ(upright.at<uchar>(719, 640), 100);
        EXPECT_EQ(cv::countNonZero(upright(cv::Rect(0, 720, 1280, 304))), 0);
        // 1920 * 1080 bytes, one byte per pixel, for both buffer types.
        EXPECT_TRUE(Logged("bytesused:2073600\n"));
    }
}

TEST_F(CameraMipi, AnAllBlackSequenceDrivesTheExposureToItsBound) {
    dev_->SetLevel(0);
    auto v2 = MakeDriver();
    ASSERT_TRUE(v2->IsOpened());
    // Drops the three writes of the opening, so that the controls counted below come from frames
    // alone. The log is cleared for the same reason, as opening logs its own cmdBuf lines.
    dev_->ClearControls();
    ClearLog();
    unsigned long ts = 0;
    ASSERT_FALSE(v2->GetImage(ts).empty());
    // The first step: 1 s and gain 300.5, sent as 300 500 and kept as 300.
    EXPECT_EQ(v2->Shutter(), 1000000u);
    // The kept gain is a whole number, so the fraction is lost between frames: the next step
    // starts from 300 and goes half way to 600, which gives 450, not 450.25.
    EXPECT_EQ(v2->Gain(), 300u);
    for (int i = 1; i < 6; ++i) ASSERT_FALSE(v2->GetImage(ts).empty()) << i;
    auto const controls = dev_->Controls();
    // Every frame: blanking, exposure and gain, in that order.
    ASSERT_EQ(controls.size(), 18u);
    // The size check above makes i + 1 and i + 2 valid: 18 entries are six groups of three.
    for (std::size_t i = 0; i < controls.size(); i += 3) {
        EXPECT_EQ(controls[i].id, static_cast<std::uint32_t>(V4L2_CID_VBLANK));
        EXPECT_EQ(controls[i + 1].id, static_cast<std::uint32_t>(V4L2_CID_EXPOSURE));
        EXPECT_EQ(controls[i + 2].id, static_cast<std::uint32_t>(V4L2_CID_ANALOGUE_GAIN));
    }
    // The shutter reaches its bound of 1 s with the first frame and stays there, so all six frames
    // send the same exposure and only the gain still moves.
    EXPECT_EQ(ValuesOf(controls, V4L2_CID_EXPOSURE), std::vector<std::int32_t>(6, 34090));
    // Gain 1 -> 300.5 (sent 300 500, kept 300) -> 450 -> 525 -> 562.5 -> 600 (a rise of 19 taken whole).
    EXPECT_EQ(ValuesOf(controls, V4L2_CID_ANALOGUE_GAIN),
              std::vector<std::int32_t>({300500, 450000, 525000, 562500, 600000, 600000}));
    EXPECT_EQ(v2->Shutter(), 1000000u);
    EXPECT_EQ(v2->Gain(), 600u);
    // The trigger pulse width does not change, so no frame writes it again.
    EXPECT_EQ(CountLogged("cmdBuf:"), 0);
    EXPECT_EQ(Pwm(0, "duty_cycle"), "1000000\n");

    // A new opening starts again from 10 ms and gain 1.
    v2->Close();
    v2->Open();
    // Without this reset the new opening would begin with the 1 s and gain 600 left by the dark
    // sequence.
    EXPECT_EQ(v2->Shutter(), 10000u);
    EXPECT_EQ(v2->Gain(), 1u);
}

// Covers a driver that is closed and reopened while GetImage is still running. The old frame may
// be returned, but its exposure result belongs to an opening that no longer exists.
TEST_F(CameraMipi, AFramesExposureStepIsNotAppliedToALaterOpening) {
    // The wall clock is read between the copy and the exposure step: reopen the camera right there, as
    // a task thread could, and the step of the old opening's black frame must not reach the new one.
    dev_->SetLevel(0);
    // A private copy of the fixture's devices, so that only the clock is replaced. The driver is
    // therefore built by hand with these devices instead of through MakeDriver.
    mipi::V2Devices devices = Devices();
    // Stays null until the driver exists, because the clock function is handed over before there
    // is an object to reopen.
    mipi::V2* driver = nullptr;
    bool reopen = false;
    devices.wall_ms = [&] {
        if (reopen && driver != nullptr) {
            // Cleared before Close and Open, so the reopening happens once and a clock read during
            // those calls cannot start another.
            reopen = false;
            // These calls run inside GetImage on the same thread, so they must be able to finish
            // while that call is still in progress.
            driver->Close();
            driver->Open();
        }
        return clock_ms_.load();
    };
    camera::CameraParams params;
    params.device_params.location = 2;
    mipi::V2 v2(params, settings_, devices);
    driver = &v2;
    ASSERT_TRUE(v2.IsOpened());
    reopen = true;
    dev_->ClearControls();
    unsigned long ts = 0;
    // The pixels were copied before the clock was read, so the image survives the unmapping of its
    // buffer.
    EXPECT_FALSE(v2.GetImage(ts).empty());
    EXPECT_EQ(dev_->Openings(), 2);
    // Only the new opening's own values went to the sensor.
    EXPECT_EQ(ValuesOf(dev_->Controls(), V4L2_CID_EXPOSURE), std::vector<std::int32_t>({340}));
    EXPECT_EQ(ValuesOf(dev_->Controls(), V4L2_CID_ANALOGUE_GAIN), std::vector<std::int32_t>({1000}));
    EXPECT_EQ(v2.Shutter(), 10000u);
    EXPECT_EQ(v2.Gain(), 1u);
    // The next frame steps from there as usual.
    EXPECT_FALSE(v2.GetImage(ts).empty());
    EXPECT_EQ(v2.Shutter(), 1000000u);
}

// At level 128 the exposure step changes nothing, yet the frame still sends one exposure and one
// gain. Skipping unchanged values would break this.
TEST_F(CameraMipi, AFrameInsideTheDeadBandStillRewritesTheSensor) {
    dev_->SetLevel(128);
    auto v2 = MakeDriver();
    dev_->ClearControls();
    unsigned long ts = 0;
    ASSERT_FALSE(v2->GetImage(ts).empty());
    EXPECT_EQ(ValuesOf(dev_->Controls(), V4L2_CID_EXPOSURE), std::vector<std::int32_t>({340}));
    EXPECT_EQ(ValuesOf(dev_->Controls(), V4L2_CID_ANALOGUE_GAIN), std::vector<std::int32_t>({1000}));
    EXPECT_EQ(v2->Shutter(), 10000u);
    EXPECT_EQ(v2->Gain(), 1u);
}

// Each case breaks one step of the opening and checks that everything acquired before it is given
// back. The same driver object must then open normally once the failure is gone.
TEST_F(CameraMipi, AFailedInitialisationLeavesNothingOpenAndTheNextOpenTriesAgain) {
    struct Case {
        char const* label;
        Step step;
        // The buffer at which the step fails, counted from 0; -1 where the case does not single
        // out a buffer.
        int index;
        std::vector<char const*> logged;
    };
    Case const cases[] = {
        {"capture device missing",
         Step::OpenCapture,
         -1,
         {"cannot open the capture device /dev/video0", "open error.\n"}},
        {"sub-device missing",
         Step::OpenSubdev,
         -1,
         {"cannot open the sensor sub-device /dev/v4l-subdev2", "open error.\n"}},
        {"capability query", Step::QueryCap, -1, {"sensor_getFmt fail.\n"}},
        {"format query", Step::GetFmt, -1, {"sensor_getFmt fail.\n"}},
        {"format setting", Step::SetFmt, -1, {"sensor_setFmt fail.\n"}},
        {"buffer request", Step::ReqBufs, -1, {"sensor_reqBuffer fail.\n"}},
        {"query of the third buffer", Step::QueryBuf, 2, {"sensor_reqBuffer fail.\n"}},
        {"mapping of the first buffer", Step::Map, 0, {"mmap fail.", "sensor_reqBuffer fail.\n"}},
        {"mapping of the last buffer", Step::Map, 3, {"mmap fail.", "sensor_reqBuffer fail.\n"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh fake per case starts handles, mappings and the gate history from zero, so the
        // checks below cannot pick up traces of the previous case.
        dev_ = std::make_shared<testkit::FakeMipiDevices>();
        gpio_ = std::make_shared<testkit::GpioRecord>();
        ClearLog();
        dev_->FailAt(c.step, ENOENT, c.index);
        auto v2 = MakeDriver();
        EXPECT_FALSE(v2->IsOpened());
        for (char const* text : c.logged) EXPECT_TRUE(Logged(text)) << text;
        EXPECT_TRUE(Logged("InitV4l2 fail.\n"));
        EXPECT_EQ(dev_->OpenHandles(), 0);
        // The hardest case here is mapping buffer 3: buffers 0 to 2 are mapped by then and have to
        // be unmapped again.
        EXPECT_EQ(dev_->LiveMappings(), 0);
        // The gate must not have been touched at all, which is stricter than being low: a failed
        // opening writes neither 1 nor 0.
        EXPECT_TRUE(gpio_->levels.empty());
        // Closed: frames are refused and the time stamp is left alone.
        unsigned long ts = 7;
        EXPECT_TRUE(v2->GetImage(ts).empty());
        EXPECT_EQ(ts, 7u);
        EXPECT_TRUE(Logged("camera is not opened.\n"));
        // Closing a driver that did not open must not write a 0 to the gate.
        v2->Close();
        EXPECT_TRUE(gpio_->levels.empty());

        dev_->ClearFailures();
        v2->Open();
        ASSERT_TRUE(v2->IsOpened());
        EXPECT_EQ(dev_->OpenHandles(), 2);
        EXPECT_EQ(dev_->LiveMappings(), 4);
        EXPECT_FALSE(v2->GetImage(ts).empty());
    }
}

// 67108866 is the streaming bit 0x4000000 plus the video output bit 0x2: streaming works, but
// capture is absent. Both refusals come out of the capability check and so end in the same message
// as a failed format query.
TEST_F(CameraMipi, ACaptureDeviceWithoutCaptureOrStreamingIsRefused) {
    struct Case {
        char const* label;
        std::uint32_t caps;
        char const* logged;
    };
    Case const cases[] = {
        {"no capture", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING,
         "is not a video capture device, capabilities: 67108866"},
        {"no streaming", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, "does not support streaming i/o\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        dev_ = std::make_shared<testkit::FakeMipiDevices>();
        ClearLog();
        dev_->SetCapabilities(c.caps);
        auto v2 = MakeDriver();
        EXPECT_FALSE(v2->IsOpened());
        EXPECT_TRUE(Logged(c.logged));
        EXPECT_TRUE(Logged("sensor_getFmt fail.\n"));
        EXPECT_EQ(dev_->OpenHandles(), 0);
    }
}

// Unlike the failures before it, a failure at this late stage is logged and the driver still
// counts as open. Whether frames arrive then depends on the step that failed.
TEST_F(CameraMipi, StartFailuresDoNotStopTheOpening) {
    struct Case {
        char const* label;
        Step step;
        char const* logged;
        bool frames;
    };
    Case const cases[] = {
        {"one buffer not queued: three circulate", Step::QueueAtStart, "sensor start VIDIOC_QBUF fail.", true},
        {"stream not started: every frame fails", Step::StreamOn, "sensor start fail.\n", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        dev_ = std::make_shared<testkit::FakeMipiDevices>();
        ClearLog();
        dev_->FailAt(c.step, EIO, 1, 1);
        auto v2 = MakeDriver();
        EXPECT_TRUE(v2->IsOpened());
        EXPECT_TRUE(Logged(c.logged));
        unsigned long ts = 0;
        // Five frames are more than the three buffers still in the queue, so this also needs
        // buffers to be queued again after use.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(!v2->GetImage(ts).empty(), c.frames) << i;
        if (!c.frames) {
            EXPECT_TRUE(Logged("capture stream fail.\n"));
        }
    }
}

TEST_F(CameraMipi, FrameFailuresGiveAnEmptyImageOrStillDeliver) {
    struct Case {
        char const* label;
        // The buffer length matters when the buffers are set up, so that case is arranged before
        // the driver is made. The other failures are set once the opening has succeeded.
        bool before_opening;
        std::function<void(testkit::FakeMipiDevices&)> arrange;
        char const* logged;
        bool delivered;
    };
    Case const cases[] = {
        {"dequeue fails", false, [](testkit::FakeMipiDevices& d) { d.FailAt(Step::Dequeue, EIO, -1, 1); },
         "capture stream fail.\n", false},
        {"index outside 0 to 3", false, [](testkit::FakeMipiDevices& d) { d.SetDequeueIndex(4); },
         "invalid buffer index.\n", false},
        {"re-queue fails: the frame is still delivered", false,
         [](testkit::FakeMipiDevices& d) { d.FailAt(Step::Requeue, EIO, -1, 1); }, "sensor queue VIDIOC_QBUF fail.",
         true},
        {"buffers smaller than a frame are never read past", true,
         [](testkit::FakeMipiDevices& d) { d.SetBufferLength(1920 * 1000); }, "is smaller than a 1920 x 1080 frame",
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        dev_ = std::make_shared<testkit::FakeMipiDevices>();
        ClearLog();
        if (c.before_opening) c.arrange(*dev_);
        auto v2 = MakeDriver();
        ASSERT_TRUE(v2->IsOpened());
        if (!c.before_opening) c.arrange(*dev_);
        unsigned long ts = 5;
        cv::Mat const img = v2->GetImage(ts);
        EXPECT_EQ(!img.empty(), c.delivered);
        // The time stamp is written only along with a delivered image; otherwise the 5 set above
        // stays. Index 4, for example, is one past the last buffer and leaves both image and time
        // stamp untouched.
        EXPECT_EQ(ts, c.delivered ? clock_ms_.load() : 5u);
        EXPECT_TRUE(Logged(c.logged));
    }
}

TEST_F(CameraMipi, ADequeueWithoutFramesTimesOut) {
    // The settings are changed before MakeDriver, which builds the driver from them.
    settings_.dequeue_timeout_ms = 50;
    dev_->SetFrameBudget(0);
    auto v2 = MakeDriver();
    unsigned long ts = 5;
    EXPECT_TRUE(v2->GetImage(ts).empty());
    EXPECT_EQ(ts, 5u);
    EXPECT_TRUE(Logged("capture stream fail.\n"));
    // Allowing one frame shows that a timeout costs only that call: the stream goes on without a
    // reopening.
    dev_->SetFrameBudget(1);
    EXPECT_FALSE(v2->GetImage(ts).empty());
}

TEST_F(CameraMipi, CloseDuringAWaitingDequeueReturnsPromptly) {
    // A frame that never comes, and a dequeue that would wait for it a minute.
    settings_.dequeue_timeout_ms = 60000;
    dev_->SetFrameBudget(0);
    auto v2 = MakeDriver();
    ASSERT_TRUE(v2->IsOpened());
    auto frame = std::async(std::launch::async, [&] {
        unsigned long ts = 0;
        return v2->GetImage(ts);
    });
    // Close must come while the other thread is already waiting for a frame. Without this the
    // driver could be closed before GetImage began, and the test would pass without covering the
    // wait.
    ASSERT_TRUE(dev_->WaitForPoller(10000));
    auto const start = std::chrono::steady_clock::now();
    v2->Close();
    auto const waited = std::chrono::steady_clock::now() - start;
    // Checked with a limit before get, which would otherwise block for as long as the frame thread
    // does.
    ASSERT_EQ(frame.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(frame.get().empty());
    // Served within a few poll slices, not after the dequeue's minute.
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_FALSE(v2->IsOpened());
    EXPECT_EQ(dev_->LiveMappings(), 0);
    EXPECT_EQ(dev_->OpenHandles(), 0);
}

TEST_F(CameraMipi, CloseAndFramesFromTwoThreadsNeverReadAReleasedBuffer) {
    // Buffers are really unmapped on Close: a copy from one would fault.
    auto v2 = MakeDriver();
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread worker([&] {
        while (!stop.load()) {
            unsigned long ts = 0;
            // An empty image is no error here, since the worker will often meet a closed driver.
            // Only delivered frames are counted.
            if (!v2->GetImage(ts).empty()) ++frames;
        }
    });
    for (int i = 0; i < 40; ++i) {
        v2->Close();
        v2->Open();
    }
    stop = true;
    worker.join();
    EXPECT_TRUE(v2->IsOpened());
    // Guards against an empty run: with no frame delivered, the threads would not have competed
    // for the buffers.
    EXPECT_GT(frames.load(), 0);
    v2->Close();
    EXPECT_EQ(dev_->LiveMappings(), 0);
    EXPECT_EQ(dev_->OpenHandles(), 0);
}

TEST_F(CameraMipi, RawFramesAreWrittenOnlyWithTheDebugSettingIntoTheLogFolder) {
    std::string const folder = settings_.raw_frame_folder;
    // This file makes the later listing meaningful: if the folder could not be read, the list
    // would be empty and would not equal "keep".
    ASSERT_TRUE(testkit::writeFile(folder + "/keep", ""));
    {
        auto v2 = MakeDriver();
        unsigned long ts = 0;
        for (int i = 0; i < 3; ++i) ASSERT_FALSE(v2->GetImage(ts).empty());
    }
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>({"keep"}));
    // Nor in the working folder.
    std::vector<std::string> const here = FilesIn(".");
    EXPECT_EQ(std::find(here.begin(), here.end(), "gray0_000.bin"), here.end());

    // Takes effect for the driver made next; the first one is already gone at the end of its
    // block.
    settings_.save_raw_frames = true;
    auto v2 = MakeDriver();
    unsigned long ts = 0;
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(v2->GetImage(ts).empty());
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>({"gray0_000.bin", "gray0_001.bin", "keep"}));
    // The raw file holds the full 1920 x 1080 frame as captured, not the scaled 1280 x 1024 image.
    EXPECT_EQ(testkit::readFile(folder + "/gray0_000.bin").size(), 2073600u);
}

TEST_F(CameraMipi, AGateThatCannotBeSetIsReportedAndTheCameraStillOpens) {
    // Set before the driver is made, because the gate is raised during opening. The refusal is
    // only logged, and frames still arrive.
    gpio_->fail = true;
    auto v2 = MakeDriver();
    EXPECT_TRUE(v2->IsOpened());
    EXPECT_TRUE(Logged("test GPIO line refuses"));
    unsigned long ts = 0;
    EXPECT_FALSE(v2->GetImage(ts).empty());
}

// Values arrive as text and are checked key by key. A word for a number, a negative chip, a blank
// path or a zero timeout leaves that one setting at its default, without failing the parse.
TEST_F(CameraMipi, SettingsComeFromTheMipiCameraSection) {
    struct Case {
        char const* label;
        QMap<QString, QVariant> keys;
        std::function<void(mipi::V2Settings const&)> check;
    };
    Case const cases[] = {
        {"no section: the board's wiring",
         {},
         [](mipi::V2Settings const& s) {
             EXPECT_EQ(s.video_device, "/dev/video0");
             EXPECT_EQ(s.sub_device, "/dev/v4l-subdev2");
             EXPECT_EQ(s.pwm_root, "/sys/class/pwm");
             EXPECT_EQ(s.gpio_chip, "4");
             EXPECT_EQ(s.gpio_line, 10u);
             EXPECT_FALSE(s.save_raw_frames);
         }},
        {"every key",
         {{"video_device", "/dev/video3"},
          {"sub_device", "/dev/v4l-subdev0"},
          {"pwm_root", "/tmp/pwm"},
          {"trigger_pwm_chip", "2"},
          {"vld_pwm_chip", "3"},
          {"gpio_chip", "gpiochip1"},
          {"gpio_line", "7"},
          {"save_raw_frames", "true"},
          {"dequeue_timeout_ms", "250"}},
         [](mipi::V2Settings const& s) {
             EXPECT_EQ(s.video_device, "/dev/video3");
             EXPECT_EQ(s.sub_device, "/dev/v4l-subdev0");
             EXPECT_EQ(s.pwm_root, "/tmp/pwm");
             EXPECT_EQ(s.trigger_pwm_chip, 2);
             EXPECT_EQ(s.vld_pwm_chip, 3);
             EXPECT_EQ(s.gpio_chip, "gpiochip1");
             EXPECT_EQ(s.gpio_line, 7u);
             EXPECT_TRUE(s.save_raw_frames);
             EXPECT_EQ(s.dequeue_timeout_ms, 250);
         }},
        {"bad values keep the defaults",
         {{"gpio_line", "ten"},
          {"trigger_pwm_chip", "-1"},
          {"save_raw_frames", "maybe"},
          {"video_device", "  "},
          {"dequeue_timeout_ms", "0"}},
         [](mipi::V2Settings const& s) {
             EXPECT_EQ(s.gpio_line, 10u);
             EXPECT_EQ(s.trigger_pwm_chip, 0);
             EXPECT_FALSE(s.save_raw_frames);
             EXPECT_EQ(s.video_device, "/dev/video0");
             EXPECT_EQ(s.dequeue_timeout_ms, 1000);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QMap<QString, QVariant> groups;
        // An empty key list means that the section is left out altogether, not inserted empty, so
        // the first case covers a configuration without it.
        if (!c.keys.isEmpty()) groups.insert(QStringLiteral("MipiCamera"), QVariant(c.keys));
        VosVariant out;
        // Parsing succeeds for the bad values too, so a caller cannot learn from the result that a
        // key was ignored.
        ASSERT_TRUE(mipi::parseMipiCameraConfig(QStringLiteral("MipiCamera"), groups, out));
        mipi::V2Settings s;
        ASSERT_TRUE(out.GetData(s));
        c.check(s);
    }
}

}  // namespace
