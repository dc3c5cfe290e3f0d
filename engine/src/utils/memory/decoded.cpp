/*
 * Keeps one process-wide total of bytes held by decoded assets under a shared bound. take reserves
 * bytes into a Charge, which gives them back on release, reassignment or destruction.
 */
#include <zy/utils/memory/decoded.h>

#include <fmt/format.h>

#include <utility>

std::atomic<std::uint64_t> zy::decoded::bound{~std::uint64_t(0)};

namespace {
	std::atomic<std::uint64_t> heldBytes{0};
	thread_local std::uint64_t refusals = 0;
}

std::uint64_t zy::decoded::held() { return heldBytes.load(std::memory_order_relaxed); }

// The source drops to 0, so the bytes are given back once.
zy::decoded::Charge::Charge(Charge&& other) noexcept : taken(std::exchange(other.taken, 0)) {}

zy::decoded::Charge& zy::decoded::Charge::operator=(Charge&& other) noexcept {
	if (this != &other) {
		release();
		taken = std::exchange(other.taken, 0);
	}
	return *this;
}

zy::decoded::Charge::~Charge() { release(); }

void zy::decoded::Charge::release() {
	if (taken) heldBytes.fetch_sub(std::exchange(taken, 0), std::memory_order_relaxed);
}

std::string zy::decoded::take(Charge& charge, std::uint64_t bytes) {
	// Comes first, so a refused charge ends up empty.
	charge.release();
	const std::uint64_t most = bound.load(std::memory_order_relaxed);
	std::uint64_t now = heldBytes.load(std::memory_order_relaxed);
	do {
		// Subtracting avoids overflow in now + bytes: with most 100 and bytes 30, anything above
		// 70 held is refused.
		if (bytes > most || now > most - bytes) {
			++refusals;
			return fmt::format("decoded it would hold {} bytes, and decoded assets hold {} of the {} bytes they may hold together "
							   "(engine.limits \"decoded assets\")",
				bytes, now, most);
		}
	} while (!heldBytes.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
	charge.taken = bytes;
	return {};
}

std::uint64_t zy::decoded::refusalsOnThisThread() { return refusals; }
