#pragma once

#include <cstdint>

// Game-controller back ends. None is wired to a device yet, so the controller
// values of zy::inputs keep their zero values.
namespace spec::uni::controller {
	void initialize();
	void tick();
	void terminate();
	bool connected(std::uint64_t index);
}

namespace spec::win32::controller {
	void initialize();
	void tick();
	void terminate();
	bool connected(std::uint64_t index);
}
