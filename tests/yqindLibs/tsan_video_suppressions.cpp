// The localization processor's video test writes and reads back a video through OpenCV, whose
// distribution build of FFmpeg runs its codecs on worker threads of its own. FFmpeg is not built with
// ThreadSanitizer, so the sanitizer does not see the ordering those threads make under FFmpeg's own
// locks, and reports the codec's frame buffers (freed by one of its threads after another copied them)
// as races. Only FFmpeg's two libraries are suppressed; races in this project's code are still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libavutil.so\n"
           "race:libavcodec.so\n";
}
#endif
