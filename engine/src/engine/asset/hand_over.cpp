#include <zy/engine/asset/hand_over.h>

#include <zy/utils/thread/thread.h>

#include <algorithm>
#include <cstdint>

namespace {
	using Clock = std::chrono::steady_clock;

	// Touched on the main thread only.
	struct Share {
		bool open = false;
		bool measured = false;
		// When the current frame's scope began, what it may spend and what it spent so far.
		Clock::time_point began{};
		Clock::duration share{};
		Clock::duration spent{};
		std::uint64_t handed = 0;
	};

	Share& current() {
		static Share share;
		return share;
	}
}

zy::asset::handOver::Frame::Frame() {
	if (!zy::thread::isMain()) return;
	auto& s = current();
	const auto now = Clock::now();
	// The previous frame ran from its scope's beginning to now: what of it was no hand-over is
	// what this frame may hand over, so that loading takes at most half of a frame.
	s.share = s.measured ? std::max<Clock::duration>(least, now - s.began - s.spent) : Clock::duration(least);
	s.began = now;
	s.measured = true;
	s.spent = {};
	s.handed = 0;
	s.open = true;
}

zy::asset::handOver::Frame::~Frame() {
	if (zy::thread::isMain()) current().open = false;
}

bool zy::asset::handOver::allows() {
	if (!zy::thread::isMain()) return true;
	const auto& s = current();
	return !s.open || s.handed == 0 || s.spent < s.share;
}

zy::asset::handOver::Spending::Spending() : began(Clock::now()) {}

zy::asset::handOver::Spending::~Spending() {
	if (!zy::thread::isMain()) return;
	auto& s = current();
	if (!s.open) return;
	s.spent += Clock::now() - began;
	++s.handed;
}
