/*
 * Checks the mesh operations that return a new mesh: switching between separate and interleaved
 * buffers, plain copying, and expansion, where each index gets a vertex of its own. Meshes come
 * from the builders in fixtures.h, whose first position component equals the vertex number, so a
 * value read back tells which source vertex it came from. Layout changes are compared as whole
 * buffers; expansion is compared through indices, draw commands and attribute values.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

using meshtest::Vertex;

TEST(MeshCopy, InterleaveAndDeinterleaveReproduceTheBytes) {
	const auto data = meshtest::vertices(6);
	const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 4, 5, 5, 1};
	const zy::Mesh separate = meshtest::build(data, indices, false);
	const zy::Mesh interleavedBuilt = meshtest::build(data, indices, true);

	const zy::Mesh interleaved = separate.interleave();
	EXPECT_TRUE(interleaved.isInterleaved());
	ASSERT_EQ(interleaved.buffers.size(), 2u);
	EXPECT_EQ(interleaved.buffers, interleavedBuilt.buffers); // one buffer of records, the index buffer next
	EXPECT_EQ(interleaved.vertex.count, 6u);
	EXPECT_EQ(interleaved.vertex.attributes[1].stride, 24u);

	const zy::Mesh back = interleaved.deinterleave();
	EXPECT_FALSE(back.isInterleaved());
	EXPECT_EQ(back.buffers, separate.buffers);
	EXPECT_EQ(back.index.count, 8u);

	EXPECT_EQ(separate.copy().buffers, separate.buffers);
	// Without an argument, convert() flips the layout: separate becomes interleaved here, and the
	// next line goes the other way.
	EXPECT_EQ(separate.convert().buffers, interleavedBuilt.buffers);
	EXPECT_EQ(interleaved.convert().buffers, separate.buffers);

	// The copy owns its data: its pointers lead into its own buffers.
	EXPECT_EQ(back.vertex.attributes[0].pointer, back.buffers[0].data());
}

TEST(MeshCopy, ExpandGivesEveryIndexItsOwnVertex) {
	const auto data = meshtest::vertices(4);
	for (bool interleave : {false, true}) {
		const zy::Mesh quad = meshtest::build(data, {0, 1, 2, 2, 3, 0}, interleave);
		for (bool resultLayout : {false, true}) {
			const zy::Mesh expanded = quad.expand(resultLayout);
			EXPECT_EQ(expanded.isInterleaved(), resultLayout);
			ASSERT_EQ(expanded.vertex.count, 6u);
			EXPECT_EQ(meshtest::indices32(expanded), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
			const std::size_t source[] = {0, 1, 2, 2, 3, 0};
			for (std::size_t i = 0; i < 6; ++i) {
				EXPECT_EQ(meshtest::read<float>(expanded, expanded.vertex, 0, i), data[source[i]].position[0]);
				// The four color bytes are compared as one 32-bit word.
				EXPECT_EQ(meshtest::read<std::uint32_t>(expanded, expanded.vertex, 2, i),
					meshtest::read<std::uint32_t>(quad, quad.vertex, 2, source[i]));
			}
		}
		// With no argument, expand() keeps the layout of its source.
		EXPECT_EQ(quad.expand().isInterleaved(), interleave);
	}
}

TEST(MeshCopy, ExpandKeepsOneCommandPerDrawCommand) {
	// Two pieces, each with indices counting from its own first vertex.
	zy::Mesh mesh = meshtest::build(meshtest::vertices(7), {0, 1, 2, 2, 3, 0, 0, 1, 2}, false);
	// The second command starts at index 6 with vertex offset 4, so its indices 0, 1, 2 mean
	// vertices 4, 5, 6.
	meshtest::setCommands(mesh, {{6, 1, 0, 0, 0, 0, 5, 4}, {3, 1, 6, 4, 0, 0, 6, 3}});
	const zy::Mesh expanded = mesh.expand();
	// The first piece grows from 4 to 6 vertices, so the second one's vertex offset moves from 4
	// to 6. The other fields stay as they were.
	EXPECT_EQ(meshtest::commands(expanded), (std::vector<pod::DrawCommand>{{6, 1, 0, 0, 0, 0, 5, 6}, {3, 1, 6, 6, 0, 0, 6, 3}}));
	ASSERT_EQ(expanded.vertex.count, 9u);
	// What the GPU draws: index (from indexID on) plus vertexID names the same vertex data as before.
	const float expected[] = {0, 1, 2, 2, 3, 0, 4, 5, 6};
	const auto indices = meshtest::indices32(expanded);
	for (const auto& command : meshtest::commands(expanded))
		for (std::uint32_t k = 0; k < command.indices; ++k) {
			const std::uint32_t position = command.indexID + k;
			const std::uint32_t drawn = indices[position] + static_cast<std::uint32_t>(command.vertexID);
			EXPECT_EQ(meshtest::read<float>(expanded, expanded.vertex, 0, drawn), expected[position]) << position;
		}
}

TEST(MeshCopy, ExpandDropsTrianglesOutsideTheMesh) {
	zy::Mesh mesh = meshtest::build(meshtest::vertices(4), {0, 1, 2, 0, 9, 3, 3, 2, 1}, false);
	zy::Mesh expanded;
	std::string log = meshtest::output([&] { expanded = mesh.expand(); });
	EXPECT_NE(log.find("[WARNING]"), std::string::npos) << log;
	EXPECT_NE(log.find("1 of 3 triangles"), std::string::npos) << log;
	ASSERT_EQ(expanded.vertex.count, 6u);
	EXPECT_EQ(meshtest::indices32(expanded), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
	// The bad triangle leaves no gap: slot 3 holds the first corner of (3, 2, 1), which moved up.
	EXPECT_EQ(meshtest::read<float>(expanded, expanded.vertex, 0, 3), 3.0f);

	// Commands whose ranges leave the index list, or whose offset leads outside the vertices.
	meshtest::setCommands(mesh, {
		{6, 1, 3, 0, 0, 0, 0, 4},   // (0, 9, 3) dropped, (3, 2, 1) kept
		{6, 1, 6, 0, 0, 0, 0, 4},   // (3, 2, 1) kept, then three positions past the list
		{3, 1, 0, 2, 0, 0, 0, 3},   // (0, 1, 2) + 2 reaches vertex 4 of 4
	});
	log = meshtest::output([&] { expanded = mesh.expand(); });
	// The commands ask for 2 + 2 + 1 triangles, and each loses one.
	EXPECT_NE(log.find("3 of 5 triangles"), std::string::npos) << log;
	// A command that loses all its triangles stays in the list with zero counts, so the number and
	// order of commands are unchanged.
	EXPECT_EQ(meshtest::commands(expanded),
		(std::vector<pod::DrawCommand>{{3, 1, 0, 0, 0, 0, 0, 3}, {3, 1, 3, 3, 0, 0, 0, 3}, {0, 1, 6, 6, 0, 0, 0, 0}}));
	EXPECT_EQ(expanded.vertex.count, 6u);
	EXPECT_EQ(meshtest::indices32(expanded), (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
}

TEST(MeshCopy, ExpandWidensIndicesThatNoLongerFit) {
	zy::Mesh mesh;
	mesh.bind<Vertex, std::uint8_t>(false);
	mesh.insertVertices(meshtest::vertices(3));
	// The 300 one-byte indices all name vertex 1. Expansion needs indices up to 299, past the 255
	// a byte can hold, so the result must use two bytes per index.
	const std::vector<std::uint8_t> indices(300, 1);
	mesh.insertIndices(indices);
	mesh.updateDescriptor();
	const zy::Mesh expanded = mesh.expand();
	EXPECT_EQ(expanded.index.attributes[0].descriptor.size, 2u);
	EXPECT_EQ(expanded.index.attributes[0].descriptor.type, 4u);
	EXPECT_EQ(meshtest::read<std::uint16_t>(expanded, expanded.index, 0, 299), 299u);

	const zy::Mesh unindexed = meshtest::build(meshtest::vertices(3), {}, false);
	EXPECT_EQ(unindexed.expand().vertex.count, 3u); // nothing shared, nothing lost
}
