#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace ext::lua {
	// The lock of a script state: recursive, because scripts call into the engine, which calls
	// back into scripts. A thread that holds it already takes it again without touching the
	// mutex: only a thread's own store can make the owner read as that thread.
	class StateMutex {
	public:
		void lock() {
			const std::thread::id self = std::this_thread::get_id();
			if (m_owner.load(std::memory_order_relaxed) == self) {
				++m_depth;
				return;
			}
			m_mutex.lock();
			m_owner.store(self, std::memory_order_relaxed);
			m_depth = 1;
		}

		bool try_lock() {
			const std::thread::id self = std::this_thread::get_id();
			if (m_owner.load(std::memory_order_relaxed) == self) {
				++m_depth;
				return true;
			}
			if (!m_mutex.try_lock()) return false;
			m_owner.store(self, std::memory_order_relaxed);
			m_depth = 1;
			return true;
		}

		// By the owning thread only, once per lock.
		void unlock() {
			if (--m_depth != 0) return;
			m_owner.store(std::thread::id(), std::memory_order_relaxed);
			m_mutex.unlock();
		}

	private:
		std::mutex m_mutex;
		std::atomic<std::thread::id> m_owner{};
		static_assert(std::atomic<std::thread::id>::is_always_lock_free);
		unsigned m_depth = 0;
	};
}
