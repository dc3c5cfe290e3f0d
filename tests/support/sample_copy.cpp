/*
 * Copies the sample's data tree into a root of the test's own and, for pixel comparisons, rewrites
 * the configuration in that copy.
 */
#include "support/sample_copy.h"

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

void test::copySample(const std::filesystem::path& target) {
	const std::filesystem::path sample = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
	for (const auto& entry : std::filesystem::recursive_directory_iterator(sample)) {
		const auto relative = std::filesystem::relative(entry.path(), sample);
		const std::string first = relative.begin()->string();
		// Only the first path component counts: cache/x is left out, a cache folder deeper in the
		// tree is not.
		if (first == "logs" || first == "cache" || first == "screenshots") continue;
		const auto to = target / relative;
		// The iterator gives a folder before its contents, so it exists when its files arrive.
		if (entry.is_directory()) std::filesystem::create_directories(to);
		else if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), to, std::filesystem::copy_options::overwrite_existing);
	}
}

void test::copySampleForPixels(const std::filesystem::path& target, std::uint32_t width, std::uint32_t height) {
	copySample(target);
	const auto file = target / "config.json";
	// Read whole first, because opening the same file for writing below empties it.
	std::stringstream text;
	text << std::ifstream(file).rdbuf();
	auto config = nlohmann::json::parse(text.str());
	config["window"]["size"] = {width, height};
	config["window"]["mouse"]["sensitivity"] = {0, 0};
	config["engine"]["ext"]["vulkan"]["validation"]["enabled"] = true;
	std::ofstream(file, std::ios::trunc) << config.dump();
}
