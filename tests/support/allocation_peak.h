#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The sanitizers' allocation hooks, weak so that a build without a sanitizer still links; there
// they are null and nothing is counted.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
	void (*free_hook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer) __attribute__((weak));
}

namespace test {
	// The most heap bytes the process held at once above what it held when the meter started,
	// while the meter runs: what decoding one file took at its peak, whichever library allocated
	// it. Counted through the sanitizer's allocation hooks (every malloc and operator new of the
	// process, on every thread); one meter runs at a time.
	class AllocationPeak {
	public:
		// Whether allocations can be counted here (a build with AddressSanitizer or ThreadSanitizer).
		static bool available() { return installed(); }

		AllocationPeak() {
			current().store(0);
			highest().store(0);
			running().store(installed());
		}
		~AllocationPeak() { running().store(false); }

		std::int64_t peak() const { return highest().load(); }

	private:
		static std::atomic<bool>& running() {
			static std::atomic<bool> value{false};
			return value;
		}
		static std::atomic<std::int64_t>& current() {
			static std::atomic<std::int64_t> value{0};
			return value;
		}
		static std::atomic<std::int64_t>& highest() {
			static std::atomic<std::int64_t> value{0};
			return value;
		}

		static void taken(const volatile void*, std::size_t size) {
			if (!running().load(std::memory_order_relaxed)) return;
			const std::int64_t now = current().fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
			std::int64_t seen = highest().load();
			while (now > seen && !highest().compare_exchange_weak(seen, now)) {}
		}
		// Blocks taken before the meter started count as they go, so the peak is never more than
		// what was really held.
		static void given(const volatile void* pointer) {
			if (!pointer || !running().load(std::memory_order_relaxed)) return;
			current().fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
		}

		// The hooks cannot be taken out again: they are put in once and count while a meter runs.
		static bool installed() {
			static const bool done = __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size &&
				__sanitizer_install_malloc_and_free_hooks(taken, given) != 0;
			return done;
		}
	};
}
