#include "basic/dump_signal.h"

#include <unistd.h>

#include "basic/dump_report.h"

namespace yqind_libs {

namespace {

char s_dump_path[dump::kPathSize];

}  // namespace

bool reg_dump_signal(char const* path) {
    if (!dump::copyPath(s_dump_path, path)) return false;
    dump::install(&_cb_signal);
    return true;
}

void _cb_signal(int sig) {
    if (!dump::enterOnce()) dump::endBySignal(sig);
    int const fd = dump::openReport(s_dump_path);
    if (fd < 0) {
        dump::writeError("popen");
    } else {
        char header[64];
        dump::writeText(fd, dump::headerText(sig, header));
        void* frames[dump::kMaxFrames];
        dump::writeFrames(fd, frames, dump::captureFrames(frames));
        ::close(fd);
    }
    // Ended by the signal even after a written report: an exit status 0 would report a crash as success.
    dump::endBySignal(sig);
}

}  // namespace yqind_libs
