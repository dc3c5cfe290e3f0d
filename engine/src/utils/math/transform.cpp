#include <zy/utils/math/transform.h>
#include <zy/utils/io/log.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace {
	struct CutChains {
		std::mutex mutex;
		bool said = false;
		std::chrono::steady_clock::time_point saidAt;
		std::uint64_t since = 0;
	};
	CutChains& cutChains() {
		static CutChains record;
		return record;
	}
}

void zy::transform::detail::chainCut() {
	auto& cut = cutChains();
	std::lock_guard lock(cut.mutex);
	++cut.since;
	const auto now = std::chrono::steady_clock::now();
	if (cut.said && now - cut.saidAt < std::chrono::seconds(10)) return;
	if (!cut.said)
		ZY_LOG_ERROR("A transform's chain of references is longer than {} links, or comes back on itself: it is cut there", longestChain);
	else
		ZY_LOG_ERROR("{} more transform chains were cut at {} links in the last {} s", cut.since, longestChain,
			std::chrono::duration_cast<std::chrono::seconds>(now - cut.saidAt).count());
	cut.said = true;
	cut.saidAt = now;
	cut.since = 0;
}
