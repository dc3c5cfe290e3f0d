#include "model.h"
#include "../../../support/log_capture.h"

namespace gltftest {
namespace {
	using vec3 = pod::Vector<float, 3>;
	using vec4 = pod::Vector<float, 4>;

	// A car: its body with two wheels sharing one mesh and a camera mount, a sun beside it, a
	// lamp without colour, and a node no scene reaches.
	Model car() {
		Model m = triangle();
		m.doc["nodes"] = json::array({
			{{"name", "Car"}, {"children", {1, 2, 3}}, {"translation", {1, 2, 3}}, {"rotation", {0, 0.7071068, 0, 0.7071068}}},
			{{"name", "Wheel"}, {"mesh", 0}, {"translation", {0.5, 0, 0}}},
			{{"name", "Wheel.001"}, {"mesh", 0}, {"matrix", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 4, 5, 6, 1}}},
			{{"name", "Camera_Orientation"}, {"scale", {1, 2, 3}}},
			{{"name", "Sun"}},
			{{"name", "Lost"}, {"mesh", 0}},
		});
		m.doc["scenes"] = json::array({{{"nodes", {4}}}, {{"nodes", {0, 4}}}});
		m.doc["scene"] = 1;
		m.doc["extensionsUsed"] = {"KHR_lights_punctual"};
		m.doc["extensions"]["KHR_lights_punctual"]["lights"] = json::array({
			{{"name", "Sun"}, {"type", "directional"}, {"color", {1, 0.9, 0.8}}, {"intensity", 3}, {"range", 10}},
			{{"name", "Lamp"}, {"type", "point"}},
			{{"type", "spot"}, {"spot", {{"outerConeAngle", 0.5}}}},
		});
		return m;
	}
}

// The default scene's nodes hang under the root, each with its children, parent link and
// transform (mirrored with the model: translations, rotations and matrices); lights go to the
// graph's own table.
TEST(GltfScene, NodeTreeAndLights) {
	zy::test::TemporaryFolder folder;
	const std::string path = car().write(folder, "car", false);
	for (bool mirror : {true, false}) {
		SCOPED_TRACE(mirror ? "mirrored" : "as stored");
		const auto in = import(path, mirror ? json{{"key", "k"}} : json{{"key", "k"}, {"renderer", {{"invert", false}}}});
		ASSERT_TRUE(in.ok);
		const auto& nodes = in.graph.nodes;
		ASSERT_EQ(nodes.size(), 6u);
		EXPECT_EQ(in.graph.root.children, (zy::stl::vector<std::int32_t>{0, 4}));

		const auto& body = nodes[0];
		EXPECT_EQ(body.name, "Car");
		EXPECT_EQ(body.children, (zy::stl::vector<std::int32_t>{1, 2, 3}));
		EXPECT_EQ(body.parent, -1);
		EXPECT_EQ(body.transform.reference, nullptr);
		EXPECT_EQ(body.transform.position, (vec3{mirror ? -1.0f : 1.0f, 2, 3}));
		// Mirrored, a turn about +Y turns the other way: (x, -y, -z, w).
		EXPECT_EQ(body.transform.orientation, (vec4{0, mirror ? -0.7071068f : 0.7071068f, 0, 0.7071068f}));
		for (int child : {1, 2, 3}) {
			EXPECT_EQ(nodes[std::size_t(child)].parent, 0) << child;
			EXPECT_EQ(nodes[std::size_t(child)].transform.reference, &body.transform) << child;
			EXPECT_EQ(nodes[std::size_t(child)].index, child);
		}
		// Both wheels draw the one mesh; the second is placed by a matrix M, mirrored as S M S.
		EXPECT_EQ(nodes[1].mesh, 0);
		EXPECT_EQ(nodes[2].mesh, 0);
		EXPECT_EQ(in.graph.meshes, pod::Graph::names_t{"k:Tri"});
		EXPECT_EQ(nodes[2].transform.position, (vec3{0, 0, 0}));
		EXPECT_EQ(nodes[2].transform.model.components[12], mirror ? -4.0f : 4.0f);
		EXPECT_EQ(nodes[2].transform.model.components[13], 5.0f);
		EXPECT_EQ(nodes[2].transform.model.components[0], 2.0f);
		EXPECT_EQ(nodes[1].transform.model, zy::matrix::identity());
		// Names are kept as they are: what a name means is for graph processing.
		EXPECT_EQ(nodes[3].name, "Camera_Orientation");
		EXPECT_EQ(nodes[3].transform.scale, (vec3{1, 2, 3}));
		// A node no scene reaches keeps its defaults.
		EXPECT_EQ(nodes[5].name, "");
		EXPECT_EQ(nodes[5].mesh, -1);
		EXPECT_EQ(nodes[5].index, 5);

		// Lights are keyed by their own names, not prefixed, not stored; a light without a colour is white.
		ASSERT_EQ(in.graph.lights.size(), 3u);
		const auto& sun = in.graph.lights.at("Sun");
		EXPECT_EQ(sun.color, (vec3{1, 0.9f, 0.8f}));
		EXPECT_EQ(sun.intensity, 3.0f);
		EXPECT_EQ(sun.range, 10.0f);
		EXPECT_EQ(in.graph.lights.at("Lamp").color, (vec3{1, 1, 1}));
		EXPECT_EQ(in.graph.lights.at("Lamp").intensity, 1.0f);
		EXPECT_TRUE(in.graph.lights.contains("light#2"));
	}
}

// Skins and animations go to the storage under their prefixed names and keep their own; with the
// mirror (the default) inverse bind matrices and key values are mirrored like the nodes.
TEST(GltfScene, SkinAndAnimations) {
	zy::test::TemporaryFolder folder;
	Model m = triangle();
	auto& primitive = m.doc["meshes"][0]["primitives"][0];
	primitive["attributes"]["JOINTS_0"] = m.values(std::vector<std::uint16_t>{0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0}, USHORT, "VEC4", 4);
	primitive["attributes"]["WEIGHTS_0"] = m.floats({0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 0.25f, 0.75f, 0, 0}, "VEC4", 4);
	m.doc["nodes"][0]["skin"] = 0;
	m.doc["nodes"][0]["children"] = {1};
	m.add("nodes", {{"name", "Bone"}, {"children", {2}}});
	m.add("nodes", {{"name", "Tip"}});
	std::vector<float> matrices(32, 0.0f);
	for (int k = 0; k < 2; ++k)
		for (int d = 0; d < 4; ++d) matrices[std::size_t(16 * k + 5 * d)] = float(k + 1);
	// The second one also moves along x and y.
	matrices[28] = 3;
	matrices[29] = 4;
	m.add("skins", {{"name", "Rig"}, {"joints", {1, 2}}, {"inverseBindMatrices", m.values(matrices, FLOAT, "MAT4", 16)}});

	const int times = m.floats({0, 1}, "SCALAR", 1), later = m.floats({0.5f, 2}, "SCALAR", 1), once = m.floats({1.5f}, "SCALAR", 1);
	const int moves = m.floats({0, 0, 0, 1, 2, 3}, "VEC3", 3);
	const int turns = m.floats({0, 0, 0, 1, 0, 0.7071068f, 0, 0.7071068f}, "VEC4", 4);
	const int weight = m.floats({0.25f}, "SCALAR", 1);
	m.add("animations", {{"name", "Walk"},
		{"samplers", json::array({{{"input", times}, {"output", moves}}, {{"input", later}, {"output", turns}, {"interpolation", "STEP"}}})},
		{"channels", json::array({{{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}}, {{"sampler", 1}, {"target", {{"node", 2}, {"path", "rotation"}}}}})}});
	m.add("animations", {{"samplers", json::array({{{"input", once}, {"output", weight}}})},
		{"channels", json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "weights"}}}}})}});

	test::LogCapture log;
	const auto in = import(m.write(folder, "rig", true), {{"key", "car"}, {"debug", {{"print", {{"skins", true}, {"animations", 1}}}}}});
	ASSERT_TRUE(in.ok);
	for (const auto& line : log.lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
	EXPECT_TRUE(log.has("Skin: Rig"));
	EXPECT_TRUE(log.has("Animation: Walk"));
	EXPECT_TRUE(log.has("Animation: animation#1"));

	EXPECT_EQ(in.graph.skins, pod::Graph::names_t{"car:Rig"});
	const auto& skin = at(in.storage.skins, "car:Rig");
	EXPECT_EQ(skin.name, "Rig");
	EXPECT_EQ(skin.joints, (zy::stl::vector<std::int32_t>{1, 2}));
	ASSERT_EQ(skin.inverseBindMatrices.size(), 2u);
	EXPECT_EQ(skin.inverseBindMatrices[1].components[5], 2.0f);
	EXPECT_EQ(skin.inverseBindMatrices[1].components[12], -3.0f) << "S M S";
	EXPECT_EQ(skin.inverseBindMatrices[1].components[13], 4.0f);
	EXPECT_EQ(in.graph.nodes[0].skin, 0);
	const auto v = vertex<zy::graph::mesh::Skinned>(at(in.storage.meshes, "car:Tri"), 2);
	EXPECT_EQ(v.joints, (pod::Vector<std::uint16_t, 4>{1, 1, 0, 0}));
	EXPECT_EQ(v.weights, (vec4{0.25f, 0.75f, 0, 0}));

	EXPECT_EQ(in.graph.animations, (pod::Graph::names_t{"car:Walk", "car:animation#1"}));
	const auto& walk = at(in.storage.animations, "car:Walk");
	EXPECT_EQ(walk.name, "Walk");
	EXPECT_EQ(walk.start, 0.0f);
	EXPECT_EQ(walk.end, 2.0f);
	ASSERT_EQ(walk.samplers.size(), 2u);
	EXPECT_EQ(walk.samplers[0].interpolator, "LINEAR");
	EXPECT_EQ(walk.samplers[0].outputs, (zy::stl::vector<vec4>{{0, 0, 0, 0}, {-1, 2, 3, 0}})) << "a translation's x mirrored";
	EXPECT_EQ(walk.samplers[1].interpolator, "STEP");
	EXPECT_EQ(walk.samplers[1].inputs, (zy::stl::vector<float>{0.5f, 2}));
	EXPECT_EQ(walk.samplers[1].outputs[1], (vec4{0, -0.7071068f, 0, 0.7071068f})) << "a rotation as (x, -y, -z, w)";
	ASSERT_EQ(walk.channels.size(), 2u);
	EXPECT_EQ(walk.channels[1].path, "rotation");
	EXPECT_EQ(walk.channels[1].node, 2);
	EXPECT_EQ(walk.channels[1].sampler, 1);
	const auto& still = at(in.storage.animations, "car:animation#1");
	EXPECT_EQ(still.start, 1.5f);
	EXPECT_EQ(still.end, 1.5f);
	EXPECT_EQ(still.samplers[0].outputs, (zy::stl::vector<vec4>{{0.25f, 0, 0, 0}}));
}
}
