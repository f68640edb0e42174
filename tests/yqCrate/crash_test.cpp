// A child process saves 1,000 persisted keys and is killed with SIGKILL at random moments. After each
// restart every key whose save had settled before the kill must hold its latest settled value (or a
// later one), and no snapshot file may be damaged. The flush period is 200 ms instead of 5 s, so that the
// test takes seconds rather than minutes.
//
// A save has settled when the child's own reports prove it reached disk, whatever the machine's load:
// after its acknowledgement came a hand-over mark ("P": every earlier save is in the snapshot writer's
// queue), and after that two completed snapshots ("F"). The first may have taken its batch before the
// hand-over; the second took it afterwards.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "crate_test_util.h"
#include "kit/test_paths.h"

extern char** environ;

namespace {

constexpr int kKills = 21;
constexpr char kPeriodMs[] = "200";

struct Ack {
    std::string value;
    std::size_t line;  // position of the report in the child's report stream
};

// One run of the helper program with its report pipe read by a thread.
class Child {
public:
    Child(std::string const& folder, unsigned seed, char const* mode) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::string const seedText = std::to_string(seed);
        char const* argv[] = {CRATE_CRASH_CHILD, folder.c_str(), kPeriodMs, seedText.c_str(), mode, nullptr};
        int const rc = ::posix_spawn(&pid_, CRATE_CRASH_CHILD, &actions, nullptr, const_cast<char* const*>(argv),
                                     environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        reader_ = std::thread([this, fd = fds[0]] { Read(fd); });
    }
    ~Child() {
        if (pid_ > 0) {
            Kill();
        }
    }
    bool started() const { return pid_ > 0; }

    bool WaitReady() {
        return cratetest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return ready_ || ended_;
        }, 20000) && ready_;
    }
    // SIGKILL; every report read afterwards was written before the kill.
    void Kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
    }
    void Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
    }
    std::map<std::string, std::string> restored() {
        std::lock_guard<std::mutex> lock(mutex_);
        return restored_;
    }
    std::map<std::string, std::vector<Ack>> acks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return acks_;
    }
    // Whether a save acknowledged at report position `line` is proven on disk: a hand-over mark after
    // it, and two completed snapshots after that mark.
    bool Settled(std::size_t line) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto const handOver = std::upper_bound(handOvers_.begin(), handOvers_.end(), line);
        if (handOver == handOvers_.end()) return false;
        auto const first = std::upper_bound(snapshots_.begin(), snapshots_.end(), *handOver);
        return snapshots_.end() - first >= 2;
    }

private:
    void Read(int fd) {
        std::string pending;
        char buf[65536];
        for (;;) {
            ssize_t const n = ::read(fd, buf, sizeof(buf));
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
                Line(pending.substr(start, nl - start));
            }
            pending.erase(0, start);
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    void Line(std::string const& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t const at = lines_++;
        if (line == "READY") {
            ready_ = true;
            return;
        }
        if (line == "P") {
            handOvers_.push_back(at);
            return;
        }
        if (line == "F") {
            snapshots_.push_back(at);
            return;
        }
        std::istringstream in(line);
        std::string tag, key, value;
        in >> tag >> key >> value;
        if (tag == "R") restored_[key] = value;
        if (tag == "A") acks_[key].push_back({value, at});
    }

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    bool ready_ = false;
    bool ended_ = false;
    std::map<std::string, std::string> restored_;
    std::map<std::string, std::vector<Ack>> acks_;
    std::size_t lines_ = 0;
    std::vector<std::size_t> handOvers_;  // report positions of "P", ascending
    std::vector<std::size_t> snapshots_;  // report positions of "F", ascending
};

// Every snapshot file in folder parses completely.
void ExpectNoDamagedSnapshot(std::string const& folder, int round) {
    for (auto const& name : cratetest::SnapshotNames(folder)) {
        std::vector<std::pair<std::string, std::string>> recs;
        EXPECT_TRUE(cratetest::ParseSnapshot(testkit::readFile(folder + "/" + name), recs))
            << "round " << round << ": damaged snapshot " << name;
    }
}

TEST(CrateCrash, AcknowledgedSavesSurviveSigkill) {
    testkit::TempDir dir;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> runMs(300, 1800);

    std::map<std::string, std::string> base;  // what the previous restart restored
    int settledChecks = 0;                     // keys checked against a value that had to be on disk
    for (int round = 0; round <= kKills; ++round) {
        Child child(dir.path(), 1000 + round, round == kKills ? "dump" : "run");
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.WaitReady()) << "round " << round << ": the child did not restore";
        std::map<std::string, std::string> const restored = child.restored();
        if (round > 0) {
            EXPECT_GE(restored.size(), base.size()) << "round " << round;
        }
        if (round == kKills) {
            child.Wait();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(runMs(rng)));
        }
        if (round != kKills) child.Kill();
        ExpectNoDamagedSnapshot(dir.path(), round);
        if (round == kKills) break;

        // What the next restart may restore for each key: the latest settled value, or anything
        // acknowledged after it.
        auto const acks = child.acks();
        std::map<std::string, std::vector<std::string>> allowed;
        for (int i = 0; i < 1000; ++i) {
            std::string const key = "crash/key" + std::to_string(i);
            auto it = acks.find(key);
            std::vector<std::string> ok;
            std::size_t from = 0;
            bool settled = false;
            if (it != acks.end()) {
                for (std::size_t j = 0; j < it->second.size(); ++j) {
                    if (child.Settled(it->second[j].line)) {
                        from = j;
                        settled = true;
                    }
                }
                if (settled) {
                    ++settledChecks;
                } else {
                    auto b = base.find(key);
                    ok.push_back(b == base.end() ? std::string() : b->second);
                }
                for (std::size_t j = from; j < it->second.size(); ++j) ok.push_back(it->second[j].value);
            } else {
                auto b = base.find(key);
                ok.push_back(b == base.end() ? std::string() : b->second);
            }
            allowed[key] = std::move(ok);
        }

        Child verify(dir.path(), 0, "dump");
        ASSERT_TRUE(verify.started());
        ASSERT_TRUE(verify.WaitReady()) << "round " << round << ": restart failed";
        verify.Wait();
        auto const now = verify.restored();
        int wrong = 0;
        for (auto const& [key, ok] : allowed) {
            auto r = now.find(key);
            std::string const got = r == now.end() ? std::string() : r->second;
            if (std::find(ok.begin(), ok.end(), got) == ok.end()) {
                if (++wrong <= 3) {
                    ADD_FAILURE() << "round " << round << ": " << key << " restored as '" << got
                                  << "', expected the latest settled value '" << ok.front() << "'";
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "round " << round;
        base = now;
    }
    EXPECT_EQ(base.size(), 1000u);
    EXPECT_GT(settledChecks, 5000) << "too few saves were old enough at the kill to show anything";
}

}  // namespace
