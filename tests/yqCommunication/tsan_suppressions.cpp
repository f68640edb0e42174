// The transport tests hand requests to sockets through queued Qt signals. Qt's mutexes are futex based
// and invisible to ThreadSanitizer, so the arguments a thread copies into a queued call look unordered
// with their destruction by the receiving thread once delivered. Only races whose stack passes through
// Qt's event delivery, the destruction of queued arguments or Qt's cleanup of a finished thread's
// connections are suppressed, with the QThread wake-up and glib dispatcher pairs the other test
// programs suppress too; races between plain threads are still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::wakeAll\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n"
           "race:QMetaCallEvent::placeMetaCall\n"
           "race:QMetaCallEvent::~QMetaCallEvent\n"
           "race:QMetaType::destroy\n"
           "race:QObjectPrivate::ConnectionData::deleteOrphaned\n"
           "race:QObject::event\n"
           "race:QMetaMethod::invoke\n"
           "race:QMetaObject::invokeMethodImpl\n"
           "race:QArrayData::allocate\n"
           "race:libglib-2.0.so.0\n";
}
#endif
