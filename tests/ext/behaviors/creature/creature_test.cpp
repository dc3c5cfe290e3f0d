#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <ext/behaviors/creature/behavior.h>
#include <ext/behaviors/creature/buffers.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/payloads.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/mesh/mesh.h>

#include "engine/engine/object/load/fixture.h"
#include "support/log_capture.h"

namespace {
	using Json = ext::json::Value;
	using Bytes = std::vector<std::uint8_t>;

	// Little-endian records as the buffer dumps hold them.
	template <typename T>
	void append(Bytes& bytes, T value) {
		const auto at = bytes.size();
		bytes.resize(at + sizeof value);
		std::memcpy(bytes.data() + at, &value, sizeof value);
	}
	Bytes positions(std::size_t count) {
		Bytes out;
		for (std::size_t i = 0; i < count; ++i)
			for (int c = 0; c < 10; ++c) append(out, static_cast<float>(i * 100 + c));
		return out;
	}
	void texcoord(Bytes& out, std::uint32_t rgba, std::uint16_t u, std::uint16_t v) {
		append(out, rgba);
		append(out, u);
		append(out, v);
		out.resize(out.size() + 12, 0xEE);
	}
	void weight(Bytes& out, std::array<float, 4> weights, std::array<float, 4> joints) {
		for (float w : weights) append(out, w);
		for (float j : joints) append(out, j);
	}
	Bytes indices(std::initializer_list<std::uint32_t> values) {
		Bytes out;
		for (auto value : values) append(out, value);
		return out;
	}
	std::string bytesAsText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

	// Creature documents under a data root with their buffer files.
	class GameplayCreature : public zy::test::DocumentFixture {
	protected:
		// Three vertices, one triangle, beside the document in creatures/.
		void putModel(const std::string& folder) {
			put(folder + "/ib.buf", bytesAsText(indices({0, 1, 2})));
			put(folder + "/pos.buf", bytesAsText(positions(3)));
			Bytes uv, weights;
			for (int i = 0; i < 3; ++i) {
				texcoord(uv, 0x80FF00FFu, 0x3C00, 0x3800);
				weight(weights, {1, 0, 0, 0}, {float(i), 0, 0, 0});
			}
			put(folder + "/uv.buf", bytesAsText(uv));
			put(folder + "/weights.buf", bytesAsText(weights));
		}

		zy::Entity& creature(const std::string& migoto) {
			std::string document = R"({"name": "Wolf", "behaviors": ["CraetureBehavior"], "metadata": {)";
			if (!migoto.empty()) document += R"("migoto": )" + migoto;
			document += "}}";
			put("creatures/wolf.json", document);
			return child("creatures/wolf.json", true);
		}

		static std::vector<std::string> animationsOf(zy::Entity& entity) {
			std::vector<std::string> out;
			for (const auto& entry : metadata(entity).queue) {
				if (entry.name != "animation:Set.%UID%") continue;
				const auto& request = zy::pointeredUserdata::get<pod::payloads::QueueAnimationPayload>(entry.userdata.data());
				EXPECT_TRUE(request.loop);
				EXPECT_EQ(request.speed, 1.0f);
				out.push_back(request.name);
			}
			return out;
		}
	};

	constexpr const char* files = R"({"ib_buffer": "ib.buf", "pos_buffer": "pos.buf", "texcoord_buffer": "uv.buf", "weight_buffer": "weights.buf", "albedo_path": "skin.png")";
}

// Records become skinned vertices: bytes past the last whole record are ignored (95 position
// bytes are 2 vertices, 10 index bytes 2 indices); colour bytes unchanged, uv widened from half
// floats, st and id zero, joints truncated toward zero.
TEST_F(GameplayCreature, BufferRecordsBecomeSkinnedVertices) {
	Bytes position = positions(2);
	position.resize(95, 0x7F);
	Bytes uv, weights;
	texcoord(uv, 0x800000FFu, 0x3C00, 0x3800);
	texcoord(uv, 0x01020304u, 0xC000, 0x0000);
	weight(weights, {0.5f, 0.25f, 0.125f, 0.125f}, {3.9f, 0, 1, 65535});
	weight(weights, {1, 0, 0, 0}, {2, 7.5f, 0.2f, 12});
	Bytes index = indices({1, 0});
	index.resize(10, 0);

	const auto model = ext::creature::decode(index, position, uv, weights);
	ASSERT_EQ(model.vertices.size(), 2u);
	EXPECT_EQ(model.indices, (zy::stl::vector<std::uint32_t>{1, 0}));
	const auto& first = model.vertices[0];
	EXPECT_TRUE(zy::vector::equals(first.position, pod::Vector3f{0, 1, 2}));
	EXPECT_TRUE(zy::vector::equals(first.normal, pod::Vector3f{3, 4, 5}));
	EXPECT_TRUE(zy::vector::equals(first.tangent, pod::Vector3f{6, 7, 8}));
	EXPECT_TRUE(zy::vector::equals(first.color, pod::Vector<std::uint8_t, 4>{0xFF, 0x00, 0x00, 0x80}));
	EXPECT_TRUE(zy::vector::equals(first.uv, pod::Vector2f{1.0f, 0.5f}));
	EXPECT_TRUE(zy::vector::equals(first.st, pod::Vector2f{0, 0}));
	EXPECT_TRUE(zy::vector::equals(first.id, pod::Vector<std::uint16_t, 2>{0, 0}));
	EXPECT_TRUE(zy::vector::equals(first.joints, pod::Vector<std::uint16_t, 4>{3, 0, 1, 65535}));
	EXPECT_TRUE(zy::vector::equals(first.weights, pod::Vector4f{0.5f, 0.25f, 0.125f, 0.125f}));
	const auto& second = model.vertices[1];
	EXPECT_TRUE(zy::vector::equals(second.position, pod::Vector3f{100, 101, 102}));
	EXPECT_TRUE(zy::vector::equals(second.color, pod::Vector<std::uint8_t, 4>{4, 3, 2, 1}));
	EXPECT_TRUE(zy::vector::equals(second.uv, pod::Vector2f{-2.0f, 0.0f}));
	EXPECT_TRUE(zy::vector::equals(second.joints, pod::Vector<std::uint16_t, 4>{2, 7, 0, 12}));
	EXPECT_EQ(model.missingTexcoords + model.missingWeights + model.droppedTriangles, 0u);
}

// Files shorter than the position file are never read past their end: the vertices beyond give
// zeros and are counted. A triangle naming a vertex that does not exist is left out whole;
// joints that are NaN, negative or past 16 bits are held to 0..65535.
TEST_F(GameplayCreature, ShortFilesBadIndicesAndWildJointsStayInBounds) {
	Bytes uv, weights;
	texcoord(uv, 0xFFFFFFFFu, 0x3C00, 0x3C00);
	weight(weights, {1, 1, 1, 1}, {std::numeric_limits<float>::quiet_NaN(), -4, 1e9f, std::numeric_limits<float>::infinity()});
	weights.resize(weights.size() + 31, 0x41);  // a partial second record
	const auto model = ext::creature::decode(indices({0, 1, 2, 0, 1, 9, 2, 1, 0, 4000000000u, 0, 1, 1, 2}), positions(3), uv, weights);

	ASSERT_EQ(model.vertices.size(), 3u);
	EXPECT_EQ(model.missingTexcoords, 2u);
	EXPECT_EQ(model.missingWeights, 2u);
	EXPECT_EQ(model.droppedTriangles, 2u);
	EXPECT_EQ(model.indices, (zy::stl::vector<std::uint32_t>{0, 1, 2, 2, 1, 0, 1, 2}));
	EXPECT_TRUE(zy::vector::equals(model.vertices[0].joints, pod::Vector<std::uint16_t, 4>{0, 0, 65535, 65535}));
	for (std::size_t i = 1; i < 3; ++i) {
		EXPECT_TRUE(zy::vector::equals(model.vertices[i].uv, pod::Vector2f{0, 0})) << i;
		EXPECT_TRUE(zy::vector::equals(model.vertices[i].color, pod::Vector<std::uint8_t, 4>{0, 0, 0, 0})) << i;
		EXPECT_TRUE(zy::vector::equals(model.vertices[i].weights, pod::Vector4f{0, 0, 0, 0})) << i;
		EXPECT_TRUE(zy::vector::equals(model.vertices[i].joints, pod::Vector<std::uint16_t, 4>{0, 0, 0, 0})) << i;
	}
	const auto empty = ext::creature::decode({}, {}, {}, {});
	EXPECT_TRUE(empty.vertices.empty());
	EXPECT_TRUE(empty.indices.empty());
}

// Without "root" the files are read beside the document (its system.root); with one, from
// there. The mesh holds skinned vertices and 32-bit indices; without a device there is no
// texture and no graph, said once at DEBUG. Problems with the buffers are WARNINGs naming the
// creature.
TEST_F(GameplayCreature, TheModelIsReadFromTheDocumentsFolderOrItsRoot) {
	putModel("creatures");
	{
		test::LogCapture log;
		zy::Entity& wolf = creature(std::string(files) + "}");
		const auto& mesh = wolf.getComponent<zy::Mesh>();
		EXPECT_EQ(mesh.vertex.count, 3u);
		EXPECT_EQ(mesh.vertex.size, sizeof(zy::graph::mesh::Skinned));
		EXPECT_EQ(mesh.index.count, 3u);
		EXPECT_EQ(mesh.index.size, sizeof(std::uint32_t));
		EXPECT_FALSE(wolf.hasComponent<pod::Graph>());
		EXPECT_TRUE(logged(log, "DEBUG", "Creature Wolf (" + std::to_string(wolf.getUid()) + "): no device, so no texture and no graph"));
		EXPECT_TRUE(logged(log, "ERROR", "skin.png")) << "the missing albedo is reported by the image reader";
	}

	putModel("models/wolf");
	put("creatures/pos.buf", bytesAsText(positions(1)));
	put("models/wolf/ib.buf", bytesAsText(indices({0, 1, 2, 2, 1, 5})));
	test::LogCapture log;
	zy::Entity& rooted = creature(std::string(files) + R"(, "root": ")" + folder.file("models/wolf") + R"("})");
	EXPECT_EQ(rooted.getComponent<zy::Mesh>().vertex.count, 3u) << "read from the root, not beside the document";
	EXPECT_EQ(rooted.getComponent<zy::Mesh>().index.count, 3u);
	EXPECT_TRUE(logged(log, "WARNING", "Creature Wolf (" + std::to_string(rooted.getUid()) + "): 1 triangles name a vertex past the 3 there are"));
}

// Bad documents give clear lines and no model, never a crash: no "migoto" (silently), a
// "migoto" that is no object (ERROR), missing files (the reader's line each; an empty model), a
// name leading out of the data root (refused), short files (WARNINGs).
TEST_F(GameplayCreature, BadDocumentsSayWhatIsWrong) {
	struct Row {
		const char* migoto;
		const char* level;
		const char* line;
		bool mesh;
	};
	const std::vector<Row> rows{
		{"", "", "", false},
		{"null", "", "", false},
		{"5", "ERROR", "\"migoto\" holds number, not an object of buffer files; it gets no model", false},
		{R"(["ib.buf"])", "ERROR", "\"migoto\" holds array", false},
		{R"({"pos_buffer": "nothing.buf"})", "ERROR", "nothing.buf", true},
		{R"({"pos_buffer": "../../../../etc/passwd", "ib_buffer": 7})", "WARNING", "passwd", true},
		{R"({"pos_buffer": "pos.buf", "texcoord_buffer": "short.buf", "weight_buffer": "short.buf"})", "WARNING",
			"its texture coordinates end 3 vertices before the 3 positions; those read as zeros", true},
	};
	putModel("creatures");
	put("creatures/short.buf", "abc");
	for (const auto& row : rows) {
		test::LogCapture log;
		zy::Entity& wolf = creature(row.migoto);
		EXPECT_EQ(wolf.hasComponent<zy::Mesh>(), row.mesh) << row.migoto;
		EXPECT_FALSE(wolf.hasComponent<pod::Graph>()) << row.migoto;
		if (*row.level) EXPECT_TRUE(logged(log, row.level, row.line)) << row.migoto;
		else EXPECT_FALSE(logged(log, "WARNING", "") || logged(log, "ERROR", "")) << row.migoto;
		wolf.tick();
		EXPECT_TRUE(animationsOf(wolf).empty()) << row.migoto;
		wolf.queueDeletion();
	}
}

// Buffer files are read whole on the main thread, under the engine's bound on a file read whole
// (engine.limits "decompressed size", which the model's document meets too): a larger one is
// refused by its size before a byte is read, with one ERROR naming it the first time, and its list
// stays empty; a sparse file of terabytes costs nothing.
TEST_F(GameplayCreature, BufferFilesOverTheLimitAreRefusedUnread) {
	put("creatures/pos.buf", bytesAsText(positions(2)));
	// Sixty indices of the first vertex.
	put("creatures/ib.buf", std::string(240, '\0'));
	std::filesystem::resize_file(put("creatures/huge.buf", ""), std::uintmax_t{2} << 40);
	const auto saved = ext::zlib::maxSize.load();
	ext::zlib::maxSize = 200;
	test::LogCapture log;
	zy::Entity& wolf = creature(R"({"ib_buffer": "ib.buf", "pos_buffer": "pos.buf", "texcoord_buffer": "huge.buf", "weight_buffer": "huge.buf"})");
	ext::zlib::maxSize = saved;
	ASSERT_TRUE(wolf.hasComponent<zy::Mesh>());
	const auto& mesh = wolf.getComponent<zy::Mesh>();
	EXPECT_EQ(mesh.vertex.count, 2u) << "80 position bytes are within the limit of 200";
	EXPECT_EQ(mesh.index.count, 0u) << "240 index bytes are not";
	std::size_t refusals = 0;
	for (const auto& line : log.lines())
		refusals += line.find("[ERROR]") != std::string::npos && line.find("engine.limits \"decompressed size\"") != std::string::npos;
	EXPECT_EQ(refusals, 2u) << "one for the index file, one for the sparse one, read twice";
	wolf.queueDeletion();
}

// The tick asks for "idle" once the entity has a graph, then for the empty name every tick;
// without a graph it sends nothing and keeps the name.
TEST_F(GameplayCreature, TheFirstTickWithAGraphAsksForIdle) {
	zy::Entity& wolf = creature("");
	ext::CraetureBehavior::tick(wolf);
	ext::CraetureBehavior::tick(wolf);
	EXPECT_TRUE(animationsOf(wolf).empty());
	EXPECT_EQ(wolf.getComponent<ext::CraetureBehavior::Metadata>().animation, "idle");
	wolf.getComponent<pod::Graph>();
	ext::CraetureBehavior::tick(wolf);
	ext::CraetureBehavior::tick(wolf);
	EXPECT_EQ(animationsOf(wolf), (std::vector<std::string>{"idle", ""}));
}
