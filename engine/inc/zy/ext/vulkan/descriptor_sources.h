#pragma once

#include <atomic>
#include <cstdint>

namespace ext::vulkan::descriptorSources {
	// Moves on whenever what a descriptor write reads of a buffer, texture, sampler or shader may
	// have changed: its descriptor set (made, re-made or released) or a record copied or moved
	// anywhere. Descriptor writes kept from before a move are planned again.
	inline std::atomic<std::uint64_t> epoch{1};

	inline void changed() { epoch.fetch_add(1, std::memory_order_release); }
	inline std::uint64_t current() { return epoch.load(std::memory_order_acquire); }

	// A member of the resource records. A copy counts as a change wherever it goes: assigned over
	// another record, or into a list's room that an earlier record left (the list keeps its place
	// and length, so only this tells).
	struct Mark {
		Mark() = default;
		Mark(const Mark&) { changed(); }
		Mark& operator=(const Mark&) {
			changed();
			return *this;
		}
	};
}
