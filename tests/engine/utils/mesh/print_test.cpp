/*
 * Compares the text of the mesh print methods, returned or written out, with what is expected. The
 * tests fill a mesh, call updateDescriptor and print; passing true adds the elements to the
 * summary line. Values are formatted by the attribute's type code, and data shorter than the count
 * prints as empty elements.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

using meshtest::Vertex;

TEST(MeshPrint, VerticesByTypeCode) {
	zy::Mesh mesh;
	// The type code decides the printing: brain declares a UNORM format, but code 11 makes it
	// print as a 16-bit float.
	const std::vector<ext::vulkan::AttributeDescriptor> descriptors = {
		{0, 4, VK_FORMAT_R32_UINT, "id", 6, 1},
		{4, 2, VK_FORMAT_R8G8_SINT, "small", 1, 2},
		{6, 2, VK_FORMAT_R16_SFLOAT, "half", 7, 1},
		{8, 4, VK_FORMAT_R32_SFLOAT, "value", 8, 1},
		{12, 2, VK_FORMAT_R16_UNORM, "brain", 11, 1},
	};
	mesh._bindV(mesh.vertex, descriptors);
	mesh._bind(false);
	// The fields are packed at their offsets, ending at 12 + 2 = 14; a plain struct would be
	// padded to 16 for its 4-byte members.
	std::uint8_t record[14];
	const std::uint32_t id = 4000000000u;
	const std::int8_t small[2] = {-3, 65};
	const std::uint16_t half = 0x3E00; // 1.5
	const float value = 0.1f;
	const std::uint16_t brain = 0x4049; // 3.140625
	std::memcpy(record, &id, 4);
	std::memcpy(record + 4, small, 2);
	std::memcpy(record + 6, &half, 2);
	std::memcpy(record + 8, &value, 4);
	std::memcpy(record + 12, &brain, 2);
	mesh._insertV(mesh.vertex, record);
	mesh.updateDescriptor();

	EXPECT_EQ(mesh.printVertices(false), "Vertices: Count: 1 | First: 0 | Size: 14 | Offset: 0 | deinterleaved\n");
	EXPECT_EQ(mesh.printVertices(true),
		"Vertices: Count: 1 | First: 0 | Size: 14 | Offset: 0 | deinterleaved\n"
		"[0][id]: ( 4000000000 )\n"
		"[0][small]: ( -3 65 )\n"
		"[0][half]: ( 1.5 )\n"
		"[0][value]: ( 0.1 )\n"
		"[0][brain]: ( 3.14062 )\n");
	EXPECT_EQ(mesh.printInstances(true), "Instances: Count: 0 | First: 0 | Size: 0 | Offset: 0 | deinterleaved\n");
}

TEST(MeshPrint, IndicesAndDrawCommands) {
	zy::Mesh mesh;
	mesh.bind<Vertex, std::uint8_t>(true);
	mesh.insertVertices(meshtest::vertices(3));
	// 65 is the character A in ASCII, so the expected text shows that 8-bit indices print as
	// numbers, not characters.
	const std::uint8_t indices[] = {65, 0, 2};
	mesh.insertIndices(indices, 3);
	mesh.generateIndirect();
	mesh.updateDescriptor();

	EXPECT_EQ(mesh.printIndices(true), "Indices: Count: 3 | First: 0 | Size: 1 | Offset: 0 | deinterleaved\n[0]: 65\n[1]: 0\n[2]: 2\n");
	EXPECT_EQ(mesh.printIndirects(false),
		"Indirect: Count: 1 | First: 0 | Size: 32 | Offset: 0 | deinterleaved\n"
		"{ indices, instances, indexID, vertexID, instanceID, auxID, materialID, vertices }\n");
	EXPECT_EQ(mesh.printIndirects(true), mesh.printIndirects(false) + "[0]: {3, 1, 0, 0, 0, 0, 0, 3}\n");

	const std::string printed = meshtest::output([&] { mesh.print(false); });
	// rfind with position 0 matches only at the start, so this checks how the output begins. The
	// three buffers are vertices, indices and commands.
	EXPECT_EQ(printed.rfind("Buffers: 3\nVertices: Count: 3", 0), 0u) << printed;
	EXPECT_NE(printed.find("interleaved\nIndices: "), std::string::npos);
	EXPECT_NE(printed.find("[0]: {3, 1, 0, 0, 0, 0, 0, 3}\n"), std::string::npos) << printed; // commands always in full
	EXPECT_EQ(printed.find("[0][position]"), std::string::npos);
}

TEST(MeshPrint, ShortDataPrintsEmptyElements) {
	zy::Mesh mesh = meshtest::build(meshtest::vertices(2), {0, 1}, false);
	mesh.eraseAttribute(mesh.vertex, 1);
	mesh.updateDescriptor();
	const std::string text = mesh.printVertices(true);
	// The count still says 2, so uv of vertex 1 is listed with no values rather than read from the
	// empty buffer.
	EXPECT_NE(text.find("[1][uv]: ( )\n"), std::string::npos) << text;
	EXPECT_NE(text.find("[1][position]: ( 1 1.5 -1 )\n"), std::string::npos) << text;
}
