// The CPU Vulkan driver hands work between its own threads with primitives built into
// the driver, which ThreadSanitizer cannot see (the driver is not instrumented), so its
// internal tear-down reads as races. The engine's own frames stay checked.
// OpenAL Soft does the same between the callers of its source functions and its mixer
// thread; only the copies the library itself makes are let through, so the engine's own
// accesses around it stay checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libvulkan_lvp.so\n"
           "called_from_lib:libopenal.so\n";
}
#endif
