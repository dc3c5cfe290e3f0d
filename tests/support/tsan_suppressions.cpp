// Reports from inside the Vulkan driver and the validation layer, which ThreadSanitizer sees
// only through their lock calls: the layer takes its own locks in orders it calls a possible
// deadlock, and the CPU driver's queue thread signals through its own futexes, so destroying
// one of its fences looks unsynchronised; OpenAL Soft hands property updates to its mixer
// through atomics built without ThreadSanitizer. Each report's other side is the library's.
// Our accesses to mapped memory are checked by the validation layer's synchronisation checks.
// ThreadSanitizer asks the program for these; other builds never call it.
extern "C" const char* __tsan_default_suppressions() {
	return "deadlock:libVkLayer_khronos_validation.so\n"
	       "race:libvulkan_lvp.so\n"
	       "race:libopenal.so\n";
}
