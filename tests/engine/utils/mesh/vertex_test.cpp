/*
 * Checks the vertex record types in two ways. First, each attribute table is compared with a
 * layout written out by hand, with sizeof the record and with the shape of its Vulkan formats, so
 * that the bytes the GPU fetches are the bytes the struct holds. Second, interpolate is tested:
 * the full float records blend continuous attributes and pick discrete ones, while the compact
 * 16-bit records take one whole vertex. Where a value is picked, a factor of 0.5 or more takes the
 * second vertex.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <zy/utils/mesh/graph_vertex.h>
#include <zy/utils/mesh/vertex.h>

namespace {
	using Descriptor = ext::vulkan::AttributeDescriptor;

	struct Format {
		std::string name;
		const zy::stl::vector<Descriptor>* table;
		std::size_t record;       // sizeof the record type
		std::size_t expectedSize; // the record size the GPU reads
		std::vector<Descriptor> rows;
	};

	// w is the byte width of one component of position, uv, st, normal and tangent. Color and id
	// stay 4 bytes whatever w is, hence the + 4 terms: with w = 4 normal starts at 7 * 4 + 4 = 32
	// and the record ends at 60, with w = 2 it ends at 34.
	std::vector<Descriptor> baseRows(std::uint64_t w, VkFormat f3, VkFormat f2, std::uint64_t type) {
		return {
			{0, 3 * w, f3, "position", type, 3},
			{3 * w, 2 * w, f2, "uv", type, 2},
			{5 * w, 4, VK_FORMAT_R8G8B8A8_UNORM, "color", 2, 4},
			{5 * w + 4, 2 * w, f2, "st", type, 2},
			{7 * w + 4, 3 * w, f3, "normal", type, 3},
			{10 * w + 4, 3 * w, f3, "tangent", type, 3},
			{13 * w + 4, 4, VK_FORMAT_R16G16_UINT, "id", 4, 2},
		};
	}
	// rows is taken by value, so a shared base list can be extended without changing it. Added
	// offsets must continue the record, as joints does at 60 after the 60-byte base.
	std::vector<Descriptor> plus(std::vector<Descriptor> rows, const std::vector<Descriptor>& more) {
		rows.insert(rows.end(), more.begin(), more.end());
		return rows;
	}

	// Components and component width of the formats the tables use.
	const std::map<VkFormat, std::pair<std::uint64_t, std::uint64_t>> formatShape = {
		{VK_FORMAT_R32_SFLOAT, {1, 4}}, {VK_FORMAT_R32G32_SFLOAT, {2, 4}}, {VK_FORMAT_R32G32B32_SFLOAT, {3, 4}},
		{VK_FORMAT_R32G32B32A32_SFLOAT, {4, 4}}, {VK_FORMAT_R32_UINT, {1, 4}}, {VK_FORMAT_R8G8B8A8_UNORM, {4, 1}},
		{VK_FORMAT_R16G16_UINT, {2, 2}}, {VK_FORMAT_R16G16B16_UINT, {3, 2}}, {VK_FORMAT_R16G16B16A16_UINT, {4, 2}},
		{VK_FORMAT_R16G16_SFLOAT, {2, 2}}, {VK_FORMAT_R16G16B16_SFLOAT, {3, 2}},
	};

	std::vector<Format> formats() {
		using namespace zy::graph::mesh;
		const auto F32_3 = VK_FORMAT_R32G32B32_SFLOAT, F32_2 = VK_FORMAT_R32G32_SFLOAT, F32_4 = VK_FORMAT_R32G32B32A32_SFLOAT;
		const auto F16_3 = VK_FORMAT_R16G16B16_SFLOAT, F16_2 = VK_FORMAT_R16G16_SFLOAT;
		const auto U16_3 = VK_FORMAT_R16G16B16_UINT, U16_2 = VK_FORMAT_R16G16_UINT, U16_4 = VK_FORMAT_R16G16B16A16_UINT;
		const std::vector<Descriptor> vertex3F2F3F = {{0, 12, F32_3, "position", 8, 3}, {12, 8, F32_2, "uv", 8, 2}, {20, 12, F32_3, "normal", 8, 3}};
		return {
			{"Base", &Base::descriptor, sizeof(Base), 60, baseRows(4, F32_3, F32_2, 8)},
			{"Skinned", &Skinned::descriptor, sizeof(Skinned), 84,
				plus(baseRows(4, F32_3, F32_2, 8), {{60, 8, U16_4, "joints", 4, 4}, {68, 16, F32_4, "weights", 8, 4}})},
			{"Base_16f", &Base_16f::descriptor, sizeof(Base_16f), 34, baseRows(2, F16_3, F16_2, 7)},
			{"Skinned_16f", &Skinned_16f::descriptor, sizeof(Skinned_16f), 48,
				plus(baseRows(2, F16_3, F16_2, 7), {{34, 8, U16_4, "joints", 4, 4}, {42, 6, F16_3, "weights", 7, 3}})},
			{"Base_u16q", &Base_u16q::descriptor, sizeof(Base_u16q), 34, baseRows(2, U16_3, U16_2, 4)},
			{"Skinned_u16q", &Skinned_u16q::descriptor, sizeof(Skinned_u16q), 48,
				plus(baseRows(2, U16_3, U16_2, 4), {{34, 8, U16_4, "joints", 4, 4}, {42, 6, U16_3, "weights", 4, 3}})},
			{"Vertex_3F", &pod::Vertex_3F::descriptor, sizeof(pod::Vertex_3F), 12, {{0, 12, F32_3, "position", 8, 3}}},
			{"Vertex_2F2F", &pod::Vertex_2F2F::descriptor, sizeof(pod::Vertex_2F2F), 16, {{0, 8, F32_2, "position", 8, 2}, {8, 8, F32_2, "uv", 8, 2}}},
			{"Vertex_3F2F", &pod::Vertex_3F2F::descriptor, sizeof(pod::Vertex_3F2F), 20, {{0, 12, F32_3, "position", 8, 3}, {12, 8, F32_2, "uv", 8, 2}}},
			{"Vertex_3F2F3F", &pod::Vertex_3F2F3F::descriptor, sizeof(pod::Vertex_3F2F3F), 32, vertex3F2F3F},
			{"Vertex_3F3F3F", &pod::Vertex_3F3F3F::descriptor, sizeof(pod::Vertex_3F3F3F), 36,
				{{0, 12, F32_3, "position", 8, 3}, {12, 12, F32_3, "uv", 8, 3}, {24, 12, F32_3, "normal", 8, 3}}},
			{"Vertex_3F2F3F1UI", &pod::Vertex_3F2F3F1UI::descriptor, sizeof(pod::Vertex_3F2F3F1UI), 36,
				plus(vertex3F2F3F, {{32, 4, VK_FORMAT_R32_UINT, "id", 6, 1}})},
			{"Vertex_3F2F3F32B", &pod::Vertex_3F2F3F32B::descriptor, sizeof(pod::Vertex_3F2F3F32B), 36,
				plus(vertex3F2F3F, {{32, 4, VK_FORMAT_R32_UINT, "color", 2, 4}})},
			{"Vertex_3F2F3F4F", &pod::Vertex_3F2F3F4F::descriptor, sizeof(pod::Vertex_3F2F3F4F), 48,
				plus(vertex3F2F3F, {{32, 16, F32_4, "color", 8, 4}})},
		};
	}
}

TEST(VertexFormats, TablesMatchTheRecordsTheGpuReads) {
	for (const auto& format : formats()) {
		SCOPED_TRACE(format.name);
		const auto& table = *format.table;
		// A record larger than its table, through padding for instance, would put later vertices
		// at the wrong stride.
		EXPECT_EQ(format.record, format.expectedSize);
		ASSERT_EQ(table.size(), format.rows.size());
		std::uint64_t running = 0;
		for (std::size_t i = 0; i < table.size(); ++i) {
			const auto& row = table[i];
			EXPECT_EQ(row, format.rows[i]) << row.name;
			EXPECT_EQ(row.offset, running) << row.name; // tiled without gaps
			running += row.size;
			// Size, component count and type code must agree, as in 3 * 4 = 12 for a float
			// position.
			EXPECT_EQ(row.size, row.components * ext::vulkan::typeCode::width(row.type)) << row.name;

			ASSERT_TRUE(formatShape.count(row.format)) << row.name;
			const auto [components, width] = formatShape.at(row.format);
			// This color is fetched as one 32-bit integer but described as four 8-bit components,
			// so only the total of 4 bytes can be compared.
			const bool packedColor = format.name == "Vertex_3F2F3F32B" && row.name == "color";
			if (packedColor) {
				EXPECT_EQ(components * width, row.size);
			} else {
				EXPECT_EQ(components, row.components) << row.name;
				EXPECT_EQ(width, ext::vulkan::typeCode::width(row.type)) << row.name;
			}
		}
		EXPECT_EQ(running, format.expectedSize);
	}
}

namespace {
	// x drives the attributes that blend and tag the ones that are picked, so a mix-up between the
	// two groups shows in the result. The normal is (0, 1, 0) for x = 0 and (1, 0, 0) for x = 1.
	zy::graph::mesh::Skinned skinned(float x, std::uint8_t tag) {
		zy::graph::mesh::Skinned v{};
		v.position = {x, 2 * x, 0};
		v.uv = {x, 0};
		v.st = {0, x};
		v.normal = {x, 1 - x, 0};
		v.tangent = {0, 0, 1};
		v.color = {tag, tag, tag, 255};
		v.id = {tag, std::uint16_t(tag + 1)};
		v.joints = {tag, 0, 0, 0};
		v.weights = {x, 1 - x, 0, 0};
		return v;
	}
}

TEST(VertexFormats, InterpolateBlendsOrPicks) {
	using zy::graph::mesh::Base;
	using zy::graph::mesh::Skinned;
	const Skinned a = skinned(0, 1), b = skinned(1, 2);

	const Skinned half = Skinned::interpolate(a, b, 0.5f);
	// At exactly 0.5 the discrete attributes come from b; averaging ids or joint numbers would
	// name something unrelated.
	EXPECT_EQ(half.color, b.color);
	EXPECT_EQ(half.id, b.id);
	EXPECT_EQ(half.joints, b.joints);
	EXPECT_EQ(half.weights, (pod::Vector<float, 4>{0.5f, 0.5f, 0, 0}));
	EXPECT_EQ(half.position, (pod::Vector<float, 3>{0.5f, 1.0f, 0}));
	// The blend has length sqrt(0.5), about 0.707, and 0.5 / 0.707 is about 0.707 again.
	EXPECT_NEAR(half.normal.x, std::sqrt(0.5f), 1e-6f); // (0.5, 0.5, 0) renormalised
	EXPECT_NEAR(half.normal.y, std::sqrt(0.5f), 1e-6f);

	const Base baseA{a.position, a.uv, a.color, a.st, a.normal, a.tangent, a.id};
	const Base baseB{b.position, b.uv, b.color, b.st, b.normal, b.tangent, b.id};
	// Unclamped, a factor of 2 would put position at (2, 4, 0); the clamp to 1 stops at b's (1, 2,
	// 0).
	const Base past = Base::interpolate(baseA, baseB, 2.0f); // clamped
	EXPECT_EQ(past.position, baseB.position);
	EXPECT_EQ(past.color, baseB.color);
	EXPECT_EQ(past.normal, baseB.normal);
	const Base before = Base::interpolate(baseA, baseB, -1.0f);
	EXPECT_EQ(before.position, baseA.position);
	EXPECT_EQ(before.id, baseA.id);
	const Base justBelow = Base::interpolate(baseA, baseB, 0.49f);
	// Below 0.5 the color is still a's, while uv already blends to 0.49.
	EXPECT_EQ(justBelow.color, baseA.color);
	EXPECT_NEAR(justBelow.uv.x, 0.49f, 1e-6f);
}

TEST(VertexFormats, CompactFormsPickAWholeVertex) {
	using namespace zy::graph::mesh;
	// Zeroed first, so that memcmp reads defined bytes throughout, including the fields not set
	// below.
	Base_16f a{}, b{};
	a.position = {zy::float16(1.0f), zy::float16(2.0f), zy::float16(3.0f)};
	b.position = {zy::float16(5.0f), zy::float16(6.0f), zy::float16(7.0f)};
	a.id = {1, 2};
	b.id = {3, 4};
	const Base_16f picked = Base_16f::interpolate(a, b, 0.49f);
	// All 34 bytes must match, which a blended position would not.
	EXPECT_EQ(std::memcmp(&picked, &a, sizeof a), 0);
	const Base_16f other = Base_16f::interpolate(a, b, 0.5f);
	EXPECT_EQ(std::memcmp(&other, &b, sizeof b), 0);

	Skinned_u16q c{}, d{};
	c.weights = {1, 2, 3};
	d.weights = {4, 5, 6};
	// The 16-bit weights are picked as well: {4, 5, 6} at 0.7, with no blending.
	EXPECT_EQ(Skinned_u16q::interpolate(c, d, 0.7f).weights, d.weights);
	EXPECT_EQ(Base_u16q::interpolate(Base_u16q{}, Base_u16q{}, 0.2f).id, (pod::Vector<std::uint16_t, 2>{0, 0}));
	EXPECT_EQ(Skinned_16f::interpolate(Skinned_16f{}, Skinned_16f{}, 0.2f).joints, (pod::Vector<std::uint16_t, 4>{0, 0, 0, 0}));
}
