// The lidar tests stop workers the same way. ThreadSanitizer cannot see Qt's own mutexes (futex based, not pthread): QThread::wait() learns that
// the thread has finished under such a mutex, so the wake-up of QThread's internal wait condition looks
// unordered with its destruction. Only that Qt-internal pair is suppressed; races in this project's
// code are still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    // PCL's I/O library loads OpenNI2, whose start-up code unlocks a mutex it never locked.
    return "race:QWaitCondition::wakeAll\n"
           "called_from_lib:libOpenNI2.so.0\n";
}
#endif
