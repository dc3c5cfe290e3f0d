#pragma once

// Bounds-checked element access shared by the mesh sources. These read the
// buffers themselves, never the derived pointers, so a mesh whose derived
// fields are stale or whose data is short is still read safely.

#include <cstring>
#include <type_traits>

#include <zy/utils/mesh/mesh.h>

namespace zy::mesh::elements {
	// Bytes of one whole element: the sum of the attributes' descriptor sizes.
	inline std::uint64_t recordSize(const zy::Mesh::Input& input) {
		std::uint64_t size = 0;
		for (const auto& attribute : input.attributes) size += attribute.descriptor.size;
		return size;
	}

	// Element e of an attribute, or null when it does not lie wholly inside its buffer.
	template <typename M>
	auto at(M& mesh, const zy::Mesh::Input& input, const zy::Mesh::Attribute& attribute, std::uint64_t element, std::uint64_t record)
		-> std::conditional_t<std::is_const_v<M>, const std::uint8_t*, std::uint8_t*> {
		auto* buffer = mesh.findBuffer(input, attribute);
		if (!buffer) return nullptr;
		const std::uint64_t size = attribute.descriptor.size;
		const std::uint64_t position = mesh.isInterleaved(input)
			? attribute.offset + element * record + attribute.descriptor.offset
			: attribute.offset + element * size;
		if (position > buffer->size() || size > buffer->size() - position) return nullptr;
		return buffer->data() + position;
	}

	inline void append(zy::Mesh::buffer_t& buffer, const void* source, std::uint64_t size) {
		const auto* bytes = static_cast<const std::uint8_t*>(source);
		buffer.insert(buffer.end(), bytes, bytes + size);
	}
	inline void appendZeros(zy::Mesh::buffer_t& buffer, std::uint64_t size) { buffer.resize(buffer.size() + size, 0); }

	// Copies an element or, when there is none, zero bytes, so record layouts never shift.
	inline void appendOrZeros(zy::Mesh::buffer_t& buffer, const std::uint8_t* source, std::uint64_t size) {
		if (source) append(buffer, source, size);
		else appendZeros(buffer, size);
	}

	// A draw command of the mesh's indirect input, when its record lies inside the buffer.
	inline bool drawCommand(const zy::Mesh& mesh, std::uint64_t i, pod::DrawCommand& command) {
		const auto& input = mesh.indirect;
		if (input.attributes.empty()) return false;
		const auto* buffer = mesh.findBuffer(input, input.attributes.front());
		if (!buffer || i >= buffer->size() / sizeof(pod::DrawCommand)) return false;
		std::memcpy(&command, buffer->data() + i * sizeof(pod::DrawCommand), sizeof(pod::DrawCommand));
		return true;
	}
}
