#pragma once

#include <chrono>

// Handing loaded assets to their entities on the main thread (a job's result delivered, an
// entity's "asset:Load" listeners run: a graph taken in with the entities of its nodes and the
// documents its tags attached, a script run, a document made a child) takes a share of each frame
// and no more: once the frame's share is spent, the rest wait for the next frame. The first
// hand-over of a frame always goes, so loading never stops.
namespace zy::asset::handOver {
	// The least share of a frame; a frame whose other work took longer gives as much again.
	inline constexpr std::chrono::milliseconds least{8};

	// The share of the frame whose scene tick this scope spans: as long as the rest of the
	// previous frame took, at least `least`. Outside such a scope hand-overs are not limited.
	class Frame {
	public:
		Frame();
		~Frame();
		Frame(const Frame&) = delete;
		Frame& operator=(const Frame&) = delete;
	};

	// Whether one more hand-over may begin now (on the main thread; other threads are never held).
	bool allows();

	// Counts the time of one hand-over against the frame's share.
	class Spending {
	public:
		Spending();
		~Spending();
		Spending(const Spending&) = delete;
		Spending& operator=(const Spending&) = delete;

	private:
		std::chrono::steady_clock::time_point began;
	};
}
