// ThreadSanitizer cannot see Qt's own futex-based mutexes: QThread::wait() learns that a thread has
// finished under such a mutex, so the last wake-up of QThread's internal wait condition looks unordered
// with its destruction, glib's event-dispatcher file descriptors look reused without order, and a posted
// event deleted by the receiving thread looks unordered with its allocation by the sender. Only
// these library-internal pairs are suppressed; races in this project's code are still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::wakeAll\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n"
           "race:libglib-2.0.so.0\n";
}
#endif
