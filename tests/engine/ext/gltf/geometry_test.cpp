#include <zy/utils/mesh/graph_vertex.h>

#include "model.h"
#include "../../../support/log_capture.h"

namespace gltftest {
namespace {
	using Skinned = zy::graph::mesh::Skinned;
	using Base = zy::graph::mesh::Base;
	using vec3 = pod::Vector<float, 3>;

	// A unit cube of 24 vertices with outward normals; each face's two triangles wound
	// counter-clockwise seen from outside, or clockwise.
	Model cube(int indexType, bool clockwise, const std::string& name = "Cube") {
		const vec3 axes[6][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
			{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
		std::vector<float> positions, normals;
		std::vector<std::uint32_t> indices;
		for (std::uint32_t f = 0; f < 6; ++f) {
			const auto& [n, u, v] = axes[f];
			const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
			for (const auto& c : corners) {
				const vec3 p = n * 0.5f + u * (0.5f * c[0]) + v * (0.5f * c[1]);
				positions.insert(positions.end(), {p.x, p.y, p.z});
				normals.insert(normals.end(), {n.x, n.y, n.z});
			}
			const std::uint32_t b = 4 * f;
			if (clockwise) indices.insert(indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
			else indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
		}
		Model m;
		const int p = m.floats(positions, "VEC3", 3), nrm = m.floats(normals, "VEC3", 3);
		int i = 0;
		if (indexType == UBYTE) i = m.values(std::vector<std::uint8_t>(indices.begin(), indices.end()), UBYTE, "SCALAR", 1);
		else if (indexType == USHORT) i = m.values(std::vector<std::uint16_t>(indices.begin(), indices.end()), USHORT, "SCALAR", 1);
		else i = m.values(indices, UINT, "SCALAR", 1);
		m.add("meshes", {{"name", name}, {"primitives", json::array({{{"attributes", {{"POSITION", p}, {"NORMAL", nrm}}}, {"indices", i}}})}});
		m.add("nodes", {{"mesh", 0}});
		m.add("scenes", {{"nodes", {0}}});
		return m;
	}

	std::vector<std::uint32_t> cubeIndices(bool clockwise) {
		std::vector<std::uint32_t> out;
		for (std::uint32_t b = 0; b < 24; b += 4) {
			if (clockwise) out.insert(out.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
			else out.insert(out.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
		}
		return out;
	}

	std::vector<std::uint32_t> swapped(std::vector<std::uint32_t> indices) {
		for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) std::swap(indices[t], indices[t + 2]);
		return indices;
	}
}

// The same model as a JSON document and as a binary container gives the same graph: mirrored
// along X, the triangle turned back to face its normals, tangents along its texture's u.
TEST(GltfGeometry, TriangleImportsAlikeFromGltfAndGlb) {
	zy::test::TemporaryFolder folder;
	Imported models[2];
	for (bool binary : {false, true}) {
		SCOPED_TRACE(binary ? "glb" : "gltf");
		test::LogCapture log;
		auto& in = models[binary] = import(triangle().write(folder, "tri", binary));
		ASSERT_TRUE(in.ok);
		for (const auto& line : log.lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;

		EXPECT_EQ(in.graph.meshes, pod::Graph::names_t{"Tri"});
		EXPECT_EQ(in.graph.root.name, "%ROOT%");
		EXPECT_EQ(in.graph.root.children, (zy::stl::vector<std::int32_t>{0}));
		ASSERT_EQ(in.graph.nodes.size(), 1u);
		EXPECT_EQ(in.graph.nodes[0].transform.position, (vec3{-1, 2, 3}));
		EXPECT_EQ(in.graph.nodes[0].mesh, 0);

		const auto& mesh = at(in.storage.meshes, "Tri");
		ASSERT_EQ(mesh.vertex.count, 3u);
		const vec3 expected[3] = {{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}};
		for (std::size_t i = 0; i < 3; ++i) {
			const auto v = vertex<Skinned>(mesh, i);
			EXPECT_EQ(v.position, expected[i]) << i;
			EXPECT_EQ(v.normal, (vec3{0, 0, 1})) << i;
			EXPECT_EQ(v.tangent, (vec3{1, 0, 0})) << i;
			EXPECT_EQ(v.color, (pod::Vector<std::uint8_t, 4>{255, 255, 255, 255}));
			EXPECT_EQ(v.id, (pod::Vector<std::uint16_t, 2>{0, 0}));
		}
		EXPECT_EQ(indices(mesh), (std::vector<std::uint32_t>{2, 1, 0}));
		EXPECT_EQ(at(in.storage.drawCommands, "Tri"), (zy::stl::vector<pod::DrawCommand>{{3, 1, 0, 0, 0, 0, 0, 3}}));
		const auto& primitive = at(in.storage.primitives, "Tri").at(0);
		EXPECT_EQ(primitive.instance.bounds.min, (vec3{-1, 0, 0}));
		EXPECT_EQ(primitive.instance.bounds.max, (vec3{0, 1, 0}));
		EXPECT_EQ(primitive.instance.materialID, 0xFFFFFFFFu);
	}
	graphtest::expectSameGraph(models[0].graph, models[0].storage, models[1].graph, models[1].storage);
}

// A vertex shared by several triangles keeps the tangent of the last of them. The quad's two
// triangles map the texture differently: u runs along X in the first and along Y in the
// second, so the vertices both use end with the second's tangent.
TEST(GltfGeometry, SharedVerticesKeepTheLastTrianglesTangent) {
	zy::test::TemporaryFolder folder;
	Model m;
	const int positions = m.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", 3);
	const int normals = m.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
	const int uvs = m.floats({0, 0, 1, 0, 1, 1, 1, 0}, "VEC2", 2);
	const int quad = m.values<std::uint16_t>({0, 1, 2, 0, 2, 3}, USHORT, "SCALAR", 1);
	m.add("meshes", {{"name", "Quad"}, {"primitives", json::array({{{"attributes", {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs}}}, {"indices", quad}}})}});
	m.add("scenes", {{"nodes", json::array()}});
	const auto in = import(m.write(folder, "quad", true));
	ASSERT_TRUE(in.ok);
	const auto& mesh = at(in.storage.meshes, "Quad");
	// Mirrored along X: the first triangle's u runs along +X, the second's along +Y.
	const vec3 expected[4] = {{0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}};
	for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(vertex<Skinned>(mesh, i).tangent, expected[i]) << i;
}

// Triangles are turned to face their first vertex's normal. The mirror reverses every winding,
// so with it on (the default) a cube wound counter-clockwise has all its triangles turned; the
// correction is reported only with the mirror off.
TEST(GltfGeometry, CubeWindingFollowsTheNormals) {
	zy::test::TemporaryFolder folder;
	for (int type : {UBYTE, USHORT, UINT}) {
		for (bool clockwise : {false, true}) {
			for (bool mirror : {true, false}) {
				SCOPED_TRACE(fmt::format("indices {} clockwise {} mirror {}", type, clockwise, mirror));
				test::LogCapture log;
				const auto in = import(cube(type, clockwise).write(folder, "cube", type == USHORT), mirror ? json::object() : json{{"renderer", {{"invert", false}}}});
				ASSERT_TRUE(in.ok);
				const bool turned = clockwise != mirror;
				const auto& mesh = at(in.storage.meshes, "Cube");
				EXPECT_EQ(indices(mesh), turned ? swapped(cubeIndices(clockwise)) : cubeIndices(clockwise));
				EXPECT_EQ(log.has("Winding order correction: 100.000%"), !mirror && turned);
				EXPECT_EQ(log.has("Winding order correction: 0.000%"), !mirror && !turned);
				EXPECT_EQ(log.has("Consider enablind renderer.invert for mesh: Cube"), !mirror && turned);
				EXPECT_EQ(vertex<Skinned>(mesh, 1).position.x, mirror ? -0.5f : 0.5f);
			}
		}
	}
}

// Attributes are read through their accessors' strides and component types: interleaved
// records, colours of every allowed type, normalized integers; primitives of one mesh stand
// one after another in its buffers.
TEST(GltfGeometry, AttributesFollowTheirAccessors) {
	zy::test::TemporaryFolder folder;
	Model m;
	// Three vertices of 32 bytes: position, normal, uv (and 0 padding).
	std::vector<float> records;
	for (int i = 0; i < 3; ++i) records.insert(records.end(), {float(i), float(2 * i), 3.0f, 0, 1, 0, 0.25f * float(i), 0.5f});
	const int interleaved = m.view(bytesOf(records), 32);
	const int position = m.accessor(interleaved, FLOAT, "VEC3", 3, 0);
	const int normal = m.accessor(interleaved, FLOAT, "VEC3", 3, 12);
	const int uv = m.accessor(interleaved, FLOAT, "VEC2", 3, 24);
	m.doc["accessors"][position]["min"] = {-5, -5, -5};
	m.doc["accessors"][position]["max"] = {5, 5, 5};

	struct Colour {
		const char* what;
		int accessor;
		pod::Vector<std::uint8_t, 4> expected;
	};
	const Colour colours[] = {
		{"none", -1, {255, 255, 255, 255}},
		{"float3", m.floats({0.5f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f}, "VEC3", 3), {127, 255, 0, 255}},
		{"float4", m.floats(std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f, 0.75f, 1.0f}, "VEC4", 4), {63, 127, 191, 255}},
		{"normalized u8", m.values(std::vector<std::uint8_t>{10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40}, UBYTE, "VEC4", 4, true), {10, 20, 30, 40}},
		{"normalized u16", m.values(std::vector<std::uint16_t>{0, 32768, 65535, 25700, 0, 32768, 65535, 25700, 0, 32768, 65535, 25700}, USHORT, "VEC4", 4, true), {0, 128, 255, 100}},
	};
	const int uv16 = m.values(std::vector<std::uint16_t>{65535, 0, 0, 65535, 32768, 32768}, USHORT, "VEC2", 2, true);
	const int joints = m.values(std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, UBYTE, "VEC4", 4);
	const int weights = m.values(std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255}, UBYTE, "VEC4", 4, true);
	const int quadIndices = m.values(std::vector<std::uint8_t>{0, 1, 2, 0, 2, 1}, UBYTE, "SCALAR", 1);

	json primitives = json::array();
	for (const auto& colour : colours) {
		json attributes = {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}};
		if (colour.accessor >= 0) attributes["COLOR_0"] = colour.accessor;
		primitives.push_back({{"attributes", attributes}});
	}
	primitives.push_back({{"attributes", {{"POSITION", position}, {"TEXCOORD_0", uv16}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}}, {"indices", quadIndices}});
	m.add("meshes", {{"name", "Strip"}, {"primitives", primitives}});
	m.add("meshes", {{"primitives", json::array({{{"attributes", {{"POSITION", position}}}}})}});
	m.add("meshes", {{"primitives", json::array({{{"attributes", {{"POSITION", position}}}}})}});
	m.add("meshes", {{"primitives", json::array({{{"attributes", {{"POSITION", position}}}}, {{"attributes", {{"POSITION", position}}}}})}});
	m.add("scenes", {{"nodes", json::array()}});

	const auto in = import(m.write(folder, "attributes", true), {{"renderer", {{"invert", false}}}});
	ASSERT_TRUE(in.ok);
	const auto& mesh = at(in.storage.meshes, "Strip");
	const std::size_t primitiveCount = std::size(colours) + 1;
	ASSERT_EQ(mesh.vertex.count, 3 * primitiveCount);
	for (std::size_t p = 0; p < std::size(colours); ++p) {
		SCOPED_TRACE(colours[p].what);
		for (std::size_t i = 0; i < 3; ++i) {
			const auto v = vertex<Skinned>(mesh, 3 * p + i);
			EXPECT_EQ(v.position, (vec3{float(i), float(2 * i), 3}));
			EXPECT_EQ(v.normal, (vec3{0, 1, 0}));
			EXPECT_EQ(v.uv, (pod::Vector<float, 2>{0.25f * float(i), 0.5f}));
			EXPECT_EQ(v.color, colours[p].expected);
			EXPECT_EQ(v.id, (pod::Vector<std::uint16_t, 2>{std::uint16_t(p), 0}));
		}
	}
	const std::size_t last = 3 * std::size(colours);
	const pod::Vector<float, 2> uvs[3] = {{1, 0}, {0, 1}, {32768.0f / 65535.0f, 32768.0f / 65535.0f}};
	const pod::Vector<float, 4> weightsRead[3] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
	for (std::size_t i = 0; i < 3; ++i) {
		const auto v = vertex<Skinned>(mesh, last + i);
		EXPECT_EQ(v.uv, uvs[i]) << i;
		EXPECT_EQ(v.joints, (pod::Vector<std::uint16_t, 4>{1, 2, 3, 4})) << i;
		EXPECT_EQ(v.weights, weightsRead[i]) << i;
	}

	// Draw commands count on from the primitives before them; indices stay meshlet-relative.
	const auto& commands = at(in.storage.drawCommands, "Strip");
	ASSERT_EQ(commands.size(), primitiveCount);
	EXPECT_EQ(commands[1], (pod::DrawCommand{3, 1, 3, 3, 0, 0, 0, 3}));
	EXPECT_EQ(commands.back(), (pod::DrawCommand{6, 1, 3 * std::uint32_t(primitiveCount - 1), std::int32_t(last), 0, 0, 0, 3}));
	const auto all = indices(mesh);
	ASSERT_GE(all.size(), 6u);
	EXPECT_EQ(std::vector<std::uint32_t>(all.end() - 6, all.end()), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 1}));
	// Without the mirror the accessor's own bounds stand.
	EXPECT_EQ(at(in.storage.primitives, "Strip").at(0).instance.bounds.max, (vec3{5, 5, 5}));

	// Unnamed meshes keep records of their own; the fourth mesh's second primitive knows its place.
	EXPECT_EQ(in.graph.meshes, (pod::Graph::names_t{"Strip", "mesh#1", "mesh#2", "mesh#3"}));
	const auto& fourth = at(in.storage.meshes, "mesh#3");
	EXPECT_EQ(vertex<Skinned>(fourth, 4).id, (pod::Vector<std::uint16_t, 2>{1, 3}));
	EXPECT_EQ(at(in.storage.primitives, "mesh#3").at(1).instance.primitiveID, 1u);
	EXPECT_EQ(at(in.storage.primitives, "mesh#3").at(1).instance.meshID, 3u);

	// The unskinned format leaves joints, weights and tangents out: 60-byte vertices.
	const auto base = import(folder.file("attributes.glb"), {{"renderer", {{"skinned", false}}}});
	ASSERT_TRUE(base.ok);
	EXPECT_EQ(at(base.storage.meshes, "Strip").vertex.size, sizeof(Base));
	EXPECT_EQ(vertex<Base>(at(base.storage.meshes, "Strip"), 0).tangent, (vec3{0, 0, 0}));
}

// A primitive left out between two others leaves nothing behind: the next one is stored where
// it would have been, with none of its attributes.
TEST(GltfGeometry, PrimitiveLeftOutLeavesNoTrace) {
	zy::test::TemporaryFolder folder;
	Model m;
	const int position = m.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
	const int uv = m.floats({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, "VEC2", 2);
	const int colour = m.values(std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, UBYTE, "VEC4", 4, true);
	const int joints = m.values(std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, UBYTE, "VEC4", 4);
	const int weights = m.floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
	const int bad = m.values<std::uint16_t>({0, 1, 7}, USHORT, "SCALAR", 1);
	const json full = {{"POSITION", position}, {"TEXCOORD_0", uv}, {"COLOR_0", colour}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}};
	m.add("meshes", {{"name", "Gap"}, {"primitives", json::array({{{"attributes", full}}, {{"attributes", full}, {"indices", bad}},
		{{"attributes", {{"POSITION", position}}}}})}});
	m.add("scenes", {{"nodes", json::array()}});

	test::LogCapture log;
	const auto in = import(m.write(folder, "gap", true));
	ASSERT_TRUE(in.ok);
	EXPECT_TRUE(log.mentions("mesh Gap primitive 1: index 7 at position 2 names no vertex of 3"));
	const auto& mesh = at(in.storage.meshes, "Gap");
	ASSERT_EQ(mesh.vertex.count, 6u);
	EXPECT_EQ(indices(mesh), (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
	const auto& commands = at(in.storage.drawCommands, "Gap");
	ASSERT_EQ(commands.size(), 2u);
	EXPECT_EQ(commands[1], (pod::DrawCommand{3, 1, 3, 3, 0, 0, 0, 3}));
	EXPECT_EQ(at(in.storage.primitives, "Gap").at(1).instance.primitiveID, 2u);
	for (std::size_t i = 3; i < 6; ++i) {
		const auto v = vertex<Skinned>(mesh, i);
		EXPECT_EQ(v.uv, (pod::Vector<float, 2>{0, 0})) << i;
		EXPECT_EQ(v.color, (pod::Vector<std::uint8_t, 4>{255, 255, 255, 255})) << i;
		EXPECT_EQ(v.joints, (pod::Vector<std::uint16_t, 4>{0, 0, 0, 0})) << i;
		EXPECT_EQ(v.weights, (pod::Vector<float, 4>{0, 0, 0, 0})) << i;
		EXPECT_EQ(v.id, (pod::Vector<std::uint16_t, 2>{2, 0})) << i;
	}
	for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(vertex<Skinned>(mesh, i).joints, (pod::Vector<std::uint16_t, 4>{1, 2, 3, 4})) << i;
}

// A "tags" grid splits the meshes it names into one meshlet per cell; a tag without a size, or
// of size 1, leaves them whole.
TEST(GltfGeometry, TaggedMeshesArePartitionedOnTheirGrid) {
	zy::test::TemporaryFolder folder;
	const std::string path = cube(USHORT, false, "Wheel_L").write(folder, "wheel", true);
	struct Case {
		const char* what;
		json tags;
		bool split;
	};
	const Case cases[] = {
		{"regex, size 2", {{"/^Wheel/", {{"grid", {{"size", 2}, {"print", true}}}}}}, true},
		{"vector size", {{"Wheel_L", {{"grid", {{"size", {2, 1, 1}}}}}}}, true},
		{"no size", {{"/^Wheel/", {{"grid", {{"epsilon", 0.5}}}}}}, false},
		{"size 1", {{"Wheel_L", {{"grid", {{"size", 1}}}}}}, false},
		{"other name", {{"Wheel", {{"grid", {{"size", 2}}}}}}, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test::LogCapture log;
		const auto in = import(path, {{"tags", c.tags}});
		ASSERT_TRUE(in.ok);
		const auto& commands = at(in.storage.drawCommands, "Wheel_L");
		const auto& mesh = at(in.storage.meshes, "Wheel_L");
		EXPECT_EQ(commands.size() > 1, c.split);
		// Every triangle lands in exactly one meshlet, and the commands tile the buffers.
		std::uint32_t indexCount = 0;
		std::int32_t vertexCount = 0;
		for (const auto& command : commands) {
			EXPECT_EQ(command.indexID, indexCount);
			EXPECT_EQ(command.vertexID, vertexCount);
			EXPECT_EQ(command.auxID != 0, c.split);
			indexCount += command.indices;
			vertexCount += std::int32_t(command.vertices);
		}
		EXPECT_EQ(indexCount, 36u);
		EXPECT_EQ(mesh.index.count, 36u);
		EXPECT_EQ(mesh.vertex.count, std::uint64_t(vertexCount));
		EXPECT_EQ(mesh.indirect.count, commands.size());
		if (std::string(c.what) == "regex, size 2") {
			EXPECT_TRUE(log.mentions(fmt::format("Draw commands: Wheel_L: 1 -> {} | Partitions: 8 -> ", commands.size())));
		}
	}
	// A grid far too large for memory is refused, not built.
	test::LogCapture log;
	const auto in = import(path, {{"tags", {{"Wheel_L", {{"grid", {{"size", 100000}}}}}}}});
	EXPECT_EQ(at(in.storage.drawCommands, "Wheel_L").size(), 1u);
	EXPECT_TRUE(log.mentions("the mesh stays whole"));
}

// A primitive of no vertices or of no indices is left out before the partition reads it.
TEST(GltfGeometry, EmptyPrimitivesAreLeftOutOfThePartition) {
	zy::test::TemporaryFolder folder;
	for (const bool noVertices : {true, false}) {
		SCOPED_TRACE(noVertices ? "no vertices" : "no indices");
		Model m = cube(USHORT, false, "Wheel_L");
		json primitive = m.doc["meshes"][0]["primitives"][0];
		const int positions = primitive["attributes"]["POSITION"].get<int>();
		const int view = m.doc["accessors"][positions]["bufferView"].get<int>();
		if (noVertices) {
			primitive["attributes"]["POSITION"] = m.accessor(view, FLOAT, "VEC3", 0);
			primitive.erase("indices");
		} else {
			primitive["indices"] = m.accessor(view, USHORT, "SCALAR", 0);
		}
		m.doc["meshes"][0]["primitives"].push_back(primitive);
		test::LogCapture log;
		const auto in = import(m.write(folder, "empty", true), {{"tags", {{"Wheel_L", {{"grid", {{"size", 2}}}}}}}});
		ASSERT_TRUE(in.ok);
		EXPECT_TRUE(log.mentions("primitive 1 has"));
		EXPECT_TRUE(log.mentions("it is left out of the partition"));
		EXPECT_EQ(at(in.storage.meshes, "Wheel_L").index.count, 36u);
	}
}
}
