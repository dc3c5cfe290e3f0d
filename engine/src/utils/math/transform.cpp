/*
 * Logs transform chains that were cut for length, merging repeats into a counted line; it does no
 * cutting itself.
 */
#include <zy/utils/math/transform.h>
#include <zy/platform/time.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/said.h>

#include <cstdint>
#include <mutex>

namespace {
	// Once, then at most once every ten seconds of the engine clock with the count since.
	constexpr std::int64_t cutChainsEvery = 10'000'000;  // microseconds

	struct CutChains {
		std::mutex mutex;
		pod::RecurringLine line;
	};
	// Built on first use, which the language makes thread-safe.
	CutChains& cutChains() {
		static CutChains record;
		return record;
	}
}

void zy::transform::detail::chainCut() {
	auto& cut = cutChains();
	// Guards the shared counts, and stays held through the logging below.
	std::lock_guard lock(cut.mutex);
	const auto due = zy::io::recurring(cut.line, spec::time.getTime(), cutChainsEvery);
	// No line is due yet.
	if (!due.events) return;
	if (due.first)
		ZY_LOG_ERROR("A transform's chain of references is longer than {} links, or comes back on itself: it is cut there", longestChain);
	else
		ZY_LOG_ERROR("{} more transform chains were cut at {} links in the last {} s", due.events, longestChain, due.elapsed / 1'000'000);
}
