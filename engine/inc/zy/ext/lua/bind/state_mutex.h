#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ext::lua {
	// The lock of a script state: recursive, because scripts call into the engine, which calls
	// back into scripts. Every bound phase of every entity takes it once per frame, so its common
	// paths stay inline and cheap:
	// - a thread that holds it already takes it again without any atomic write: only a thread's
	//   own store can make the owner read as that thread;
	// - taken from free, one compare-exchange; given back, one exchange;
	// - a thread that has taken it many times in a row, with nobody between, keeps it "biased"
	//   when it lets go: it then takes it and gives it back with plain stores only. Another
	//   thread that wants it revokes that bias without the biased thread's help: a process-wide
	//   memory barrier (membarrier) makes sure the biased thread is outside and will see the
	//   revocation, and the lock passes over. So a biased thread that goes off to wait for
	//   something else never keeps the others out. Without membarrier, nothing is biased.
	class StateMutex {
	public:
		void lock() {
			const void* self = threadToken();
			if (m_owner.load(std::memory_order_relaxed) == self) {
				++m_depth;
				return;
			}
			if (!(m_bias.load(std::memory_order_relaxed) == self && enterBiased(self))) {
				std::uint32_t seen = FREE;
				if (!m_word.compare_exchange_strong(seen, HELD, std::memory_order_acquire, std::memory_order_relaxed)) lockContended(seen);
				m_biased = false;
			}
			m_owner.store(self, std::memory_order_relaxed);
			m_depth = 1;
		}

		// By the owning thread only, once per lock.
		void unlock() {
			if (--m_depth != 0) return;
			const void* self = m_owner.load(std::memory_order_relaxed);
			m_owner.store(nullptr, std::memory_order_relaxed);
			if (m_biased) {
				leaveBiased(self);
				return;
			}
			if (keepBiased(self)) return;
			if (m_word.exchange(FREE, std::memory_order_release) == WAITED) m_word.notify_one();
		}

	private:
		// The word's states; BIASED: kept by the biased thread, which is inside only while
		// m_inside is set.
		enum : std::uint32_t { FREE = 0, HELD = 1, WAITED = 2, BIASED = 3 };

		// The calling thread's control block: distinct for every running thread, read without a call.
		static const void* threadToken() { return __builtin_thread_pointer(); }

		bool enterBiased(const void* self) {
			m_inside.store(1, std::memory_order_relaxed);
			// Only the compiler needs holding back here: a revoking thread's membarrier orders
			// this store before the load below on the processor.
			std::atomic_signal_fence(std::memory_order_seq_cst);
			if (m_bias.load(std::memory_order_acquire) == self) {
				m_biased = true;
				return true;
			}
			leaveBiased(self);
			return false;
		}

		void leaveBiased(const void* self) {
			m_inside.store(0, std::memory_order_release);
			std::atomic_signal_fence(std::memory_order_seq_cst);
			// Revoked meanwhile: the revoking thread may be waiting for this thread to leave.
			if (m_bias.load(std::memory_order_relaxed) != self) m_inside.notify_all();
		}

		void lockContended(std::uint32_t seen);
		// On letting go from the ordinary path: whether the lock stays biased to this thread.
		bool keepBiased(const void* self);
		// Takes the lock from the thread it is biased to; false when it no longer was biased.
		bool revokeBias();

		std::atomic<std::uint32_t> m_word{FREE};
		std::atomic<const void*> m_owner{nullptr};
		static_assert(std::atomic<const void*>::is_always_lock_free);
		unsigned m_depth = 0;
		// Owner only: whether it came in biased.
		bool m_biased = false;

		// The thread the lock is biased to (null: none), and whether it is inside.
		std::atomic<const void*> m_bias{nullptr};
		std::atomic<std::uint32_t> m_inside{0};
		// One revocation at a time.
		std::mutex m_revoking;
		// The owner's run of takes from the ordinary path, and whose run it is.
		const void* m_runOwner = nullptr;
		unsigned m_run = 0;
	};
}
