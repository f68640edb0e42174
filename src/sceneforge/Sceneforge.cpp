// sceneforge: command line, settings and the order of the vision-map build's steps.
#include "sceneforge/Sceneforge.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "orvex/orvex.h"
#include "sceneforge/GenVisData.h"
#include "sceneforge/HeatMap.h"
#include "sceneforge/MapAngle.h"
#include "yqMap/SafeArchive.h"
#include "yqSpool/StarBuild.h"
#include "yqSpool/TopCameraInference.h"
#include "yqSpool/VisionMapFiles.h"

namespace sceneforge {

namespace {

// Turns the command line into settings and runs the vision-map build step by step. Main calls
// ParseCommandLine, then RunBuild, and returns the exit code. In RunBuild each step runs inside a
// StepRunner, which turns an exception into a printed message and a false result, while the step's
// own outcome comes back through captured variables. Replay and star build end the build at once
// when they fail; the later steps still run after an ordinary failure, and the first such failure
// sets the exit code. One shared counter carries the progress through the replay, the map angle
// and the lines printed between steps.
std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The folder of the running program (from /proc/self/exe), "." when it cannot be read.
std::string programFolder(char const* argv0) {
    std::error_code error;
    std::filesystem::path const self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path().string();
    // Without the link, the directory part of argv[0] is used; a bare program name has none and
    // gives ".".
    std::filesystem::path const given(argv0 == nullptr ? "" : argv0);
    return given.has_parent_path() ? given.parent_path().string() : std::string(".");
}

// The whole text must be a number: "12x" stops at 'x' and is refused. The empty text needs its own
// test, because strtol would stop at its end and look successful. errno is cleared first, since
// strtol sets it on overflow but does not reset it. value may be overwritten even when the result
// is false.
bool parseInt(std::string const& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

// strtod also reads "nan" and "inf", so the caller's range test has to refuse them.
bool parseDouble(std::string const& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end != nullptr && *end == '\0';
}

// Runs one step; an exception escaping it ends the build with " Error EX ", its step and its text.
struct StepRunner {
    std::string failed_step;
    std::string failure;
    // True means only that body ran to its end, not that the step succeeded; callers check the
    // step's own result afterwards.
    bool run(char const* step, std::function<void()> const& body) {
        try {
            body();
            return true;
        } catch (std::exception const& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        failed_step = step;
        std::cout << " Error EX in step " << step << ": " << failure << std::endl;
        return false;
    }
};

}  // namespace

// A root "/opt/x" becomes "/opt/x/", so the map folder is "/opt/x/map/". The folder settings end
// in '/' because file names are appended to them directly; start_pose names a file and gets none.
Settings DefaultSettings(std::string const& data_root) {
    Settings s;
    s.data_root = withSlash(data_root);
    s.data_folder = s.data_root + "dariz/data/";
    s.map_folder = s.data_root + "map/";
    s.start_pose = s.data_root + "map_pose.txt";
    s.resource = s.data_root + "VirOdaverUza/";
    return s;
}

namespace {

// What the top-camera inference is, said once at the start of a build and in the help text.
std::string standInLine() { return std::string("sceneforge: ") + kOrvexStandInNotice + "\n"; }

}  // namespace

// The defaults quoted in this text repeat those set in ParseCommandLine and DefaultSettings, so a
// change there has to be made here too.
std::string UsageText() {
    return "Usage: sceneforge [options] <work folder> <map name>\n"
           "Builds the vision map of <map name> from the recorded mapping run in <work folder> (given with\n"
           "its trailing '/'): replay through the laser localization, star build through the vision-map\n"
           "build service, vision-map folder, heat map, map angle, map archive.\n"
           "\n"
           "Options (folders are given with or without a trailing '/'):\n"
           "  --data-root DIR            the data root (default: the program's folder + \"/..\")\n"
           "  --data-folder DIR          the sessions' laser maps (default: <data root>/dariz/data/)\n"
           "  --map-folder DIR           the maps, vision maps and archives (default: <data root>/map/)\n"
           "  --start-pose FILE          the start pose file (default: <data root>/map_pose.txt)\n"
           "  --resource DIR             the model and star files (default: <data root>/VirOdaverUza/)\n"
           "  --service-port N           the vision-map build service's port on 127.0.0.1 (default: 14501)\n"
           "  --service-timeout-min M    the longest wait for the build service, minutes (default: 10)\n"
           "  --replay-step-ms N         replay stamps N ms apart per odometry sample and scan (default: 0,\n"
           "                             the system clock)\n"
           "  --help                     this text\n"
           "\n"
           "Exit codes:\n"
           "  0  the vision map was built (also after --help)\n"
           "  1  the replay of the recorded run failed\n"
           "  2  the star build failed (the service's reason is printed)\n"
           "  3  an unexpected error (its step and text are printed), or a malformed record\n"
           "  4  usage: wrong arguments, a map name that is no plain file name, a missing folder\n"
           "  5  the vision-map folder could not be written completely\n"
           "  6  the heat map could not be drawn\n"
           "  7  the map archive could not be written\n"
           "  8  the map angle could not be measured or written\n"
           "\n" +
           standInLine();
}

bool ParseCommandLine(std::vector<std::string> const& args, std::string const& program_folder, CommandLine& out,
                      std::string& error) {
    // Resetting out first means nothing from an earlier parse survives. After a false result out
    // may be partly filled, so it is usable only when the result is true.
    out = CommandLine();
    std::string data_root = withSlash(program_folder) + "../";
    std::string data_folder, map_folder, start_pose, resource;
    long port = 14501;
    double timeout = 10.0;
    long step_ms = 0;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string const& a = args[i];
        // Help ends the parse at once, so later arguments are not checked, though an error before
        // it is still reported first. The settings are not filled in then, which is why Main looks
        // at help before it starts a build.
        if (a == "--help" || a == "-h") {
            out.help = true;
            return true;
        }
        // Only texts longer than "--" that begin with it are options. A lone "--" or a text such
        // as "-x" counts as positional.
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            if (i + 1 >= args.size()) {
                error = "option " + a + " needs a value";
                return false;
            }
            // The next argument is taken as the value whatever it looks like, so "--data-root
            // --help" names a folder called "--help".
            std::string const& v = args[++i];
            if (a == "--data-root") {
                data_root = v;
            } else if (a == "--data-folder") {
                data_folder = v;
            } else if (a == "--map-folder") {
                map_folder = v;
            } else if (a == "--start-pose") {
                start_pose = v;
            } else if (a == "--resource") {
                resource = v;
            } else if (a == "--service-port") {
                if (!parseInt(v, port) || port < 1 || port > 65535) {
                    error = "--service-port takes a port from 1 to 65535, not \"" + v + "\"";
                    return false;
                }
            } else if (a == "--service-timeout-min") {
                // Writing the test as not above 0 also refuses NaN, for which each comparison is
                // false; infinity fails the upper limit.
                if (!parseDouble(v, timeout) || !(timeout > 0.0) || timeout > 24 * 60) {
                    error = "--service-timeout-min takes minutes above 0 and at most 1440, not \"" + v + "\"";
                    return false;
                }
            } else if (a == "--replay-step-ms") {
                if (!parseInt(v, step_ms) || step_ms < 0 || step_ms > 60000) {
                    error = "--replay-step-ms takes 0 to 60000 ms, not \"" + v + "\"";
                    return false;
                }
            } else {
                error = "unknown option " + a;
                return false;
            }
            continue;
        }
        positional.push_back(a);
    }
    if (positional.size() != 2) {
        // Main compares this exact text to print it without the program's prefix, so both places
        // must change together.
        error = "Error Params";
        return false;
    }
    // This has to come before DefaultSettings, where withSlash would turn an empty root into "/",
    // the root of the file system.
    if (data_root.empty()) {
        error = "--data-root is empty";
        return false;
    }
    // The defaults are derived after the whole line has been read, and the single folders are laid
    // over them. So "--map-folder" wins over the folder derived from "--data-root" in whichever
    // order the two are given.
    out.settings = DefaultSettings(data_root);
    // An empty value counts as not given and leaves the default in place.
    if (!data_folder.empty()) out.settings.data_folder = withSlash(data_folder);
    if (!map_folder.empty()) out.settings.map_folder = withSlash(map_folder);
    if (!start_pose.empty()) out.settings.start_pose = start_pose;
    if (!resource.empty()) out.settings.resource = withSlash(resource);
    out.settings.service_port = static_cast<int>(port);
    out.settings.service_timeout_min = timeout;
    out.settings.replay_step_ms = static_cast<int>(step_ms);
    // The work folder is passed on as typed, with no slash added. Later steps append names
    // directly, so "/run1/" gives "/run1/pose.log" and the trailing '/' belongs to the argument.
    out.work_dir = positional[0];
    out.map_name = positional[1];
    // The name becomes part of several paths, among them the vision-map folder and the heat map's
    // file, so it has to be a single path component.
    if (!mapfiles::isPlainName(out.map_name)) {
        error = "the map name \"" + out.map_name +
                "\" is no plain file name (no '/', '\\', \"..\", control character, leading '.' or '-')";
        return false;
    }
    return true;
}

void CalProgress(std::shared_ptr<std::atomic<int>> const& progress, int64_t done, int64_t total, int64_t span,
                 int64_t base, std::ostream& out) {
    // Multiplying before the whole-number division keeps the fraction: 80 of 100 over a span of 5
    // is 400 / 100 = 4, which on a base of 60 shows 64. Dividing first would give 0. A total of 0
    // adds nothing instead of dividing by zero.
    int64_t const added = total == 0 ? 0 : done * span / total;
    if (progress) {
        progress->store(static_cast<int>(base + added));
        out << "Progress: " << progress->load() << std::endl;
    } else {
        out << "Progress: " << base + added << std::endl;
    }
}

int RunBuild(CommandLine const& line) {
    namespace fs = std::filesystem;
    Settings const& s = line.settings;
    std::string const& work = line.work_dir;
    std::string const& name = line.map_name;
    std::cout << "m_workdir_: " << work << std::endl;
    std::cout << "map_name_: " << name << std::endl;
    std::cout << standInLine() << std::flush;

    // Nothing creates a missing root: only the map's own vision-map folder is made.
    for (auto const& folder : {std::make_pair("data root", s.data_root), std::make_pair("work folder", work),
                               std::make_pair("map folder", s.map_folder)}) {
        std::error_code error;
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // absent.
        if (!fs::is_directory(folder.second, error)) {
            std::cerr << "sceneforge: the " << folder.first << " " << folder.second << " does not exist" << std::endl;
            return kUsage;
        }
    }

    std::string const laser_prefix = s.data_folder + name;
    auto progress = std::make_shared<std::atomic<int>>(0);
    StepRunner steps;

    // Replay.
    {
        genvisdata::ReplayVariant variant = genvisdata::ReplayVariant::Sceneforge(s.data_root);
        // The variant is built from the data root, so the folder and start pose chosen on the
        // command line have to be set over it afterwards.
        variant.data_folder = s.data_folder;
        variant.start_pose_path = s.start_pose;
        bool replayed = false;
        bool refused = false;
        std::string reason;
        // The replay object lives only inside this body, so its outcome is copied to the outer
        // variables before it is destroyed.
        if (!steps.run("replay", [&] {
                genvisdata::GenVisData replay(work, laser_prefix, 0.0f, 0.0f, 0.0f, variant);
                replay.progress = progress;
                if (s.replay_step_ms > 0) {
                    // The time is held through a shared pointer because the lambda's own captures
                    // are constant, and so that copies of the clock advance one common time. Each
                    // call steps first and then returns: with 100 ms the first stamp is the start
                    // time plus 100 ms, the second plus 200 ms. With a step of 0 no clock is set
                    // here.
                    auto next =
                        std::make_shared<boost::posix_time::ptime>(boost::posix_time::microsec_clock::universal_time());
                    int const step = s.replay_step_ms;
                    replay.stamp_clock = [next, step] {
                        *next += boost::posix_time::milliseconds(step);
                        return *next;
                    };
                }
                replayed = replay.Run();
                refused = replay.RecordRefused();
                reason = replay.Error();
            })) {
            return kUnexpectedError;
        }
        // A refused record is tested before the plain result, so that it gives the code for an
        // unexpected error and not the one for a failed replay.
        if (refused) {
            std::cout << " Error EX in step replay: " << reason << std::endl;
            return kUnexpectedError;
        }
        if (!replayed) {
            std::cout << "genvisdata failed:" << name << std::endl;
            return kReplayFailed;
        }
    }
    CalProgress(progress, 0, 100, 5, 50, std::cout);

    // Star build.
    Spool::VisionLog const log = standardOutputLog();
    // The stand-in was named at the start: its own notice when the model loads is not repeated.
    Spool::TopCameraInference inference(
        s.resource,
        [](int, std::string const& text) {
            // The text is dropped only when it equals the notice with this prefix exactly; any
            // other message is printed.
            if (text != std::string("Spool::") + kOrvexStandInNotice) std::cout << text << std::endl;
        },
        Spool::InferenceRules::visionMapBuild());
    {
        Spool::StarBuildSettings service;
        service.port = s.service_port;
        // Minutes become whole milliseconds, so 0.5 gives 30000. The parser's limit of 1440
        // minutes keeps the product at 86400000 or less.
        service.timeout = std::chrono::milliseconds(static_cast<int64_t>(s.service_timeout_min * 60000.0));
        bool built = false;
        if (!steps.run("star build", [&] { built = Spool::BuildStar(inference, work, service, log); }))
            return kUnexpectedError;
        if (!built) {
            std::cout << "BuildStar failed:" << name << std::endl;
            return kStarBuildFailed;
        }
    }
    CalProgress(progress, 100, 100, 5, 55, std::cout);

    // From here on every step runs where it can; the first failure decides the exit code.
    int code = kDone;
    // Only the first failure is kept: if the heat map and then the archive fail, the heat map's
    // code is returned.
    auto fail = [&code](int c) {
        if (code == kDone) code = c;
    };
    Spool::VisMapFolders folders;
    folders.map = s.map_folder;
    folders.vismap = s.map_folder + "vismap/" + name + "/";
    folders.resource = s.resource;
    folders.work = work;
    // The following steps share this flag. Each assigns it before it is read, because a step that
    // throws leaves the function first.
    bool ok = false;
    if (!steps.run("vision-map folder", [&] {
            ok = Spool::SaveVisMap(folders, name, laser_prefix, log, Spool::VisMapRules::visionMapBuild());
        }))
        return kUnexpectedError;
    if (!ok) fail(kVisMapFailed);
    CalProgress(progress, 50, 100, 5, 60, std::cout);

    std::string const map_base = s.map_folder + name;
    if (!steps.run("heat map", [&] { ok = Draw_Heat_Map(heatMapFiles(map_base, folders.vismap, work)); }))
        return kUnexpectedError;
    if (!ok) fail(kHeatMapFailed);
    CalProgress(progress, 80, 100, 5, 60, std::cout);

    // The map angle goes into the vision-map folder's top_angle.json: it is measured before the archive
    // is written, so that the archive holds the folder as it stays (a robot loaded from the archive turns
    // its vision map by the angle in it).
    MapAngleResult angle = MapAngleResult::Failed;
    // The path is the one inside the folder that SaveVisMap was given, so this step has to follow
    // it.
    if (!steps.run("map angle", [&] { angle = ProcessMapAngle({work, folders.vismap + "top_angle.json"}, progress); }))
        return kUnexpectedError;
    // An angle that could not be measured and one that could not be written share one exit code;
    // the lines printed by ProcessMapAngle tell them apart.
    if (angle != MapAngleResult::Written) fail(kMapAngleNotMeasured);

    // The archive is attempted even after an earlier failure, so its presence does not show that
    // the build succeeded.
    if (!steps.run("map archive", [&] { ok = Spool::ArchiveMap(s.map_folder, name, log); })) return kUnexpectedError;
    if (!ok) {
        std::cout << "zip add vismap failed:" << name << std::endl;
        fail(kArchiveFailed);
    }

    if (code != kDone) {
        // No final progress: 100 says the build succeeded.
        std::cout << "sceneforge: the build of " << name << " finished with exit code " << code << std::endl;
        return code;
    }
    std::cout << "Spool::Save vismap success " << std::endl;
    // The span of 35 on the base of 65 brings the counter to exactly 100.
    CalProgress(progress, 100, 100, 35, 65, std::cout);
    return code;
}

int Main(int argc, char** argv) {
    std::vector<std::string> args;
    // Counting from 1 leaves out the program's name, which goes to programFolder separately.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(args, programFolder(argc > 0 ? argv[0] : nullptr), line, error)) {
        std::cerr << (error == "Error Params" ? error : "sceneforge: " + error) << std::endl;
        std::cerr << "Usage: sceneforge [options] <work folder> <map name> (sceneforge --help)" << std::endl;
        return kUsage;
    }
    if (line.help) {
        std::cout << UsageText();
        return kDone;
    }
    // This catches what is thrown outside the steps, for example while the inference object is
    // being constructed, and ends with the same code as an exception inside a step.
    try {
        return RunBuild(line);
    } catch (std::exception const& e) {
        std::cout << " Error EX " << e.what() << std::endl;
    } catch (...) {
        std::cout << " Error EX " << std::endl;
    }
    return kUnexpectedError;
}

}  // namespace sceneforge
