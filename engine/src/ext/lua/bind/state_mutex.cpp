#include <zy/ext/lua/bind/state_mutex.h>

#include <zy/utils/thread/process_barrier.h>

namespace {
	// How many takes in a row, by one thread with nobody between, bias the lock to it.
	constexpr unsigned biasingRun = 64;
}

void ext::lua::StateMutex::lockContended(std::uint32_t seen) {
	for (;;) {
		switch (seen) {
			case FREE:
				// Taken as waited for: a thread that had to wait may not be the only one.
				if (m_word.compare_exchange_weak(seen, WAITED, std::memory_order_acquire, std::memory_order_relaxed)) return;
				continue;
			case BIASED:
				if (revokeBias()) return;
				seen = m_word.load(std::memory_order_relaxed);
				continue;
			case HELD:
				if (!m_word.compare_exchange_weak(seen, WAITED, std::memory_order_relaxed, std::memory_order_relaxed)) continue;
				[[fallthrough]];
			default:
				m_word.wait(WAITED, std::memory_order_relaxed);
				seen = m_word.load(std::memory_order_relaxed);
		}
	}
}

bool ext::lua::StateMutex::keepBiased(const void* self) {
	if (m_runOwner != self) {
		m_runOwner = self;
		m_run = 0;
	}
	if (++m_run < biasingRun || !zy::thread::processBarrierAvailable()) return false;
	m_run = 0;
	m_bias.store(self, std::memory_order_relaxed);
	std::uint32_t held = HELD;
	if (m_word.compare_exchange_strong(held, BIASED, std::memory_order_release, std::memory_order_relaxed)) return true;
	// Someone waits already: it gets the lock the ordinary way.
	m_bias.store(nullptr, std::memory_order_relaxed);
	return false;
}

bool ext::lua::StateMutex::revokeBias() {
	std::lock_guard revoking(m_revoking);
	if (m_word.load(std::memory_order_acquire) != BIASED) return false;
	m_bias.store(nullptr, std::memory_order_relaxed);
	// After this, the biased thread is either seen inside, or will see the bias gone on its way in.
	// Registered before any bias was granted, so it does not fail here.
	zy::thread::processBarrier();
	for (std::uint32_t inside = m_inside.load(std::memory_order_acquire); inside != 0; inside = m_inside.load(std::memory_order_acquire))
		m_inside.wait(inside, std::memory_order_acquire);
	// Out and locked out: the lock is this thread's now, marked as waited for. Threads may still
	// sleep on it from before it was biased (one woken to take it may have lost it to the thread
	// that then biased it, as this one did), and only the mark makes the next unlock wake one.
	m_word.store(WAITED, std::memory_order_relaxed);
	m_runOwner = nullptr;
	return true;
}
