/*
 * Controller stubs: the calls do nothing and no controller is connected.
 */
#include <zy/platform/controller.h>

namespace spec::uni::controller {
	void initialize() {}
	void tick() {}
	void terminate() {}
	bool connected(std::uint64_t) { return false; }
}
