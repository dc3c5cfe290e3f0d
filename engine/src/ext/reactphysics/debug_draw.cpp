#include "bullet.h"
#include "debug_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include <zy/engine/object/entity.h>
#include <zy/utils/io/log.h>
#include <zy/utils/mesh/describe.h>

const pod::VertexDescriptors pod::VertexLine::descriptor = {
	ZY_DESCRIBE_VERTEX_FIELD(VertexLine, position, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_DESCRIBE_VERTEX_FIELD(VertexLine, color, VK_FORMAT_R32G32B32_SFLOAT),
};

namespace {
	namespace dd = ext::reactphysics::debugDraw;

	// A channel below one half is off: NaN included.
	std::uint32_t channelBit(float value) { return value >= 0.5f ? 1u : 0u; }

	// The table and the rounding.
	pod::Vector3f colorOfCode(std::uint32_t code) {
		switch (code) {
		case 0xFF0000: return {1, 0, 0};
		case 0x00FF00: return {0, 1, 0};
		case 0x0000FF: return {0, 0, 1};
		case 0x00FFFF: return {0, 1, 1};
		case 0xFF00FF: return {1, 0, 1};
		case 0xFFFF00: return {1, 1, 0};
		case 0xFFFFFF: return {1, 1, 1};
		default: return {0, 0, 0};
		}
	}

	std::uint32_t codeOfColor(float red, float green, float blue) {
		return channelBit(red) * 0xFF0000u | channelBit(green) * 0x00FF00u | channelBit(blue) * 0x0000FFu;
	}

	// A library colour as the table maps it, every channel at once and without a branch: the
	// table holds each mix of full channels, so colorOfCode(codeOfColor(...)) is a channel at one
	// half or more on, below it or NaN off. A line's colour changes every dozen lines or so, which
	// a comparison with the last colour mispredicted each time. Lanes: red, green, blue, then one
	// that is never stored. The channels are read one at a time, as the library stored them.
	__m128 tableColor(const btVector3& color) {
		const __m128 channels = _mm_setr_ps(color.x(), color.y(), color.z(), 0);
		return _mm_and_ps(_mm_cmpge_ps(channels, _mm_set1_ps(0.5f)), _mm_set1_ps(1.0f));
	}

	pod::Vector3f tableColorOf(const btVector3& color) {
		float lanes[4];
		_mm_storeu_ps(lanes, tableColor(color));
		return {lanes[0], lanes[1], lanes[2]};
	}

	// One vertex into a mesh record, straight from registers: a record assembled first and
	// copied whole is read back across the pieces it was stored in, which stalls on every
	// vertex. The point is read a coordinate at a time for the same reason: the library has just
	// stored it that way, and a wider read spanning two of those stores waits for both to reach
	// the cache.
	void putLineVertex(std::uint8_t* to, const btVector3& at, __m128 color) {
		static_assert(sizeof(btScalar) == sizeof(float) && sizeof(pod::VertexLine) == 6 * sizeof(float));
		_mm_storeu_ps(reinterpret_cast<float*>(to), _mm_setr_ps(at.x(), at.y(), at.z(), _mm_cvtss_f32(color)));
		_mm_storel_pi(reinterpret_cast<__m64*>(to + 4 * sizeof(float)), _mm_shuffle_ps(color, color, _MM_SHUFFLE(3, 3, 2, 1)));
	}
}

ext::reactphysics::detail::DebugLines::DebugLines() : mode(DBG_DrawWireframe | DBG_DrawAabb) {
	mesh._bindV(mesh.vertex, pod::VertexLine::descriptor);
	mesh._bindI(mesh.index, sizeof(std::uint32_t), zy::mesh::typeCode<std::uint32_t>, 1);
	mesh._bind(true);
}

void ext::reactphysics::detail::DebugLines::grow(std::size_t bytes) {
	zy::Mesh::buffer_t& buffer = vertexBytes();
	const std::size_t at = static_cast<std::size_t>(cursor - begin);
	const std::size_t needed = at + bytes;
	// Growing clears the new bytes: in doubling steps, and no further than the memory already
	// held, so an output a little larger than the last clears little.
	std::size_t grown = std::max(needed, 2 * buffer.size());
	if (needed <= buffer.capacity()) grown = std::min(grown, buffer.capacity());
	buffer.resize(grown);
	begin = buffer.data();
	cursor = begin + at;
	limit = begin + buffer.size();
}

pod::Vector3f ext::reactphysics::debugDraw::uintToVector(std::uint32_t code) { return colorOfCode(code); }

std::uint32_t ext::reactphysics::debugDraw::colorCode(float red, float green, float blue) { return codeOfColor(red, green, blue); }

bool ext::reactphysics::debugDraw::Pacing::due(bool enabled, float rate) {
	if (!started) {
		// The first refresh is at once, whatever the rate.
		started = true;
		timer.start({-1'000'000});
	}
	timer.update();
	if (first) {
		first = false;
		if (!enabled) return false;
		// The next one a whole rate later, not on the following tick.
		timer.start();
		return true;
	}
	if (!enabled || !(timer.elapsed().seconds() >= rate)) return false;
	timer.start();
	return true;
}

void ext::reactphysics::detail::DebugLines::drawLine(const btVector3& from, const btVector3& to, const btVector3& color) {
	std::uint8_t* at = cursor;
	if (static_cast<std::size_t>(limit - at) < 2 * sizeof(pod::VertexLine)) return drawLineGrowing(from, to, color);
	cursor = at + 2 * sizeof(pod::VertexLine);
	const __m128 mapped = tableColor(color);
	putLineVertex(at, from, mapped);
	putLineVertex(at + sizeof(pod::VertexLine), to, mapped);
}

void ext::reactphysics::detail::DebugLines::drawLineGrowing(const btVector3& from, const btVector3& to, const btVector3& color) {
	grow(2 * sizeof(pod::VertexLine));
	drawLine(from, to, color);
}

void ext::reactphysics::detail::DebugLines::drawLine(const btVector3& from, const btVector3& to, const btVector3& fromColor, const btVector3& toColor) {
	std::uint8_t* at = room(2);
	putLineVertex(at, from, tableColor(fromColor));
	putLineVertex(at + sizeof(pod::VertexLine), to, tableColor(toColor));
}

void ext::reactphysics::detail::DebugLines::drawTriangle(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& color, btScalar) {
	const pod::Vector3f mapped = tableColorOf(color);
	triangles.push_back({{a.x(), a.y(), a.z()}, mapped});
	triangles.push_back({{b.x(), b.y(), b.z()}, mapped});
	triangles.push_back({{c.x(), c.y(), c.z()}, mapped});
}

void ext::reactphysics::detail::DebugLines::reportErrorWarning(const char* text) { ZY_LOG_WARNING("Physics debug drawing: {}", text ? text : ""); }

void ext::reactphysics::detail::DebugLines::draw(btCollisionWorld& world) {
	zy::Mesh::buffer_t& buffer = vertexBytes();
	begin = cursor = buffer.data();
	limit = begin + buffer.size();
	triangles.clear();
	world.debugDrawWorld();
	// Nothing drawn wrote nothing: the mesh still holds the last output.
	if (count() == 0) return;
	if (!triangles.empty()) {
		std::memcpy(room(triangles.size()), triangles.data(), triangles.size() * sizeof(pod::VertexLine));
		triangles.clear();
	}
	// Shrinking keeps the memory; the buffer's size is what the graphic uploads.
	const std::size_t vertices = written();
	buffer.resize(vertices * sizeof(pod::VertexLine));
	limit = cursor;
	mesh.vertex.count = vertices;
	mesh.updateDescriptor();
}

void ext::reactphysics::detail::DebugLines::vertices(std::vector<pod::VertexLine>& out) const {
	const std::size_t lines = written();
	out.resize(lines + triangles.size());
	if (lines) std::memcpy(out.data(), vertexBytes().data(), lines * sizeof(pod::VertexLine));
	std::copy(triangles.begin(), triangles.end(), out.begin() + static_cast<std::ptrdiff_t>(lines));
}

namespace ext::reactphysics::detail {
	// The world's output into the kept vertex lists; null when the world has no debug output.
	DebugLines* drawnLines(PhysicsWorld& world) {
		if (!world.debugLines) return nullptr;
		world.debugLines->draw(*world.world);
		return world.debugLines.get();
	}

	bool refreshLines(zy::Entity& scene, PhysicsWorld& world) {
		DebugLines* drawn = drawnLines(world);
		// Any output counts: the library draws boxes, capsules and meshes as lines only.
		if (!drawn || drawn->count() == 0) return false;
		showLines(scene, drawn->mesh);
		return true;
	}
}

void ext::reactphysics::debugDraw::collect(zy::Entity& scene, std::vector<pod::VertexLine>& vertices) {
	vertices.clear();
	detail::WorldLock world = detail::WorldLock::slot(scene);
	if (!world) return;
	if (const detail::DebugLines* drawn = detail::drawnLines(*world)) drawn->vertices(vertices);
}

bool ext::reactphysics::debugDraw::refresh(zy::Entity& scene) {
	detail::WorldLock world = detail::WorldLock::slot(scene);
	return world && detail::refreshLines(scene, *world);
}
