#pragma once

#include <mutex>
#include <thread>
#include <utility>

#include <zy/utils/memory/allocator.h>

namespace zy {
	// One value and one lock per system thread, for objects that must not be shared
	// between threads. Any thread may create its own entry while others use theirs.
	template <typename T>
	class ThreadUnique {
	public:
		using id_t = std::thread::id;
		using mutex_t = std::mutex;

		ThreadUnique() = default;
		ThreadUnique(const ThreadUnique&) = delete;
		ThreadUnique& operator=(const ThreadUnique&) = delete;
		// Values are destroyed without releasing what they refer to; their owners do that.
		~ThreadUnique() {
			for (auto& [id, mutex] : mutexes) delete mutex;
		}

		// The thread's value, default-constructed on first access; stays valid until cleanup removes it.
		T& get(const id_t& id) {
			std::lock_guard<std::mutex> guard(m_maps);
			return values[id];
		}
		bool has(const id_t& id) const {
			std::lock_guard<std::mutex> guard(m_maps);
			return values.count(id) > 0;
		}
		// Visits every thread's value; the visitor must not call back into this object.
		template <typename Visit>
		void forEach(Visit&& visit) {
			std::lock_guard<std::mutex> guard(m_maps);
			for (auto& [id, value] : values) visit(id, value);
		}

		// The per-thread lock is plain, not reentrant; it is created on first use.
		void lockMutex(const id_t& id) { mutexOf(id).lock(); }
		bool tryMutex(const id_t& id) { return mutexOf(id).try_lock(); }
		std::unique_lock<mutex_t> guardMutex(const id_t& id) { return std::unique_lock<mutex_t>(mutexOf(id)); }
		// The lock when it is free (owns_lock() says), in one look-up.
		std::unique_lock<mutex_t> tryGuardMutex(const id_t& id) { return std::unique_lock<mutex_t>(mutexOf(id), std::try_to_lock); }
		// Releases a lock the caller holds; a lock that did not exist yet is only created.
		void unlockMutex(const id_t& id) {
			bool existed;
			mutex_t& mutex = mutexOf(id, &existed);
			if (existed) mutex.unlock();
		}

		// Keeps only the given thread's value and lock. No other thread may hold or wait on a removed lock.
		void cleanup(const id_t& keep) {
			std::lock_guard<std::mutex> guard(m_maps);
			std::erase_if(values, [&](const auto& entry) { return entry.first != keep; });
			std::erase_if(mutexes, [&](const auto& entry) {
				if (entry.first == keep) return false;
				delete entry.second;
				return true;
			});
		}

		zy::stl::unordered_map<id_t, T> values;
		zy::stl::unordered_map<id_t, mutex_t*> mutexes;

	private:
		// Held only while the maps change or are read, never while a per-thread lock is taken.
		mutex_t& mutexOf(const id_t& id, bool* existed = nullptr) {
			std::lock_guard<std::mutex> guard(m_maps);
			auto& mutex = mutexes[id];
			if (existed) *existed = mutex != nullptr;
			if (!mutex) mutex = new mutex_t;
			return *mutex;
		}

		mutable std::mutex m_maps;
	};
}
