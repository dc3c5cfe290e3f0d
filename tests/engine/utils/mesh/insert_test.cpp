/*
 * Appends the vertex and index inputs of one zy::Mesh to another and checks the counts, the raw
 * buffer bytes and the log. Target and source are bound either interleaved, with one shared vertex
 * buffer, or separate, with a buffer per attribute, and attributes pair up by name. Expected bytes
 * mostly come from a second mesh filled directly from the same vertices, so a wrong copy shows as
 * a buffer difference. After low-level appends the tests call updateDescriptor before they read
 * elements back.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

using meshtest::Vertex;

namespace {
	// The same vertices under another attribute order: color, position, uv.
	struct Reordered {
		// Offsets are 0, 4 and 16, so the record is 24 bytes without padding, the same size as
		// Vertex.
		std::uint8_t color[4];
		float position[3];
		float uv[2];
		static const std::vector<ext::vulkan::AttributeDescriptor> descriptor;
	};
	// Each row gives offset, size, format, name, type code and component count. The offsets must
	// follow the struct above: uv starts at 4 + 12 = 16.
	const std::vector<ext::vulkan::AttributeDescriptor> Reordered::descriptor = {
		{0, 4, VK_FORMAT_R8G8B8A8_UNORM, "color", 2, 4},
		{4, 12, VK_FORMAT_R32G32B32_SFLOAT, "position", 8, 3},
		{16, 8, VK_FORMAT_R32G32_SFLOAT, "uv", 8, 2},
	};
	Reordered reorder(const Vertex& v) {
		Reordered r;
		std::memcpy(r.color, v.color, 4);
		std::memcpy(r.position, v.position, 12);
		std::memcpy(r.uv, v.uv, 8);
		return r;
	}
}

TEST(MeshInsert, SeparateIntoInterleavedGivesTheRecordsBuiltInterleaved) {
	const auto data = meshtest::vertices(5);
	const zy::Mesh separate = meshtest::build(data, {0, 1, 2, 4}, false);
	zy::Mesh target;
	target.bind<Vertex, std::uint32_t>(true);
	// Only the vertex input is copied; the source's index list stays behind, so the mesh compared
	// below needs no indices.
	target._insertVs(target.vertex, separate, separate.vertex);
	EXPECT_EQ(target.vertex.count, 5u);
	EXPECT_EQ(target.buffers[0], meshtest::build(data, {}, true).buffers[0]);
}

TEST(MeshInsert, InsertAppendsAllInputsWithoutOffsettingIndices) {
	const auto data = meshtest::vertices(4);
	for (bool interleave : {false, true}) {
		zy::Mesh mesh = meshtest::build(data, {0, 1, 2}, interleave);
		// The appended part has the opposite layout, so the two passes cover interleaved into
		// separate and separate into interleaved.
		const zy::Mesh more = meshtest::build(data, {3, 2, 1}, !interleave);
		mesh.insert(more);
		EXPECT_EQ(mesh.vertex.count, 8u);
		EXPECT_EQ(meshtest::indices32(mesh), (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 1}));
		EXPECT_EQ(meshtest::read<float>(mesh, mesh.vertex, 0, 7), data[3].position[0]);

		zy::Mesh empty; // takes the layout first, separate since it has no buffers
		empty.insert(more);
		EXPECT_FALSE(empty.isInterleaved());
		EXPECT_EQ(empty.vertex.count, 4u);
		EXPECT_EQ(meshtest::indices32(empty), (std::vector<std::uint32_t>{3, 2, 1}));

		mesh.insert(mesh); // from itself: appends a snapshot
		EXPECT_EQ(mesh.vertex.count, 16u);
		EXPECT_EQ(mesh.index.count, 12u);
		// Source and target are the same input here, so the buffer being read is also the one that
		// grows; 16 vertices must become 32 with the old ones intact.
		mesh._insertVs(mesh.vertex, mesh, mesh.vertex);
		mesh._insertIs(mesh.index, mesh, mesh.index);
		mesh.updateDescriptor();
		EXPECT_EQ(mesh.vertex.count, 32u);
		// The 32 vertices are eight runs of the same four, so element 31 is again data[3].
		EXPECT_EQ(meshtest::read<float>(mesh, mesh.vertex, 0, 31), data[3].position[0]);
		EXPECT_EQ(meshtest::indices32(mesh).back(), 1u);
	}
}

TEST(MeshInsert, SeparateInputsPairAttributesByName) {
	const auto data = meshtest::vertices(3);
	zy::Mesh source = meshtest::build(data, {}, false);
	zy::Mesh target;
	// _bindV sets the attributes and _bind then gives them buffers, so the order of the two calls
	// matters.
	target._bindV(target.vertex, Reordered::descriptor);
	target._bind(false);
	target._insertVs(target.vertex, source, source.vertex);
	EXPECT_EQ(target.vertex.count, 3u);

	std::vector<Reordered> expected;
	for (const auto& v : data) expected.push_back(reorder(v));
	zy::Mesh built;
	built._bindV(built.vertex, Reordered::descriptor);
	built._bind(false);
	built.insertVertices(expected);
	EXPECT_EQ(target.buffers, built.buffers);
}

TEST(MeshInsert, DifferingLayoutsNeverReadPastABuffer) {
	const auto data = meshtest::vertices(3);
	const zy::Mesh separate = meshtest::build(data, {}, false);
	const zy::Mesh interleaved = meshtest::build(data, {}, true);

	// Other attribute orders, in both directions and layouts: matched by name.
	std::vector<Reordered> reordered;
	for (const auto& v : data) reordered.push_back(reorder(v));
	for (bool targetShared : {false, true})
		for (const zy::Mesh* source : {&separate, &interleaved}) {
			zy::Mesh target;
			target._bindV(target.vertex, Reordered::descriptor);
			target._bind(targetShared);
			target._insertVs(target.vertex, *source, source->vertex);
			zy::Mesh built;
			built._bindV(built.vertex, Reordered::descriptor);
			built._bind(targetShared);
			built.insertVertices(reordered);
			// Both records are 24 bytes, yet a record copied whole would put position bytes where
			// color belongs. Interleaved into interleaved therefore needs equal layouts, while the
			// other three pairings can match attributes by name.
			if (targetShared && source->isInterleaved()) {
				EXPECT_EQ(target.vertex.count, 0u); // whole records only when the layouts agree
				EXPECT_TRUE(target.buffers[0].empty());
			} else {
				EXPECT_EQ(target.vertex.count, 3u);
				EXPECT_EQ(target.buffers, built.buffers) << targetShared;
			}
		}

	// An attribute missing from the source: zero bytes keep the records whole.
	for (bool targetShared : {false, true}) {
		zy::Mesh partial;
		partial._bindV(partial.vertex, std::vector<ext::vulkan::AttributeDescriptor>(Vertex::descriptor.begin(), Vertex::descriptor.begin() + 2));
		partial._bind(false);
		std::vector<float> records; // position and uv only: 20-byte records
		for (const auto& v : data) records.insert(records.end(), {v.position[0], v.position[1], v.position[2], v.uv[0], v.uv[1]});
		partial._insertVs(partial.vertex, records.data(), 3);
		partial.updateDescriptor();
		zy::Mesh target;
		target.bind<Vertex, std::uint32_t>(targetShared);
		target._insertVs(target.vertex, partial, partial.vertex);
		target.updateDescriptor();
		EXPECT_EQ(target.vertex.count, 3u);
		// Three records of 24 bytes share one buffer, or color alone takes 3 * 4 = 12 bytes.
		// Without the zero fill the buffer would fall out of step with the count.
		EXPECT_EQ(target.getBuffer(target.vertex, 2).size(), targetShared ? 72u : 12u);
		EXPECT_EQ(meshtest::read<std::uint32_t>(target, target.vertex, 2, 2), 0u);
		EXPECT_EQ(meshtest::read<float>(target, target.vertex, 1, 2), data[2].uv[0]);
	}

	// A namesake of another size is refused with a log line.
	zy::Mesh wide;
	auto descriptors = Vertex::descriptor;
	// Color grows from 4 to 16 bytes at offset 20, which makes the record 20 + 16 = 36 bytes.
	descriptors[2] = {20, 16, VK_FORMAT_R32G32B32A32_SFLOAT, "color", 8, 4};
	wide._bindV(wide.vertex, descriptors);
	wide._bind(false);
	std::vector<std::uint8_t> raw(36 * 2, 1);
	wide._insertVs(wide.vertex, raw.data(), 2);
	zy::Mesh target = meshtest::build(data, {}, false);
	std::string log = meshtest::output([&] { target._insertVs(target.vertex, wide, wide.vertex); });
	EXPECT_NE(log.find("[WARNING]"), std::string::npos);
	EXPECT_EQ(target.vertex.count, 3u);
	// The whole append is refused, not just the color attribute: the count stays 3 and color keeps
	// its 3 * 4 bytes.
	EXPECT_EQ(target.buffers[2].size(), 12u);

	// Two interleaved inputs of different layouts: nothing appended, with a log line.
	zy::Mesh wideShared;
	wideShared._bindV(wideShared.vertex, descriptors);
	wideShared._bind(true);
	wideShared._insertVs(wideShared.vertex, raw.data(), 2);
	zy::Mesh shared = meshtest::build(data, {}, true);
	// The 72 source bytes would also divide into three 24-byte records, so the byte length gives
	// no hint of the mismatch; the layouts themselves have to be compared.
	log = meshtest::output([&] { shared._insertVs(shared.vertex, wideShared, wideShared.vertex); });
	EXPECT_NE(log.find("[WARNING]"), std::string::npos);
	EXPECT_EQ(shared.vertex.count, 3u);
	EXPECT_EQ(shared.buffers[0].size(), 72u);
}

TEST(MeshInsert, ShortSourceDataIsPaddedNotOverread) {
	zy::Mesh source = meshtest::build(meshtest::vertices(4), {}, false);
	source.eraseAttribute(source.vertex, 1); // "uv" now holds nothing while the count says 4
	for (bool targetShared : {false, true}) {
		zy::Mesh target;
		target.bind<Vertex, std::uint32_t>(targetShared);
		target._insertVs(target.vertex, source, source.vertex);
		target.updateDescriptor();
		EXPECT_EQ(target.vertex.count, 4u);
		EXPECT_EQ(target.getBuffer(target.vertex, 1).size(), targetShared ? 96u : 32u);
		// uv of the last vertex reads as zero padding, while its position, read next, is still the
		// copied 3.0.
		EXPECT_EQ(meshtest::read<float>(target, target.vertex, 1, 3), 0.0f);
		EXPECT_EQ(meshtest::read<float>(target, target.vertex, 0, 3), 3.0f);
	}
}

TEST(MeshInsert, IndexListsOfAnotherWidthAreRefused) {
	zy::Mesh wide = meshtest::build(meshtest::vertices(3), {0, 1, 2}, false);
	zy::Mesh narrow;
	narrow.bind<Vertex, std::uint16_t>(false);
	const std::uint16_t indices[] = {2, 1, 0};
	narrow.insertIndices(indices, 3);
	const std::string log = meshtest::output([&] { wide._insertIs(wide.index, narrow, narrow.index); });
	EXPECT_NE(log.find("[WARNING]"), std::string::npos);
	EXPECT_EQ(wide.index.count, 3u);
	// Buffer 3 holds the indices, after one buffer for each of the three vertex attributes; 3 * 4
	// = 12 bytes means none of the narrow list's 6 bytes got in.
	EXPECT_EQ(wide.buffers[3].size(), 12u);
}

// Meshes appended one after another (a model's meshes merged into one) move the buffers they
// grow only now and then: each growth makes room for as much again, so the copying stays
// linear in what was appended, not in its square.
TEST(MeshInsert, AppendingOneMeshAtATimeMovesTheBuffersOnlyNowAndThen) {
	const auto data = meshtest::vertices(3);
	constexpr std::size_t appends = 1000;
	const struct {
		const char* how;
		void (*append)(zy::Mesh& mesh, const zy::Mesh& part);
	} cases[] = {
		{"another mesh's inputs", [](zy::Mesh& mesh, const zy::Mesh& part) {
			mesh._insertVs(mesh.vertex, part, part.vertex);
			mesh._insertIs(mesh.index, part, part.index);
		}},
		{"raw elements", [](zy::Mesh& mesh, const zy::Mesh& part) {
			const auto vertices = meshtest::vertices(3);
			const std::uint32_t indices[] = {0, 1, 2};
			mesh.insertVertices(vertices);
			mesh.insertIndices(indices, 3);
			(void)part;
		}},
		{"a whole mesh", [](zy::Mesh& mesh, const zy::Mesh& part) { mesh.insert(part); }},
	};
	for (const auto& c : cases)
		for (bool interleave : {false, true}) {
			SCOPED_TRACE(std::string(c.how) + (interleave ? ", interleaved" : ", separate"));
			const zy::Mesh part = meshtest::build(data, {0, 1, 2}, !interleave);
			zy::Mesh mesh;
			mesh.bind<Vertex, std::uint32_t>(interleave);
			std::size_t moves = 0;
			std::vector<const std::uint8_t*> places;
			for (std::size_t k = 0; k < appends; ++k) {
				c.append(mesh, part);
				std::vector<const std::uint8_t*> now;
				for (const auto& buffer : mesh.buffers) now.push_back(buffer.data());
				// places starts empty, so the first append counts as a move. Several buffers
				// moving in the same append count once.
				if (now != places) ++moves;
				places = now;
			}
			EXPECT_EQ(mesh.vertex.count, 3 * appends);
			EXPECT_EQ(mesh.index.count, 3 * appends);
			// Doubling from one record: about log2(1000) = 10 moves a buffer.
			EXPECT_LE(moves, 4 * 12u) << "buffers moved on " << moves << " of " << appends << " appends";
		}
}
