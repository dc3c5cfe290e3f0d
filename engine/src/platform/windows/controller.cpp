/*
 * Controller stubs for this namespace: no work, and no controller connected.
 */
#include <zy/platform/controller.h>

namespace spec::win32::controller {
	void initialize() {}
	void tick() {}
	void terminate() {}
	bool connected(std::uint64_t) { return false; }
}
