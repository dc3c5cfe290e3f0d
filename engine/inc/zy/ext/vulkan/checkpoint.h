#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include <zy/utils/io/log.h>

namespace pod {
	// One mark in a command buffer's recording. The marks of a command buffer form a trail,
	// newest first through `previous`; the address of a mark is what the GPU reports back
	// when the device is lost, so every mark is its own heap allocation.
	struct Checkpoint {
		enum Type : std::uint32_t { GENERIC = 0, BEGIN = 1, END = 2 };

		Type type = GENERIC;
		std::string name;
		// Where it was recorded: "file:function@line".
		std::string info;
		Checkpoint* previous = nullptr;
	};
}

namespace zy::checkpoint {
	pod::Checkpoint* allocate(pod::Checkpoint::Type type, const std::string& name, const std::string& info, pod::Checkpoint* previous);
	// A new mark with the same contents; the older marks behind it are shared, not copied.
	pod::Checkpoint* allocate(const pod::Checkpoint& checkpoint);
	// Frees the whole trail that ends at this mark, oldest first; null does nothing.
	void deallocate(pod::Checkpoint* checkpoint);
	void deallocate(pod::Checkpoint& checkpoint);
	// The trail as "[TYPE] [info]: name" lines, oldest first, without a final line feed.
	std::string traverse(pod::Checkpoint* checkpoint);
	std::string traverse(pod::Checkpoint& checkpoint);
}

// Where a checkpoint is recorded, as its info: "file:function@line".
#define ZY_CHECKPOINT_SITE() ::fmt::format("{}:{}@{}", ::zy::io::detail::sourceName(__FILE__), __func__, __LINE__)
