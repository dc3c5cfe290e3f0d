#pragma once
// The sample data root as a user's copy of it: every file of data/ except what a run leaves behind
// (its logs, cache and screenshots).

#include <filesystem>

namespace test {
	// Copies the sample into `target`, which becomes a data root of its own.
	void copySample(const std::filesystem::path& target);
}
