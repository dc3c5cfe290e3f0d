/*
 * Decodes the four raw buffers into one Model. The position buffer sets how many vertices there
 * are, and texture-coordinate and weight records are matched to them by index. Triangles are
 * checked against that count afterwards, so the indices that are kept stay within the vertices.
 */
#include "buffers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <zy/utils/mesh/float16.h>

namespace {
	template <typename T>
	T read(const std::uint8_t* at) {
		// Copying the bytes works at unaligned addresses, where a cast pointer would be undefined
		// behaviour.
		T value;
		std::memcpy(&value, at, sizeof value);
		return value;
	}

	std::uint16_t joint(float value) {
		// Written as a negation so that NaN, which fails every ordering comparison, lands here
		// too.
		if (!(value > 0)) return 0;
		// Checked before the cast, since converting an out-of-range float is undefined.
		if (value >= 65535.0f) return 65535;
		return static_cast<std::uint16_t>(value);
	}

	// The record of vertex i, or null past the file's last whole record.
	const std::uint8_t* record(ext::creature::Bytes bytes, std::size_t size, std::size_t i) {
		return i < bytes.size() / size ? bytes.data() + i * size : nullptr;
	}
}

ext::creature::Model ext::creature::decode(Bytes index, Bytes position, Bytes texcoord, Bytes weight) {
	Model model;
	const std::size_t vertexCount = position.size() / positionRecord;
	model.vertices.resize(vertexCount);
	for (std::size_t i = 0; i < vertexCount; ++i) {
		auto& vertex = model.vertices[i];
		const std::uint8_t* p = position.data() + i * positionRecord;
		for (std::size_t c = 0; c < 3; ++c) {
			vertex.position[c] = read<float>(p + 4 * c);
			vertex.normal[c] = read<float>(p + 12 + 4 * c);
			// The tangent's fourth float, at byte 36, is not read.
			vertex.tangent[c] = read<float>(p + 24 + 4 * c);
		}
		if (const std::uint8_t* t = record(texcoord, texcoordRecord, i)) {
			for (std::size_t c = 0; c < 4; ++c) vertex.color[c] = t[c];
			vertex.uv.x = zy::float16::decode(read<std::uint16_t>(t + 4));
			vertex.uv.y = zy::float16::decode(read<std::uint16_t>(t + 6));
		} else {
			++model.missingTexcoords;
		}
		if (const std::uint8_t* w = record(weight, weightRecord, i)) {
			for (std::size_t c = 0; c < 4; ++c) {
				vertex.weights[c] = read<float>(w + 4 * c);
				vertex.joints[c] = joint(read<float>(w + 16 + 4 * c));
			}
		} else {
			++model.missingWeights;
		}
	}

	const std::size_t indexCount = index.size() / indexRecord;
	model.indices.reserve(indexCount);
	for (std::size_t first = 0; first < indexCount; first += 3) {
		// With 7 indices the last group starts at 6 and has one corner.
		const std::size_t corners = std::min<std::size_t>(3, indexCount - first);
		std::uint32_t triangle[3];
		bool inside = true;
		for (std::size_t c = 0; c < corners; ++c) {
			triangle[c] = read<std::uint32_t>(index.data() + (first + c) * indexRecord);
			inside = inside && triangle[c] < vertexCount;
		}
		// One bad corner drops its whole group, so later triangles keep their grouping.
		if (!inside) {
			++model.droppedTriangles;
			continue;
		}
		model.indices.insert(model.indices.end(), triangle, triangle + corners);
	}
	return model;
}
