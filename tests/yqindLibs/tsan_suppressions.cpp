// The worker-thread tests start, stop and destroy QThread-based workers. The distribution's Qt and glib
// are not built with ThreadSanitizer, and Qt's mutexes are futex based, so the sanitizer does not see
// the ordering Qt makes under QThread's internal mutex. Two Qt-internal pairs show up as races:
//  - QThread's "finished" wait condition: the worker wakes it while finishing, the controlling thread
//    destroys it with the thread object after QThread::wait() has returned (both under that mutex);
//  - the wake-up eventfd of the worker's glib event dispatcher: QThread::quit() writes it while the
//    worker's event loop is registered, the worker closes it after that loop has left (both under that
//    mutex). glib here has no symbols, so the entry names its library.
// Only those are suppressed (the same pairs as the other test programs with Qt workers); races in this
// project's code, such as a worker's last write against the reuse of its object's memory, are still
// reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::wakeAll\n"
           "race:libglib-2.0.so.0\n";
}
#endif
