/*
 * Turns termination signals into an ordinary end of the Qt event loop. The handler passes the
 * signal number through a non-blocking pipe held at file scope, and a socket notifier owned by the
 * application object reads it from the loop and calls exit. Stopping the modules is a separate
 * step.
 */
#include "yqFramework/application/ShutdownSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace application {
namespace {

// Read end, then write end; -1 until the pipe exists. Neither end is closed here, so a late signal
// still has a descriptor to write to.
int s_pipe[2] = {-1, -1};

void onShutdownSignal(int signo) {
    // write may change errno, which the interrupted code could be about to read.
    int const saved = errno;
    unsigned char const byte = static_cast<unsigned char>(signo);
    // A full pipe already holds a pending request; losing this byte changes nothing.
    ssize_t const n = ::write(s_pipe[1], &byte, 1);
    (void)n;
    errno = saved;
}

}  // namespace

void stopModules() {
    framework::ModuleLoader::uninitialize();
    for (QString const& name : framework::ModuleImpl::keys()) {
        if (name != QLatin1String("MainModuleDetector")) framework::ModuleLoader::unload(name);
    }
}

bool installShutdownSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        std::printf("shutdown signals: no application object\n");
        return false;
    }
    if (s_pipe[0] < 0 && ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::printf("shutdown signals: pipe failed: %s\n", std::strerror(errno));
        return false;
    }
    auto* notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        unsigned char byte = 0;
        // Drains the pipe until the non-blocking read finds it empty, so several queued signals
        // cause one exit.
        while (::read(s_pipe[0], &byte, 1) == 1) {
            std::printf("received signal %d, shutting down\n", static_cast<int>(byte));
        }
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = &onShutdownSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM}) {
        if (::sigaction(signo, &action, nullptr) != 0) {
            std::printf("shutdown signals: cannot handle signal %d: %s\n", signo, std::strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace application
