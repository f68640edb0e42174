// The built sceneforge program end to end: a recorded run of the kit's site (records, grid pair, start
// pose file, the top camera's ceiling pictures) under a temporary data root, the test build service on
// 127.0.0.1 at a free port, the program run as a child process; its exit code, standard output and the
// files it leaves. Also every way a build fails, with its exit code and nothing else lost.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_paths.h"
#include "kit/carmen_log.h"
#include "kit/recorded_run.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "kit/vision_build_server.h"
#include "orvex/orvex.h"
#include "sceneforge/Sceneforge.h"

#ifndef SCENEFORGE_PROGRAM
#error "SCENEFORGE_PROGRAM must name the built program"
#endif

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int code{-1};
    std::string out;  // standard output and standard error, interleaved
};

// Runs a program (its path first in `all`) without a shell, its output through one pipe; waits up to
// `limit_s` (then kills it).
ProgramRun runChild(std::vector<std::string> all, int limit_s) {
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipe_fd[2];
    int status_fd[2];
    ProgramRun r;
    if (::pipe(pipe_fd) != 0) return r;
    if (::pipe(status_fd) != 0) return r;
    // The build service's HTTP server reaps children in its SIGCHLD handler, which would take the
    // program's exit status: a go-between process (default SIGCHLD, no server thread) runs the program,
    // waits for it and writes its status into a pipe of its own.
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // the go-between and the program: one group, killed together
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        ::sigaction(SIGCHLD, &plain, nullptr);
        ::close(pipe_fd[0]);
        ::close(status_fd[0]);
        pid_t const program = ::fork();
        if (program == 0) {
            ::dup2(pipe_fd[1], 1);
            ::dup2(pipe_fd[1], 2);
            ::close(pipe_fd[1]);
            ::close(status_fd[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipe_fd[1]);
        int status = 0;
        int code = -1;
        if (program > 0 && ::waitpid(program, &status, 0) == program && WIFEXITED(status)) code = WEXITSTATUS(status);
        ssize_t const written = ::write(status_fd[1], &code, sizeof(code));
        ::_exit(written == static_cast<ssize_t>(sizeof(code)) ? 0 : 1);
    }
    if (pid > 0) ::setpgid(pid, pid);
    ::close(status_fd[1]);
    ::close(pipe_fd[1]);
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    char buffer[4096];
    for (;;) {
        pollfd p{pipe_fd[0], POLLIN, 0};
        int const ready = ::poll(&p, 1, 500);
        if (ready > 0) {
            ssize_t const n = ::read(pipe_fd[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            r.out.append(buffer, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > until) {
            if (pid > 0) ::kill(-pid, SIGKILL);
            r.out += "\n[killed after " + std::to_string(limit_s) + " s]";
            break;
        }
    }
    ::close(pipe_fd[0]);
    int code = -1;
    if (::read(status_fd[0], &code, sizeof(code)) != static_cast<ssize_t>(sizeof(code))) code = -1;
    ::close(status_fd[0]);
    ::waitpid(pid, nullptr, 0);  // the go-between, unless the server reaped it already
    r.code = code;
    return r;
}

ProgramRun runSceneforge(std::vector<std::string> const& args, int limit_s = 240) {
    std::vector<std::string> all{SCENEFORGE_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    return runChild(all, limit_s);
}

// A port nothing listens on: bound, read and closed again.
int buildClosedPort() {
    int const s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> buildLines(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A failure line of a build step (the replay's localization prints its own start-up warnings).
bool failureLine(std::string const& out) {
    for (char const* part : {"failed:", "Error", "does not exists", "generateHeatMap", "cannot", "not measured"}) {
        if (has(out, part)) return true;
    }
    return false;
}

std::vector<int> progressValues(std::string const& out) {
    std::vector<int> values;
    for (auto const& line : buildLines(out)) {
        if (line.rfind("Progress: ", 0) == 0) values.push_back(std::stoi(line.substr(10)));
    }
    return values;
}

// The members of an archive as `unzip -Z1` lists them (the archive's own tool, on our own file).
std::set<std::string> zipMembers(std::string const& archive) {
    std::set<std::string> out;
    ProgramRun const r = runChild({"/usr/bin/unzip", "-Z1", archive}, 60);
    if (r.code != 0) return out;
    for (auto const& line : buildLines(r.out)) out.insert(line);
    return out;
}

// Every file member of the archive holds what the file of the same name in `folder` holds.
void expectArchiveMatchesFolder(std::string const& archive, std::string const& folder) {
    std::set<std::string> const members = zipMembers(archive);
    ASSERT_FALSE(members.empty()) << archive;
    for (std::string const& member : members) {
        if (member.back() == '/') continue;
        ProgramRun const r = runChild({"/usr/bin/unzip", "-p", archive, member}, 60);
        EXPECT_EQ(r.code, 0) << member;
        EXPECT_TRUE(r.out == testkit::readFile(folder + member)) << member << " differs from the folder's file";
    }
}

std::string const kBuildZones = R"({"zones":{"hall":{"angle":0},"dock":{"angle":0}}})";

// A data root as the program expects it: "map/", the model and star files in "VirOdaverUza/", a
// recorded run in "run/" with its laser map "maps/session" and "map_pose.txt". Records along a straight
// drive through the kit's site (straight stretches for the map angle), ceiling pictures at each.
struct BuildRoot {
    explicit BuildRoot(int records = 40, bool pictures = true) {
        root = dir.path() + "/";
        std::vector<testkit::Pose2> truth = testkit::driveThrough({{3, 3}, {15, 3}, {15, 10}}, 0.125, 0.2);
        truth.resize(std::min<size_t>(truth.size(), static_cast<size_t>(records)));
        testkit::LidarConfig lidar;
        lidar.beams = 541;
        lidar.range_sigma = 0.01;
        run = testkit::writeWorldRun(dir.path(), testkit::World::testSite(), truth, testkit::OdometryErrors(), lidar);
        if (pictures) picture(0.1);
        resources();
    }
    // A CARMEN log on the kit's protocol, its pictures under a ceiling with edges at `edge`.
    BuildRoot(testkit::CarmenLog const& log, double edge) {
        root = dir.path() + "/";
        run = testkit::writeCarmenRun(dir.path(), log, testkit::SparseNoise(), testkit::kCarmenVisionRecordsBetween);
        picture(edge);
        resources();
    }
    void picture(double edge) const {
        testkit::TagCeiling const ceiling({}, testkit::CameraMount(), testkit::TagCamera());
        testkit::CeilingLook look;
        look.edge_angle = edge;
        EXPECT_TRUE(testkit::writeCeilingPictures(run, ceiling, look));
    }
    void resources() {
        fs::create_directories(root + "map");
        resource = root + "VirOdaverUza/";
        testkit::writeFile(resource + "Backbone.orvexr2", "backbone");
        testkit::writeFile(resource + "Head_00.orvexr2", "head");
        testkit::writeFile(resource + "config.json",
                           "{\"fixed_input_w\":320,\"fixed_input_h\":256,\"class_names\":{\"light\":0}}");
        testkit::writeFile(resource + "detail_conf.json", "{\"detail\":1}");
        testkit::writeFile(resource + "laser_lines.json", "{\"lines\":[]}");
        testkit::writeFile(resource + "top_lines.json", "{\"lines\":[]}");
        testkit::writeFile(resource + "top_angle.json", kBuildZones);
    }
    // The laser map under another name (names with blanks and shell characters).
    void nameMap(std::string const& name) const {
        fs::copy_file(run.map_prefix + ".pgm", root + "maps/" + name + ".pgm");
        fs::copy_file(run.map_prefix + ".yaml", root + "maps/" + name + ".yaml");
    }
    // Replay stamps 50 ms apart per sample (as the replay's own tests step them), so the replay does not
    // depend on the machine's speed; `system_clock` keeps the program's default.
    std::vector<std::string> args(int port, std::string const& name = "session", bool system_clock = false) const {
        std::vector<std::string> a = {
            "--data-root",           root,  "--data-folder", root + "maps/", "--service-port", std::to_string(port),
            "--service-timeout-min", "0.05"};
        if (!system_clock) a.insert(a.end(), {"--replay-step-ms", "50"});
        a.insert(a.end(), {run.work_dir, name});
        return a;
    }
    testkit::TempDir dir;
    std::string root;
    std::string resource;
    testkit::RecordedRun run;
};

TEST(SceneforgeBuild, RecordedRunBuildsTheVisionMapAndASecondRunRebuildsIt) {
    BuildRoot const site;
    std::string const name = "hall 2 'a;b' $(x) & y";  // exactly this name, never parsed by a shell
    site.nameMap(name);
    testkit::VisionBuildServer server(testkit::VisionBuildServer::Mode::Build, site.resource);
    ProgramRun const first = runSceneforge(site.args(server.port(), name));
    ASSERT_EQ(first.code, 0) << first.out;
    EXPECT_TRUE(has(first.out, "m_workdir_: " + site.run.work_dir + "\n"));
    EXPECT_TRUE(has(first.out, "map_name_: " + name + "\n"));
    // The inference stand-in is named once, at the start (and in the help text).
    std::string const standIn = std::string("sceneforge: ") + kOrvexStandInNotice + "\n";
    EXPECT_TRUE(has(first.out, "map_name_: " + name + "\n" + standIn)) << first.out;
    EXPECT_EQ(first.out.find(standIn), first.out.rfind(standIn));
    EXPECT_EQ(first.out.find(kOrvexStandInNotice), first.out.rfind(kOrvexStandInNotice)) << "said once";
    EXPECT_TRUE(has(sceneforge::UsageText(), standIn));
    EXPECT_TRUE(has(first.out, "Spool::Save vismap success \n"));
    EXPECT_FALSE(failureLine(first.out)) << first.out;

    std::vector<int> const progress = progressValues(first.out);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << first.out;
    EXPECT_EQ(progress.back(), 100);
    for (int const v : {0, 5, 50, 60, 62, 64, 100}) {
        EXPECT_NE(std::find(progress.begin(), progress.end(), v), progress.end()) << "progress " << v;
    }

    std::string const work = site.run.work_dir;
    std::vector<std::string> const pose_log = buildLines(testkit::readFile(work + "pose.log"));
    EXPECT_EQ(pose_log.size(), site.run.truth.size() + 1) << "the camera line, then one line per record";
    EXPECT_TRUE(fs::is_directory(work + "labels"));
    EXPECT_TRUE(fs::exists(work + "labels/1.json"));
    EXPECT_TRUE(has(testkit::readFile(work + "top_points.json"), "\"stars\""));
    EXPECT_EQ(server.calls(), 1);
    EXPECT_EQ(server.lastWorkDir(), work);
    EXPECT_EQ(server.lastRequest(), "{\"class2index\":{\"light\":0}}");

    std::string const map = site.root + "map/";
    std::string const vismap = map + "vismap/" + name + "/";
    for (char const* f : {"detail_conf.json", "laser_lines.json", "top_angle.json", "top_lines.json",
                          "Backbone.orvexr2", "Head_00.orvexr2", "config.json", "top_points.json"}) {
        EXPECT_TRUE(fs::is_regular_file(vismap + f)) << f;
    }
    for (char const* ext : {".pgm", ".yaml", ".png", ".heatmap.png", ".yaml.yqmap", ".zip"}) {
        EXPECT_TRUE(fs::is_regular_file(map + name + ext)) << ext;
    }
    EXPECT_EQ(fs::file_size(map + name + ".yaml.yqmap"), 0u);
    nlohmann::json const zones = nlohmann::json::parse(testkit::readFile(vismap + "top_angle.json"))["zones"];
    EXPECT_NE(zones["hall"]["angle"].get<double>(), 0.0) << "the map angle was written";

    std::set<std::string> const members = zipMembers(map + name + ".zip");
    for (char const* ext : {".yaml", ".png", ".pgm", ".heatmap.png", ".yaml.yqmap"}) {
        EXPECT_EQ(members.count(name + ext), 1u) << ext;
    }
    EXPECT_EQ(members.count("vismap/" + name + "/top_points.json"), 1u);
    EXPECT_EQ(members.count("vismap/" + name + "/top_angle.json"), 1u);
    expectArchiveMatchesFolder(map + name + ".zip", map);  // the map angle included

    // Second build: the resource folder changed (rows 1 to 7 stay as first copied), the star file and
    // the laser pair are replaced; a stale topology file is emptied again; the pose log is not doubled.
    testkit::writeFile(site.resource + "laser_lines.json", "{\"lines\":[1]}");
    testkit::writeFile(site.resource + "config.json",
                       "{\"fixed_input_w\":320,\"fixed_input_h\":256,\"class_names\":{\"light\":0},\"v\":2}");
    testkit::writeFile(map + name + ".yaml.yqmap", "stale topology");
    testkit::writeFile(site.root + "maps/" + name + ".yaml",
                       testkit::readFile(site.root + "maps/" + name + ".yaml") + "# second\n");
    // The second build replays on the system clock, the program's default.
    ProgramRun const second = runSceneforge(site.args(server.port(), name, true));
    ASSERT_EQ(second.code, 0) << second.out;
    EXPECT_FALSE(failureLine(second.out)) << second.out;
    EXPECT_EQ(buildLines(testkit::readFile(work + "pose.log")).size(), pose_log.size());
    EXPECT_EQ(testkit::readFile(vismap + "laser_lines.json"), "{\"lines\":[]}");
    EXPECT_FALSE(has(testkit::readFile(vismap + "config.json"), "\"v\":2"));
    EXPECT_EQ(testkit::readFile(vismap + "top_points.json"), testkit::readFile(work + "top_points.json"));
    EXPECT_TRUE(has(testkit::readFile(map + name + ".yaml"), "# second"));
    EXPECT_EQ(fs::file_size(map + name + ".yaml.yqmap"), 0u);
    EXPECT_EQ(zipMembers(map + name + ".zip"), members);
    expectArchiveMatchesFolder(map + name + ".zip", map);
    EXPECT_EQ(server.calls(), 2);

    // What the run printed last (the README's test command shows it).
    std::vector<std::string> const tail = buildLines(second.out);
    std::printf("sceneforge on %zu records: exit %d, %d stars, then:\n", site.run.truth.size(), second.code,
                server.lastStars());
    for (size_t i = tail.size() > 4 ? tail.size() - 4 : 0; i < tail.size(); ++i) std::printf("  %s\n", tail[i].c_str());
}

// The program carries the laser trace generator, as the mapping module does.
TEST(SceneforgeBuild, CarriesTheLaserTraceGenerator) {
    ProgramRun const r = runChild({"/usr/bin/nm", "-C", SCENEFORGE_PROGRAM}, 60);
    ASSERT_EQ(r.code, 0) << r.out.substr(0, 300);
    EXPECT_TRUE(has(r.out, "genlasertrace::GenLaserTrace::Run() const"));
    EXPECT_TRUE(has(r.out, "genlasertrace::GenLaserTrace::SplitLongRouteToSegments("));
}

// Usage errors end before anything runs: no file is touched.
TEST(SceneforgeBuild, UsageErrorsEndWithCodeFourAndTouchNothing) {
    testkit::TempDir dir;
    std::string const root = dir.path() + "/";
    fs::create_directories(root + "run");
    fs::create_directories(root + "map");
    struct Case {
        char const* label;
        std::vector<std::string> args;
        int code;
        char const* text;
    } const cases[] = {
        {"no argument", {}, 4, "Error Params"},
        {"one argument", {root + "run/"}, 4, "Error Params"},
        {"three arguments", {root + "run/", "m", "x"}, 4, "Error Params"},
        {"a map name escaping the map folder", {root + "run/", "../x"}, 4, "no plain file name"},
        {"a map name with a folder", {root + "run/", "a/b"}, 4, "no plain file name"},
        {"a port that is no number", {"--service-port", "http", root + "run/", "m"}, 4, "--service-port"},
        {"a port out of range", {"--service-port", "70000", root + "run/", "m"}, 4, "--service-port"},
        {"a time-out of zero", {"--service-timeout-min", "0", root + "run/", "m"}, 4, "--service-timeout-min"},
        {"a negative replay step", {"--replay-step-ms", "-5", root + "run/", "m"}, 4, "--replay-step-ms"},
        {"an unknown option", {"--colour", "red", root + "run/", "m"}, 4, "unknown option --colour"},
        {"an option without its value", {root + "run/", "m", "--data-root"}, 4, "needs a value"},
        {"a missing data root", {"--data-root", root + "none", root + "run/", "m"}, 4, "the data root"},
        {"a missing work folder", {"--data-root", root, root + "gone/", "m"}, 4, "the work folder"},
        {"a missing map folder",
         {"--data-root", root, "--map-folder", root + "maps", root + "run/", "m"},
         4,
         "the map folder"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramRun const r = runSceneforge(c.args, 60);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_TRUE(has(r.out, c.text)) << r.out;
        EXPECT_FALSE(has(r.out, "Progress:")) << r.out;
        EXPECT_TRUE(fs::is_empty(root + "run"));
        EXPECT_TRUE(fs::is_empty(root + "map"));
        EXPECT_FALSE(fs::exists(root + "none"));
        EXPECT_FALSE(fs::exists(root + "maps"));
    }
}

TEST(SceneforgeBuild, HelpPrintsUsageOptionsAndExitCodes) {
    ProgramRun const r = runSceneforge({"--help"}, 60);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, sceneforge::UsageText());
    for (char const* part : {"Usage: sceneforge [options] <work folder> <map name>", "--service-port", "14501",
                             "--data-root", "  8  the map angle"}) {
        EXPECT_TRUE(has(r.out, part)) << part;
    }
}

// The README's sceneforge section shows the help text as it stands, each line indented by four blanks.
TEST(SceneforgeBuild, ReadmeShowsTheHelpText) {
    std::string const readme = testkit::readFile(std::string(YQ_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(has(readme, "## Vision-map build: sceneforge"));
    std::string indented;
    for (auto const& line : buildLines(sceneforge::UsageText())) indented += line.empty() ? "\n" : "    " + line + "\n";
    EXPECT_TRUE(has(readme, indented)) << "README.md's sceneforge section differs from sceneforge --help";
}

TEST(SceneforgeBuild, ReplayFailuresEndWithCodeOne) {
    struct Case {
        char const* label;
        bool slash;  // the work folder given with its trailing '/'
        char const* name;
        std::vector<std::string> lines;
    } const cases[] = {
        {"a map without its description",
         true,
         "nomap",
         {"load map param failed", "Run Init Error", "genvisdata failed:nomap\n"}},
        {"a work folder without its trailing '/': no recording found",
         false,
         "session",
         {"/run0.json (the work folder is given without its trailing '/')", "genvisdata failed:session\n"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        BuildRoot const site(5, false);
        testkit::VisionBuildServer server(testkit::VisionBuildServer::Mode::Build, site.resource);
        std::vector<std::string> args = site.args(server.port(), c.name);
        if (!c.slash) args[args.size() - 2].pop_back();
        ProgramRun const r = runSceneforge(args);
        EXPECT_EQ(r.code, 1) << r.out;
        for (auto const& part : c.lines) {
            EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
        }
        EXPECT_EQ(server.calls(), 0);
        EXPECT_FALSE(fs::exists(site.root + "map/vismap"));
        EXPECT_FALSE(fs::exists(site.root + "runpose.log")) << "nothing beside the work folder";
    }
}

TEST(SceneforgeBuild, MalformedRecordIsAnErrorNamingItsLine) {
    BuildRoot const site(6, false);
    // 0.json: six records, then a line that is no JSON at line 7.
    std::ofstream(site.run.work_dir + "0.json", std::ios::app) << "{\"image\": broken record}\n";
    testkit::VisionBuildServer server(testkit::VisionBuildServer::Mode::Build, site.resource);
    ProgramRun const r = runSceneforge(site.args(server.port()));
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_TRUE(has(r.out, " Error EX ")) << r.out;
    EXPECT_TRUE(has(r.out, "line 7")) << r.out;
    EXPECT_EQ(server.calls(), 0);
    EXPECT_GT(buildLines(testkit::readFile(site.run.work_dir + "pose.log")).size(), 1u) << "the pose log so far stays";
}

TEST(SceneforgeBuild, FailedStarBuildEndsWithCodeTwoAndTheDefaultStarFile) {
    struct Case {
        char const* label;
        testkit::VisionBuildServer::Mode mode;
        bool running;
        char const* reason;
    } const cases[] = {
        {"the service answers a reason", testkit::VisionBuildServer::Mode::Reason, true, "no landmarks found"},
        {"the service answers a fault", testkit::VisionBuildServer::Mode::Fault, true,
         "Spool::call xmlrpc server to build map failed, reason:"},
        {"the service stays silent past the time-out", testkit::VisionBuildServer::Mode::Silent, true,
         "Spool::call xmlrpc server to build map failed, reason:"},
        {"the service is down", testkit::VisionBuildServer::Mode::Build, false,
         "Spool::call xmlrpc server to build map failed, reason:"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        BuildRoot const site(6, true);
        std::unique_ptr<testkit::VisionBuildServer> server;
        int port = buildClosedPort();
        if (c.running) {
            server = std::make_unique<testkit::VisionBuildServer>(c.mode, site.resource, 60000);
            port = server->port();
        }
        ProgramRun const r = runSceneforge(site.args(port));
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_TRUE(has(r.out, c.reason)) << r.out;
        EXPECT_TRUE(has(r.out, "BuildStar failed:session\n")) << r.out;
        EXPECT_FALSE(has(r.out, "Progress: 60")) << r.out;
        nlohmann::json const stars =
            nlohmann::json::parse(testkit::readFile(site.run.work_dir + "top_points.json"), nullptr, false);
        ASSERT_TRUE(stars.is_object());
        EXPECT_EQ(stars["stars"], nlohmann::json::array());
        EXPECT_EQ(stars["star_default_param"]["matchR"], 100);
        EXPECT_TRUE(fs::exists(site.run.work_dir + "labels/1.json")) << "the annotations stay";
        EXPECT_FALSE(fs::exists(site.root + "map/vismap"));
    }
}

TEST(SceneforgeBuild, LaterFailuresKeepTheirCodesAndTheOtherSteps) {
    struct Case {
        char const* label;
        int code;
        char const* text;
    } const cases[] = {
        {"a map picture that cannot be written", 5, "Spool: cannot write "},
        {"a heat map that cannot be written", 6, "generateHeatMap: cannot write "},
        {"an archive that cannot be written", 7, "zip add vismap failed:session\n"},
        {"an unreadable top_angle.json", 8, "top_angle.json"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        BuildRoot const site;
        std::string const map = site.root + "map/";
        if (c.code == 5) {
            // Folders where the files go: nothing can be renamed into their place.
            testkit::writeFile(map + "session.png/keep", "x");
        } else if (c.code == 6) {
            testkit::writeFile(map + "session.heatmap.png/keep", "x");
        } else if (c.code == 7) {
            testkit::writeFile(map + "session.zip/keep", "x");
        } else {
            testkit::writeFile(site.resource + "top_angle.json", "zones: not json");
        }
        testkit::VisionBuildServer server(testkit::VisionBuildServer::Mode::Build, site.resource);
        ProgramRun const r = runSceneforge(site.args(server.port()));
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_TRUE(has(r.out, c.text)) << r.out;
        EXPECT_FALSE(has(r.out, "Spool::Save vismap success \n")) << r.out;
        std::vector<int> const progress = progressValues(r.out);
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 0) << "100 only after a build that succeeded";
        if (c.code != 6) {
            EXPECT_TRUE(fs::is_regular_file(map + "session.heatmap.png"));
        }
        EXPECT_TRUE(fs::is_regular_file(map + "vismap/session/top_points.json"));
        if (c.code == 5 || c.code == 6) {
            nlohmann::json const zones =
                nlohmann::json::parse(testkit::readFile(map + "vismap/session/top_angle.json"))["zones"];
            EXPECT_NE(zones["hall"]["angle"].get<double>(), 0.0) << "the later steps still ran";
            EXPECT_TRUE(fs::is_regular_file(map + "session.yaml.yqmap"));
        }
        if (c.code == 7) {
            EXPECT_EQ(testkit::readFile(map + "session.zip/keep"), "x");
            nlohmann::json const zones =
                nlohmann::json::parse(testkit::readFile(map + "vismap/session/top_angle.json"))["zones"];
            EXPECT_NE(zones["hall"]["angle"].get<double>(), 0.0) << "the map angle still ran";
        } else if (c.code == 8) {
            EXPECT_EQ(zipMembers(map + "session.zip").count("session.heatmap.png"), 1u);
            EXPECT_EQ(testkit::readFile(map + "vismap/session/top_angle.json"), "zones: not json");
        }
    }
}

// The star build's inputs through the program: each missing or broken one is named, the build ends
// with code 2 and the work folder keeps a star document; a model without "class_names" sends null.
TEST(SceneforgeStars, ModelAndStarFileCasesThroughTheProgram) {
    struct Case {
        char const* label;
        char const* file;  // resource file removed, or rewritten with `text`
        char const* text;
        bool images;
        bool service;  // the service runs (else it is down)
        int code;
        char const* line;
    } const cases[] = {
        {"no head file", "Head_00.orvexr2", nullptr, true, true, 2, "has no Head_00.orvexr2"},
        {"no config.json", "config.json", nullptr, true, true, 2, "has no config.json"},
        {"config.json no JSON", "config.json", "{fixed", true, true, 2, "Spool::load orvex failed"},
        {"no input size", "config.json", "{\"fixed_input_w\":320}", true, true, 2, "config.json has no positive"},
        {"no images folder", nullptr, nullptr, false, true, 2, "Spool: no images folder"},
        {"no class_names", "config.json", "{\"fixed_input_w\":320,\"fixed_input_h\":256}", true, true, 0,
         "Spool::Save vismap success "},
        {"a star file with \"stars\": null, service down", nullptr, nullptr, true, false, 2,
         "Spool::call xmlrpc server to build map failed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        BuildRoot const site(8, c.images);
        if (c.file != nullptr && c.text == nullptr) fs::remove(site.resource + c.file);
        if (c.file != nullptr && c.text != nullptr) testkit::writeFile(site.resource + c.file, c.text);
        if (!c.images) fs::remove_all(site.run.work_dir + "images");
        if (!c.service) testkit::writeFile(site.run.work_dir + "top_points.json", "{\"z\":1,\"stars\":null}");
        std::unique_ptr<testkit::VisionBuildServer> server;
        int port = buildClosedPort();
        if (c.service) {
            server =
                std::make_unique<testkit::VisionBuildServer>(testkit::VisionBuildServer::Mode::Build, site.resource);
            port = server->port();
        }
        ProgramRun const r = runSceneforge(site.args(port));
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_TRUE(has(r.out, c.line)) << r.out;
        std::string const stars = testkit::readFile(site.run.work_dir + "top_points.json");
        nlohmann::json const document = nlohmann::json::parse(stars, nullptr, false);
        ASSERT_TRUE(document.is_object()) << stars;
        EXPECT_TRUE(document.contains("stars"));
        if (c.code == 2 && c.service) {
            EXPECT_TRUE(has(r.out, "BuildStar failed:session"));
            EXPECT_EQ(server->calls(), 0) << "no call without a model or images";
            EXPECT_EQ(stars,
                      nlohmann::json::parse(R"({"star_default_param":{"matchR":100,"visible_region":[]},"stars":[]})")
                          .dump(4));
        }
        if (c.code == 0) {
            EXPECT_EQ(server->lastRequest(), "{\"class2index\":null}");
        }
        if (!c.service) {
            EXPECT_EQ(stars, "{\n    \"stars\": null,\n    \"z\": 1\n}") << "kept, sorted and indented by 4";
        }
    }
}

// The program on each CARMEN log's recorded run (map from the even scans, records from the odd ones with
// noisy odometry and one odometry-only record between two of them, the kit's ceiling pictures): exit 0,
// the replay's error against the corrected poses and the map angle, printed.
TEST(SceneforgeBuildCarmen, EachLogThroughTheProgram) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    for (auto const& file : files) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        SCOPED_TRACE(log.name);
        BuildRoot const site(log, 0.25);
        testkit::VisionBuildServer server(testkit::VisionBuildServer::Mode::Build, site.resource);
        // Stamps half a record's log time apart per sample, as the replay's own CARMEN runs step them.
        double const per_record = 2.0 * (log.scans.back().timestamp - log.scans.front().timestamp) /
                                  static_cast<double>(log.scans.size()) / (testkit::kCarmenVisionRecordsBetween + 1);
        std::vector<std::string> args = site.args(server.port(), "session", true);
        args.insert(args.begin(), {"--replay-step-ms", std::to_string(std::lround(per_record * 500.0))});
        ProgramRun const r = runSceneforge(args, 600);
        std::vector<double> position;
        std::vector<double> heading;
        for (auto const& line : buildLines(testkit::readFile(site.run.work_dir + "pose.log"))) {
            size_t const brace = line.find('{');
            if (brace == std::string::npos) continue;
            nlohmann::json const record = nlohmann::json::parse(line.substr(brace), nullptr, false);
            if (!record.is_object() || !record.contains("pose") || !record["img"]["idx"].is_number()) continue;
            int const idx = record["img"]["idx"].get<int>();
            if (idx < 1 || idx > static_cast<int>(site.run.truth.size())) continue;
            testkit::Pose2 const& t = site.run.truth[static_cast<size_t>(idx - 1)];
            position.push_back(
                std::hypot(record["pose"]["x"].get<double>() - t.x, record["pose"]["y"].get<double>() - t.y));
            double d = record["pose"]["yaw"].get<double>() - t.theta;
            d = std::atan2(std::sin(d), std::cos(d));
            heading.push_back(std::fabs(d));
        }
        auto median = [](std::vector<double> v) -> double {
            if (v.empty()) return NAN;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        auto p95 = [](std::vector<double> v) -> double {
            if (v.empty()) return NAN;
            std::sort(v.begin(), v.end());
            return v[std::min(v.size() - 1, v.size() * 95 / 100)];
        };
        double angle = NAN;
        nlohmann::json const zones =
            nlohmann::json::parse(testkit::readFile(site.root + "map/vismap/session/top_angle.json"), nullptr, false);
        if (zones.is_object() && zones["zones"]["hall"]["angle"].is_number())
            angle = zones["zones"]["hall"]["angle"].get<double>();
        std::printf(
            "%s through sceneforge: exit %d, %zu records, %zu localized lines, position median %.3f m p95 "
            "%.3f m, heading median %.4f rad; %d stars; map angle %.4f rad (edges at 0.25)\n",
            log.name.c_str(), r.code, site.run.truth.size(), position.size(), median(position), p95(position),
            median(heading), server.lastStars(), angle);
        // The edges' direction, modulo a right angle, wherever the replay holds (position median within the
        // protocol's 30 cm).
        if (median(position) <= 0.3) {
            double const gap = std::remainder(angle - 0.25, M_PI / 2);
            EXPECT_LE(std::fabs(gap), 0.01) << "map angle " << angle;
        }
        EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        EXPECT_GT(position.size(), site.run.truth.size() / 2);
        // What the replay holds on its own on freiburg-101 (aces is lost from its start, intel reported).
        if (log.name == "freiburg-101-corrected") {
            EXPECT_LE(median(position), 0.05);
            EXPECT_LE(p95(position), 0.15);
        }
        EXPECT_TRUE(fs::is_regular_file(site.root + "map/session.heatmap.png"));
        EXPECT_TRUE(fs::is_regular_file(site.root + "map/session.zip"));
    }
}

}  // namespace
