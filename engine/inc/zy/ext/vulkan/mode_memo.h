#pragma once

#include <cstdint>
#include <string>

namespace ext::vulkan {
	class RenderMode;

	namespace registry {
		// A mode found by name in the table of named modes, with the registry's epoch at the time:
		// it stands while no mode was added, removed, renamed, made or destroyed since.
		struct ModeMemo {
			std::uint64_t epoch = 0;
			std::string name;
			// Null: nothing remembered.
			RenderMode* mode = nullptr;
		};
	}
}
