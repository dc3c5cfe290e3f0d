// Test machines have no sound card: unless the caller names an output (ALSOFT_DRIVERS, or a
// configuration file through ALSOFT_CONF), the tests play to OpenAL Soft's null output. Set
// before anything runs, so that every suite, child process and client the tests start finds it.
#include <cstdlib>

__attribute__((constructor)) static void playToTheNullOutput() {
	if (!std::getenv("ALSOFT_DRIVERS") && !std::getenv("ALSOFT_CONF")) ::setenv("ALSOFT_DRIVERS", "null", 0);
}
