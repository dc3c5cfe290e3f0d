#pragma once
// The sample data root as a user's copy of it: every file of data/ except what a run leaves behind
// (its logs, cache and screenshots).

#include <cstdint>
#include <filesystem>

namespace test {
	// Copies the sample into `target`, which becomes a data root of its own.
	void copySample(const std::filesystem::path& target);
	// The copy, its window at `width` x `height` with validation on, and a pointer that does not
	// turn the view wherever other suites left it: a copy whose frames are compared by pixels.
	void copySampleForPixels(const std::filesystem::path& target, std::uint32_t width, std::uint32_t height);
}
