/*
 * Keeps the console's lines in one process-wide list, trimmed from the front, whose contents and
 * counters change only under the output mutex.
 */
#include <zy/utils/io/console.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/output_lock.h>

#include <mutex>

namespace {
	// Never destroyed, like the terminal history: lines may arrive from any static
	// initialiser or destructor, before or after this file's own.
	std::deque<std::string>& outputList() {
		static auto* instance = new std::deque<std::string>;
		return *instance;
	}

	std::uint64_t clearCount = 0;
	std::uint64_t droppedCount = 0;
}

// Bound during static initialisation, so the functions here call outputList() instead, which works
// even earlier.
std::deque<std::string>& zy::console::log = outputList();

void zy::console::print(const std::string& line) {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	auto& list = outputList();
	list.push_back(line);
	const std::uint64_t bound = zy::io::logLines.load(std::memory_order_relaxed);
	// The bound is read afresh for each line: lowered from 500 to 100, it trims the surplus at the
	// next print, and 0 drops even the line just added.
	while (list.size() > bound) {
		list.pop_front();
		++droppedCount;
	}
}

void zy::console::clear() {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	outputList().clear();
	++clearCount;
	// Drops are counted since the last clear, while clearCount keeps rising.
	droppedCount = 0;
}

std::uint64_t zy::console::clears() {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	return clearCount;
}

std::uint64_t zy::console::dropped() {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	return droppedCount;
}

std::string zy::console::treeIndent(std::size_t depth) {
	constexpr std::size_t deepest = 32;
	if (depth <= deepest) return std::string(depth, '\t');
	// Depth 40 gives 32 tabs and then "[40] ".
	return std::string(deepest, '\t') + "[" + std::to_string(depth) + "] ";
}
