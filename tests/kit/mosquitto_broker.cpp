/*
 * Runs a mosquitto process as a child of the test and makes the certificates it may need. start()
 * writes the configuration into dir_, forks, executes the broker and waits for its port to accept
 * a connection; stop() ends and reaps the child. pid_ links the two: above zero, a child is owned.
 * makeTlsFiles() needs no broker object, so its paths can go into the Login given to the
 * constructor.
 */
#include "kit/mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "kit/test_wait.h"

namespace testkit {

namespace {

constexpr char const* kBroker = "/usr/sbin/mosquitto";

// A plain TCP connect with no bytes sent, so the same probe serves a TLS listener: no handshake is
// needed to learn that the port is open.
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

constexpr char const* kOpenssl = "/usr/bin/openssl";

// Runs the openssl tool with these arguments (no shell), its output discarded; true when it exits 0.
bool runOpenssl(std::vector<std::string> const& arguments) {
    // argv only borrows the characters of name and arguments, so both must outlive the execv call.
    // It is filled before the fork, leaving the child only descriptor set-up and the exec.
    std::vector<char*> argv;
    std::string const name = kOpenssl;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (auto const& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t const pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int const quiet = ::open("/dev/null", O_RDWR);
        if (quiet >= 0) {
            ::dup2(quiet, STDIN_FILENO);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execv(kOpenssl, argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // A child killed by a signal counts as a failure, as does the 127 it exits with when execv
    // fails.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool MosquittoBroker::makeTlsFiles(std::string const& dir, TlsFiles* files) {
    if (::access(kOpenssl, X_OK) != 0) return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    std::string const cnf = dir + "/openssl.cnf";
    {
        // The inner block closes the stream before openssl reads the file. The -extensions
        // arguments below pick the [ca] and [server] sections.
        std::ofstream out(cnf);
        out << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = yq test\n"
               "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier = hash\n"
               "[server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1,DNS:127.0.0.1\n";
        if (!out) return false;
    }
    TlsFiles made{dir + "/ca.crt", dir + "/server.crt", dir + "/server.key"};
    std::string const caKey = dir + "/ca.key";
    std::string const request = dir + "/server.csr";
    // -nodes leaves the private keys without a passphrase, so nothing stops to ask for one.
    std::vector<std::string> const ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> caArgs = {"req",         "-x509",   "-new",  "-config",        cnf,
                                       "-extensions", "ca",      "-subj", "/CN=yq test ca", "-days",
                                       "2",           "-keyout", caKey,   "-out",           made.caFile};
    caArgs.insert(caArgs.end(), ec.begin(), ec.end());
    std::vector<std::string> requestArgs = {"req",           "-new",    "-config",    cnf,    "-subj",
                                            "/CN=127.0.0.1", "-keyout", made.keyFile, "-out", request};
    requestArgs.insert(requestArgs.end(), ec.begin(), ec.end());
    std::vector<std::string> const signArgs = {
        "x509",  "-req", "-in",      request, "-CA",         made.caFile, "-CAkey", caKey,        "-CAcreateserial",
        "-days", "2",    "-extfile", cnf,     "-extensions", "server",    "-out",   made.certFile};
    // The order matters: signing needs the CA certificate and key from the first run and the
    // request from the second. The first failure ends the chain and leaves *files untouched.
    if (!runOpenssl(caArgs) || !runOpenssl(requestArgs) || !runOpenssl(signArgs)) return false;
    *files = made;
    return true;
}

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
        out << "set_tcp_nodelay true\n";
        // Run as the test's own user: a broker started by root would switch to "mosquitto" and could not
        // read the test's files.
        if (passwd const* me = ::getpwuid(::getuid())) out << "user " << me->pw_name << "\n";
        out << "log_dest file " << dir_ << "/mosquitto.log\n";
        // certfile and keyfile apply to the listener named before them, so the listener line has
        // to come first.
        if (!login_.certFile.empty()) {
            out << "certfile " << login_.certFile << "\nkeyfile " << login_.keyFile << "\n";
        }
        if (login_.user.empty()) {
            out << "allow_anonymous true\n";
        } else {
            std::string const passwords = dir_ + "/passwords";
            std::string const command = "mosquitto_passwd -b -c '" + passwords + "' '" + login_.user + "' '" +
                                        login_.password + "' >/dev/null 2>&1";
            // This return comes before the fork, so pid_ stays -1 and stop() has nothing to end.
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
    // Set before the wait: if the port never opens, start() returns false, yet stop() or the
    // destructor still ends the child.
    pid_ = pid;
    return waitUntil([this] { return portAccepts(port_); }, 10000);
}

void MosquittoBroker::stop() {
    // The guard does more than allow a repeated stop: kill with pid -1 would signal every process
    // the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child, so it is gone before start() can launch another.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string MosquittoBroker::logText() const {
    // A log that does not exist yet gives an empty string.
    std::ifstream in(dir_ + "/mosquitto.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testkit
