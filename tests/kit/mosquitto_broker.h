#pragma once
// A real mosquitto broker for tests: listens on 127.0.0.1 only, on a port the test gives (pick one with
// freeTcpPort()), anonymous or with one user from a password file, optionally TLS with a certificate
// pair. available() tells whether the mosquitto binary is installed; tests skip without it.

#include <sys/types.h>
#include <string>

namespace testkit {

class MosquittoBroker {
public:
    struct Login {
        std::string user;  // empty: anonymous
        std::string password;
        std::string certFile;  // with keyFile: a TLS listener
        std::string keyFile;
    };

    // dir: a temp folder for the configuration, password file and broker log.
    MosquittoBroker(std::string dir, int port, Login login = Login());
    ~MosquittoBroker();
    MosquittoBroker(MosquittoBroker const&) = delete;
    MosquittoBroker& operator=(MosquittoBroker const&) = delete;

    static bool available();
    // Starts the broker and waits until its port accepts connections; false when it does not.
    bool start();
    // Stops the broker (SIGTERM, then waits for it).
    void stop();
    int port() const { return port_; }
    std::string logText() const;

    // A certificate authority and a server certificate for 127.0.0.1 signed by it, made in dir with the
    // openssl tool (EC P-256, valid two days). False when the tool is absent or fails; tests skip then.
    struct TlsFiles {
        std::string caFile;
        std::string certFile;
        std::string keyFile;
    };
    static bool makeTlsFiles(std::string const& dir, TlsFiles* files);

private:
    std::string dir_;
    int port_;
    Login login_;
    pid_t pid_ = -1;
};

}  // namespace testkit
