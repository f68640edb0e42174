#include "kit/test_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include "build_paths.h"

namespace fs = std::filesystem;

namespace testkit {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "yqtest-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made ? std::string(made) : std::string();
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

std::string TempDir::file(std::string const& name) const { return path_ + "/" + name; }

bool writeFile(std::string const& path, std::string const& text) {
    std::error_code ec;
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    return static_cast<bool>(out);
}

std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// A log folder counts as there only when it holds a log: an empty or half-copied folder (its README
// alone) is a machine without the logs, and the tests that need them skip with their message.
bool holdsLog(fs::path const& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    for (auto const& e : fs::directory_iterator(dir, ec))
        if (isLogFileName(e.path().filename().string())) return true;
    return false;
}

// The folder the environment names, when it names one, stands alone (pointing it at an empty folder
// runs the tests without the logs); otherwise the shared data folder beside the project.
std::string SharedDataDir(char const* env_name, char const* folder) {
    char const* env = std::getenv(env_name);
    if (env && *env) return holdsLog(env) ? std::string(env) : std::string();
    fs::path dir = fs::path(YQ_SOURCE_DIR) / ".." / "shared" / "data" / folder;
    std::error_code ec;
    if (holdsLog(dir)) return fs::weakly_canonical(dir, ec).string();
    return {};
}

}  // namespace

bool isLogFileName(std::string const& name) { return name.find(".log") != std::string::npos; }

std::string carmenDataDir() { return SharedDataDir("YQ_CARMEN_DIR", "carmen"); }

std::string carmenSitesDataDir() { return SharedDataDir("YQ_CARMEN_SITES_DIR", "carmen-sites"); }

}  // namespace testkit

// ThreadSanitizer defaults for every test program that links the kit and names none of its own (a
// program's own __tsan_default_suppressions() replaces this weak one). Only library-internal pairs:
//  - Qt's mutexes are futex based and invisible to ThreadSanitizer, so QThread's last wake-up of its
//    internal wait condition looks unordered with its destruction, and an event one thread posts looks
//    unordered with its deletion by the receiving thread once delivered;
//  - glib's event-dispatcher file descriptors look reused without order for the same reason;
//  - GDAL, which OpenCV's image codecs load, takes two of its own mutexes in both orders while it
//    initialises on a single thread;
//  - oneTBB, OpenCV's worker pool, orders its workers with its own uninstrumented primitives, so its
//    workers' buffers look freed by one worker while another still reads them.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::wakeAll\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n"
           "race:libglib-2.0.so.0\n"
           "deadlock:libgdal.so\n"
           "race:libtbb.so\n";
}
#endif
