#pragma once

#include <cstdint>

// Scene-graph settings, written from the configuration's engine.graph group.
namespace zy::graph {
	// Elements the storage's GPU buffers are created with.
	extern std::uint64_t initialBufferElements;
	// One storage for the whole process instead of one per scene.
	extern bool globalStorage;
}
