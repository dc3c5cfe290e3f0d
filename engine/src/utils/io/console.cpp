#include <zy/utils/io/console.h>
#include <zy/utils/io/output_lock.h>

#include <mutex>

namespace {
	// Never destroyed, like the terminal history: lines may arrive from any static
	// initialiser or destructor, before or after this file's own.
	std::vector<std::string>& outputList() {
		static auto* instance = new std::vector<std::string>;
		return *instance;
	}

	std::uint64_t clearCount = 0;
}

std::vector<std::string>& zy::console::log = outputList();

void zy::console::print(const std::string& line) {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	outputList().push_back(line);
}

void zy::console::clear() {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	outputList().clear();
	++clearCount;
}

std::uint64_t zy::console::clears() {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	return clearCount;
}
