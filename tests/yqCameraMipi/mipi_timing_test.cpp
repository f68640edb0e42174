// CameraMipi: the SC2210 timing arithmetic, the PWM writes and the sensor controls of the trigger and
// exposure operations.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include "kit/mipi_camera_sim.h"
#include "kit/test_paths.h"
#include "yqCamera/V2/Sc2210Timing.h"
#include "yqCameraMipi/mipi_fixture.h"

namespace {

// The table fits a line time of about 29.33 us with the fraction cut off: 10000 us is 340.9 lines
// and gives 340. The result is 16 bits wide, so 2000000 us, which is 68181 lines, comes back as
// 68181 - 65536 = 2645.
TEST_F(CameraMipi, ExposureLinesFollowTheLineTimeAndKeepTheLow16Bits) {
    struct Case {
        char const* label;
        std::uint32_t us;
        std::uint16_t lines;
    };
    Case const cases[] = {
        {"10 ms", 10000, 340},
        {"1 s, the automatic exposure's bound", 1000000, 34090},
        {"2 s: 68181 lines, low 16 bits sent", 2000000, 2645},
        {"1 us rounds to nothing", 1, 0},
        {"0", 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mipi::ExposureLines(c.us), c.lines);
    }
}

// Both pulses are cut to the period less 100000 ns. With 50050052 the bound is 49950052, so a vld
// pulse of 60000 us (60000000 ns) is cut while the trigger pulse keeps its 1000000 ns. The
// subtraction is unsigned: 30303 - 100000 becomes 4294897599, which neither pulse reaches, so both
// widths pass unchanged.
TEST_F(CameraMipi, PulseWidthsAreBoundedByThePeriodWithTheUnsignedWrap) {
    struct Case {
        char const* label;
        int period;
        std::uint32_t vld_us;
        std::uint32_t trigger;
        std::uint32_t vld;
    };
    Case const cases[] = {
        {"trigger period", 50050052, 10, 1000000, 10000},
        {"vld period below the margin wraps and bounds nothing", 30303, 10, 1000000, 10000},
        {"no period written yet", 0, 10, 1000000, 10000},
        {"a 1 ms period bounds both", 1000000, 1000, 900000, 900000},
        {"long vld pulse under the trigger period", 50050052, 60000, 1000000, 49950052},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mipi::TriggerPulseNs(c.period), c.trigger);
        EXPECT_EQ(mipi::VldPulseNs(c.vld_us, c.period), c.vld);
    }
}

// The trigger call ignores its argument, so even a rate of 0 succeeds and writes the same period.
// The vld period is 1000000000 / rate with the fraction cut off: 33000 gives 30303 ns and 20 gives
// 50000000 ns.
TEST_F(CameraMipi, TriggerPeriodIsFixedAndVldPeriodFollowsItsRate) {
    auto v2 = MakeDriver();
    for (std::uint32_t fps : {20u, 0u, 30u, 1000u}) {
        SCOPED_TRACE(fps);
        EXPECT_EQ(v2->sensor_sc2210_set_fps(fps), 0);
        EXPECT_EQ(Pwm(0, "period"), "50050052\n");
        EXPECT_EQ(Pwm(0, "polarity"), "normal\n");
        EXPECT_EQ(mipi::V2::CurrentPeriod(), 50050052);
    }
    EXPECT_EQ(v2->sensor_sc2210_vld_set_fps(33000), 0);
    EXPECT_EQ(Pwm(1, "period"), "30303\n");
    // The period is one static value for both channels, so this vld write has replaced the
    // trigger's 50050052. Whichever period was set last is the one returned.
    EXPECT_EQ(mipi::V2::CurrentPeriod(), 30303);
    EXPECT_EQ(mipi::VldPeriodNs(20), 50000000);
    // A rate of 0 has no period: nothing is written and the shared period stays.
    EXPECT_EQ(v2->sensor_sc2210_vld_set_fps(0), -1);
    EXPECT_EQ(Pwm(1, "period"), "30303\n");
    EXPECT_EQ(mipi::V2::CurrentPeriod(), 30303);
}

// Export() goes by the channel's polarity file, not by its folder: a folder without that file
// still counts as not exported, and the channel number is written to the chip's export file.
TEST_F(CameraMipi, ExportIsSkippedWhenThePolarityFileExists) {
    struct Case {
        char const* label;
        bool exported;
        char const* export_file;
        int cmd_lines;
    };
    Case const cases[] = {
        {"exported channel: nothing written, nothing logged", true, "", 0},
        {"channel folder without polarity: exported again", false, "0\n", 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir root;
        ASSERT_TRUE(testkit::MakePwmTree(root.path(), 0, 0, c.exported));
        std::vector<std::string> lines;
        mipi::PwmChannel pwm(root.path(), 0, 0, [&](common::LogLevel, std::string const& t) { lines.push_back(t); });
        EXPECT_EQ(pwm.Export(), 0);
        EXPECT_EQ(testkit::readFile(root.path() + "/pwmchip0/export"), c.export_file);
        // The count has to hold before lines[0] is read below, hence the ASSERT.
        ASSERT_EQ(static_cast<int>(lines.size()), c.cmd_lines);
        if (c.cmd_lines > 0) {
            EXPECT_EQ(lines[0], "cmdBuf:0 > " + root.path() + "/pwmchip0/export");
        }
    }
}

// The channel remembers the last value it wrote and compares against that, not against the file.
// The test shows this by changing the file behind its back.
TEST_F(CameraMipi, PwmWritesOnlyChangedValuesAndReportsAMissingFile) {
    std::vector<std::string> lines;
    mipi::PwmChannel pwm(PwmRoot(), 0, 0, [&](common::LogLevel, std::string const& t) { lines.push_back(t); });
    EXPECT_EQ(pwm.SetDutyCycle(1000000), 0);
    // Someone else changes the file; our unchanged value is not written again ...
    ASSERT_TRUE(testkit::writeFile(PwmRoot() + "/pwmchip0/pwm0/duty_cycle", "5\n"));
    EXPECT_EQ(pwm.SetDutyCycle(1000000), 0);
    EXPECT_EQ(Pwm(0, "duty_cycle"), "5\n");
    // Two calls have logged a single line, since the skipped write logs nothing.
    EXPECT_EQ(lines.size(), 1u);
    // ... until the channel forgets what it wrote (each opening does).
    pwm.Forget();
    EXPECT_EQ(pwm.SetDutyCycle(1000000), 0);
    EXPECT_EQ(Pwm(0, "duty_cycle"), "1000000\n");
    EXPECT_EQ(pwm.SetDutyCycle(999), 0);
    EXPECT_EQ(Pwm(0, "duty_cycle"), "999\n");

    // A channel that is not there: the write fails with the file and the reason, and nothing is created.
    lines.clear();
    // SetUp() builds trees for chips 0 and 1 only, so chip 7 has no folder to write into.
    mipi::PwmChannel missing(PwmRoot(), 7, 0, [&](common::LogLevel, std::string const& t) { lines.push_back(t); });
    EXPECT_EQ(missing.SetEnabled(true), -1);
    // A failed write logs two lines, and the second carries the path and the system's reason. The
    // second attempt further down therefore brings the count to 4.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(PwmRoot() + "/pwmchip7/pwm0/enable"), std::string::npos);
    EXPECT_NE(lines[1].find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(testkit::readFile(PwmRoot() + "/pwmchip7/pwm0/enable").empty());
    // A failed write is not remembered: the next attempt writes again.
    EXPECT_EQ(missing.SetEnabled(true), -1);
    EXPECT_EQ(lines.size(), 4u);

    // Unexport writes the channel number to the chip's unexport file, silently.
    lines.clear();
    EXPECT_EQ(pwm.Unexport(), 0);
    EXPECT_EQ(testkit::readFile(PwmRoot() + "/pwmchip0/unexport"), "0\n");
    EXPECT_TRUE(lines.empty());
}

// While opening, the driver sends blanking, exposure and gain in that order. A refused blanking
// skips the exposure, and either refusal skips the pulse width, but the gain is still sent. The
// refused control itself does not appear in the fake device's list.
TEST_F(CameraMipi, ARefusedControlEndsTheExposureBeforeThePulseWidth) {
    struct Case {
        char const* label;
        testkit::FakeMipiDevices::Step step;
        char const* logged;
        std::vector<std::uint32_t> sent;  // control ids that reached the sensor while opening
    };
    Case const cases[] = {
        {"blanking refused: no exposure, no pulse",
         testkit::FakeMipiDevices::Step::CtrlVblank,
         "ioctl failed\n",
         {V4L2_CID_ANALOGUE_GAIN}},
        {"exposure refused: no pulse",
         testkit::FakeMipiDevices::Step::CtrlExposure,
         "VIDIOC_S_CTRL:Permission denied",
         {V4L2_CID_VBLANK, V4L2_CID_ANALOGUE_GAIN}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new device starts with an empty control list and no failure left from the previous
        // case. It has to be in place before MakeDriver(), which hands dev_ to the driver.
        dev_ = std::make_shared<testkit::FakeMipiDevices>();
        dev_->FailAt(c.step, EACCES);
        ClearLog();
        ASSERT_TRUE(testkit::MakePwmTree(PwmRoot(), 0, 0, true));  // empties the files
        auto v2 = MakeDriver();
        // The failed control does not stop the opening.
        EXPECT_TRUE(v2->IsOpened());
        EXPECT_TRUE(Logged(c.logged));
        std::vector<std::uint32_t> ids;
        for (auto const& ctl : dev_->Controls()) ids.push_back(ctl.id);
        EXPECT_EQ(ids, c.sent);
        EXPECT_EQ(Pwm(0, "duty_cycle"), "");
        EXPECT_EQ(Pwm(0, "period"), "50050052\n");
        // The failure is still armed, so a direct call fails in the same way and again leaves the
        // duty cycle file empty.
        EXPECT_EQ(v2->sensor_sc2210_set_integration(v2->SensorInfo().get(), 10000), -1);
        EXPECT_EQ(Pwm(0, "duty_cycle"), "");
    }
}

TEST_F(CameraMipi, ARefusedGainIsLoggedWithTheSystemText) {
    dev_->FailAt(testkit::FakeMipiDevices::Step::CtrlGain, EINVAL);
    auto v2 = MakeDriver();
    EXPECT_TRUE(v2->IsOpened());
    EXPECT_TRUE(Logged("VIDIOC_S_CTRL:Invalid argument"));
    // The injected failure lasts until ClearFailures(), so this call is refused like the one made
    // while opening.
    EXPECT_EQ(v2->sensor_sc2210_set_gain(v2->SensorInfo().get(), 1000), -1);
    dev_->ClearFailures();
    EXPECT_EQ(v2->sensor_sc2210_set_gain(v2->SensorInfo().get(), 300500), 0);
    ASSERT_FALSE(dev_->Controls().empty());
    EXPECT_EQ(dev_->Controls().back().id, static_cast<std::uint32_t>(V4L2_CID_ANALOGUE_GAIN));
    // The gain reaches the sensor as given, without scaling or clamping.
    EXPECT_EQ(dev_->Controls().back().value, 300500);
}

}  // namespace
