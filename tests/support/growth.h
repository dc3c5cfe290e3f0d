#pragma once
// How a cost grows with a count: the same work at n and at 8n in one process, compared as ratios.
// Linear work gives about 8, quadratic 64; a ratio cancels whatever constant factor the build adds
// (the sanitizers' several times), so the same bound holds in every build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "allocation_peak.h"

namespace test::growth {
	// What one run of the work cost: processor seconds of the whole process (every thread; a
	// loaded machine delays a run but hardly adds to its processor time), and the most heap bytes
	// it held at once above what it held when a measured part began (0 where the build cannot
	// count allocations, see AllocationPeak).
	struct Cost {
		double seconds = 0;
		std::int64_t bytes = 0;
	};

	inline double processorSeconds() {
		timespec now{};
		::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
		return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
	}

	// Adds up the parts of a run that it measures; building and taking down the work stay outside.
	class Meter {
	public:
		template <typename Work>
		void measure(Work&& work) {
			const AllocationPeak peak;
			const double begin = processorSeconds();
			work();
			m_cost.seconds += processorSeconds() - begin;
			m_cost.bytes = std::max(m_cost.bytes, peak.peak());
		}
		const Cost& cost() const { return m_cost; }

	private:
		Cost m_cost;
	};

	// A run at a count: builds that much, measures what it times through the meter, takes it down.
	using Run = std::function<void(Meter& meter, std::size_t count)>;

	struct Comparison {
		std::size_t n = 0;
		Cost small, large;
		double timeRatio() const { return large.seconds / std::max(small.seconds, 1e-9); }
		std::string describe() const {
			return fmt::format("{} took {:.4f} s and held {} bytes, {} took {:.4f} s and held {} bytes: {:.1f} times the time", n, small.seconds,
				small.bytes, 8 * n, large.seconds, large.bytes, timeRatio());
		}
	};

	// Runs n, then 8n, up to `tries` times, and keeps the least of each: a pause of the machine
	// only ever adds time, so the least is the truest. Stops at the first try within the bound.
	inline Comparison compare(const Run& run, std::size_t n, double timeBound, int tries = 3) {
		Comparison result;
		result.n = n;
		for (int attempt = 0; attempt < tries; ++attempt) {
			Meter small, large;
			run(small, n);
			run(large, 8 * n);
			if (attempt == 0) {
				result.small = small.cost();
				result.large = large.cost();
			}
			result.small.seconds = std::min(result.small.seconds, small.cost().seconds);
			result.large.seconds = std::min(result.large.seconds, large.cost().seconds);
			result.small.bytes = std::min(result.small.bytes, small.cost().bytes);
			result.large.bytes = std::min(result.large.bytes, large.cost().bytes);
			if (result.timeRatio() <= timeBound) break;
		}
		return result;
	}

	// The checks every growth row makes: n took long enough to time, 8n took at most `timeBound`
	// times as long, and (where allocations are counted) held at most `memoryBound` times the bytes,
	// give or take a page's worth of slack.
	inline void expectGrowth(const Comparison& comparison, double timeBound = 12, double memoryBound = 12) {
		EXPECT_GE(comparison.small.seconds, 0.002) << "n is too small to time: " << comparison.describe();
		EXPECT_LE(comparison.timeRatio(), timeBound) << comparison.describe();
		if (AllocationPeak::available()) {
			EXPECT_LE(static_cast<double>(comparison.large.bytes), memoryBound * static_cast<double>(comparison.small.bytes) + 65536)
				<< comparison.describe();
		}
	}
}
