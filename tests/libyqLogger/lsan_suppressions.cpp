// log4cpp's PropertyConfigurator never deletes the appenders of an earlier load: loading a category's
// file again (every new writer does, and these tests swap writers) registers fresh appenders under the
// same names and leaves the old ones, with their open files, to the process. That is the library's own
// reload behaviour, not this project's; only allocations made inside log4cpp are suppressed, so leaks in
// the logger's own code are still reported.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:liblog4cpp.so\n";
}
#endif
