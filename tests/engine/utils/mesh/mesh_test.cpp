/*
 * Exercises a mesh on its own: binding a layout, deriving pointers and strides, generating indices
 * and draw commands, and narrowing an input to one draw command. The usual path is to bind the
 * attributes, number the buffers, append data, then call updateDescriptor so that pointers,
 * strides and lengths match the buffers. Buffers are numbered vertex first, then index, instance
 * and draw commands, so adding an input can shift the numbers after it. A draw command lists
 * indices, instances, indexID, vertexID, instanceID, auxID, materialID and vertices, in that
 * order.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "fixtures.h"

using meshtest::Vertex;

TEST(Mesh, NewMeshIsSeparateAndEmpty) {
	zy::Mesh mesh;
	EXPECT_FALSE(mesh.isInterleaved());
	mesh.updateDescriptor();
	for (const auto* input : {&mesh.vertex, &mesh.index, &mesh.instance, &mesh.indirect}) {
		EXPECT_EQ(input->size, 0u);
		EXPECT_EQ(input->interleaved, -1);
		EXPECT_TRUE(input->attributes.empty());
	}
	EXPECT_TRUE(mesh.buffers.empty());

	mesh.vertex.interleaved = 0; // names a buffer only once there is one
	EXPECT_FALSE(mesh.isInterleaved());
	mesh.buffers.resize(2);
	// Buffer 0 now exists, so the same interleaved value counts. The overload taking a buffer
	// number accepts 1 but not 2 when there are two buffers.
	EXPECT_TRUE(mesh.isInterleaved());
	EXPECT_TRUE(mesh.isInterleaved(std::size_t{1}));
	EXPECT_FALSE(mesh.isInterleaved(std::size_t{2}));
}

TEST(Mesh, BindNumbersTheBuffersOfBothLayouts) {
	zy::Mesh separate;
	separate.bind<Vertex, std::uint32_t>(false);
	ASSERT_EQ(separate.vertex.attributes.size(), 3u);
	for (int i = 0; i < 3; ++i) EXPECT_EQ(separate.vertex.attributes[i].buffer, i);
	ASSERT_EQ(separate.index.attributes.size(), 1u);
	EXPECT_EQ(separate.index.attributes[0].buffer, 3);
	EXPECT_EQ(separate.index.attributes[0].descriptor.size, 4u);
	// Type code 6 goes with 32-bit indices, 4 with 16-bit and 2 with 8-bit, as the three bindings
	// in this test show.
	EXPECT_EQ(separate.index.attributes[0].descriptor.type, 6u);
	EXPECT_EQ(separate.buffers.size(), 4u);
	EXPECT_EQ(separate.vertex.size, 24u);
	EXPECT_FALSE(separate.isInterleaved());

	zy::Mesh interleaved;
	// Instance attributes have to be present before bind, since bind numbers the buffers of the
	// inputs it finds; all three then share buffer 2.
	interleaved.instance.attributes.resize(3);
	for (auto& a : interleaved.instance.attributes) a.descriptor.size = 4;
	interleaved.bind<Vertex, std::uint16_t>(true);
	EXPECT_TRUE(interleaved.isInterleaved());
	for (const auto& a : interleaved.vertex.attributes) EXPECT_EQ(a.buffer, 0);
	EXPECT_EQ(interleaved.index.attributes[0].buffer, 1);
	EXPECT_EQ(interleaved.index.attributes[0].descriptor.type, 4u);
	EXPECT_EQ(interleaved.instance.interleaved, 2);
	for (const auto& a : interleaved.instance.attributes) EXPECT_EQ(a.buffer, 2);
	EXPECT_EQ(interleaved.buffers.size(), 3u);

	zy::Mesh narrow;
	narrow.bind<Vertex, std::uint8_t>(false);
	EXPECT_EQ(narrow.index.attributes[0].descriptor.type, 2u);
	EXPECT_TRUE(narrow.hasVertex<Vertex>());

	zy::Mesh adopted;
	adopted.bind(interleaved, false); // the layout, not the data
	// Rebinding the interleaved layout as separate gives each attribute its own buffer: 3 vertex,
	// 1 index, 3 instance.
	EXPECT_EQ(adopted.buffers.size(), 3u + 1u + 3u);
	EXPECT_TRUE(adopted._hasV(adopted.vertex, Vertex::descriptor));
	EXPECT_FALSE(adopted._hasV(adopted.vertex, std::vector<ext::vulkan::AttributeDescriptor>(Vertex::descriptor.begin(), Vertex::descriptor.end() - 1)));
}

TEST(Mesh, DerivedFieldsAddressEveryElementInBothLayouts) {
	const auto data = meshtest::vertices(5);
	for (bool interleave : {false, true}) {
		zy::Mesh mesh = meshtest::build(data, {0, 1, 2}, interleave);
		const auto& position = mesh.vertex.attributes[0];
		const auto& uv = mesh.vertex.attributes[1];
		if (interleave) {
			EXPECT_EQ(uv.stride, 24u);
			EXPECT_EQ(uv.length, 5u * 24u);
			// Within a shared record uv follows the 12 bytes of position, and its length spans all
			// five records, 120 bytes, rather than the 40 bytes of uv data.
			EXPECT_EQ(static_cast<std::uint8_t*>(uv.pointer), static_cast<std::uint8_t*>(position.pointer) + 12);
		} else {
			EXPECT_EQ(uv.stride, 8u);
			EXPECT_EQ(uv.length, 5u * 8u);
			EXPECT_EQ(uv.pointer, mesh.buffers[1].data());
		}
		EXPECT_EQ(mesh.vertex.size, 24u);
		EXPECT_EQ(mesh.vertex.count, 5u);
		for (std::size_t e = 0; e < data.size(); ++e) {
			float xy[2];
			// Pointer plus element times stride works for both layouts: element 2 lies 2 * 24 = 48
			// bytes on when interleaved, 16 when separate.
			std::memcpy(xy, static_cast<std::uint8_t*>(uv.pointer) + e * uv.stride, sizeof xy);
			EXPECT_EQ(xy[0], data[e].uv[0]);
			EXPECT_EQ(xy[1], data[e].uv[1]);
		}
		EXPECT_EQ(meshtest::indices32(mesh), (std::vector<std::uint32_t>{0, 1, 2}));
		EXPECT_EQ(&mesh.getBuffer(mesh.vertex, 1), &mesh.buffers[interleave ? 0 : 1]);
		EXPECT_EQ(&mesh.getBuffer(mesh.index, mesh.index.attributes[0]), &mesh.buffers[interleave ? 1 : 3]);
	}
}

TEST(Mesh, ReserveAndResizeKeepPointersAtTheirAttributes) {
	zy::Mesh mesh = meshtest::build(meshtest::vertices(2), {}, true);
	mesh._reserveVs(mesh.vertex, 1000);
	// Reserving may move the storage, so the call itself must refresh the attribute pointers; no
	// updateDescriptor comes in between.
	EXPECT_EQ(static_cast<std::uint8_t*>(mesh.vertex.attributes[1].pointer), mesh.buffers[0].data() + 12);
	mesh._resizeVs(mesh.vertex, 4);
	EXPECT_EQ(mesh.buffers[0].size(), 4u * 24u);
	EXPECT_EQ(mesh.vertex.count, 2u); // resizing does not count elements
	// Byte 77 lies in the fourth record, past the 48 bytes filled by the two vertices.
	EXPECT_EQ(mesh.buffers[0][3 * 24 + 5], 0); // new bytes are zero
	EXPECT_EQ(static_cast<std::uint8_t*>(mesh.vertex.attributes[2].pointer), mesh.buffers[0].data() + 20);
}

TEST(Mesh, DestroyKeepsCountsAndDropsLayout) {
	zy::Mesh mesh = meshtest::build(meshtest::vertices(3), {0, 1, 2}, false);
	mesh.destroy();
	// The count outlives the data, so after destroy a count above zero does not mean there are
	// elements to read.
	EXPECT_EQ(mesh.vertex.count, 3u);
	EXPECT_TRUE(mesh.vertex.attributes.empty());
	EXPECT_TRUE(mesh.buffers.empty());
	EXPECT_FALSE(mesh.isInterleaved());
}

TEST(Mesh, GenerateIndicesPicksTheNarrowestWidth) {
	struct Case { std::size_t vertices; std::uint64_t size, type; };
	// The switch comes at 65536 vertices, although their last index, 65535, would still fit 16
	// bits. Vulkan takes that value as the restart marker in 16-bit lists when primitive restart
	// is enabled, and the 16-bit lists here stop at 65534.
	for (const Case& c : {Case{300, 2, 4}, Case{65535, 2, 4}, Case{65536, 4, 6}, Case{70000, 4, 6}}) {
		zy::Mesh mesh;
		mesh._bindV(mesh.vertex, Vertex::descriptor);
		mesh._bind(false);
		mesh.insertVertices(meshtest::vertices(c.vertices));
		mesh.generateIndices();
		mesh.updateDescriptor();
		ASSERT_EQ(mesh.index.attributes.size(), 1u);
		EXPECT_EQ(mesh.index.attributes[0].descriptor.size, c.size);
		EXPECT_EQ(mesh.index.attributes[0].descriptor.type, c.type);
		EXPECT_EQ(mesh.index.count, c.vertices);
		EXPECT_EQ(mesh.index.attributes[0].length, c.vertices * c.size);
		const std::size_t last = c.vertices - 1;
		const std::uint64_t value = c.size == 2 ? meshtest::read<std::uint16_t>(mesh, mesh.index, 0, last)
			: meshtest::read<std::uint32_t>(mesh, mesh.index, 0, last);
		EXPECT_EQ(value, last);
		// Reading two bytes of a 4-byte index gives its low half on a little-endian machine, so
		// the check holds for both widths.
		EXPECT_EQ(meshtest::read<std::uint16_t>(mesh, mesh.index, 0, 1), 1u);
	}
}

TEST(Mesh, GenerateIndirectMakesOneCommandPerIndexList) {
	zy::Mesh mesh;
	mesh._bindV(mesh.vertex, Vertex::descriptor);
	mesh._bind(false);
	mesh.insertVertices(meshtest::vertices(3));
	// With no index list bound, the call also generates one, here the 16-bit indices 0, 1, 2.
	mesh.generateIndirect();
	mesh.updateDescriptor();
	EXPECT_EQ(mesh.index.count, 3u);
	EXPECT_EQ(meshtest::read<std::uint16_t>(mesh, mesh.index, 0, 2), 2u);
	EXPECT_EQ(mesh.indirect.size, 32u);
	EXPECT_EQ(meshtest::commands(mesh), (std::vector<pod::DrawCommand>{{3, 1, 0, 0, 0, 0, 0, 3}}));

	mesh.generateIndirect(); // replaces the command, never stacks a second one
	mesh.updateDescriptor();
	EXPECT_EQ(meshtest::commands(mesh), (std::vector<pod::DrawCommand>{{3, 1, 0, 0, 0, 0, 0, 3}}));

	// Interleaved, where the instance input without attributes numbers the draw-command buffer.
	zy::Mesh interleaved;
	interleaved.bind<Vertex, std::uint32_t>(true);
	interleaved.insertVertices(meshtest::vertices(4));
	// Commands first, then indices again: a repeated call replaces its own buffer, so there is
	// still one 32-byte command and four indices, and the vertex buffer keeps its size.
	interleaved.generateIndirect();
	interleaved.generateIndirect();
	interleaved.generateIndices();
	interleaved.updateDescriptor();
	EXPECT_EQ(interleaved.buffers.size(), 3u);
	EXPECT_EQ(interleaved.buffers[2].size(), 32u);
	EXPECT_EQ(meshtest::commands(interleaved), (std::vector<pod::DrawCommand>{{4, 1, 0, 0, 0, 0, 0, 4}}));
	EXPECT_EQ(interleaved.index.count, 4u);
	EXPECT_EQ(interleaved.buffers[0].size(), 4u * 24u);

	zy::Mesh instanced = meshtest::build(meshtest::vertices(4), {0, 1, 2, 2, 3, 0}, false);
	instanced.instance.attributes.resize(1);
	instanced.instance.attributes[0].descriptor = {0, 4, VK_FORMAT_R32_UINT, "id", 6, 1};
	instanced._bind(false);
	instanced.generateIndirect();
	instanced.updateDescriptor();
	// The instance attribute is declared but has no data, so the command draws 0 instances, not
	// the 1 used for a mesh without instance attributes.
	EXPECT_EQ(meshtest::commands(instanced), (std::vector<pod::DrawCommand>{{6, 0, 0, 0, 0, 0, 0, 4}}));
}

TEST(Mesh, GeneratingIndicesKeepsInstanceDataWithItsAttributes) {
	// No index list yet: adding one shifts the instance buffer's number, and its data must move along.
	zy::Mesh mesh;
	mesh._bindV(mesh.vertex, Vertex::descriptor);
	mesh.instance.attributes.resize(1);
	mesh.instance.attributes[0].descriptor = {0, 4, VK_FORMAT_R32_UINT, "id", 6, 1};
	mesh._bind(false);
	mesh.insertVertices(meshtest::vertices(3));
	const std::uint32_t ids[] = {7, 8};
	mesh._insertVs(mesh.instance, ids, 2);
	// The new index list takes buffer 3, which held the ids, and the instance data moves to buffer
	// 4. If the bytes stayed put, the ids would be read as indices.
	mesh.generateIndirect();
	mesh.updateDescriptor();
	EXPECT_EQ(meshtest::read<std::uint32_t>(mesh, mesh.instance, 0, 1), 8u);
	EXPECT_EQ(mesh.instance.attributes[0].length, 8u);
	EXPECT_EQ(mesh.index.attributes[0].length, 6u);
	EXPECT_EQ(meshtest::commands(mesh), (std::vector<pod::DrawCommand>{{3, 2, 0, 0, 0, 0, 0, 3}}));
}

TEST(Mesh, RemapNarrowsToADrawCommand) {
	zy::Mesh mesh = meshtest::build(meshtest::vertices(130), std::vector<std::uint32_t>(40, 0), false);
	// Command 0 covers indices 0..15 and vertices 0..99; command 1 covers indices 16..39 and
	// vertices 100..123, which fits in 40 and 130.
	meshtest::setCommands(mesh, {{16, 1, 0, 0, 0, 0, 0, 100}, {24, 1, 16, 100, 0, 0, 0, 24}});

	const auto vertices = mesh.remapVertexInput(1);
	EXPECT_EQ(vertices.first, 100u);
	EXPECT_EQ(vertices.count, 24u);
	// Narrowing sets first and count and leaves the pointer at vertex 0, so a reader has to add
	// first itself.
	EXPECT_EQ(vertices.attributes[0].pointer, mesh.vertex.attributes[0].pointer);
	const auto indices = mesh.remapInput(mesh.index, 1);
	EXPECT_EQ(indices.first, 16u);
	EXPECT_EQ(indices.count, 24u);

	std::string log = meshtest::output([&] {
		const auto attribute = mesh._remapAttribute(mesh.vertex, mesh.vertex.attributes[1], 1);
		// The older call moves the pointer instead: 100 vertices * 8 bytes of uv = 800.
		EXPECT_EQ(static_cast<std::uint8_t*>(attribute.pointer), static_cast<std::uint8_t*>(mesh.vertex.attributes[1].pointer) + 800);
		EXPECT_EQ(attribute.length, 24u * 8u);
	});
	EXPECT_NE(log.find("[WARNING]"), std::string::npos);
	EXPECT_NE(log.find("deprecated, please use remapInput"), std::string::npos);
}

TEST(Mesh, RemapRejectsBadCommandNumbersAndInputs) {
	zy::Mesh mesh = meshtest::build(meshtest::vertices(8), {0, 1, 2}, false);
	meshtest::setCommands(mesh, {{3, 1, 0, 0, 0, 0, 0, 8}, {3, 1, 0, 0, 0, 0, 0, 8}});
	// A marker: the fallback returns the input as it stands, with first 9, while either command
	// would give 0.
	mesh.index.first = 9;

	std::string log = meshtest::output([&] {
		const auto result = mesh.remapIndexInput(5);
		EXPECT_EQ(result.first, 9u);
		EXPECT_EQ(result.count, 3u);
	});
	EXPECT_NE(log.find("[ERROR] [engine/src/utils/mesh/mesh:remapIndexInput@"), std::string::npos) << log;
	EXPECT_NE(log.find("]: Draw command 5 asked of a mesh of 2; the whole input is used"), std::string::npos) << log;

	log = meshtest::output([&] { EXPECT_EQ(mesh.remapInput(mesh.instance, 0).count, 0u); });
	EXPECT_NE(log.find("[ERROR] [engine/src/utils/mesh/mesh:remapInput@"), std::string::npos) << log;
	EXPECT_NE(log.find("Only the mesh's own vertex and index inputs narrow to a draw command"), std::string::npos) << log;
}

TEST(Mesh, RemapGivesAnEmptyRangeForACommandOutsideTheMesh) {
	zy::Mesh mesh = meshtest::build(meshtest::vertices(8), {0, 1, 2, 3, 4, 5}, false);
	meshtest::setCommands(mesh, {
		{3, 1, 0, 6, 0, 0, 0, 3},     // vertices 6..8: one past the end
		{6, 1, 3, 0, 0, 0, 0, 8},     // indices 3..8: past the end
		{3, 1, 0, -1, 0, 0, 0, 3},    // negative vertex offset
		{3, 1, 3, 5, 0, 0, 0, 3},     // in range
	});
	struct Case { std::size_t command; bool vertices; std::uint64_t first, count; bool warns; };
	// Vertices and indices are judged separately. Command 0 ends at vertex 6 + 3 = 9 of 8, so its
	// vertices come back empty, yet its indices stay usable; command 3 ends exactly at 8 and 6 and
	// passes.
	const Case cases[] = {
		{0, true, 0, 0, true}, {0, false, 0, 3, false},
		{1, true, 0, 8, false}, {1, false, 0, 0, true},
		{2, true, 0, 0, true},
		{3, true, 5, 3, false}, {3, false, 3, 3, false},
	};
	for (const auto& c : cases) {
		zy::Mesh::Input result;
		const std::string log = meshtest::output([&] { result = c.vertices ? mesh.remapVertexInput(c.command) : mesh.remapIndexInput(c.command); });
		EXPECT_EQ(result.first, c.first) << c.command;
		EXPECT_EQ(result.count, c.count) << c.command;
		EXPECT_EQ(log.find("[WARNING]") != std::string::npos, c.warns) << c.command << log;
	}
}

TEST(Mesh, EraseAttributeEmptiesOneSeparateBuffer) {
	zy::Mesh mesh = meshtest::build(meshtest::vertices(4), {}, false);
	mesh.eraseAttribute(mesh.vertex, 2);
	// Erasing empties the buffer but keeps the attribute and the count, so the numbers of the
	// other buffers do not shift.
	EXPECT_TRUE(mesh.buffers[2].empty());
	EXPECT_EQ(mesh.vertex.count, 4u);
	EXPECT_EQ(mesh.vertex.attributes.size(), 3u);
	EXPECT_EQ(mesh.buffers[1].size(), 32u);

	zy::Mesh::Attribute uv;
	uv.descriptor.name = "uv";
	mesh.eraseAttribute(mesh.vertex, uv);
	EXPECT_TRUE(mesh.buffers[1].empty());

	zy::Mesh interleaved = meshtest::build(meshtest::vertices(4), {}, true);
	const std::string log = meshtest::output([&] { interleaved.eraseAttribute(interleaved.vertex, 0); });
	// Other attributes share the interleaved buffer, so it can't be emptied for one of them; the
	// call logs and leaves all 96 bytes.
	EXPECT_NE(log.find("Cannot erase attribute 0 of an interleaved input"), std::string::npos) << log;
	EXPECT_EQ(interleaved.buffers[0].size(), 4u * 24u);
}

TEST(Mesh, RawAppendsCopyEachAttributeToItsBuffer) {
	zy::Mesh mesh;
	mesh.bind<Vertex, std::uint16_t>(false);
	const auto data = meshtest::vertices(3);
	mesh.insertVertex(data[0]);
	mesh.insertVertices(data.data() + 1, 2);
	const std::uint16_t one = 2;
	mesh.insertIndex(one);
	const std::uint16_t more[] = {0, 1};
	mesh.insertIndices(more, 2);
	mesh.updateDescriptor();
	EXPECT_EQ(mesh.vertex.count, 3u);
	EXPECT_EQ(mesh.index.count, 3u);
	EXPECT_EQ(mesh.buffers[2].size(), 12u);
	// Position has its own buffer, so the third vertex starts at 2 * 12 = 24.
	EXPECT_EQ(std::memcmp(mesh.buffers[0].data() + 24, data[2].position, 12), 0);
	EXPECT_EQ(meshtest::read<std::uint16_t>(mesh, mesh.index, 0, 0), 2u);
	EXPECT_EQ(meshtest::read<std::uint16_t>(mesh, mesh.index, 0, 2), 1u);
}
