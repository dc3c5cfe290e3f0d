/*
 * Tests the grid that sorts a mesh's triangles into box-shaped cells. calculate() lays out the
 * cells from a box and a division count, partition() files triangles in the cells under the
 * primitive's ID, and cleanup() removes what stayed empty; the calls need that order. The tests
 * feed partition() through its vector, raw pointer, mesh and meshlet forms, then gather the placed
 * triangles again and compare them with the input. Seeded random numbers keep the larger cases
 * repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include <unistd.h>

#include <zy/utils/mesh/graph_vertex.h>
#include <zy/utils/mesh/grid.h>

#include "fixtures.h"

namespace {
	using Base = zy::graph::mesh::Base;
	using vec3 = pod::Vector<float, 3>;
	using Triple = std::array<std::uint32_t, 3>;

	// Deterministic numbers in [0, 1), the same with every standard library.
	struct Lcg {
		std::uint64_t state;
		float next() {
			// Unsigned overflow wraps modulo 2^64, which serves as the generator's modulus.
			state = state * 6364136223846793005ull + 1442695040888963407ull;
			// The shift leaves the top 24 bits, which a float holds exactly, so the largest result
			// is (2^24 - 1) / 2^24 and never rounds up to 1.
			return float(state >> 40) / float(1ull << 24);
		}
		float in(float low, float high) { return low + (high - low) * next(); }
	};

	Base vertexAt(const vec3& p) {
		Base v{};
		v.position = p;
		return v;
	}

	// Both ends are inclusive, so a point on a face shared by two cells is inside both, and either
	// cell is accepted for it.
	bool inside(const zy::meshgrid::Bounds& b, const vec3& p) {
		return b.min.x <= p.x && p.x <= b.max.x && b.min.y <= p.y && p.y <= b.max.y && b.min.z <= p.z && p.z <= b.max.z;
	}
	// Squared distance to the center of the box, not to its surface.
	float distance2(const zy::meshgrid::Bounds& b, const vec3& p) {
		const vec3 c = (b.min + b.max) * 0.5f, d = p - c;
		return d.x * d.x + d.y * d.y + d.z * d.z;
	}

	// Every triangle of the entries under key, with the cell that holds it.
	std::vector<std::pair<Triple, const zy::meshgrid::Node*>> placed(const zy::meshgrid::Grid& grid, std::uint64_t key) {
		// The node pointers lead into grid.nodes, so the result must not be used after the grid is
		// recalculated or cleaned up.
		std::vector<std::pair<Triple, const zy::meshgrid::Node*>> result;
		for (const auto& [id, node] : grid.nodes) {
			auto entry = node.meshlets.find(key);
			if (entry == node.meshlets.end()) continue;
			const auto& indices = entry->second.indices;
			EXPECT_EQ(indices.size() % 3, 0u);
			for (std::size_t t = 0; t + 3 <= indices.size(); t += 3)
				result.push_back({Triple{indices[t], indices[t + 1], indices[t + 2]}, &node});
		}
		return result;
	}

	// The ID becomes the key under which partition() files the triangles in each cell, so a test
	// can partition several times into one grid and look at each run alone.
	pod::Primitive primitiveOf(std::uint32_t id, std::size_t indexCount) {
		pod::Primitive primitive;
		primitive.instance.primitiveID = id;
		primitive.drawCommand.indices = std::uint32_t(indexCount);
		return primitive;
	}

	// A triangle belongs in a cell that holds one of its corners or its centroid; when
	// no cell does, in a cell nearest to the centroid.
	void expectRightCell(const zy::meshgrid::Grid& grid, const zy::meshgrid::Node& node, const std::array<vec3, 3>& corners) {
		const vec3 centroid = (corners[0] + corners[1] + corners[2]) * 0.33333334f;
		auto holds = [&](const zy::meshgrid::Node& cell) {
			return inside(cell.bounds, corners[0]) || inside(cell.bounds, corners[1]) || inside(cell.bounds, corners[2]) || inside(cell.bounds, centroid);
		};
		bool anyHolds = false;
		float nearest = std::numeric_limits<float>::max();
		for (const auto& [id, cell] : grid.nodes) {
			anyHolds = anyHolds || holds(cell);
			nearest = std::min(nearest, distance2(cell.bounds, centroid));
		}
		if (anyHolds) EXPECT_TRUE(holds(node));
		else EXPECT_EQ(distance2(node.bounds, centroid), nearest);
		// A triangle may stick out of its cell, so its corners are checked against the effective
		// bounds, not the cell's own.
		for (const auto& corner : corners) EXPECT_TRUE(inside(node.effectiveBounds, corner));
	}
}

TEST(MeshGrid, CalculateLaysOutTheLatticeAndWidensEachTime) {
	zy::meshgrid::Grid grid;
	EXPECT_EQ(grid.divisions, (pod::Vector<unsigned int, 3>{1, 1, 1}));
	grid.min = {0, 0, 0};
	grid.max = {4, 2, 6};
	// With no padding, the size (4, 2, 6) over divisions (2, 1, 3) gives cells of 2 on each axis.
	zy::meshgrid::calculate(grid, {2, 1, 3}, 0.0f);
	EXPECT_EQ(grid.size, (vec3{4, 2, 6}));
	EXPECT_EQ(grid.cellSize, (vec3{2, 2, 2}));
	EXPECT_EQ(grid.center, (vec3{2, 1, 3}));
	EXPECT_EQ(grid.extent, (vec3{2, 1, 3}));
	ASSERT_EQ(grid.nodes.size(), 6u);
	for (const auto& [id, node] : grid.nodes) {
		EXPECT_EQ(node.id, id);
		// A cell starts at its id times the cell size: id (1, 0, 2) spans (2, 0, 4) to (4, 2, 6).
		EXPECT_EQ(node.bounds.min, (vec3{2.0f * id.x, 2.0f * id.y, 2.0f * id.z}));
		EXPECT_EQ(node.bounds.max, (vec3{2.0f * id.x + 2, 2.0f * id.y + 2, 2.0f * id.z + 2}));
		EXPECT_TRUE(node.meshlets.empty());
	}

	// Padding is added to the box already stored in the grid, so two calls with 0.5 move each side
	// out by 1 in total. Repeated calls do not start again from the original box.
	zy::meshgrid::calculate(grid, 1, 0.5f);
	zy::meshgrid::calculate(grid, 1, 0.5f);
	EXPECT_EQ(grid.min, (vec3{-1, -1, -1}));
	EXPECT_EQ(grid.max, (vec3{5, 3, 7}));
	EXPECT_EQ(grid.nodes.size(), 1u); // cells of the earlier lattice are gone
}

TEST(MeshGrid, EveryTrianglePlacedExactlyOnceInAHoldingOrNearestCell) {
	// Triangles spread beyond the grid's box (which covers only the middle), so
	// that some lie outside every cell and go to the nearest one.
	Lcg random{7};
	std::vector<Base> vertices;
	std::vector<std::uint32_t> indices;
	for (std::uint32_t t = 0; t < 300; ++t) {
		// Base points range over -3 to 13 while the box covers 0 to 10.
		const vec3 base{random.in(-3, 13), random.in(-3, 13), random.in(-3, 13)};
		for (int k = 0; k < 3; ++k) {
			indices.push_back(std::uint32_t(vertices.size()));
			vertices.push_back(vertexAt(base + vec3{random.in(-1, 1), random.in(-1, 1), random.in(-1, 1)}));
		}
	}
	// Shared corners too: a fan over the first vertices.
	for (std::uint32_t i = 1; i + 1 < 30; ++i) indices.insert(indices.end(), {0, i, i + 1});

	zy::meshgrid::Grid grid;
	grid.min = {0, 0, 0};
	grid.max = {10, 10, 10};
	zy::meshgrid::calculate(grid, {3, 2, 4}, 0.001f);
	zy::meshgrid::partition(grid, vertices, indices, primitiveOf(5, indices.size()));

	const auto result = placed(grid, 5);
	// 300 loose triangles plus 28 from the fan make 328.
	ASSERT_EQ(result.size(), indices.size() / 3);
	// Multisets catch both a lost and a doubled triangle, and the ordered triples also require
	// that the corners keep their order.
	std::multiset<Triple> expected, got;
	for (std::size_t t = 0; t < indices.size(); t += 3) expected.insert({indices[t], indices[t + 1], indices[t + 2]});
	for (const auto& [triple, node] : result) {
		got.insert(triple);
		expectRightCell(grid, *node, {vertices[triple[0]].position, vertices[triple[1]].position, vertices[triple[2]].position});
	}
	EXPECT_EQ(got, expected);

	// Every cell's entry carries the primitive with the cell's bounds.
	for (const auto& [id, node] : grid.nodes) {
		// at() throws when the key is missing, so this also requires an entry in cells that
		// received no triangle.
		const auto& entry = node.meshlets.at(5);
		// The command keeps the count of the whole source, 984 indices, not the share that landed
		// in this cell.
		EXPECT_EQ(entry.primitive.drawCommand.indices, indices.size());
		EXPECT_EQ(entry.primitive.instance.bounds.min, node.bounds.min);
		EXPECT_EQ(entry.primitive.instance.bounds.max, node.bounds.max);
		// This form records indices only; they still refer to the caller's vertex array.
		EXPECT_TRUE(entry.vertices.empty());
	}
}

TEST(MeshGrid, DrawCommandRangeAndOffsetSelectTheTriangles) {
	// The command draws indices 3..8 with vertex offset 2; placed indices stay as read.
	std::vector<Base> vertices;
	for (int i = 0; i < 8; ++i) vertices.push_back(vertexAt({float(i), 0, 0}));
	// The 9s lie outside the drawn range. With the offset they would mean vertex 11 of 8, so
	// reading one of them would lose a triangle.
	const std::vector<std::uint16_t> indices = {9, 9, 9, 0, 1, 2, 3, 4, 5, 9};
	pod::Primitive primitive = primitiveOf(1, 6);
	primitive.drawCommand.indexID = 3;
	primitive.drawCommand.vertexID = 2;

	zy::meshgrid::Grid grid;
	grid.min = {0, 0, 0};
	grid.max = {8, 1, 1};
	// Four cells, each 2 wide along x.
	zy::meshgrid::calculate(grid, {4, 1, 1}, 0.0f);
	zy::meshgrid::partition(grid, vertices, indices, primitive);
	const auto result = placed(grid, 1);
	ASSERT_EQ(result.size(), 2u);
	for (const auto& [triple, node] : result) {
		// The offset is used to find positions but is not added to the stored indices: (0, 1, 2)
		// is kept as such though its corners lie at x = 2, 3 and 4.
		EXPECT_TRUE(triple == (Triple{0, 1, 2}) || triple == (Triple{3, 4, 5}));
		// Positions come from vertex index + 2.
		EXPECT_TRUE(inside(node->effectiveBounds, {float(triple[0] + 2), 0, 0}));
		EXPECT_TRUE(inside(node->effectiveBounds, {float(triple[2] + 2), 0, 0}));
	}
}

TEST(MeshGrid, EdgeCasesOfCountsWidthsAndCells) {
	std::vector<Base> vertices = {vertexAt({0, 0, 0}), vertexAt({1, 0, 0}), vertexAt({0, 1, 0}), vertexAt({1, 1, 1})};
	// Eight indices make two triangles and leave two over.
	const std::vector<std::uint32_t> indices = {0, 1, 2, 1, 2, 3, 3, 2};
	auto fitted = [](pod::Vector<unsigned int, 3> divisions) {
		zy::meshgrid::Grid grid;
		grid.min = {0, 0, 0};
		grid.max = {1, 1, 1};
		// The padding widens the unit box to about -0.01 to 1.01, so vertices at its corners lie
		// strictly inside the lattice.
		zy::meshgrid::calculate(grid, divisions, 0.01f);
		return grid;
	};

	{ // One cell takes everything; a remainder of two indices is ignored.
		auto grid = fitted({1, 1, 1});
		zy::meshgrid::partition(grid, vertices, indices, primitiveOf(0, indices.size()));
		EXPECT_EQ(placed(grid, 0).size(), 2u);
	}
	{ // A division of 0 makes no cells: everything is dropped, nothing breaks.
		auto grid = fitted({2, 0, 2});
		EXPECT_TRUE(grid.nodes.empty());
		zy::meshgrid::partition(grid, vertices, indices, primitiveOf(0, indices.size()));
		EXPECT_TRUE(grid.nodes.empty());
		grid = fitted({1, 1, 1});
		zy::meshgrid::calculate(grid, -3, 0.0f); // a negative count is no count
		EXPECT_TRUE(grid.nodes.empty());
	}
	{ // Corners never grown: the cells hold no point and lie at no finite distance.
		zy::meshgrid::Grid grid;
		zy::meshgrid::calculate(grid, 2, 0.0f);
		EXPECT_EQ(grid.nodes.size(), 8u);
		// The cells exist, but none can be chosen for a triangle, so all are dropped instead of
		// landing in an arbitrary cell.
		zy::meshgrid::partition(grid, vertices, indices, primitiveOf(0, indices.size()));
		EXPECT_TRUE(placed(grid, 0).empty());
	}
	{ // An index width other than 1, 2 or 4 reads every corner as vertex vertexID.
		auto grid = fitted({2, 2, 2});
		pod::Primitive primitive = primitiveOf(0, 6);
		primitive.drawCommand.vertexID = 3;
		// The raw form takes positions, their stride and count, then indices, their width in bytes
		// and their count. With width 3 each index reads as 0, and vertexID 3 turns that into
		// vertex 3 at (1, 1, 1).
		zy::meshgrid::partition(grid, &vertices[0].position, sizeof(Base), vertices.size(), indices.data(), 3, indices.size(), primitive);
		const auto result = placed(grid, 0);
		ASSERT_EQ(result.size(), 2u);
		for (const auto& [triple, node] : result) {
			EXPECT_EQ(triple, (Triple{0, 0, 0}));
			// The effective bounds span the placed triangles alone; had they started from the
			// cell's box, the minimum would be lower.
			EXPECT_EQ(node->effectiveBounds.min, (vec3{1, 1, 1}));
		}
	}
	{ // No indices: an empty entry in every cell, which cleanup removes with the cells.
		auto grid = fitted({2, 1, 1});
		zy::meshgrid::partition(grid, vertices, indices, primitiveOf(4, 0));
		ASSERT_EQ(grid.nodes.size(), 2u);
		for (const auto& [id, node] : grid.nodes) EXPECT_TRUE(node.meshlets.at(4).indices.empty());
		// The second run uses key 9 beside the empty entries of key 4, so cleanup has to remove
		// entries within a kept cell as well as whole cells.
		zy::meshgrid::partition(grid, vertices, indices, primitiveOf(9, 3));
		zy::meshgrid::cleanup(grid);
		ASSERT_EQ(grid.nodes.size(), 1u); // only the cell that took the triangle
		const auto& node = grid.nodes.begin()->second;
		EXPECT_EQ(node.meshlets.size(), 1u);
		EXPECT_EQ(node.meshlets.count(9), 1u);
	}
}

TEST(MeshGrid, TrianglesReachingOutsideTheDataAreDroppedWithOneWarning) {
	std::vector<Base> vertices = {vertexAt({0, 0, 0}), vertexAt({1, 0, 0}), vertexAt({0, 1, 0})};
	// Good, a vertex past the end, good again; the command then reads past the index list.
	const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 7, 2, 2, 1, 0};
	zy::meshgrid::Grid grid;
	grid.min = {0, 0, 0};
	grid.max = {1, 1, 1};
	zy::meshgrid::calculate(grid, 2, 0.0f);

	// The command asks for 15 indices, or 5 triangles, but the list holds 9. One triangle names
	// vertex 7 of 3 and two lie past the list, which leaves 2 to place.
	const std::string log = meshtest::output([&] { zy::meshgrid::partition(grid, vertices, indices, primitiveOf(0, 15)); });
	EXPECT_EQ(placed(grid, 0).size(), 2u);
	EXPECT_NE(log.find("[WARNING]"), std::string::npos) << log;
	EXPECT_NE(log.find("Dropped 3 of 5 triangles"), std::string::npos) << log;
	// First and last match being the same means a single warning covers all dropped triangles.
	EXPECT_EQ(log.find("[WARNING]"), log.rfind("[WARNING]")) << log;

	// A negative vertex offset reaching before the first vertex.
	pod::Primitive primitive = primitiveOf(1, 3);
	// Index 0 becomes vertex -1. One bad corner is enough to drop the whole triangle.
	primitive.drawCommand.vertexID = -1;
	meshtest::output([&] { zy::meshgrid::partition(grid, vertices, indices, primitive); });
	EXPECT_TRUE(placed(grid, 1).empty());
	// No data at all.
	meshtest::output([&] { zy::meshgrid::partition(grid, nullptr, 12, 0, nullptr, 4, 0, primitiveOf(2, 3)); });
	EXPECT_TRUE(placed(grid, 2).empty());
}

TEST(MeshGrid, MeshFormReadsPositionsAndIndicesFromTheBuffers) {
	const auto data = meshtest::vertices(6);
	const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 4, 5, 5, 0, 1};
	for (bool interleave : {false, true}) {
		zy::Mesh mesh = meshtest::build(data, indices, interleave);
		for (auto& attribute : mesh.vertex.attributes) attribute.pointer = nullptr; // stale derived fields do not matter

		zy::meshgrid::Grid grid;
		// This box holds all six vertices, which run from (0, 0.5, 0) to (5, 5.5, -5).
		grid.min = {0, 0.5f, -6};
		grid.max = {6, 6.5f, 0};
		zy::meshgrid::calculate(grid, 2, 0.01f);
		zy::meshgrid::partition(grid, mesh, primitiveOf(3, indices.size()));
		const auto result = placed(grid, 3);
		ASSERT_EQ(result.size(), 3u);
		for (const auto& [triple, node] : result) {
			std::array<vec3, 3> corners;
			for (int k = 0; k < 3; ++k) corners[k] = {data[triple[k]].position[0], data[triple[k]].position[1], data[triple[k]].position[2]};
			expectRightCell(grid, *node, corners);
		}
	}

	// A mesh without positions is refused.
	zy::Mesh unnamed;
	unnamed.bind<meshtest::Vertex, std::uint32_t>(true);
	unnamed.vertex.attributes[0].descriptor.name = "where";
	zy::Mesh empty;
	// One mesh has attributes but none called "position", the other has no attributes at all.
	for (zy::Mesh* bad : {&unnamed, &empty}) {
		zy::meshgrid::Grid grid;
		grid.max = {1, 1, 1};
		grid.min = {0, 0, 0};
		zy::meshgrid::calculate(grid, 1, 0);
		const std::string log = meshtest::output([&] { zy::meshgrid::partition(grid, *bad, primitiveOf(0, 3)); });
		EXPECT_NE(log.find("Cannot partition a mesh without a \"position\" attribute"), std::string::npos) << log;
		// A refused mesh leaves no entry in the cell, unlike an accepted call without indices,
		// which leaves an empty one.
		EXPECT_TRUE(grid.nodes.begin()->second.meshlets.empty());
	}
}

namespace {
	// A vertex format whose only attribute is not called "position", though its type and layout
	// would fit.
	struct Unplaceable {
		pod::Vector<float, 3> where;
		static const std::vector<ext::vulkan::AttributeDescriptor> descriptor;
	};
	const std::vector<ext::vulkan::AttributeDescriptor> Unplaceable::descriptor = {{0, 12, VK_FORMAT_R32G32B32_SFLOAT, "where", 8, 3}};
}

TEST(MeshGridDeathTest, VertexFormatWithoutPositionStopsTheProgram) {
	// In this style GoogleTest runs the test again in a fresh child process, so the code above the
	// death check runs there too.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	zy::meshgrid::Grid grid;
	const std::vector<Unplaceable> vertices(3);
	const std::vector<std::uint32_t> indices = {0, 1, 2};
	// The log goes to standard output; the death check reads standard error.
	EXPECT_DEATH({
		dup2(STDERR_FILENO, STDOUT_FILENO);
		zy::meshgrid::partition(grid, vertices, indices, primitiveOf(0, 3));
	}, "Assert failed: vertexDescriptor.name == \"position\"");
}

TEST(MeshGrid, MeshletsRebuiltPerCellCarryTheirIdsAndBounds) {
	// Three source meshlets (ids not matching their positions) over a 10-unit box.
	Lcg random{42};
	std::vector<zy::Meshlet_T<Base, std::uint32_t>> sources(3);
	for (std::size_t m = 0; m < sources.size(); ++m) {
		auto& meshlet = sources[m];
		for (int t = 0; t < 40; ++t) {
			const vec3 base{random.in(0, 9), random.in(0, 9), random.in(0, 9)};
			for (int k = 0; k < 3; ++k) {
				// Indices count from the meshlet's own first vertex, 0 to 119 in each source.
				meshlet.indices.push_back(std::uint32_t(meshlet.vertices.size()));
				Base v = vertexAt(base + vec3{random.in(0, 1), random.in(0, 1), random.in(0, 1)});
				v.uv = {float(m), float(t)}; // identifies the source triangle
				meshlet.vertices.push_back(v);
			}
		}
		auto& primitive = meshlet.primitive;
		primitive.drawCommand.indices = std::uint32_t(meshlet.indices.size());
		primitive.instance.primitiveID = 7; // not its position: matching goes by position anyway
		primitive.instance.meshID = std::uint32_t(10 + m);
		primitive.instance.materialID = std::uint32_t(20 + m);
		// A value that must not carry over: the rebuilt pieces are expected to have object ID 0.
		primitive.instance.objectID = 99;
		for (const auto& v : meshlet.vertices) {
			primitive.instance.bounds.min = zy::vector::min(primitive.instance.bounds.min, v.position);
			primitive.instance.bounds.max = zy::vector::max(primitive.instance.bounds.max, v.position);
		}
	}

	for (bool cleanup : {false, true}) {
		zy::meshgrid::Grid grid;
		// Only the divisions are set. This form has to fit the box to the sources itself, or no
		// triangle would find a cell.
		grid.divisions = {2, 2, 2};
		const auto result = zy::meshgrid::partition(grid, sources, 0.001f, false, cleanup);
		if (!cleanup) {
			EXPECT_EQ(grid.nodes.size(), 8u);
		}

		std::map<std::pair<int, int>, int> seen; // source triangle -> times rebuilt
		for (std::size_t n = 0; n < result.size(); ++n) {
			const auto& piece = result[n];
			ASSERT_FALSE(piece.vertices.empty());
			// Rebuilt pieces share no vertices: each index has its own, numbered from 0.
			ASSERT_EQ(piece.vertices.size(), piece.indices.size());
			const auto& instance = piece.primitive.instance;
			const int source = int(piece.vertices[0].uv.x);
			// The ID is renumbered to the piece's position in the result, while mesh and material
			// IDs come from the source: pieces of source 2 carry 12 and 22.
			EXPECT_EQ(instance.primitiveID, n);
			EXPECT_EQ(instance.objectID, 0u);
			EXPECT_EQ(instance.meshID, 10u + source);
			EXPECT_EQ(instance.materialID, 20u + source);
			// auxID is the number of the piece's cell, counted from 1.
			EXPECT_GE(instance.auxID, 1u);
			EXPECT_LE(instance.auxID, grid.nodes.size());
			// Each piece owns its arrays, so its index start and vertex offset are 0. A piece of
			// 30 indices draws 30 indices over 30 vertices, with the cell number in the sixth
			// field.
			EXPECT_EQ(piece.primitive.drawCommand, (pod::DrawCommand{std::uint32_t(piece.indices.size()), 1, 0, 0, 0, instance.auxID, 0,
				std::uint32_t(piece.vertices.size())}));
			for (std::size_t i = 0; i < piece.indices.size(); ++i) {
				const auto& v = piece.vertices[i];
				EXPECT_EQ(piece.indices[i], i);
				// Each vertex is stamped with its piece's position and mesh ID, both stored in 16
				// bits.
				EXPECT_EQ(v.id, (pod::Vector<std::uint16_t, 2>{std::uint16_t(n), std::uint16_t(10 + source)}));
				// A piece never mixes sources, even when several of them have triangles in the
				// same cell.
				EXPECT_EQ(int(v.uv.x), source);
				for (int a = 0; a < 3; ++a) {
					// The bounds must enclose the piece's vertices, including those of triangles
					// that reach out of the cell.
					EXPECT_LE(instance.bounds.min[a], v.position[a]);
					EXPECT_GE(instance.bounds.max[a], v.position[a]);
				}
				// Counting at the first corner only registers each triangle once.
				if (i % 3 == 0) ++seen[{source, int(v.uv.y)}];
			}
		}
		// All 120 source triangles came back, and the next line rules out duplicates.
		EXPECT_EQ(seen.size(), 3u * 40u);
		for (const auto& [triangle, times] : seen) EXPECT_EQ(times, 1);
		if (cleanup) { // ordinals count only the cells that kept triangles
			for (const auto& [id, node] : grid.nodes) EXPECT_FALSE(node.meshlets.empty());
		}
	}

	zy::meshgrid::Grid none;
	// One zero division leaves no cells, so there is nothing to rebuild and the result is empty.
	none.divisions = {0, 1, 1};
	EXPECT_TRUE(zy::meshgrid::partition(none, sources, 0.001f, false, true).empty());
}
