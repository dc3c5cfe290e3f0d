#include "box.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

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

	// Each vertex becomes (x, y, -x, -y) through the hit matrix, so that one minimum keeps the
	// whole box; two boxes over alternate vertices keep the comparisons from waiting on each other.
	const __m128 column0 = _mm_setr_ps(hit[0], hit[1], -hit[0], -hit[1]);
	const __m128 column1 = _mm_setr_ps(hit[4], hit[5], -hit[4], -hit[5]);
	const __m128 column3 = _mm_setr_ps(hit[12], hit[13], -hit[12], -hit[13]);
	// x and y straight into one register and spread from there: read through general registers,
	// each vertex paid two moves across to the vector unit.
	const auto place = [&](const std::uint8_t* vertex) {
		double bits;
		std::memcpy(&bits, vertex, sizeof(bits));
		const __m128 xy = _mm_castpd_ps(_mm_set_sd(bits));
		const __m128 x = _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(0, 0, 0, 0)), y = _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(1, 1, 1, 1));
		return _mm_add_ps(_mm_add_ps(_mm_mul_ps(column0, x), _mm_mul_ps(column1, y)), column3);
	};
	const __m128 none = _mm_set1_ps(farthest);
	__m128 even = none, odd = none;
	const std::uint8_t* at = buffer->data() + start;
	std::uint64_t i = 0;
	for (; i + 2 <= count; i += 2, at += 2 * stride) {
		even = _mm_min_ps(even, place(at));
		odd = _mm_min_ps(odd, place(at + stride));
	}
	if (i < count) even = _mm_min_ps(even, place(at));
	float lowest[4];
	_mm_storeu_ps(lowest, _mm_min_ps(even, odd));
	return Box{lowest[0], lowest[1], -lowest[2], -lowest[3]};
}
