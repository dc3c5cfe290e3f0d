#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <engine/src/ext/reactphysics/debug_lines.h>
#include <zy/ext/reactphysics/debug_draw.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/platform/time.h>

#include "fixture.h"

namespace {
	namespace dd = ext::reactphysics::debugDraw;

	std::atomic<std::int64_t> fakeNow{0};
	std::int64_t fakeClock() { return fakeNow.load(); }

	// The lines on, for worlds made during the test; the clock in the test's hands.
	class PhysicsLines : public test::PhysicsWorld {
	protected:
		void SetUp() override {
			test::PhysicsWorld::SetUp();
			saved = {dd::enabled, dd::rate};
			dd::enabled = true;
			fakeNow = 1'000'000'000;
			spec::time.setSource(fakeClock);
		}
		void TearDown() override {
			spec::time.setSource(nullptr);
			dd::enabled = saved.enabled;
			dd::rate = saved.rate;
			test::PhysicsWorld::TearDown();
		}
		static void advance(double seconds) { fakeNow += static_cast<std::int64_t>(seconds * 1e6); }

		std::vector<pod::VertexLine> collected() {
			std::vector<pod::VertexLine> vertices;
			dd::collect(*scene, vertices);
			return vertices;
		}

	private:
		struct {
			bool enabled;
			float rate;
		} saved{};
	};

	bool same(const pod::Vector3f& a, const pod::Vector3f& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
}

TEST_F(PhysicsLines, PacingOnTheClock) {
	struct Step {
		double after;  // seconds since the step before
		bool enabled;
		float rate;
		bool due;
	};
	const std::vector<Step> steps = {
		{0, true, 10, true},      // the first tick refreshes at once, whatever the rate
		{0.01, true, 0.5, false},
		{0.3, true, 0.5, false},
		{0.2, true, 0.5, true},   // 0.51 s since the last refresh
		{0.49, true, 0.5, false},
		{0.6, false, 0.5, false}, // off: nothing, the clock runs on
		{0.1, true, 0.5, true},   // on again after more than a rate
		{0.0, true, 0.5, false},
	};
	dd::Pacing pacing;
	for (std::size_t i = 0; i < steps.size(); ++i) {
		advance(steps[i].after);
		EXPECT_EQ(pacing.due(steps[i].enabled, steps[i].rate), steps[i].due) << "step " << i;
	}

	// Off on the first tick: the clock started a second early, so the rate counts from then.
	dd::Pacing off;
	EXPECT_FALSE(off.due(false, 2));
	advance(0.1);
	EXPECT_FALSE(off.due(true, 2));
	advance(0.9);
	EXPECT_TRUE(off.due(true, 2));
}

TEST_F(PhysicsLines, ColourCodes) {
	struct Case {
		std::uint32_t code;
		pod::Vector3f rgb;
	};
	for (const auto& c : std::vector<Case>{{0xFF0000, {1, 0, 0}}, {0x00FF00, {0, 1, 0}}, {0x0000FF, {0, 0, 1}}, {0x00FFFF, {0, 1, 1}},
			 {0xFF00FF, {1, 0, 1}}, {0xFFFF00, {1, 1, 0}}, {0xFFFFFF, {1, 1, 1}}, {0x000000, {0, 0, 0}}, {0x808080, {0, 0, 0}}, {0xFF0001, {0, 0, 0}}})
		EXPECT_TRUE(same(dd::uintToVector(c.code), c.rgb)) << std::hex << c.code;

	// The library's float colours round channel by channel onto the table.
	const float nan = std::numeric_limits<float>::quiet_NaN();
	EXPECT_EQ(dd::colorCode(1, 0, 0), 0xFF0000u);
	EXPECT_EQ(dd::colorCode(0.5f, 0.49f, 0.9f), 0xFF00FFu);
	EXPECT_EQ(dd::colorCode(nan, -1, 2), 0x0000FFu);
	EXPECT_EQ(dd::colorCode(0, 0, 0), 0u);
}

// The drawer maps every colour it is handed as the table does, in each of its three outputs:
// one-colour lines, lines with a colour per end, and triangles.
TEST_F(PhysicsLines, DrawnColoursFollowTheTable) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const std::vector<btVector3> colours{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {0, 0, 0},
		{0.5f, 0.49f, 0.9f}, {nan, -1, 2}, {-0.0f, 0.5f, nan}, {0.2f, 0.2f, 0.2f}, {1e30f, -1e30f, 0.5f}};
	ext::reactphysics::detail::DebugLines drawer;
	// Each colour twice in a row as well as after a different one.
	for (std::size_t i = 0; i < colours.size(); ++i) {
		const btVector3& colour = colours[i];
		const btVector3& next = colours[(i + 1) % colours.size()];
		drawer.drawLine({0, 0, 0}, {1, 0, 0}, colour);
		drawer.drawLine({0, 0, 0}, {1, 0, 0}, colour);
		drawer.drawLine({0, 0, 0}, {1, 0, 0}, colour, next);
		drawer.drawTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, colour, 1);
	}
	std::vector<pod::VertexLine> vertices;
	drawer.vertices(vertices);
	ASSERT_EQ(vertices.size(), colours.size() * (6 + 3));
	auto mapped = [](const btVector3& colour) { return dd::uintToVector(dd::colorCode(colour.x(), colour.y(), colour.z())); };
	const std::size_t triangles = colours.size() * 6;
	for (std::size_t i = 0; i < colours.size(); ++i) {
		const pod::Vector3f colour = mapped(colours[i]), next = mapped(colours[(i + 1) % colours.size()]);
		for (std::size_t v = 0; v < 5; ++v) EXPECT_TRUE(same(vertices[i * 6 + v].color, colour)) << "colour " << i << ", vertex " << v;
		EXPECT_TRUE(same(vertices[i * 6 + 5].color, next)) << "colour " << i << ", the far end";
		for (std::size_t v = 0; v < 3; ++v) EXPECT_TRUE(same(vertices[triangles + i * 3 + v].color, colour)) << "colour " << i << ", triangle";
	}
}

TEST_F(PhysicsLines, LinesThenTriangles) {
	ext::reactphysics::detail::DebugLines drawer;
	drawer.drawTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1);
	drawer.drawLine({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
	drawer.drawLine({0, 0, 0}, {2, 0, 0}, {0.2f, 0.2f, 0.2f}, {1, 1, 1});
	std::vector<pod::VertexLine> vertices;
	drawer.vertices(vertices);
	ASSERT_EQ(vertices.size(), 2u * 2 + 3);
	EXPECT_TRUE(same(vertices[0].color, {1, 0, 0}));
	EXPECT_TRUE(same(vertices[1].position, {0, 0, 1}));
	EXPECT_TRUE(same(vertices[2].color, {0, 0, 0})) << "grey is off the table";
	EXPECT_TRUE(same(vertices[3].color, {1, 1, 1}));
	for (std::size_t i = 4; i < 7; ++i) EXPECT_TRUE(same(vertices[i].color, {0, 0, 1})) << i;
	EXPECT_TRUE(same(vertices[5].position, {1, 0, 0}));
}

// The mesh is written in place and keeps its memory: outputs that grow, shrink and vanish
// leave it holding exactly the last output, never a tail of an earlier, longer one.
TEST_F(PhysicsLines, MeshHoldsTheLastOutput) {
	btDefaultCollisionConfiguration configuration;
	btCollisionDispatcher dispatcher(&configuration);
	btDbvtBroadphase broadphase;
	btCollisionWorld world(&dispatcher, &broadphase, &configuration);
	btBoxShape shape(btVector3(0.5f, 0.5f, 0.5f));
	std::vector<std::unique_ptr<btCollisionObject>> boxes;
	ext::reactphysics::detail::DebugLines drawer;
	world.setDebugDrawer(&drawer);

	std::size_t shown = 0;
	for (const std::size_t count : {1u, 3u, 2u, 0u, 1u}) {
		while (boxes.size() < count) {
			boxes.push_back(std::make_unique<btCollisionObject>());
			boxes.back()->setCollisionShape(&shape);
			boxes.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(float(boxes.size()) * 2, 0, 0)));
			world.addCollisionObject(boxes.back().get());
		}
		while (boxes.size() > count) {
			world.removeCollisionObject(boxes.back().get());
			boxes.pop_back();
		}
		drawer.draw(world);
		std::vector<pod::VertexLine> vertices;
		drawer.vertices(vertices);
		// 24 lines a box; nothing drawn keeps what was shown.
		ASSERT_EQ(vertices.size(), 48 * count) << count << " boxes";
		if (count) shown = vertices.size();
		const zy::Mesh& mesh = drawer.mesh;
		ASSERT_EQ(mesh.vertex.count, shown) << count << " boxes";
		const auto& bytes = mesh.buffers.at(static_cast<std::size_t>(mesh.vertex.interleaved));
		ASSERT_EQ(bytes.size(), shown * sizeof(pod::VertexLine)) << "the graphic uploads the whole buffer";
		if (count) {
			EXPECT_EQ(std::memcmp(bytes.data(), vertices.data(), bytes.size()), 0) << count << " boxes";
		}
		for (std::size_t i = 0; i < shown; ++i) {
			pod::VertexLine vertex;
			std::memcpy(&vertex, bytes.data() + i * sizeof vertex, sizeof vertex);
			EXPECT_LE(std::abs(vertex.position[1]), 0.6f) << i;
		}
	}
	for (auto& box : boxes) world.removeCollisionObject(box.get());
}

TEST_F(PhysicsLines, WorldOutput) {
	makeWorld();
	EXPECT_TRUE(collected().empty()) << "no bodies, no output";
	EXPECT_FALSE(dd::refresh(*scene)) << "nothing to show: the graphic keeps what it showed";
	EXPECT_FALSE(scene->hasComponent<ext::vulkan::Graphic>());

	box({0, 0, 0}, 0);
	const auto vertices = collected();
	// A box: its bounding box (12 lines) and its outline (12 edges), lines only.
	ASSERT_EQ(vertices.size(), 2u * 24);
	std::size_t red = 0;
	for (const auto& vertex : vertices) {
		red += same(vertex.color, {1, 0, 0});
		for (int axis = 0; axis < 3; ++axis) EXPECT_LE(std::abs(vertex.position[axis]), 0.6f);
	}
	EXPECT_EQ(red, 24u) << "the bounding box is red";
	// Lines alone refresh (the library sends no triangles for boxes).
	EXPECT_TRUE(dd::refresh(*scene));
}

TEST_F(PhysicsLines, AWorldMadeWhileOffGivesNothing) {
	dd::enabled = false;
	makeWorld();
	box({0, 0, 0}, 1);
	EXPECT_TRUE(collected().empty());
	EXPECT_FALSE(dd::refresh(*scene));
}
