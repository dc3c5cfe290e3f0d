#pragma once

#include <cstdint>

// Scene-graph settings, written from the configuration's engine.graph group.
namespace zy::graph {
	// Elements the storage's GPU buffers are created with.
	extern std::uint64_t initialBufferElements;
	// One storage for the whole process instead of one per scene.
	extern bool globalStorage;

	// Limits on what a graph file may declare ("max image size", "max buffer size"): the
	// largest side of an image stored inline, and the largest mesh buffer, decompressed.
	extern std::uint32_t maxImageSize;
	extern std::uint64_t maxBufferSize;
}
