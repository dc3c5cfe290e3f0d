// Graph animation without a GPU: the queue, each graph's play position, looping, the cross-fade,
// key frames and the joint matrices they give, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <zy/engine/graph/graph.h>
#include <zy/ext/gltf/gltf.h>
#include <zy/utils/math/matrix.h>

#include "../../ext/gltf/model.h"
#include "fixture.h"
#include "support/log_capture.h"
#include "support/temporary_folder.h"

namespace {
	using graphtest::mat4;
	using graphtest::vec3;
	using graphtest::vec4;
	using Value = ext::json::Value;


	// Matrices are stored column by column, so elements 12 to 14 are the translation and the rest
	// stays identity.
	mat4 translation(float x, float y, float z) {
		mat4 m = zy::matrix::identity<mat4>();
		m.components[12] = x, m.components[13] = y, m.components[14] = z;
		return m;
	}

	// The tolerance is absolute and applies to each element. A failure names the flat index, so
	// element 12 means the x translation.
	void expectMatrix(const mat4& actual, const mat4& expected, const std::string& what) {
		for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.components[i], expected.components[i], 1e-5f) << what << ", element " << i;
	}

	// Graphs built in code over the process-wide storage (no scene is loaded): Root (node 0) with
	// Arm (node 1) resting at (0, 1, 0) under it, and Body (node 2) holding the skin of both.
	class GraphAnimation : public ::testing::Test {
	protected:
		// The storage outlives a test, so it is emptied on both sides: tracks and joints left
		// under the same names would otherwise carry over into the next test.
		void SetUp() override { zy::graph::storage = {}; }
		void TearDown() override { zy::graph::storage = {}; }

		static pod::Graph::Storage& storage() { return zy::graph::targetStorage(); }

		// A sampler driving one path of one node, with start and end as the importer sets them.
		static void addTrack(const std::string& name, const std::string& path, std::int32_t node, std::vector<float> times, std::vector<vec4> values,
			const std::string& interpolation = "LINEAR") {
			// Looked up by name, so a second call with the same name adds a track to that
			// animation and widens its range instead of replacing it.
			auto& animation = storage().animations[name];
			animation.name = name;
			for (float time : times) {
				animation.start = std::min(animation.start, time);
				animation.end = std::max(animation.end, time);
			}
			// The sampler index is the count before the push below, so the channel has to be added
			// first. The first track gets sampler 0; with the two lines swapped it would point
			// past the end.
			animation.channels.push_back({path, node, std::int32_t(animation.samplers.size())});
			animation.samplers.push_back({interpolation, {times.begin(), times.end()}, {values.begin(), values.end()}});
		}

		// Builds the graph and fills the storage with its skin and animations, so the storage must
		// be emptied before this call, not after it. The tracks all drive node 1, which is why the
		// cases read only Arm's x.
		static pod::Graph rig(bool skinned = true) {
			pod::Graph graph;
			graph.name = "rig";
			graph.metadata = Value{{"renderer", {{"skinned", skinned}}}};
			const char* names[] = {"Root", "Arm", "Body"};
			for (std::int32_t i = 0; i < 3; ++i) {
				auto& node = graph.nodes.emplace_back();
				node.name = names[i];
				node.index = i;
			}
			// The link is kept in both directions, children here and parent on the next line, and
			// the two have to agree.
			graph.nodes[0].children = {1};
			graph.nodes[1].parent = 0;
			graph.nodes[1].transform.position = {0, 1, 0};
			graph.nodes[2].skin = 0;
			graph.root.children = {0, 2};
			graph.skins = {"rig"};
			// The second inverse bind matrix undoes Arm's rest position (0, 1, 0), so at rest both
			// joints come out as identity. The joint matrices are later found under this same
			// name, "rig".
			storage().skins["rig"] = {"rig", {0, 1}, {zy::matrix::identity<mat4>(), translation(0, -1, 0)}};

			// Arm's x follows the time: 0 to 1 over a second.
			addTrack("slide", "translation", 1, {0, 1}, {{0, 1, 0, 0}, {1, 1, 0, 0}});
			// Arm's x is 10 plus the time, over two seconds.
			addTrack("other", "translation", 1, {0, 2}, {{10, 1, 0, 0}, {12, 1, 0, 0}});
			// Starting after 0: x follows the time between 1 and 2.
			addTrack("late", "translation", 1, {1, 2}, {{1, 1, 0, 0}, {2, 1, 0, 0}});
			// No length: both keys at 1 s.
			addTrack("instant", "translation", 1, {1, 1}, {{3, 1, 0, 0}, {4, 1, 0, 0}});
			// A lone key forms no segment to interpolate in. Its x of 7 differs from the rest
			// pose's 0, so applying it would show.
			addTrack("single", "translation", 1, {0}, {{7, 1, 0, 0}});
			// glTF's cubic splines store three values per key: in-tangent, value, out-tangent. Two
			// keys therefore take six entries, with the values 7 and 8 in the middle of each
			// triple.
			addTrack("cubic", "translation", 1, {0, 1}, {{0, 0, 0, 0}, {7, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {8, 1, 0, 0}, {0, 0, 0, 0}}, "CUBICSPLINE");
			// Three keys give two segments, so a case can tell the key that opens a segment from
			// the one that closes it.
			addTrack("stepped", "translation", 1, {0, 1, 2}, {{5, 1, 0, 0}, {6, 1, 0, 0}, {7, 1, 0, 0}}, "STEP");
			return graph;
		}

		// Queues the animation and lets its cross-fade run out, so that the next update plays.
		static void play(pod::Graph& graph, const std::string& name) {
			// One second is far more than the fade needs, as it advances by 8 per second and ends
			// past 1. The fade does not move the play position, so the cases start from the
			// animation's beginning.
			zy::graph::animate(graph, name, 1.0f, true);
			zy::graph::update(graph, 1.0f);
		}

		// Returned by reference, so a case can place the play position as well as read it. Setting
		// it does not move the nodes; that takes an update, if only one of 0 seconds.
		static float& timeOf(pod::Graph& graph, const std::string& name) { return graph.settings.animations.times[name]; }
		static float armX(const pod::Graph& graph) { return graph.nodes[1].transform.position.x; }
	};
}

// The play position, the queue and the cross-fade in the cases that decide where a graph stands.
TEST_F(GraphAnimation, PlaybackQueueLoopAndFade) {
	struct Case {
		const char* name;
		std::function<void(pod::Graph&)> run;
	};
	const std::vector<Case> cases{
		{"a loop wraps 0.9 + 0.35 to 0.25", [](pod::Graph& g) {
			 // Looping is on unless a case turns it off. 0.9 + 0.35 = 1.25 runs past the end at 1,
			 // and taking off the length of 1 leaves 0.25.
			 play(g, "slide");
			 timeOf(g, "slide") = 0.9f;
			 zy::graph::update(g, 0.35f);
			 EXPECT_NEAR(timeOf(g, "slide"), 0.25f, 1e-6f);
			 EXPECT_NEAR(armX(g), 0.25f, 1e-6f) << "the pose at 0.25 is applied";
		 }},
		{"an animation starting at 1 s loops within [1, end], also over a long frame", [](pod::Graph& g) {
			 play(g, "late");
			 zy::graph::update(g, 0.0f);
			 EXPECT_FLOAT_EQ(timeOf(g, "late"), 1.0f) << "it starts where its keys start";
			 EXPECT_FLOAT_EQ(armX(g), 1.0f);
			 // 1 + 0.9 + 0.35 = 2.25 passes the end at 2, and one length of 1 less gives 1.25.
			 // Wrapping to 0 instead of to the start would leave the position before the first
			 // key.
			 zy::graph::update(g, 0.9f);
			 zy::graph::update(g, 0.35f);
			 EXPECT_NEAR(timeOf(g, "late"), 1.25f, 1e-5f);
			 EXPECT_NEAR(armX(g), 1.25f, 1e-5f) << "no standing still before the first key";
			 // 1.25 + 3.2 = 4.45, which needs three lengths taken off to reach 1.45. A single
			 // subtraction would still be past the end.
			 zy::graph::update(g, 3.2f);
			 EXPECT_NEAR(timeOf(g, "late"), 1.45f, 1e-5f) << "wrapped as often as it takes";
			 EXPECT_NEAR(armX(g), 1.45f, 1e-5f);
		 }},
		{"an animation without length holds its end, still queued", [](pod::Graph& g) {
			 // Start and end are both 1, so there is no length to wrap by. The second of the two
			 // keys at that time wins, giving x = 4.
			 play(g, "instant");
			 zy::graph::update(g, 0.5f);
			 EXPECT_FLOAT_EQ(timeOf(g, "instant"), 1.0f);
			 EXPECT_FLOAT_EQ(armX(g), 4.0f);
			 EXPECT_EQ(g.settings.animations.queue.front(), "instant");
		 }},
		{"a non-looping end pops to the queued next at its own time", [](pod::Graph& g) {
			 play(g, "slide");
			 g.settings.animations.loop = false;
			 // Not immediate, so "other" queues up behind "slide" and no fade starts.
			 zy::graph::animate(g, "other", 1.0f, false);
			 timeOf(g, "slide") = 0.9f;
			 timeOf(g, "other") = 0.5f;
			 // "slide" reaches 1.25, past its end, and is popped. "other" is then posed at its own
			 // 0.5, which gives x = 10 + 0.5.
			 zy::graph::update(g, 0.35f);
			 EXPECT_EQ(g.settings.animations.queue, (std::deque<std::string>{"other"}));
			 EXPECT_FALSE(g.settings.animations.times.contains("slide")) << "played out: it starts over when queued again";
			 EXPECT_FLOAT_EQ(timeOf(g, "other"), 0.5f) << "not advanced in the step that reached it";
			 EXPECT_FLOAT_EQ(armX(g), 10.5f);
		 }},
		{"the last non-looping end starts a fade that keeps the pose", [](pod::Graph& g) {
			 play(g, "slide");
			 g.settings.animations.loop = false;
			 timeOf(g, "slide") = 0.99f;
			 // A step of 0 seconds applies the pose at 0.99, so that the fade has that pose to
			 // start from. The next step, 0.99 + 1/60, passes the end and empties the queue.
			 zy::graph::update(g, 0.0f);
			 zy::graph::update(g, 1.0f / 60);
			 EXPECT_TRUE(g.settings.animations.queue.empty());
			 EXPECT_FLOAT_EQ(armX(g), 0.99f) << "the fade is applied at progress 0";
			 zy::graph::update(g, 1.0f);
			 EXPECT_FLOAT_EQ(armX(g), 0.99f) << "and not advanced with nothing queued";
			 // Root and Body rest at the origin, and the inverse bind matrix only shifts y, so the
			 // joint's x translation equals Arm's x.
			 EXPECT_FLOAT_EQ(zy::graph::storage.joints["rig"][1].components[12], 0.99f) << "the joints keep following the nodes";
		 }},
		{"animate with the playing name changes nothing, not even the speed", [](pod::Graph& g) {
			 play(g, "slide");
			 timeOf(g, "slide") = 0.3f;
			 // No key gives 42, so any update inside animate would overwrite it and show.
			 g.nodes[1].transform.position.x = 42;
			 zy::graph::animate(g, "slide", 3.0f, true);
			 EXPECT_FLOAT_EQ(g.settings.animations.speed, 1.0f);
			 EXPECT_EQ(g.settings.animations.queue.size(), 1u);
			 EXPECT_FLOAT_EQ(timeOf(g, "slide"), 0.3f);
			 EXPECT_FLOAT_EQ(armX(g), 42.0f) << "no update either";
		 }},
		{"an immediate request fades at progress 0, 0.1333, ... 0.9333, then plays at its speed", [](pod::Graph& g) {
			 play(g, "slide");
			 timeOf(g, "slide") = 0.5f;
			 zy::graph::update(g, 0.0f);
			 zy::graph::animate(g, "other", 2.0f, true);
			 EXPECT_EQ(g.settings.animations.queue, (std::deque<std::string>{"other"}));
			 EXPECT_FLOAT_EQ(g.settings.animations.speed, 2.0f);
			 EXPECT_FLOAT_EQ(armX(g), 0.5f) << "the fade starts from the current pose";
			 // Each update applies the current progress and then advances it by 8/60. At k = 3 it
			 // is 0.4, so x = 0.5 * 0.6 + 10 * 0.4 = 4.3. After k = 7 it reaches 64/60 and the
			 // fade ends.
			 for (int k = 0; k < 8; ++k) {
				 zy::graph::update(g, 1.0f / 60);
				 const float progress = float(k) * 8.0f / 60.0f;
				 EXPECT_NEAR(armX(g), 0.5f * (1 - progress) + 10.0f * progress, 1e-4f) << "update " << k;
			 }
			 // A negative progress is how the settings say that no fade is running.
			 EXPECT_LT(g.settings.animations.override.progress, 0.0f) << "the fade is over";
			 EXPECT_TRUE(g.settings.animations.override.map.empty());
			 zy::graph::update(g, 1.0f / 60);
			 EXPECT_NEAR(armX(g), 10.0f + 2.0f / 60, 1e-4f) << "played at twice the speed";
		 }},
		{"one key time moves nothing", [](pod::Graph& g) {
			 play(g, "single");
			 zy::graph::update(g, 0.1f);
			 EXPECT_FLOAT_EQ(armX(g), 0.0f);
		 }},
		{"CUBICSPLINE moves nothing and is named once", [](pod::Graph& g) {
			 // Capturing starts before the animation is queued, so the message is counted wherever
			 // it comes first, in the fade or in a later update.
			 test::LogCapture log;
			 play(g, "cubic");
			 zy::graph::update(g, 0.5f);
			 zy::graph::update(g, 0.1f);
			 EXPECT_FLOAT_EQ(armX(g), 0.0f);
			 std::size_t lines = 0;
			 for (const auto& line : log.lines()) lines += line.find("CUBICSPLINE interpolation, which is not played") != std::string::npos;
			 EXPECT_EQ(lines, 1u);
		 }},
		{"STEP holds the first key of its segment", [](pod::Graph& g) {
			 play(g, "stepped");
			 // A key time belongs to the segment it opens: 0.99 still gives 5, while 1.0 already
			 // gives 6. The last key opens no segment, yet its own value 7 holds at exactly 2.0.
			 for (auto [time, x] : {std::pair{0.5f, 5.0f}, {0.99f, 5.0f}, {1.0f, 6.0f}, {1.5f, 6.0f}, {2.0f, 7.0f}}) {
				 timeOf(g, "stepped") = time;
				 zy::graph::update(g, 0.0f);
				 EXPECT_FLOAT_EQ(armX(g), x) << "at " << time;
			 }
		 }},
		{"an unskinned graph does not animate", [](pod::Graph& g) {
			 g.metadata["renderer"]["skinned"] = false;
			 zy::graph::animate(g, "slide", 1.0f, true);
			 EXPECT_TRUE(g.settings.animations.queue.empty());
			 // Put straight into the queue, past animate's own check, to show that update refuses
			 // an unskinned graph as well.
			 g.settings.animations.queue.push_back("slide");
			 timeOf(g, "slide") = 0.5f;
			 zy::graph::update(g, 0.1f);
			 EXPECT_FLOAT_EQ(armX(g), 0.0f);
			 EXPECT_FALSE(zy::graph::storage.joints.map.contains("rig")) << "no joints either";
		 }},
		{"nothing queued: identity joints", [](pod::Graph& g) {
			 // Both nodes are moved off their rest pose, so matrices computed from them would not
			 // be identity. The identity joints can only come from the empty queue.
			 g.nodes[1].transform.position = {3, 4, 5};
			 g.nodes[0].transform.orientation = zy::quaternion::axisAngle(vec3{0, 0, 1}, 1.0f);
			 zy::graph::update(g, 0.1f);
			 const auto& joints = zy::graph::storage.joints["rig"];
			 ASSERT_EQ(joints.size(), 2u);
			 for (const auto& joint : joints) expectMatrix(joint, zy::matrix::identity<mat4>(), "joint");
		 }},
		{"local falls back to the root; matrix chains through node 0", [](pod::Graph& g) {
			 // The graph root is moved along x and node 0 along y, so the result shows which of
			 // them took part: Arm gets y = 2 + 1 = 3 and no x of 5.
			 g.root.transform.position = {5, 0, 0};
			 g.nodes[0].transform.position = {0, 2, 0};
			 expectMatrix(zy::graph::local(g, -1), translation(5, 0, 0), "index -1");
			 expectMatrix(zy::graph::local(g, 3), translation(5, 0, 0), "index past the nodes");
			 expectMatrix(zy::graph::matrix(g, 1), translation(0, 3, 0), "Arm under node 0, not under the graph root");
			 expectMatrix(zy::graph::matrix(g, 0), translation(0, 2, 0), "node 0 itself");
		 }},
		{"two graphs of one model each play at 1x", [](pod::Graph& g) {
			 // Copied before anything plays. Both graphs use the same stored animation, so a play
			 // position kept there would be advanced twice and read 0.5 instead of 0.25.
			 pod::Graph copy = g;
			 play(g, "slide");
			 play(copy, "slide");
			 zy::graph::update(g, 0.25f);
			 zy::graph::update(copy, 0.25f);
			 EXPECT_FLOAT_EQ(timeOf(g, "slide"), 0.25f);
			 EXPECT_FLOAT_EQ(timeOf(copy, "slide"), 0.25f);
			 EXPECT_FLOAT_EQ(armX(g), 0.25f);
			 EXPECT_FLOAT_EQ(armX(copy), 0.25f);
		 }},
	};
	// All cases run inside one test, so SetUp does not run between them. The storage is emptied
	// and the rig rebuilt for each, in that order, because rig() fills the storage.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		zy::graph::storage = {};
		auto graph = rig();
		c.run(graph);
	}
}

// Two copies of one model under one "key" would share their skin's joints: the second load says so.
TEST_F(GraphAnimation, ASecondCopyUnderTheSameKeyIsTold) {
	zy::test::TemporaryFolder folder;
	const std::string path = gltftest::arm().write(folder, "arm", false);
	const std::string warning = "already holds a skin Rig";
	{
		// Each capture lives in its own block, so it holds the lines of one load only. The storage
		// is kept between the loads, as the second has to find the first one's skin.
		test::LogCapture log;
		zy::graph::load(path, zy::Serializer(Value::object()));
		EXPECT_FALSE(log.mentions(warning));
	}
	{
		test::LogCapture log;
		zy::graph::load(path, zy::Serializer(Value::object()));
		EXPECT_TRUE(log.mentions(warning));
		EXPECT_TRUE(log.mentions("give each entity its own \"graph\".\"key\""));
	}
	test::LogCapture log;
	// Another key keeps this copy's skin apart from the first two. The shorter text is searched
	// for, so a clash under whatever name would fail the test.
	zy::graph::load(path, zy::Serializer(Value{{"key", "second"}}));
	EXPECT_FALSE(log.mentions("already holds a skin"));
}

// The arm's joints as "bend" turns Arm 0, 45 and 90 degrees about Z and lifts Hand from 1 to 1.25
// and 1.5 above it: J = (Body's matrix)^-1 x (the joint's matrix) x (its inverse bind matrix),
// written out by hand; the mirror along X (on by default) gives S J S with S = diag(-1, 1, 1).
TEST_F(GraphAnimation, JointMatricesMatchValuesWorkedOutByHand) {
	zy::test::TemporaryFolder folder;
	const std::string path = gltftest::arm().write(folder, "arm", false);
	const mat4 identity = zy::matrix::identity<mat4>();
	// Cosine and sine of 45 degrees. Joint 1 turns about (0, 1, 0), so its translation is (s, 1 -
	// c) = (0.7071, 0.2929). Hand, bound at height 2 and now 1.25 above Arm, gives (0.75 s, 1 -
	// 0.75 c) = (0.5303, 0.4697).
	const float c = 0.70710678f, s = 0.70710678f;
	struct Time {
		float t;
		// One matrix per joint, in the skin's order. The mirrored set differs from the stored one
		// in the sign of elements 1, 4 and 12, those where exactly one of row and column is x.
		std::array<mat4, 3> stored, mirrored;
	};
	const std::vector<Time> times{
		{0, {identity, identity, identity}, {identity, identity, identity}},
		{0.5f,
			{identity, mat4{{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0.70710678f, 0.29289322f, 0, 1}},
				mat4{{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0.53033009f, 0.46966991f, 0, 1}}},
			{identity, mat4{{c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, -0.70710678f, 0.29289322f, 0, 1}},
				mat4{{c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, -0.53033009f, 0.46966991f, 0, 1}}}},
		{1,
			{identity, mat4{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1}}, mat4{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0.5f, 1, 0, 1}}},
			{identity, mat4{{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1}}, mat4{{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -0.5f, 1, 0, 1}}}},
	};
	for (bool mirror : {true, false}) {
		SCOPED_TRACE(mirror ? "mirrored" : "as stored");
		// Both passes import the same model under the same names, so the second must not find the
		// skin and joints of the first.
		zy::graph::storage = {};
		pod::Graph graph;
		const Value metadata = mirror ? Value::object() : Value{{"renderer", {{"invert", false}}}};
		ASSERT_TRUE(ext::gltf::import(path, zy::Serializer(metadata), graph, zy::graph::storage));
		ASSERT_EQ(graph.nodes.size(), 4u);
		zy::graph::animate(graph, "bend", 1.0f, true);
		// Runs the fade out, so the updates below pose the nodes from the keys alone.
		zy::graph::update(graph, 1.0f);
		for (const auto& time : times) {
			graph.settings.animations.times["bend"] = time.t;
			// Zero seconds: the pose at exactly the time just set is applied, with nothing added
			// to it.
			zy::graph::update(graph, 0.0f);
			const auto& joints = zy::graph::storage.joints["Rig"];
			// Three joints for four nodes: Body holds the skin without being one of its joints.
			ASSERT_EQ(joints.size(), 3u);
			for (std::size_t k = 0; k < 3; ++k)
				expectMatrix(joints[k], (mirror ? time.mirrored : time.stored)[k], "t " + std::to_string(time.t) + ", joint " + std::to_string(k));
		}
	}
}
