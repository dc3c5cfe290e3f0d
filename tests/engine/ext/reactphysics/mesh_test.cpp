/*
 * Builds small square grounds in memory, makes physics bodies of them and checks the outcome: a
 * null result with its log message, or the height at which a ray from above meets the ground.
 * meshOf joins vertices and indices into a mesh, and most tests then change its descriptors or raw
 * buffers before rp::create reads it. Each test calls makeWorld before creating bodies, since
 * bodies and rays need a world to live in.
 */
#include <cstring>
#include <limits>
#include <string>

#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>

#include "fixture.h"
#include "support/log_capture.h"

namespace {
	namespace rp = ext::reactphysics;
	using PhysicsMesh = test::PhysicsWorld;

	// A square of the given half size at height y around (x, z), facing up.
	std::vector<pod::Vertex_3F2F3F> meshSquare(float x, float z, float half, float y = 0) {
		std::vector<pod::Vertex_3F2F3F> result;
		// The corner order decides which side is solid. With half 1, triangle 0 1 2 has edges (0,
		// 0, 2) and (2, 0, 2), whose cross product (0, 4, 0) points up; reversed, the rays from
		// above would pass through.
		for (auto [dx, dz] : {std::pair{-1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}})
			result.push_back({{x + dx * half, y, z + dz * half}, {0, 0}, {0, 1, 0}});
		return result;
	}
	const std::vector<std::uint32_t> meshSquareIndices{0, 1, 2, 0, 2, 3};

	zy::Mesh meshOf(const std::vector<pod::Vertex_3F2F3F>& vertices, const std::vector<std::uint32_t>& indices) {
		zy::Mesh mesh;
		mesh.bind<pod::Vertex_3F2F3F, std::uint32_t>(false);
		mesh.insertVertices(vertices);
		mesh.insertIndices(indices);
		mesh.updateDescriptor();
		return mesh;
	}

	// Hands out a reference into the mesh, so callers edit the descriptor in place. A missing name
	// throws, which fails the test instead of leaving the mesh unchanged.
	zy::Mesh::Attribute& meshAttribute(zy::Mesh& mesh, const std::string& name) {
		for (auto& a : mesh.vertex.attributes)
			if (a.descriptor.name == name) return a;
		throw std::runtime_error("no attribute " + name);
	}

	// Height of the meshSurface under (x, z), or -1 when the ray from above finds nothing.
	float meshSurface(float x, float z) {
		float fraction;
		// The ray runs from y = 10 to y = -10, so a fraction of 0.4625 gives 10 - 9.25 = 0.75. A
		// ground at -1 could not be told from a miss; the squares here lie at 0 or higher.
		if (!rp::rayCast({x, 10, z}, {0, -20, 0}, nullptr, fraction)) return -1;
		return 10 - fraction * 20;
	}
}

TEST_F(PhysicsMesh, MeshesThatMakeNoBody) {
	makeWorld();
	struct Case {
		const char* error;
		void (*spoil)(zy::Mesh&);
	};
	// The last case cuts the positions to 40 bytes: vertex 3 takes bytes 36 to 47, so its start is
	// still inside the buffer and its end is not.
	const Case cases[] = {
		{"Mesh body: the mesh has no indices, so no triangles to collide with", [](zy::Mesh& m) { m.index.count = 0; }},
		{"Mesh body: the mesh has no \"position\" attribute to collide with", [](zy::Mesh& m) { meshAttribute(m, "position").descriptor.name = "place"; }},
		{"unsupported index type: 1", [](zy::Mesh& m) { m.index.attributes.front().descriptor.size = 1; }},
		{"unsupported vertex type: 5", [](zy::Mesh& m) { meshAttribute(m, "position").descriptor.type = 5; }},
		{"unsupported normal type: 2", [](zy::Mesh& m) { meshAttribute(m, "normal").descriptor.type = 2; }},
		{"Mesh body: 2 indices make no triangle", [](zy::Mesh& m) { m.index.count = 2; }},
		{"Mesh body: index 4 is 9, past the 4 vertices it draws from", [](zy::Mesh& m) {
			// Index 4 is the fifth of 0 1 2 0 2 3, at byte 16; 9 replaces the 2 there.
			std::uint32_t nine = 9;
			std::memcpy(m.buffers[m.index.attributes.front().buffer].data() + 4 * sizeof nine, &nine, sizeof nine);
		}},
		{"Mesh body: vertex 2 is not a finite position", [](zy::Mesh& m) {
			const float bad = std::numeric_limits<float>::quiet_NaN();
			// Positions are taken as packed 12 bytes apart: vertex 2 starts at byte 24 and its y
			// is at byte 28.
			std::memcpy(m.buffers[meshAttribute(m, "position").buffer].data() + 2 * 12 + 4, &bad, sizeof bad);
		}},
		{"Mesh body: vertex 3 lies outside its buffer", [](zy::Mesh& m) { m.buffers[meshAttribute(m, "position").buffer].resize(3 * 12 + 4); }},
	};
	for (const auto& c : cases) {
		// A fresh mesh for each case, so that one case's damage does not reach the next.
		zy::Mesh mesh = meshOf(meshSquare(0, 0, 5), meshSquareIndices);
		c.spoil(mesh);
		zy::Entity& ground = entity();
		test::LogCapture log;
		EXPECT_EQ(rp::create(ground, mesh), nullptr) << c.error;
		EXPECT_TRUE(log.has(c.error)) << c.error << "\n" << (log.messages().empty() ? "" : log.messages().front());
		EXPECT_FALSE(ground.hasComponent<pod::Physics>()) << "left unbound: " << c.error;
	}
	// The failed meshes were all centred here, so a hit would mean that one of them left a
	// collider behind.
	EXPECT_EQ(meshSurface(0, 0), -1);
}

// Positions stored as half floats, bfloat16 or 16-bit integers holding half-float bits make
// the same ground; meshes are solid from their front only.
TEST_F(PhysicsMesh, ElementTypesAndSides) {
	makeWorld();
	struct Case {
		const char* name;
		void (*convert)(zy::Mesh&);
	};
	const Case cases[] = {
		{"float", [](zy::Mesh&) {}},
		{"half", [](zy::Mesh& m) { m.convert<float, zy::float16>(); }},
		{"bfloat16", [](zy::Mesh& m) { m.convert<float, zy::bfloat16>(); }},
		{"16-bit integers", [](zy::Mesh& m) {
			// The conversion writes the half-float bits; the two lines after it change only the
			// type codes, one unsigned and one signed, and leave the bytes alone.
			m.convert<float, zy::float16>();
			meshAttribute(m, "position").descriptor.type = ext::vulkan::typeCode::uint16;
			meshAttribute(m, "normal").descriptor.type = ext::vulkan::typeCode::int16;
		}},
	};
	float x = 0;
	for (const auto& c : cases) {
		zy::Mesh mesh = meshOf(meshSquare(x, 0, 1, 0.75f), meshSquareIndices);
		c.convert(mesh);
		mesh.updateDescriptor();
		zy::Entity& ground = entity();
		auto* physics = rp::create(ground, mesh);
		ASSERT_NE(physics, nullptr) << c.name;
		EXPECT_EQ(physics->mass, 0.0f);
		EXPECT_NEAR(meshSurface(x, 0), 0.75f, 1e-4f) << c.name;
		float fraction = 0;
		EXPECT_EQ(rp::rayCast({x, -10, 0}, {0, 20, 0}, nullptr, fraction), nullptr) << "from behind: " << c.name;
		// Earlier grounds stay in the world. Squares 2 wide and 5 apart keep each ray on its own
		// case.
		x += 5;
	}
}

// One part per draw command, each command's indices counting from its own first vertex.
TEST_F(PhysicsMesh, DrawCommandsEachGiveTheirTriangles) {
	makeWorld();
	auto vertices = meshSquare(0, 0, 1, 1);
	const auto second = meshSquare(10, 0, 1, 2);
	vertices.insert(vertices.end(), second.begin(), second.end());
	auto indices = meshSquareIndices;
	indices.insert(indices.end(), meshSquareIndices.begin(), meshSquareIndices.end());
	zy::Mesh mesh = meshOf(vertices, indices);
	mesh.generateIndirect();
	// The second command starts at index 6 and vertex 4, so its index 2 means vertex 6 of the
	// joined list. Without that offset both commands would give the first square, and the ray at x
	// = 10 would miss.
	const pod::DrawCommand commands[] = {{6, 1, 0, 0, 0, 0, 0, 4}, {6, 1, 6, 4, 0, 0, 0, 4}};
	auto& buffer = mesh.buffers[mesh.indirect.attributes.front().buffer];
	buffer.resize(sizeof commands);
	std::memcpy(buffer.data(), commands, sizeof commands);
	mesh.indirect.count = 2;
	mesh.updateDescriptor();

	zy::Entity& ground = entity();
	ASSERT_NE(rp::create(ground, mesh), nullptr);
	EXPECT_NEAR(meshSurface(0, 0), 1, 1e-4f);
	EXPECT_NEAR(meshSurface(10, 0), 2, 1e-4f);
	// The squares end at x = 1 and begin again at x = 9; a triangle mixing their vertices could
	// show up in this gap.
	EXPECT_EQ(meshSurface(5, 0), -1);
}

// The mesh's own buffers may go once the body is made; a box dropped on it comes to rest.
TEST_F(PhysicsMesh, BoxComesToRestOnAMesh) {
	rp::gravity::mode = rp::gravity::UNIVERSAL;
	makeWorld();
	{
		zy::Mesh mesh = meshOf(meshSquare(0, 0, 10), meshSquareIndices);
		ASSERT_NE(rp::create(entity(), mesh), nullptr);
	}
	auto& crate = box({1, 3, 2}, 1);
	// Two seconds: the 2.5 m drop takes about 0.7 s, and the rest is for settling.
	frames(120);
	const auto& at = crate.current.transform.position;
	EXPECT_NEAR(at.y, 0.5f, 0.02f);
	EXPECT_NEAR(at.x, 1, 0.02f);
	EXPECT_NEAR(at.z, 2, 0.02f);
	EXPECT_NEAR(crate.linear.velocity.y, 0, 0.05f);
	EXPECT_NEAR(position(crate).y, 0.5f, 0.02f) << "the entity shows it there too";
}
