#pragma once

// What the fuzz harnesses share. Each harness is one libFuzzer program (tests/fuzz/<name>.cpp
// becomes fuzz_<name>); the files in this folder are compiled into every one of them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zy::fuzz {
	// The data root: a folder made for this run under the system's temporary folder (removed
	// at exit); its path ends with "/".
	const std::string& dataRoot();
	// A folder beside the data root, for files that nothing may read; ends with "/".
	const std::string& outside();

	// Writes bytes to a file, making its folders: a name beginning with "/" is a full path,
	// any other lies under the data root. Returns the full path.
	std::string put(const std::string& name, std::string_view bytes);

	// While set, every file the process opens, reading or writing, and every name it makes,
	// moves, links or removes, must lie inside the data root once links are resolved; one that
	// does not ends the run as a finding. libFuzzer's own reproducers are let through.
	void watchOpens(bool watch);

	// Frees what a run left behind: worker threads (joined, their queued tasks dropped), the
	// scenes and their entities, every hook, and the console's output list. (Log lines never
	// reach the terminal history in these programs: fuzz.cpp stands in for it.)
	void reset();

	inline std::string_view text(const std::uint8_t* data, std::size_t size) {
		return {reinterpret_cast<const char*>(data), size};
	}
}
