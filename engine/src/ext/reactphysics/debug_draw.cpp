#include "bullet.h"
#include "debug_lines.h"

#include <cmath>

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

}

pod::Vector3f ext::reactphysics::detail::DebugLines::mapped(const btVector3& color) {
	// The library draws runs of lines in one colour: the last mapping is asked again and again.
	if (!(color == lastColor)) {
		lastColor = color;
		lastMapped = dd::uintToVector(dd::colorCode(color.x(), color.y(), color.z()));
	}
	return lastMapped;
}

pod::VertexLine ext::reactphysics::detail::DebugLines::vertexOf(const btVector3& at, const btVector3& color) {
	return {{at.x(), at.y(), at.z()}, mapped(color)};
}

pod::Vector3f ext::reactphysics::debugDraw::uintToVector(std::uint32_t code) {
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

std::uint32_t ext::reactphysics::debugDraw::colorCode(float red, float green, float blue) {
	return channelBit(red) * 0xFF0000u | channelBit(green) * 0x00FF00u | channelBit(blue) * 0x0000FFu;
}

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
	const pod::VertexLine first = vertexOf(from, color);
	lines.push_back(first);
	lines.push_back({{to.x(), to.y(), to.z()}, first.color});
}

void ext::reactphysics::detail::DebugLines::drawLine(const btVector3& from, const btVector3& to, const btVector3& fromColor, const btVector3& toColor) {
	lines.push_back(vertexOf(from, fromColor));
	lines.push_back(vertexOf(to, toColor));
}

void ext::reactphysics::detail::DebugLines::drawTriangle(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& color, btScalar) {
	const pod::VertexLine first = vertexOf(a, color);
	triangles.push_back(first);
	triangles.push_back({{b.x(), b.y(), b.z()}, first.color});
	triangles.push_back({{c.x(), c.y(), c.z()}, first.color});
}

void ext::reactphysics::detail::DebugLines::reportErrorWarning(const char* text) { ZY_LOG_WARNING("Physics debug drawing: {}", text ? text : ""); }

void ext::reactphysics::detail::DebugLines::draw(btCollisionWorld& world) {
	lines.clear();
	triangles.clear();
	world.debugDrawWorld();
}

void ext::reactphysics::detail::DebugLines::vertices(std::vector<pod::VertexLine>& out) const {
	out.clear();
	out.reserve(lines.size() + triangles.size());
	out.insert(out.end(), lines.begin(), lines.end());
	out.insert(out.end(), triangles.begin(), triangles.end());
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
		if (!drawn || (drawn->lines.empty() && drawn->triangles.empty())) return false;
		zy::Mesh& mesh = drawn->mesh;
		if (mesh.vertex.attributes.empty()) {
			mesh._bindV(mesh.vertex, pod::VertexLine::descriptor);
			mesh._bindI(mesh.index, sizeof(std::uint32_t), zy::mesh::typeCode<std::uint32_t>, 1);
			mesh._bind(zy::Mesh::defaultInterleaved);
		}
		mesh._resizeVs(mesh.vertex, 0);
		mesh.vertex.count = 0;
		mesh._insertVs(mesh.vertex, drawn->lines.data(), drawn->lines.size());
		mesh._insertVs(mesh.vertex, drawn->triangles.data(), drawn->triangles.size());
		mesh.updateDescriptor();
		showLines(scene, mesh);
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
