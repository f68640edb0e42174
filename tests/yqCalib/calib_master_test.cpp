// CalibMaster driven directly: the recording folder's choice, the parameter and result files, and the
// program run through an injected runner or a test-written fake program behind a fake launcher.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>

#include "calib_files.h"
#include "yqCalib/calib_master.h"

namespace calibtest {
namespace {

// Folder times in the tests are read against this one: 2026_12_15_13_40_50 lies 6 s before it,
// 2026_12_15_13_40_40 lies 16 s before it.
constexpr char kStart[] = "2026_12_15_13_40_56";
constexpr char kPassword[] = "pw-On-Stdin-77";

// A recording root and a work folder in a temporary folder, the runner's log lines and recorder orders
// kept, and the program replaced by whatever run() the test sets.
class CalibMasterFiles : public ::testing::Test {
protected:
    // root_ ends in a slash and work_ does not, so tests append a folder name straight to root_
    // but write work_ + "/result.json". A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString() + "/Data_log/";
        work_ = dir_.path().toStdString() + "/ext_calib_test";
        std::filesystem::create_directories(root_);
        std::filesystem::create_directories(work_);
    }

    // The launcher is left at its default, which is what lets the launch test check for "sudo" and
    // "-S". The callbacks capture this, so the returned object must not outlive the fixture.
    // Make({}) passes an empty run and suits only tests that never get as far as a launch.
    calib::CalibMaster Make(std::function<common::ProcessResult(common::ProcessRequest const&)> run) {
        calib::CalibSettings s;
        s.recording_root = root_;
        s.work_folder = work_;
        s.password = kPassword;
        calib::CalibCollaborators with;
        with.run = std::move(run);
        with.send_task = [this](int command) { orders_.push_back(command); };
        with.log = [this](common::LogLevel, std::string const& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
        return calib::CalibMaster(s, with);
    }
    void Folder(std::string const& name) { std::filesystem::create_directories(root_ + name); }
    // Matches any part of a kept line. It takes mutex_ itself, and std::mutex is not recursive, so
    // a caller must not already hold the lock.
    bool Logged(std::string const& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto const& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Its destructor deletes the folder with everything in it, so recordings, scripts and results
    // of one test never reach the next.
    QTemporaryDir dir_;
    std::string root_;
    std::string work_;
    std::vector<int> orders_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The result is the second time minus the first: positive when the first is earlier, so 13_40_50
// against 13_40_56 gives 6. The last line crosses a year's end, where comparing fields one by one
// would go wrong.
TEST(CalibMaster, SecondsDifferenceReadsLocalTimes) {
    EXPECT_EQ(calib::CalibMaster::calculateSecondsDifference("2026_12_15_13_40_50", kStart), 6);
    EXPECT_EQ(calib::CalibMaster::calculateSecondsDifference(kStart, "2026_12_15_13_41_30"), 34);
    EXPECT_EQ(calib::CalibMaster::calculateSecondsDifference("2026_12_31_23_59_59", "2027_01_01_00_00_01"), 2);
}

TEST(CalibMaster, OnlyExactTimeNamesAreRecordings) {
    struct Case {
        char const* label;
        std::string name;
        bool ok;
    };
    // The whole name has to match. An accepted name ends up in a path given to the launched
    // program, so a right beginning followed by other text is refused just like a missing digit.
    for (Case const& c : std::vector<Case>{{"exact", kStart, true},
                                           {"shell text after a time", std::string(kStart) + ";rm -rf x", false},
                                           {"space and command", std::string(kStart) + " $(id)", false},
                                           {"short", "2026_12_15_13_40_5", false},
                                           {"dashes", "2026-12-15-13-40-56", false},
                                           {"letters", "2026_12_15_13_40_5a", false},
                                           {"empty", "", false}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(calib::CalibMaster::isRecordingName(c.name), c.ok);
    }
}

TEST_F(CalibMasterFiles, FindSourceTakesTheNearestFolderInTheWindow) {
    struct Case {
        char const* label;
        std::vector<std::string> folders;
        std::string end;
        std::string expected;
    };
    // An empty end sets no upper limit. With an end, a folder after the start counts only up to
    // it: 13_41_30 is 34 s after the start, inside an end 64 s after it (13_42_00) but outside one
    // 4 s after it (13_41_00). In the "nearest" row the distances are 9, 24 and 2 s, so 13_40_58
    // wins though it is listed last.
    std::vector<Case> const cases = {
        {"6 s before chosen, 16 s before not",
         {"2026_12_15_13_40_40", "2026_12_15_13_40_50"},
         "",
         "2026_12_15_13_40_50"},
        {"16 s before alone is too early", {"2026_12_15_13_40_40"}, "", ""},
        {"after the start, before the end", {"2026_12_15_13_41_30"}, "2026_12_15_13_42_00", "2026_12_15_13_41_30"},
        {"after the end task", {"2026_12_15_13_41_30"}, "2026_12_15_13_41_00", ""},
        {"nearest, not first",
         {"2026_12_15_13_40_47", "2026_12_15_13_41_20", "2026_12_15_13_40_58"},
         "2026_12_15_13_42_00",
         "2026_12_15_13_40_58"},
        {"shell text refused", {std::string(kStart) + ";touch pwned", "2026_12_15_13_40_56 x"}, "", ""},
        {"odd names passed over", {"notes", ".hidden", "2026_12_15", "2026_12_15_13_40_55"}, "", "2026_12_15_13_40_55"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The root is emptied for each row, otherwise a folder of an earlier row could be the
        // nearest one in a later row.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        for (auto const& f : c.folders) Folder(f);
        auto master = Make({});
        EXPECT_EQ(master.find_source(kStart, c.end), c.expected);
    }
}

// The calendar pre-filter only skips names; the choice is the one the exact local-time difference
// gives over every name (seeded names from minutes to months around the start, with and without an end).
TEST_F(CalibMasterFiles, FindSourceMatchesTheExactDifferenceOverManyNames) {
    // The fixed seed repeats the same names on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(96);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 15;
        tm.tm_hour = 13;
        tm.tm_min = 40;
        tm.tm_sec = 56;
        // A third of the names each fall within 40 s, about 67 minutes and about 104 days of the
        // start. The narrow group crowds the 10 s limit and the ends, the wide one crosses day,
        // month and year borders.
        int const spread = i % 3 == 0 ? 40 : (i % 3 == 1 ? 4000 : 9000000);
        tm.tm_sec += std::uniform_int_distribution<int>(-spread, spread)(random);
        // mktime brings the overflowing seconds back into range and carries into the other fields:
        // 56 + 10 = 66 s becomes 13:41:06. Without it strftime would be given fields outside their
        // ranges.
        std::mktime(&tm);
        char name[32];
        std::strftime(name, sizeof(name), "%Y_%m_%d_%H_%M_%S", &tm);
        names.push_back(name);
        // The same name may be drawn twice. Creating an existing folder again is no error, and a
        // repeated name cannot change the choice below.
        Folder(name);
    }
    auto master = Make({});
    // The ends stand for no limit, 14 s after the start, the start itself, which rules out every
    // later folder, and the following midnight.
    for (std::string const end : {"", "2026_12_15_13_41_10", "2026_12_15_13_40_56", "2026_12_16_00_00_00"}) {
        SCOPED_TRACE(end);
        std::string expected;
        long bestDistance = 0;
        for (auto const& name : names) {
            int const before = calib::CalibMaster::calculateSecondsDifference(name, kStart);
            // Positive means the folder is earlier than the start: 9 s before is still taken, 10 s
            // before is not.
            if (before >= 10) continue;
            // A negative difference is a folder made after the start. With the end at 13_41_10, 14
            // s on, a folder at 13_41_00 gives -4 and stays, while one at 13_41_20 gives -24 and
            // is skipped.
            if (!end.empty() && before < 0 && -before > calib::CalibMaster::calculateSecondsDifference(kStart, end))
                continue;
            long const distance = std::labs(before);
            // Folders 5 s before and 5 s after the start are equally near. The smaller name then
            // wins, which is the earlier time because all fields have a fixed width. The rule is
            // needed because a directory listing has no set order.
            if (expected.empty() || distance < bestDistance || (distance == bestDistance && name < expected)) {
                expected = name;
                bestDistance = distance;
            }
        }
        EXPECT_EQ(master.find_source(kStart, end), expected);
    }
}

TEST_F(CalibMasterFiles, FindSourceIgnoresPlainFilesAndThrowsWithoutRoot) {
    // The name matches the start exactly, so only the check for a folder can keep it from being
    // chosen.
    ASSERT_TRUE(WriteWhole(root_ + "2026_12_15_13_40_56", "not a folder"));
    auto master = Make({});
    EXPECT_EQ(master.find_source(kStart), "");
    std::filesystem::remove_all(root_);
    // A missing root is an exception, unlike an empty result for no match, and start_calib lets it
    // through to its caller.
    EXPECT_THROW(master.find_source(kStart), std::filesystem::filesystem_error);
    std::vector<float> values;
    EXPECT_THROW(master.start_calib(values, kStart, 7), std::filesystem::filesystem_error);
}

TEST(CalibMaster, ParameterFileIsExactlyTheThreeMembers) {
    // The text is compared as a whole, so member order, indentation and the absence of a final
    // newline are all fixed. Only cam_to_ceiling follows the argument.
    EXPECT_EQ(calib::CalibMaster::parameterText(7),
              "{\n    \"cam_to_ceiling\": 7,\n    \"convert_log\": false,\n    \"match_r\": 0.2\n}");
}

TEST(CalibMaster, ResultFileIsCheckedWhole) {
    std::string const six = R"("x":0.1,"y":0.2,"z":1.5,"roll":0,"pitch":0,"yaw":90)";
    struct Case {
        char const* label;
        std::string text;
        bool ok;
        std::string why;
    };
    // A loss of exactly 20.0 is still accepted. 1e39 and 1e40 are valid JSON numbers but exceed
    // the largest float, about 3.4e38, so they count as parse errors and not as a high loss.
    std::vector<Case> const cases = {
        {"loss 20.0 passes", "{\"Loss\":20.0," + six + "}", true, ""},
        {"loss 20.5 fails", "{\"Loss\":20.5," + six + "}", false, "loss"},
        {"NaN loss is no JSON", "{\"Loss\":NaN," + six + "}", false, "parse"},
        {"loss beyond float", "{\"Loss\":1e39," + six + "}", false, "parse"},
        {"value beyond float", R"({"Loss":1,"x":1e40,"y":0,"z":0,"roll":0,"pitch":0,"yaw":0})", false, "parse"},
        {"yaw missing", R"({"Loss":3,"x":0.1,"y":0.2,"z":1.5,"roll":0,"pitch":0})", false, "parse"},
        {"x missing", R"({"Loss":3})", false, "parse"},
        {"x a text", R"({"Loss":3,"x":"0.1","y":0,"z":0,"roll":0,"pitch":0,"yaw":0})", false, "parse"},
        {"x a boolean", R"({"Loss":3,"x":true,"y":0,"z":0,"roll":0,"pitch":0,"yaw":0})", false, "parse"},
        {"not an object", "[1,2,3]", false, "parse"},
        {"cut short", "{\"Loss\":3,\"x\":", false, "parse"},
        {"empty", "", false, "parse"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<float> values;
        std::string why;
        float loss = 0;
        EXPECT_EQ(calib::CalibMaster::readResult(c.text, values, why, loss), c.ok);
        EXPECT_EQ(why, c.why);
        if (c.ok) {
            ASSERT_EQ(values.size(), 6u);
            // Values come in the order x, y, z, roll, pitch, yaw, so index 2 is z and index 5 is
            // yaw.
            EXPECT_FLOAT_EQ(values[2], 1.5f);
            EXPECT_FLOAT_EQ(values[5], 90.0f);
        } else {
            // This also holds for the loss of 20.5, where all six values are readable: nothing is
            // handed out unless the whole result passes.
            EXPECT_TRUE(values.empty());
        }
    }
}

TEST_F(CalibMasterFiles, LaunchIsAnArgumentListWithThePasswordOnStandardInput) {
    Folder(kStart);
    // A leftover result with 9 for every value. Were it read in place of the new one, the
    // comparison of values would show it.
    ASSERT_TRUE(WriteWhole(work_ + "/result.json", R"({"Loss":1,"x":9,"y":9,"z":9,"roll":9,"pitch":9,"yaw":9})"));
    common::ProcessRequest seen;
    bool oldResultGone = false;
    auto master = Make([&](common::ProcessRequest const& r) {
        seen = r;
        // Looked up inside run because this is the moment just before the program would write;
        // after start_calib returns the new file hides whether the old one was removed.
        oldResultGone = !FileExists(work_ + "/result.json");
        WriteWhole(work_ + "/result.json", R"({"Loss":2.5,"x":0.1,"y":0.2,"z":1.5,"roll":0,"pitch":0,"yaw":90})");
        common::ProcessResult done;
        done.started = true;
        done.exit_code = 0;
        return done;
    });
    std::vector<float> values;
    ASSERT_TRUE(master.start_calib(values, kStart, 7, "2026_12_15_13_42_00"));
    EXPECT_EQ(values, (std::vector<float>{0.1f, 0.2f, 1.5f, 0.0f, 0.0f, 90.0f}));
    EXPECT_TRUE(oldResultGone);
    EXPECT_EQ(seen.program, "sudo");
    EXPECT_EQ(seen.args, (std::vector<std::string>{"-S", "./main", root_ + kStart}));
    EXPECT_EQ(seen.working_dir, work_);
    // The newline ends the line that sudo -S reads from standard input. Command lines can be seen
    // in process listings, so the checks below also keep the password out of the arguments and the
    // log.
    EXPECT_EQ(seen.input, std::string(kPassword) + "\n");
    EXPECT_EQ(seen.deadline, std::chrono::milliseconds(std::chrono::minutes(30)));
    for (auto const& a : seen.args) EXPECT_EQ(a.find(kPassword), std::string::npos) << a;
    EXPECT_FALSE(Logged(kPassword));
    EXPECT_TRUE(Logged("./main " + root_ + kStart));
    EXPECT_EQ(ReadWhole(root_ + kStart + "/param.json"), calib::CalibMaster::parameterText(7));
}

// No password is built in: without one in the settings nothing reaches the launcher's input.
TEST_F(CalibMasterFiles, NoBuiltInPassword) {
    EXPECT_TRUE(calib::CalibSettings().password.empty());
    EXPECT_TRUE(calib::CalibSettings::defaults().password.empty());
    Folder(kStart);
    calib::CalibSettings s;
    s.recording_root = root_;
    s.work_folder = work_;
    // Starts as a non-empty text, so finding "" afterwards proves that run was called and was
    // given an empty input.
    std::string input = "unset";
    calib::CalibCollaborators with;
    with.run = [&](common::ProcessRequest const& r) {
        input = r.input;
        common::ProcessResult failed;
        failed.started = true;
        failed.exit_code = 1;  // sudo refusing without a password
        return failed;
    };
    with.send_task = [](int) {};
    with.log = [this](common::LogLevel, std::string const& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    };
    calib::CalibMaster master(s, with);
    std::vector<float> values;
    EXPECT_FALSE(master.start_calib(values, kStart, 7));
    EXPECT_EQ(input, "");
    EXPECT_TRUE(Logged("no launcher password is set"));
    EXPECT_TRUE(Logged("Calibration process failed"));
}

TEST_F(CalibMasterFiles, FailedRunsAppendNothing) {
    struct Case {
        char const* label;
        bool started;
        bool timed_out;
        int exit_code;
        std::string result;  // written by the "program"; empty: writes nothing
        std::string line;
    };
    std::string const good = R"({"Loss":2,"x":0,"y":0,"z":0,"roll":0,"pitch":0,"yaw":0})";
    // The first two rows write a good result, so only the exit status or the deadline can cause
    // the failure. In the last row nothing is written, and the run would pass on the earlier
    // result if that were not removed first.
    std::vector<Case> const cases = {
        {"exit status 3", true, false, 3, good, "Calibration process failed"},
        {"past its deadline", true, true, -1, good, "Calibration process failed"},
        {"could not start", false, false, -1, "", "Calibration process failed"},
        {"loss too high", true, false, 0, R"({"Loss":20.5,"x":0,"y":0,"z":0,"roll":0,"pitch":0,"yaw":0})",
         "Calibration failed, loss too high:20.5"},
        {"malformed result", true, false, 0, "{\"Loss\": 1, \"x\": [", "Calibration result parse error"},
        {"writes nothing (the earlier result removed)", true, false, 0, "", "Calibration result parse error"},
    };
    Folder(kStart);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(WriteWhole(work_ + "/result.json", good));  // a result of an earlier run
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.clear();
        }
        auto master = Make([&](common::ProcessRequest const&) {
            if (!c.result.empty()) WriteWhole(work_ + "/result.json", c.result);
            common::ProcessResult r;
            r.started = c.started;
            r.timed_out = c.timed_out;
            r.exit_code = c.exit_code;
            return r;
        });
        // The 42 stands for values the caller already holds; a failed run must neither clear them
        // nor add to them.
        std::vector<float> values{42.0f};
        EXPECT_FALSE(master.start_calib(values, kStart, 7));
        EXPECT_EQ(values, std::vector<float>{42.0f});
        EXPECT_TRUE(Logged(c.line));
    }
}

TEST_F(CalibMasterFiles, NoRecordingFolderRunsNothing) {
    // This folder is 16 s before the start and so outside the window. The root exists, so the
    // outcome is false and not an exception, and the refused folder gets no param.json.
    Folder("2026_12_15_13_40_40");
    bool ran = false;
    auto master = Make([&](common::ProcessRequest const&) {
        ran = true;
        return common::ProcessResult();
    });
    std::vector<float> values;
    EXPECT_FALSE(master.start_calib(values, kStart, 7));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(FileExists(root_ + "2026_12_15_13_40_40/param.json"));
}

TEST_F(CalibMasterFiles, RecorderOrdersAreTasks2207And2208) {
    auto master = Make({});
    master.start_save_image();
    master.end_save_image();
    EXPECT_EQ(orders_, (std::vector<int>{2207, 2208}));
}

// The real process runner with a fake launcher that takes the password from its standard input and a
// fake "./main" that checks its recording and writes the result.
TEST_F(CalibMasterFiles, FakeProgramRunsOnTheRecordingWithoutAShell) {
    std::string const bin = dir_.path().toStdString() + "/fakesudo";
    // Each check has its own exit status, 90 for the option and 91 for the password. exec then
    // runs the remaining arguments in the same working folder.
    ASSERT_TRUE(WriteScript(bin, std::string("#!/bin/sh\n[ \"$1\" = \"-S\" ] || exit 90\nshift\nread -r pw\n") +
                                     "[ \"$pw\" = \"" + kPassword + "\" ] || exit 91\nexec \"$@\"\n"));
    // Statuses 92 and 93 mean a wrong argument count and a parameter file not written before the
    // launch. The relative names arg.txt and result.json land in work_ only if the program was
    // started there.
    ASSERT_TRUE(WriteScript(work_ + "/main",
                            "#!/bin/sh\n[ $# -eq 1 ] || exit 92\n[ -f \"$1/param.json\" ] || exit 93\n"
                            "printf '%s' \"$1\" > arg.txt\n"
                            "printf '{\"Loss\":4.5,\"x\":0.1,\"y\":0.2,\"z\":1.5,\"roll\":1,\"pitch\":2,\"yaw\":90}' "
                            "> result.json\n"));
    std::string const odd = "2026_12_15_13_40_56";
    Folder(odd);
    calib::CalibSettings s;
    s.recording_root = root_;
    s.work_folder = work_;
    s.launcher = {bin, "-S"};
    s.password = kPassword;
    calib::CalibMaster master(
        s, calib::CalibCollaborators{common::runProcess, [](int) {}, [](common::LogLevel, std::string const&) {}});
    std::vector<float> values;
    ASSERT_TRUE(master.start_calib(values, kStart, 12));
    EXPECT_EQ(ReadWhole(work_ + "/arg.txt"), root_ + odd);
    ASSERT_EQ(values.size(), 6u);
    EXPECT_FLOAT_EQ(values[4], 2.0f);

    s.password = "wrong";
    // A second object is built with the changed settings. The fake launcher now exits with 91
    // before exec, so ./main does not run.
    calib::CalibMaster wrong(
        s, calib::CalibCollaborators{common::runProcess, [](int) {}, [](common::LogLevel, std::string const&) {}});
    // Emptied because a failed run leaves the vector as it was, and the six values of the first
    // run would fail the last check.
    values.clear();
    EXPECT_FALSE(wrong.start_calib(values, kStart, 12));
    EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace calibtest
