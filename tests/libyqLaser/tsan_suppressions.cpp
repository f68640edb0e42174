// The lidar tests stop workers the same way. ThreadSanitizer cannot see Qt's own mutexes (futex based, not
// pthread), so three Qt/glib-internal pairs look unordered:
//  - QThread::wait() learns that the thread has finished under such a mutex, so the wake-up of QThread's
//    internal wait condition looks unordered with its destruction;
//  - a Qt array (the storage of a posted event's data) allocated by the posting thread and moved by Qt
//    on the receiving thread;
//  - glib's event-dispatcher file descriptors look reused without order.
// Only those library-internal pairs are suppressed (the test harness hands its calls over through
// primitives the sanitizer sees); races in this project's code are still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    // PCL's I/O library loads OpenNI2, whose start-up code unlocks a mutex it never locked.
    return "race:QWaitCondition::wakeAll\n"
           "race:QArrayData::allocate\n"
           "race:libglib-2.0.so.0\n"
           "called_from_lib:libOpenNI2.so.0\n";
}
#endif
