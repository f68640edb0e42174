// The timer tests hand Qt objects between threads through Qt's own event queues. Qt's mutexes are futex
// based and invisible to ThreadSanitizer, so everything a thread wrote before posting an event (the
// object's construction, a queued call) looks unordered with the receiving thread's event handling.
// Only races whose stack passes through Qt's event delivery or Qt's own event-list storage are
// suppressed, with the QThread wake-up and glib dispatcher pairs the other test programs suppress too;
// races between plain threads are still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::wakeAll\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n"
           "race:QMetaCallEvent::placeMetaCall\n"
           "race:QObject::event\n"
           "race:QMetaMethod::invoke\n"
           "race:QMetaObject::invokeMethodImpl\n"
           "race:QArrayData::allocate\n"
           "race:libglib-2.0.so.0\n";
}
#endif
