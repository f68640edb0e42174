#pragma once
// A reader-writer lock that lets a waiting writer in before new readers.
//
// std::shared_mutex on glibc prefers readers: while readers keep overlapping one another (several
// threads reading the store in a loop) a writer can wait without bound, so a save could stall for as
// long as the reads go on. Here a waiting writer holds back new readers, and every save gets through.
//
// Not recursive: a thread must not take the shared lock a second time while it holds it (a writer
// waiting in between would block both). Meets the SharedMutex requirements, so std::unique_lock and
// std::shared_lock work with it. Thread-safe as any mutex; not copyable or movable.

#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace Crate {

class WriterPreferringMutex {
public:
    WriterPreferringMutex() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        int const rc = pthread_rwlock_init(&lock_, &attr);
        pthread_rwlockattr_destroy(&attr);
        if (rc != 0) {
            throw std::system_error(rc, std::generic_category(), "pthread_rwlock_init");
        }
    }
    ~WriterPreferringMutex() { pthread_rwlock_destroy(&lock_); }
    WriterPreferringMutex(WriterPreferringMutex const&) = delete;
    WriterPreferringMutex& operator=(WriterPreferringMutex const&) = delete;

    void lock() { Check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }
    bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
    void unlock() { pthread_rwlock_unlock(&lock_); }

    void lock_shared() {
        int rc;
        while ((rc = pthread_rwlock_rdlock(&lock_)) == EAGAIN) {
            // The count of readers is at its maximum; one of them leaves soon.
        }
        Check(rc, "pthread_rwlock_rdlock");
    }
    bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

private:
    static void Check(int rc, char const* what) {
        if (rc != 0) {
            throw std::system_error(rc, std::generic_category(), what);
        }
    }

    pthread_rwlock_t lock_;
};

}  // namespace Crate
