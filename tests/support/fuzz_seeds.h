#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

namespace zy::test {
	// Keeps an input as a seed of a fuzz harness's corpus when the tests run with ZY_FUZZ_SEEDS
	// set to a folder (scripts/fuzz does that): <folder>/<harness>/<digest of the bytes>. The
	// bytes are the harness's whole input, in the form its file describes. Otherwise nothing.
	inline void fuzzSeed(const std::string& harness, std::string_view bytes) {
		const char* folder = std::getenv("ZY_FUZZ_SEEDS");
		if (!folder || !*folder) return;
		const auto place = std::filesystem::path(folder) / harness;
		std::error_code ec;
		std::filesystem::create_directories(place, ec);
		char name[17];
		std::snprintf(name, sizeof name, "%016zx", std::hash<std::string_view>{}(bytes));
		std::ofstream(place / name, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	}
}
