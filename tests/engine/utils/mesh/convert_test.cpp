/*
 * Tests Mesh::convert, which changes the component type of vertex attributes: float to binary16,
 * bfloat16 or a quantised 16-bit form, and back. A mesh is built with one buffer per attribute,
 * converted, and then checked in its descriptors and in the raw bits of its buffers. The tests
 * call updateDescriptor after convert before they read vertex.size. The last one compares the
 * conversion of a large buffer with the encoders for single values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <zy/utils/mesh/graph_vertex.h>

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
	// Reads the value-th T from the start of the attribute's buffer, without stride or offset, so
	// it works only with separate buffers and with T as the type stored now. value counts
	// components, not vertices: y of the second vertex's position is value 4. memcpy avoids any
	// demand on alignment.
	template <typename T> T component(const zy::Mesh& mesh, std::size_t attribute, std::size_t value) {
		T result;
		std::memcpy(&result, mesh.buffers[mesh.vertex.attributes[attribute].buffer].data() + value * sizeof(T), sizeof(T));
		return result;
	}
}

TEST(MeshConvert, FloatToHalfRewritesDescriptorsAndValues) {
	// 65520 lies halfway between 65504, the largest finite binary16 value, and 65536, and rounds
	// to infinity. 1e-5 is below 2^-14, the smallest normal value, so it survives only as a
	// subnormal.
	zy::Mesh mesh = meshWith(1.0f, 65520.0f, 1.0e-5f);
	mesh.convert<float, zy::float16>();
	const auto& position = mesh.vertex.attributes[0];
	EXPECT_EQ(position.descriptor.type, 7u);
	EXPECT_EQ(position.descriptor.size, 6u);
	EXPECT_EQ(position.descriptor.format, VK_FORMAT_R16G16B16_SFLOAT);
	// Three vertices of 6 bytes each. The pointer checked next must follow the buffer, whose
	// storage can move when its contents are converted.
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
	// The rounding of the first conversion stays: 1e-5 * 2^24 is 167.8, stored as 168 (0xA8), so
	// 168 * 2^-24 comes back and not 1e-5.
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
	// The format keeps its 32-bit value, so type and size are what tell that 2 bytes are stored
	// per component.
	EXPECT_EQ(position.descriptor.format, VK_FORMAT_R32G32B32_SFLOAT);
	// bfloat16 has the layout of a float's upper half: 1.0 is 0x3F800000, leaving 0x3F80.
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

namespace {
	zy::Mesh baseMesh(std::size_t count) {
		std::vector<zy::graph::mesh::Base> data(count);
		for (std::size_t i = 0; i < count; ++i) {
			const float f = float(i);
			// id.y carries the vertex number, so a record read back later can be tied to its
			// vertex. The cast is required, as braces reject the narrowing from size_t.
			data[i] = {{f, 1.0f, 65520.0f}, {1.0e-5f, -2.0f}, {1, 2, 3, 4}, {0.5f, 0.25f}, {0, 1, 0}, {1, 0, 0}, {7, std::uint16_t(i)}};
		}
		zy::Mesh mesh;
		mesh.bind<zy::graph::mesh::Base, std::uint32_t>(false);
		mesh.insertVertices(data);
		mesh.updateDescriptor();
		return mesh;
	}
}

TEST(MeshConvert, BaseMeshToHalfFloats) {
	zy::Mesh mesh = baseMesh(4);
	mesh.convert<float, zy::float16>();
	struct Row { const char* name; std::uint64_t type, size; VkFormat format; };
	const Row rows[] = {
		{"position", 7, 6, VK_FORMAT_R16G16B16_SFLOAT}, {"uv", 7, 4, VK_FORMAT_R16G16_SFLOAT},
		{"color", 2, 4, VK_FORMAT_R8G8B8A8_UNORM}, {"st", 7, 4, VK_FORMAT_R16G16_SFLOAT},
		{"normal", 7, 6, VK_FORMAT_R16G16B16_SFLOAT}, {"tangent", 7, 6, VK_FORMAT_R16G16B16_SFLOAT},
		{"id", 4, 4, VK_FORMAT_R16G16_UINT},
	};
	// The rows follow the attribute order of the mesh. Float attributes change; the 8-bit color
	// and the 16-bit id keep their type and size.
	for (std::size_t i = 0; i < 7; ++i) {
		const auto& d = mesh.vertex.attributes[i].descriptor;
		EXPECT_EQ(d.name, rows[i].name);
		EXPECT_EQ(d.type, rows[i].type) << d.name;
		EXPECT_EQ(d.size, rows[i].size) << d.name;
		EXPECT_EQ(d.format, rows[i].format) << d.name;
	}
	mesh.updateDescriptor();
	// 6 + 4 + 4 + 4 + 6 + 6 + 4, without padding. Base_16f must have the same layout for the
	// record copied out below, at byte 3 * 34 = 102, to read correctly.
	EXPECT_EQ(mesh.vertex.size, 34u);
	EXPECT_TRUE(mesh.hasVertex<zy::graph::mesh::Base_16f>());

	// The separate buffers now hold exactly what Base_16f records interleave.
	const zy::Mesh interleaved = mesh.interleave();
	zy::graph::mesh::Base_16f record;
	std::memcpy(&record, interleaved.buffers[0].data() + 3 * 34, sizeof record);
	EXPECT_EQ(record.position.x.bits, zy::float16::encode(3.0f));
	EXPECT_EQ(record.position.z.bits, 0x7C00);
	EXPECT_EQ(record.uv.y.bits, 0xC000);
	EXPECT_EQ(record.id.y, 3u);
}

TEST(MeshConvert, QuantisedSixteenBitForm) {
	zy::Mesh mesh = baseMesh(2);
	// The integers written are half bit patterns, not scaled values, yet they share type 4 with
	// true integers such as id. That is why converting back takes id along.
	mesh.convert<float, std::uint16_t>();
	EXPECT_EQ(mesh.vertex.attributes[0].descriptor.type, 4u);
	EXPECT_EQ(mesh.vertex.attributes[0].descriptor.format, VK_FORMAT_R16G16B16_UINT);
	EXPECT_EQ(mesh.vertex.attributes[1].descriptor.format, VK_FORMAT_R16G16_UINT);
	EXPECT_EQ(component<std::uint16_t>(mesh, 0, 1), 0x3C00); // 1.0
	EXPECT_EQ(component<std::uint16_t>(mesh, 0, 2), 0x7C00); // 65520: infinity
	EXPECT_EQ(component<std::uint16_t>(mesh, 1, 0), 0x0000); // 1e-5: flushed, unlike the binary16 form

	// Back: every 16-bit attribute becomes float, "id" included (read as half patterns).
	mesh.convert<std::uint16_t, float>();
	const auto& id = mesh.vertex.attributes[6].descriptor;
	EXPECT_EQ(id.type, 8u);
	EXPECT_EQ(id.size, 8u);
	EXPECT_EQ(id.format, VK_FORMAT_R32G32_SFLOAT);
	EXPECT_EQ(component<float>(mesh, 0, 1), 1.0f);
	EXPECT_EQ(component<float>(mesh, 1, 1), -2.0f);
	EXPECT_EQ(component<float>(mesh, 6, 0), 0.0f); // 7 is a half subnormal pattern: flushed

	// Every normal binary16 value survives the round trip.
	zy::Mesh all;
	all._bindV(all.vertex, std::vector<ext::vulkan::AttributeDescriptor>{{0, 4, VK_FORMAT_R32_SFLOAT, "value", 8, 1}});
	all._bind(false);
	std::vector<float> values;
	// Exponent bits all 0 mean zero or a subnormal, all 1 infinity or NaN; both groups are
	// skipped. That leaves 2 signs * 30 exponents * 1024 = 61,440 values.
	for (std::uint32_t h = 0; h < 0x10000; ++h)
		if ((h & 0x7C00) != 0 && (h & 0x7C00) != 0x7C00) values.push_back(zy::float16::decode(static_cast<std::uint16_t>(h)));
	all._insertVs(all.vertex, values.data(), values.size());
	all.convert<float, std::uint16_t>();
	all.convert<std::uint16_t, float>();
	for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(component<float>(all, 0, i), values[i]) << i;
}

// The narrowing conversions write each value where its buffer lies, front to back, over values
// not read yet: every value must come out as its own rule gives it, in buffers large enough
// that their tail pages are handed back, and values past the vertex count become zero.
TEST(MeshConvert, NarrowingInPlaceGivesEachValueByItsRule) {
	// Every binary16 pattern widened, values around each rounding point, and bit patterns
	// spread over all floats (NaNs, infinities and subnormals among them).
	std::vector<float> values;
	// Each pattern gives its own value and the floats right next to it, toward zero and toward
	// 1e30. A neighbour just short of a binary16 value must round back to it, where plain
	// truncation would land one step lower.
	for (std::uint32_t h = 0; h < 0x10000; ++h) {
		const float f = zy::float16::decode(static_cast<std::uint16_t>(h));
		values.push_back(f);
		values.push_back(std::nextafter(f, 0.0f));
		values.push_back(std::nextafter(f, 1e30f));
	}
	// Fills up to 3 * 2^20 values, 12 MiB of floats, using the upper 32 bits of each step as a bit
	// pattern. memcpy keeps those bits as they are, where a cast would convert the number.
	for (std::uint64_t bits = 0; values.size() < (std::size_t(3) << 20);) {
		bits = bits * 6364136223846793005ull + 1442695040888963407ull;
		const auto pattern = static_cast<std::uint32_t>(bits >> 32);
		float f;
		std::memcpy(&f, &pattern, sizeof f);
		values.push_back(f);
	}
	const std::size_t counted = values.size() - 1001; // the last values lie past the vertex count

	// rule encodes a single value and gives the expectation; run converts the whole mesh.
	const auto convert = [&](auto rule, auto&& run) {
		zy::Mesh mesh;
		mesh._bindV(mesh.vertex, std::vector<ext::vulkan::AttributeDescriptor>{{0, 4, VK_FORMAT_R32_SFLOAT, "value", 8, 1}});
		mesh._bind(false);
		mesh._insertVs(mesh.vertex, values.data(), values.size());
		mesh.updateDescriptor();
		// Lowered only after all values are inserted, so the buffer holds 1001 values more than
		// the count admits. They still take 2 bytes each in the converted buffer.
		mesh.vertex.count = counted;
		run(mesh);
		const auto& buffer = mesh.buffers[0];
		EXPECT_EQ(buffer.size(), values.size() * 2);
		EXPECT_EQ(mesh.vertex.attributes[0].pointer, buffer.data());
		EXPECT_EQ(mesh.vertex.attributes[0].length, values.size() * 2);
		for (std::size_t i = 0; i < values.size(); ++i) {
			std::uint16_t got;
			std::memcpy(&got, buffer.data() + 2 * i, 2);
			const std::uint16_t want = i < counted ? rule(values[i]) : 0;
			// Compared as bit patterns, so NaNs can be checked as well; as floats they would
			// differ from themselves.
			ASSERT_EQ(got, want) << "value " << i << " (" << values[i] << ")";
		}
	};
	// The same input goes through three rules that disagree on some values: 1e-5 stays a subnormal
	// under the first and becomes 0 under the third.
	convert([](float f) { return zy::float16::encode(f); }, [](zy::Mesh& m) { m.convert<float, zy::float16>(); });
	convert([](float f) { return zy::bfloat16::encode(f); }, [](zy::Mesh& m) { m.convert<float, zy::bfloat16>(); });
	convert([](float f) { return zy::quant::quantize_f32u16(f); }, [](zy::Mesh& m) { m.convert<float, std::uint16_t>(); });
}
