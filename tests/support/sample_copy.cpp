#include "support/sample_copy.h"

#include <string>

void test::copySample(const std::filesystem::path& target) {
	const std::filesystem::path sample = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
	for (const auto& entry : std::filesystem::recursive_directory_iterator(sample)) {
		const auto relative = std::filesystem::relative(entry.path(), sample);
		const std::string first = relative.begin()->string();
		if (first == "logs" || first == "cache" || first == "screenshots") continue;
		const auto to = target / relative;
		if (entry.is_directory()) std::filesystem::create_directories(to);
		else if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), to, std::filesystem::copy_options::overwrite_existing);
	}
}
