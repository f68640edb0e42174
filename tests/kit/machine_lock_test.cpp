#include "kit/machine_lock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kit/test_paths.h"
#include "kit/test_wait.h"

namespace {

// Two objects of one path, as two test processes would be: one holder at a time, and the one that is
// refused learns who holds it.
TEST(MachineLock, OneHolderAtATimeAndTheRefusedOneIsToldWho) {
    testkit::TempDir dir;
    std::string const path = dir.file("port.lock");
    testkit::MachineLock first(path);
    testkit::MachineLock second(path);
    ASSERT_TRUE(first.tryLock("Suite.First"));
    EXPECT_TRUE(first.tryLock("Suite.First"));  // holding it already
    EXPECT_FALSE(second.tryLock("Suite.Second"));
    ::testing::AssertionResult const refused = second.lock("Suite.Second", 0);
    ASSERT_FALSE(refused);
    std::string const message = refused.message();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("pid " + std::to_string(::getpid()) + " "), std::string::npos) << message;
    EXPECT_NE(message.find("Suite.First"), std::string::npos) << message;
    first.unlock();
    EXPECT_FALSE(first.held());
    ASSERT_TRUE(second.lock("Suite.Second", 0));
    EXPECT_NE(second.holderLine().find("Suite.Second"), std::string::npos) << second.holderLine();
}

// Another process holds the lock until it ends; killed, it frees it at once.
TEST(MachineLock, AnotherProcessHoldsItUntilItEnds) {
    testkit::TempDir dir;
    std::string const path = dir.file("port.lock");
    int taken[2] = {-1, -1};
    ASSERT_EQ(::pipe(taken), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testkit::MachineLock lock(path);
        char const ok = lock.tryLock("child") ? 'y' : 'n';
        (void)!::write(taken[1], &ok, 1);
        ::pause();  // until killed
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(taken[0], &ok, 1), 1);
    ::close(taken[0]);
    ::close(taken[1]);
    ASSERT_EQ(ok, 'y');
    testkit::MachineLock lock(path);
    EXPECT_FALSE(lock.tryLock("parent")) << "taken while another process held it";
    EXPECT_NE(lock.holderLine().find("pid " + std::to_string(child) + " "), std::string::npos) << lock.holderLine();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(lock.tryLock("parent")) << "not free after its holder was killed";
}

// A program that a holder started (the robot host of a test) does not keep the lock when the holder is
// killed and the program lives on: the next run takes the lock at once and finds out itself about the
// port, rather than wait out its time-out on a dead holder.
TEST(MachineLock, AProgramItsHolderStartedDoesNotKeepItAfterTheHolderIsKilled) {
    testkit::TempDir dir;
    std::string const path = dir.file("port.lock");
    int started[2] = {-1, -1};  // the holder's word: lock taken, and the program's process id
    ASSERT_EQ(::pipe(started), 0);
    pid_t const holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        testkit::MachineLock lock(path);
        pid_t program = -1;
        if (lock.tryLock("holder")) {
            program = ::fork();
            if (program == 0) {
                ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
                ::_exit(127);
            }
        }
        (void)!::write(started[1], &program, sizeof program);
        ::pause();  // until killed
        ::_exit(0);
    }
    pid_t program = -1;
    ASSERT_EQ(::read(started[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
    ::close(started[0]);
    ::close(started[1]);
    ASSERT_GT(program, 0) << "the holder did not get the lock";
    // The program runs sleep once it has exec'd: the descriptors closed on exec are gone then.
    bool const running = testkit::waitUntil(
        [&] { return testkit::readFile("/proc/" + std::to_string(program) + "/comm").rfind("sleep", 0) == 0; }, 5000);
    testkit::MachineLock next(path);
    bool const refusedWhileHeld = !next.tryLock("next");
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    bool const takenAfterKill = next.tryLock("next");
    bool const programAlive = ::kill(program, 0) == 0;
    ::kill(program, SIGKILL);  // an orphan now: its new parent reaps it
    ASSERT_TRUE(running);
    EXPECT_TRUE(refusedWhileHeld);
    EXPECT_TRUE(programAlive);
    EXPECT_TRUE(takenAfterKill) << "the program its killed holder started kept the lock";
}

}  // namespace
