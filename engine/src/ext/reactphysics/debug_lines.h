#pragma once
// A world's debug drawer: what the library draws of its colliders, kept as a line mesh.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include <zy/ext/reactphysics/debug_draw.h>
#include <zy/utils/mesh/mesh.h>

namespace ext::reactphysics::detail {
	class DebugLines final : public btIDebugDraw {
	public:
		// Collider outlines and bounding boxes.
		DebugLines();

		using btIDebugDraw::drawTriangle;
		void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
		void drawLine(const btVector3& from, const btVector3& to, const btVector3& fromColor, const btVector3& toColor) override;
		void drawTriangle(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& color, btScalar alpha) override;
		void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
		void reportErrorWarning(const char* text) override;
		void draw3dText(const btVector3&, const char*) override {}
		void setDebugMode(int debugMode) override { mode = debugMode; }
		int getDebugMode() const override { return mode; }

		// The world's output afresh into `mesh`: the lines, then the triangles. An empty output
		// leaves the mesh as it was.
		void draw(btCollisionWorld& world);
		// Vertices drawn since the last draw began: two per line, three per triangle.
		std::size_t count() const { return written() + triangles.size(); }
		// The output as one list: the lines, then the triangles.
		void vertices(std::vector<pod::VertexLine>& out) const;

		// The refresh's line mesh, interleaved so the library's lines are written straight into
		// its records; its buffer keeps its size from one refresh to the next, so a refresh of as
		// many lines writes every byte once and clears none.
		zy::Mesh mesh;

	private:
		zy::Mesh::buffer_t& vertexBytes() { return mesh.buffers[static_cast<std::size_t>(mesh.vertex.interleaved)]; }
		const zy::Mesh::buffer_t& vertexBytes() const { return mesh.buffers[static_cast<std::size_t>(mesh.vertex.interleaved)]; }
		// Room for `count` more vertices in the mesh's buffer.
		std::uint8_t* room(std::size_t count) {
			const std::size_t bytes = count * sizeof(pod::VertexLine);
			if (static_cast<std::size_t>(limit - cursor) < bytes) grow(bytes);
			std::uint8_t* at = cursor;
			cursor += bytes;
			return at;
		}
		void grow(std::size_t bytes);
		// A line drawn once the buffer has no room for it: grows the buffer, then draws. Apart, so
		// that a line that fits keeps no registers for a call it does not make.
		[[gnu::noinline]] void drawLineGrowing(const btVector3& from, const btVector3& to, const btVector3& color);
		// Vertices written into the mesh's buffer by the draw under way.
		std::size_t written() const { return static_cast<std::size_t>(cursor - begin) / sizeof(pod::VertexLine); }

		int mode;
		// The mesh's vertex buffer as the draw under way writes it: where it began, the next
		// vertex, and its end.
		std::uint8_t* begin = nullptr;
		std::uint8_t* cursor = nullptr;
		std::uint8_t* limit = nullptr;
		// Triangles follow every line in the mesh, so they wait here until the output ends.
		std::vector<pod::VertexLine> triangles;
	};
}
