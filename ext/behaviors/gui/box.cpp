#include "box.h"

#include <algorithm>
#include <cstring>

namespace {
	const zy::Mesh::Attribute* positionOf(const zy::Mesh::Input& vertex) {
		for (const auto& attribute : vertex.attributes)
			if (attribute.descriptor.name == "position") return &attribute;
		return nullptr;
	}

	bool usable(const zy::Mesh::Attribute* position) {
		return position && position->descriptor.type == ext::vulkan::typeCode::float32 && position->descriptor.components >= 2;
	}
}

bool ext::gui::hasPositions(const zy::Mesh& mesh) { return usable(positionOf(mesh.vertex)); }

std::optional<ext::gui::Box> ext::gui::meshBox(const zy::Mesh& mesh, const pod::Matrix4f& hit) {
	const auto& vertex = mesh.vertex;
	const zy::Mesh::Attribute* position = positionOf(vertex);
	if (!usable(position)) return std::nullopt;

	// Placed from the layout rather than the derived pointer, which goes stale when a buffer grows.
	const zy::Mesh::buffer_t* buffer = mesh.findBuffer(vertex, *position);
	std::uint64_t start = position->offset, stride = position->descriptor.size;
	if (mesh.isInterleaved(vertex)) {
		start += position->descriptor.offset;
		stride = 0;
		for (const auto& attribute : vertex.attributes) stride += attribute.descriptor.size;
	}
	constexpr std::uint64_t read = 2 * sizeof(float);
	std::uint64_t count = vertex.count;
	if (!buffer || stride == 0 || start + read > buffer->size()) count = 0;
	else count = std::min<std::uint64_t>(count, (buffer->size() - start - read) / stride + 1);
	if (count == 0) return emptyBox;

	Box box = emptyBox;
	const std::uint8_t* at = buffer->data() + start;
	for (std::uint64_t i = 0; i < count; ++i, at += stride) {
		float xy[2];
		std::memcpy(xy, at, sizeof(xy));
		const float x = hit[0] * xy[0] + hit[4] * xy[1] + hit[12];
		const float y = hit[1] * xy[0] + hit[5] * xy[1] + hit[13];
		box.x = std::min(box.x, x);
		box.y = std::min(box.y, y);
		box.z = std::max(box.z, x);
		box.w = std::max(box.w, y);
	}
	return box;
}
