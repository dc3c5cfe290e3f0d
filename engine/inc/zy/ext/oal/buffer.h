#pragma once

#include <cstddef>
#include <cstdint>

#include <zy/utils/memory/allocator.h>

namespace ext::al {
	// A list of OpenAL buffer names, created and deleted together. A plain value: the owner
	// calls destroy.
	class Buffer {
	public:
		void initialize(std::size_t count);
		void destroy();
		// Uploads PCM into the i-th buffer (one buffer is made first when there are none);
		// an index past the list is refused with an ERROR.
		void buffer(int format, const void* data, int size, int frequency, std::size_t i = 0);

		// The i-th name; the address of getIndex() is the start of the whole list.
		std::uint32_t& getIndex(std::size_t i = 0) { return m_indices[i]; }
		std::uint32_t getIndex(std::size_t i = 0) const { return m_indices[i]; }
		std::size_t size() const { return m_indices.size(); }
		bool initialized() const { return !m_indices.empty(); }

		zy::stl::vector<std::uint32_t> m_indices;
	};
}
