#include "kit/mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kit/test_wait.h"

namespace testkit {

namespace {

constexpr char const* kBroker = "/usr/sbin/mosquitto";

bool portAccepts(int port) {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool const ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

MosquittoBroker::MosquittoBroker(std::string dir, int port, Login login)
    : dir_(std::move(dir)), port_(port), login_(std::move(login)) {}

MosquittoBroker::~MosquittoBroker() { stop(); }

bool MosquittoBroker::available() { return ::access(kBroker, X_OK) == 0; }

bool MosquittoBroker::start() {
    if (pid_ > 0) return true;
    std::string const conf = dir_ + "/mosquitto.conf";
    {
        std::ofstream out(conf);
        out << "listener " << port_ << " 127.0.0.1\n";
        out << "persistence false\n";
        // Run as the test's own user: a broker started by root would switch to "mosquitto" and could not
        // read the test's files.
        if (passwd const* me = ::getpwuid(::getuid())) out << "user " << me->pw_name << "\n";
        out << "log_dest file " << dir_ << "/mosquitto.log\n";
        if (!login_.certFile.empty()) {
            out << "certfile " << login_.certFile << "\nkeyfile " << login_.keyFile << "\n";
        }
        if (login_.user.empty()) {
            out << "allow_anonymous true\n";
        } else {
            std::string const passwords = dir_ + "/passwords";
            std::string const command = "mosquitto_passwd -b -c '" + passwords + "' '" + login_.user + "' '" +
                                        login_.password + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return false;
            out << "allow_anonymous false\npassword_file " << passwords << "\n";
        }
    }
    pid_t const pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int const quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execl(kBroker, kBroker, "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;
    return waitUntil([this] { return portAccepts(port_); }, 10000);
}

void MosquittoBroker::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string MosquittoBroker::logText() const {
    std::ifstream in(dir_ + "/mosquitto.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testkit
