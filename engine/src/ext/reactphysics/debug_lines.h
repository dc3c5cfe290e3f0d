#pragma once
// A world's debug drawer: what the library draws of its colliders, kept as line vertices.

#include <limits>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include <zy/ext/reactphysics/debug_draw.h>
#include <zy/utils/mesh/mesh.h>

namespace ext::reactphysics::detail {
	class DebugLines final : public btIDebugDraw {
	public:
		// Collider outlines and bounding boxes.
		DebugLines() : mode(DBG_DrawWireframe | DBG_DrawAabb) {}

		using btIDebugDraw::drawTriangle;
		void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
		void drawLine(const btVector3& from, const btVector3& to, const btVector3& fromColor, const btVector3& toColor) override;
		void drawTriangle(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& color, btScalar alpha) override;
		void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
		void reportErrorWarning(const char* text) override;
		void draw3dText(const btVector3&, const char*) override {}
		void setDebugMode(int debugMode) override { mode = debugMode; }
		int getDebugMode() const override { return mode; }

		// The world's output afresh, into `lines` and `triangles`.
		void draw(btCollisionWorld& world);
		// The output as one list: the lines, then the triangles.
		void vertices(std::vector<pod::VertexLine>& out) const;

		// Two vertices per line and three per triangle, in the order the library drew them.
		std::vector<pod::VertexLine> lines;
		std::vector<pod::VertexLine> triangles;
		// The refresh's line mesh, kept with its memory from one refresh to the next.
		zy::Mesh mesh;

	private:
		pod::Vector3f mapped(const btVector3& color);
		pod::VertexLine vertexOf(const btVector3& at, const btVector3& color);

		int mode;
		// The last colour mapped, and what it mapped to; NaN equals no colour, so the first is mapped.
		btVector3 lastColor{std::numeric_limits<btScalar>::quiet_NaN(), 0, 0};
		pod::Vector3f lastMapped{0, 0, 0};
	};
}
