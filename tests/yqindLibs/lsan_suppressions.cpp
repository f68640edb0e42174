// The canvas tests open OpenCV windows under a private X server and video writers that OpenCV may hand
// to GStreamer. The libraries behind them keep process-lifetime allocations that LeakSanitizer reports
// at exit: glib's (GStreamer's registry), D-Bus's connection buffer and fontconfig's configuration.
// Only allocations made inside those libraries are suppressed; leaks in this project's code are still
// reported.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so.0\n"
           "leak:libdbus-1.so.3\n"
           "leak:libfontconfig.so.1\n";
}
#endif
