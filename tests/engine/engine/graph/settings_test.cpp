#include <gtest/gtest.h>

#include <cstdint>

#include <zy/engine/graph/settings.h>

// The storage's buffers start with "initial buffer elements" each, brought within the device: no
// buffer past its storage-buffer range, all of them within a sixteenth of its memory. Here elements
// of at most 208 bytes and 600 bytes across the buffers, on lavapipe's 128 MiB range and 2 GiB heap.
TEST(GraphSettings, InitialBufferElementsAreBoundedByTheDevice) {
	constexpr std::uint64_t range = std::uint64_t(128) << 20, heap = std::uint64_t(2) << 30;
	const struct {
		std::uint64_t asked, range, heap, used;
	} cases[] = {
		{1024, range, heap, 1024},
		{223696, range, heap, 223696},
		{1'000'000'000'000, range, heap, 223696},
		{UINT64_MAX, range, heap, 223696},
		// A device of much memory: the range holds it.
		{UINT64_MAX, range, std::uint64_t(64) << 30, 645277},
		{0, range, heap, 1},
		// A device that says neither: what was asked.
		{1'000'000'000'000, 0, 0, 1'000'000'000'000},
	};
	for (const auto& c : cases)
		EXPECT_EQ(zy::graph::initialElementsWithin(c.asked, 208, 600, c.range, c.heap), c.used) << c.asked << " on " << c.range << ", " << c.heap;
}
