#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

using meshtest::Vertex;

namespace {
	// A separate mesh whose first vertex holds the given position.
	zy::Mesh meshWith(float x, float y, float z) {
		auto data = meshtest::vertices(3);
		data[0].position[0] = x;
		data[0].position[1] = y;
		data[0].position[2] = z;
		return meshtest::build(data, {0, 1, 2}, false);
	}
	template <typename T> T component(const zy::Mesh& mesh, std::size_t attribute, std::size_t value) {
		T result;
		std::memcpy(&result, mesh.buffers[mesh.vertex.attributes[attribute].buffer].data() + value * sizeof(T), sizeof(T));
		return result;
	}
}

TEST(MeshConvert, FloatToHalfRewritesDescriptorsAndValues) {
	zy::Mesh mesh = meshWith(1.0f, 65520.0f, 1.0e-5f);
	mesh.convert<float, zy::float16>();
	const auto& position = mesh.vertex.attributes[0];
	EXPECT_EQ(position.descriptor.type, 7u);
	EXPECT_EQ(position.descriptor.size, 6u);
	EXPECT_EQ(position.descriptor.format, VK_FORMAT_R16G16B16_SFLOAT);
	EXPECT_EQ(position.length, 18u);
	EXPECT_EQ(position.pointer, mesh.buffers[0].data());
	EXPECT_EQ(mesh.vertex.attributes[1].descriptor.format, VK_FORMAT_R16G16_SFLOAT);
	EXPECT_EQ(mesh.vertex.attributes[2].descriptor.type, 2u); // the 8-bit color is not a float
	EXPECT_EQ(mesh.buffers[2].size(), 12u);
	EXPECT_EQ(mesh.index.attributes[0].descriptor.type, 6u);  // only vertex attributes convert

	EXPECT_EQ(component<std::uint16_t>(mesh, 0, 0), 0x3C00);
	EXPECT_EQ(component<std::uint16_t>(mesh, 0, 1), 0x7C00);
	EXPECT_EQ(component<std::uint16_t>(mesh, 0, 2), 0x00A8); // stays a subnormal
	mesh.updateDescriptor();
	EXPECT_EQ(mesh.vertex.size, 6u + 4u + 4u);

	// Back to float: exact.
	mesh.convert<zy::float16, float>();
	EXPECT_EQ(mesh.vertex.attributes[0].descriptor.format, VK_FORMAT_R32G32B32_SFLOAT);
	EXPECT_EQ(mesh.vertex.attributes[0].descriptor.size, 12u);
	EXPECT_EQ(component<float>(mesh, 0, 0), 1.0f);
	EXPECT_TRUE(std::isinf(component<float>(mesh, 0, 1)));
	EXPECT_EQ(component<float>(mesh, 0, 2), std::ldexp(168.0f, -24));
	EXPECT_EQ(component<float>(mesh, 1, 5), meshtest::vertex(2).uv[1]); // 1 - 2/8 is exact in binary16
}

TEST(MeshConvert, FloatToBFloat16HalvesSizesAndKeepsFormats) {
	zy::Mesh mesh = meshWith(1.0f, 3.0f, -2.5f);
	mesh.convert<float, zy::bfloat16>();
	const auto& position = mesh.vertex.attributes[0];
	EXPECT_EQ(position.descriptor.type, 11u);
	EXPECT_EQ(position.descriptor.size, 6u);
	EXPECT_EQ(position.length, 18u);
	EXPECT_EQ(position.descriptor.format, VK_FORMAT_R32G32B32_SFLOAT);
	EXPECT_EQ(component<std::uint16_t>(mesh, 0, 0), 0x3F80);
	mesh.convert<zy::bfloat16, float>();
	EXPECT_EQ(component<float>(mesh, 0, 2), -2.5f);
	EXPECT_EQ(mesh.vertex.attributes[0].descriptor.format, VK_FORMAT_R32G32B32_SFLOAT);
}

TEST(MeshConvert, InterleavedMeshIsLeftAlone) {
	zy::Mesh mesh = meshtest::build(meshtest::vertices(3), {0, 1, 2}, true);
	const auto before = mesh.buffers;
	const std::string log = meshtest::output([&] { mesh.convert<float, zy::float16>(); });
	EXPECT_NE(log.find("[DEBUG] [engine/inc/zy/utils/mesh/mesh:convert@"), std::string::npos) << log;
	EXPECT_NE(log.find("]: Downcasting/upcasting requested yet mesh is interleaved, ignoring..."), std::string::npos);
	EXPECT_EQ(mesh.buffers, before);
	EXPECT_EQ(mesh.vertex.attributes[0].descriptor.type, 8u);

	zy::Mesh separate = meshtest::build(meshtest::vertices(3), {0, 1, 2}, false);
	const auto untouched = separate.buffers;
	const std::string quiet = meshtest::output([&] { separate.convert<zy::float16, float>(); }); // no attribute of that type
	EXPECT_TRUE(quiet.empty());
	EXPECT_EQ(separate.buffers, untouched);
}
