#pragma once

#include <cstdint>

// Scene-graph settings, written from the configuration's engine.graph group.
namespace zy::graph {
	// Elements the storage's GPU buffers are created with (they grow as records come); brought
	// within the device as the buffers are made (see initialElementsWithin).
	extern std::uint64_t initialBufferElements;
	// One storage for the whole process instead of one per scene.
	extern bool globalStorage;

	// Limits on what a graph file may declare ("max image size", "max buffer size"): the
	// largest side of an image stored inline, and the largest mesh buffer, decompressed.
	extern std::uint32_t maxImageSize;
	extern std::uint64_t maxBufferSize;

	// The initial elements for buffers of elements of the given sizes: each buffer within
	// `largestBuffer` bytes (the device's storage-buffer range), all of them together within a
	// sixteenth of `heapBytes` (its device-local memory; 0: no bound). At least 1.
	std::uint64_t initialElementsWithin(std::uint64_t requested, std::uint64_t largestElement, std::uint64_t allElements, std::uint64_t largestBuffer,
		std::uint64_t heapBytes);
}
