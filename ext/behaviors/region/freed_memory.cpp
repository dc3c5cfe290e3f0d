#include "freed_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/timer.h>

namespace {
	// About twenty chunks of the sample's ground.
	constexpr std::uint64_t margin = 256ull << 20;

	std::atomic<bool> waiting{false};
	// The resident size after the last walk.
	std::atomic<std::uint64_t> givenBackAt{0};

	// 0 when it cannot be read: then every request walks.
	std::uint64_t residentBytes() {
		std::FILE* file = std::fopen("/proc/self/statm", "r");
		if (!file) return 0;
		unsigned long long size = 0, resident = 0;
		const bool read = std::fscanf(file, "%llu %llu", &size, &resident) == 2;
		std::fclose(file);
		return read ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
	}
}

void ext::region::freedMemory::giveBack() {
	const std::uint64_t resident = residentBytes();
	if (resident && resident < givenBackAt + margin) return;
	if (waiting.exchange(true)) return;
	zy::thread::queueLoader([] {
		// Cleared first: what is freed while the arenas are walked needs another walk.
		waiting = false;
		zy::Timer<long long> timer;
		timer.start();
		const std::uint64_t before = residentBytes();
		malloc_trim(0);
		const std::uint64_t after = residentBytes();
		givenBackAt = after;
		ZY_LOG_DEBUG("Freed memory given back to the system: {} MiB resident, {} before, in {:.1f} ms", after >> 20, before >> 20,
			timer.elapsed().milliseconds());
	});
}
