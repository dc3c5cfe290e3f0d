// The light behavior on the CPU: document defaults and round trips, the shadow camera (planes,
// map sizes, projections, the point light's face views), the update schedule over frames, the
// shadow mode's name and the scene's "shadows off", and bad light documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <ext/behaviors/light/behavior.h>
#include <ext/behaviors/light/shadow.h>
#include <ext/behaviors/light/turn.h>
#include <ext/behaviors/scene/behavior.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/time/frame_clock.h>

#include "support/log_capture.h"

namespace {
	using Json = ext::json::Value;
	namespace vk = ext::vulkan;
	using Light = ext::LightBehavior::Metadata;

	// Builds scenes and lights from JSON documents and inspects the components they end up with;
	// nothing here draws on a GPU. A test makes its scene with sceneOf() or lets light() make a
	// default one, adds lights, drives update or tick by hand, then asks draws() whether a map
	// would be drawn in that frame.
	class LightsBehavior : public ::testing::Test {
	protected:
		// Scenes, the rebuild flag and the depth convention are global and outlast the fixture
		// object, so they are put back here. destroy() comes before collect(), which then frees
		// the entities the scene gave up.
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			vk::states::rebuild = false;
			zy::matrix::reverseInfiniteProjection = true;
		}

		// Replaces the scene the fixture already holds, so references to lights of the former
		// scene must not be used afterwards. The document needs a string "name", which is also
		// passed to loadScene as the scene's name.
		zy::Entity& sceneOf(const std::string& document = R"({"name": "Main"})") {
			if (scene) {
				zy::scene::destroy();
				zy::instantiator::collect();
			}
			scene = &zy::scene::loadScene(Json::parse(document)["name"].get<std::string>(), zy::Serializer(Json::parse(document)));
			return *scene;
		}

		// Without a scene the default "Main" is made first, so a test that needs scene metadata
		// has to call sceneOf() before its first light. The graphs are invalidated so that the
		// next one built includes the new child.
		zy::Entity& light(const std::string& document) {
			if (!scene) sceneOf();
			zy::Entity& made = scene->loadChild(zy::Serializer(Json::parse(document)), true);
			zy::scene::invalidateGraphs();
			return made;
		}

		// A shadowed light with the update mode, at x along the X axis.
		zy::Entity& shadowed(const std::string& mode, float x = 0, const std::string& type = "spot") {
			// The entity document's own keys are the metadata's "system": system.renderer.mode is "renderer"."mode".
			return light(R"({"behaviors": ["LightBehavior"], "transform": {"position": [)" + std::to_string(x) + R"(, 0, 0]}, "renderer": {"mode": ")" + mode +
				R"("}, "metadata": {"light": {"power": 1, "shadows": true, "type": ")" + type + R"(", "resolution": 16}}})");
		}

		// Both flags must be on: the mode's own and its limiter's. The entity must have a shadow
		// mode, and the answer belongs to the last update or tick that ran.
		static bool draws(zy::Entity& entity) {
			const auto& mode = entity.getComponent<vk::RenderTargetRenderMode>();
			return mode.execute && mode.limiter.execute;
		}

		// Null until sceneOf() runs; gtest makes a new fixture object for each test, so no pointer
		// carries over.
		zy::Entity* scene = nullptr;
	};

}

TEST_F(LightsBehavior, AnEmptyDocumentBecomesAWhitePointLightWithoutAShadowMode) {
	zy::Entity& lamp = light(R"({"behaviors": ["LightBehavior"], "transform": {"orientation": [0, 1, 0, 0]}, "metadata": {}})");
	const Json& l = lamp.getComponent<zy::Serializer>()["light"];
	EXPECT_EQ(l["type"], "point");
	EXPECT_EQ(l["color"], Json::array({1, 1, 1}));
	EXPECT_FLOAT_EQ(l["bias"]["constant"].get<float>(), 5e-5f);
	// The document gives x, y, z, w = 0, 1, 0, 0, a half turn about y. A point light ends with the
	// identity instead.
	const auto& orientation = lamp.getComponent<pod::Transform<float>>().orientation;
	EXPECT_EQ(orientation.w, 1.0f);
	EXPECT_EQ(orientation.y, 0.0f);
	const auto& metadata = lamp.getComponent<Light>();
	// The type is a signed number: a point light is 1, and the dynamic spot light of the next test
	// is -2.
	EXPECT_EQ(metadata.type, 1);
	EXPECT_EQ(metadata.color.x, 1.0f);
	EXPECT_FALSE(metadata.shadows);
	EXPECT_FALSE(lamp.hasComponent<vk::RenderTargetRenderMode>());
}

// The document's "type" word and "dynamic" flag share one signed number in the metadata.
// Serializing must split it into the two keys again, and deserializing must join them to the same
// -2.
TEST_F(LightsBehavior, ADynamicSpotLightRoundTripsThroughItsDocument) {
	zy::Entity& lamp = light(R"({"behaviors": ["LightBehavior"], "metadata": {"light": {"type": "spot", "dynamic": true, "power": 3, "global": true}}})");
	auto& metadata = lamp.getComponent<Light>();
	EXPECT_EQ(metadata.type, -2);
	zy::Serializer payload(Json::object());
	metadata.serialize(lamp, payload);
	EXPECT_EQ(payload["light"]["type"], "spot");
	EXPECT_EQ(payload["light"]["dynamic"], true);
	EXPECT_EQ(payload["light"]["power"], 3.0f);
	// The document names no update mode, so this is the default being written out.
	EXPECT_EQ(payload["system"]["renderer"]["mode"], "in-range");
	Light other;
	other.deserialize(lamp, payload);
	EXPECT_EQ(other.type, -2);
	EXPECT_TRUE(other.global);
}

TEST_F(LightsBehavior, ClipPlanesAndMapSizesFollowTheDocumentWithinTheDevice) {
	// A far plane that is not beyond the near one is replaced: 5 lies before 10, so far becomes
	// 2048. With no document at all the planes are 0.001 and 32.
	EXPECT_EQ(ext::lightshadow::clipPlanes(Json::parse("[10, 5]")), (pod::Vector<float, 2>{10, 2048}));
	EXPECT_EQ(ext::lightshadow::clipPlanes(Json()), (pod::Vector<float, 2>{0.001f, 32}));
	{
		test::LogCapture log;
		// Only the near plane is replaced here; the far plane 5 is valid against 0.001 and stays.
		EXPECT_EQ(ext::lightshadow::clipPlanes(Json::parse("[0, 5]")), (pod::Vector<float, 2>{0.001f, 5}));
		EXPECT_TRUE(log.has("Light near plane 0 is not above 0: 0.001 is used"));
	}

	// "warned" stands for the warning about square faces, "refused" for the error that leaves the
	// light without a shadow. A refused map has the size 0 x 0.
	struct Case {
		const char* name;
		const char* resolution;
		bool cube;
		pod::Vector<std::uint32_t, 2> size;
		bool warned;
		bool refused;
	};
	// Missing entries come from the fallback 1280 x 720 passed below: [300] keeps its width and
	// takes the height 720, while a point light without a resolution takes the longer side for
	// both, 1280 x 1280.
	const std::vector<Case> cases{
		{"a number", "1024", false, {1024, 1024}, false, false},
		{"a spot light's rectangle", "[512, 256]", false, {512, 256}, false, false},
		{"a point light's rectangle", "[512, 256]", true, {512, 512}, true, false},
		{"missing, spot", "null", false, {1280, 720}, false, false},
		{"missing, point", "null", true, {1280, 1280}, false, false},
		{"one entry", "[300]", false, {300, 720}, false, false},
		{"past the device", "16385", false, {0, 0}, false, true},
		{"past the memory", "4096", true, {0, 0}, false, true},
		{"a billion", "1e9", false, {0, 0}, false, true},
		{"zero", "0", false, {0, 0}, false, true},
	};
	ext::lightshadow::DeviceLimits limits;
	// The other limits keep their defaults. The largest map accepted below, 1280² x 6 x 4 bytes,
	// is 37.5 MiB and fits easily.
	limits.heapBytes = 256ull << 20; // 4096² x 6 x 4 bytes is 384 MiB
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// A new capture for each case, so a warning from one row cannot count for the next.
		test::LogCapture log;
		EXPECT_EQ(ext::lightshadow::mapSize(Json::parse(c.resolution), c.cube, {1280, 720}, limits, "RT:1"), c.size);
		bool warned = false, refused = false;
		for (const auto& line : log.lines()) {
			// The level and the phrase must stand in the same line; unrelated log output then
			// changes neither flag.
			warned |= line.find("[WARNING]") != std::string::npos && line.find("square faces") != std::string::npos;
			refused |= line.find("[ERROR]") != std::string::npos && line.find("no shadow") != std::string::npos;
		}
		EXPECT_EQ(warned, c.warned);
		EXPECT_EQ(refused, c.refused);
	}

	// On an entity: the mode takes the size, and a point light's the square.
	zy::Entity& spot = light(R"({"behaviors": ["LightBehavior"], "metadata": {"light": {"type": "spot", "shadows": true, "resolution": [512, 256], "radius": [10, 5]}}})");
	EXPECT_EQ(spot.getComponent<vk::RenderTargetRenderMode>().width, 512u);
	EXPECT_EQ(spot.getComponent<vk::RenderTargetRenderMode>().height, 256u);
	EXPECT_EQ(spot.getComponent<vk::RenderTargetRenderMode>().subpasses, 1u);
	// Far 2048 and near 10 in the -1..1 form would show in elements 10 and 14; reversed, near is element 14.
	EXPECT_FLOAT_EQ(spot.getComponent<zy::Camera>().getProjection(3)[14], 10.0f);
	// No "type" is given, so this is a point light: the 512 x 256 rectangle becomes a 512 square,
	// drawn in six subpasses, one for each cube face.
	zy::Entity& point = light(R"({"behaviors": ["LightBehavior"], "metadata": {"light": {"shadows": true, "resolution": [512, 256]}}})");
	auto& mode = point.getComponent<vk::RenderTargetRenderMode>();
	EXPECT_EQ(mode.width, 512u);
	EXPECT_EQ(mode.height, 512u);
	EXPECT_EQ(mode.subpasses, 6u);
	EXPECT_EQ(mode.metadata.type, "depth");
	EXPECT_EQ(mode.metadata.pipeline, "depth");
	// The document has no "bias"; the default must travel from the light's document into the
	// mode's descriptor.
	EXPECT_FLOAT_EQ(mode.metadata.json["descriptor"]["depth bias"]["constant"].get<float>(), 5e-5f);
	// The angle is written back into the document: six square views of 90 degrees together cover
	// every direction around the light.
	EXPECT_EQ(point.getComponent<zy::Serializer>()["light"]["fov"], 90);
}

TEST_F(LightsBehavior, TheProjectionHasTheElementsOfBothDepthConventions) {
	const float fov = 1.2f, aspect = 2.0f, n = 0.5f, f = 40.0f;
	for (const bool reversed : {true, false}) {
		SCOPED_TRACE(reversed);
		const auto m = ext::lightshadow::projection(fov, aspect, n, f, reversed);
		std::array<float, 16> expected{};
		// Clip z is the constant n and w is the view depth z, so depth is n / z: 1 at z = 0.5,
		// 0.0125 at z = 40, and 0 at infinity. The far plane does not enter this form.
		if (reversed) {
			const float s = 1.0f / std::tan(fov / 2);
			expected[0] = s / aspect;
			expected[5] = -s;
			expected[11] = 1;
			expected[14] = n;
		} else {
			// Depth is (m[10] z + m[14]) / z. With n = 0.5 and f = 40, m[10] is about 1.0253 and
			// m[14] about -1.0127, which gives -1 at z = 0.5 and 1 at z = 40.
			const float t = std::tan(fov / 2);
			expected[0] = 1 / (aspect * t);
			expected[5] = -1 / t;
			expected[10] = (-n - f) / (n - f);
			expected[11] = 1;
			expected[14] = 2 * n * f / (n - f);
		}
		for (unsigned char i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], expected[i]) << "element " << int(i);
	}
	// A light made while the -1..1 form is chosen carries it.
	zy::matrix::reverseInfiniteProjection = false;
	zy::Entity& spot = light(R"({"behaviors": ["LightBehavior"], "metadata": {"light": {"type": "spot", "shadows": true, "resolution": 64, "radius": [1, 9], "fov": 60}}})");
	const auto& p = spot.getComponent<zy::Camera>().getProjection(0);
	// From near 1 and far 9: (-1 - 9) / (1 - 9) = 10/8, and element 14 is 2 x 1 x 9 / (1 - 9) =
	// -18/8.
	EXPECT_FLOAT_EQ(p[10], 10.0f / 8.0f);
	EXPECT_FLOAT_EQ(p[14], -18.0f / 8.0f);
	// 0.5235988 is half of 60 degrees in radians: the document's "fov" is in degrees, while
	// projection() takes radians.
	EXPECT_FLOAT_EQ(p[5], -1.0f / std::tan(0.5235988f));
}

// Eye i's view is the inverse of the light's model turned by rotations[i], and it looks along
// cube face i (+X, -X, +Y, -Y, +Z, -Z): the point one unit along that axis lies straight ahead.
TEST_F(LightsBehavior, EachEyeOfAPointLightLooksAlongItsCubeFace) {
	zy::Entity& point = light(R"({"behaviors": ["LightBehavior"], "transform": {"position": [1, 2, 3]},
		"renderer": {"mode": "occlusion"}, "metadata": {"light": {"power": 1, "shadows": true, "resolution": 8}}})");
	// In "occlusion" mode a map is not drawn until its light is marked. The test sets the mark
	// itself, as no scene tick runs here.
	point.getComponent<Light>().marked = true;
	ext::LightBehavior::update(point);
	ASSERT_TRUE(draws(point));
	const auto& camera = point.getComponent<zy::Camera>();
	const std::array<pod::Vector<float, 3>, 6> axes{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
	for (std::uint8_t i = 0; i < 6; ++i) {
		SCOPED_TRACE(int(i));
		// The position comes from the camera and the orientation is replaced by the face's
		// rotation alone. That is enough because this light's document gives no turn of its own.
		pod::Transform<float> face = camera.getTransform();
		face.orientation = ext::lightshadow::rotations()[i];
		const auto expected = zy::matrix::inverse(zy::transform::model(face));
		for (unsigned char e = 0; e < 16; ++e) EXPECT_NEAR(camera.getView(i)[e], expected[e], 1e-6f);
		const auto& v = camera.getView(i);
		// The light stands at (1, 2, 3), so for +X the point is (2, 2, 3).
		const pod::Vector<float, 3> p{1 + axes[i].x, 2 + axes[i].y, 3 + axes[i].z};
		// The matrix is stored by columns, with the translation in elements 12 to 14. A point
		// straight ahead must come out as (0, 0, 1): centred, with the view looking along +z.
		const float x = v[0] * p.x + v[4] * p.y + v[8] * p.z + v[12];
		const float y = v[1] * p.x + v[5] * p.y + v[9] * p.z + v[13];
		const float z = v[2] * p.x + v[6] * p.y + v[10] * p.z + v[14];
		EXPECT_NEAR(x, 0, 1e-5f);
		EXPECT_NEAR(y, 0, 1e-5f);
		EXPECT_NEAR(z, 1, 1e-5f);
	}
}

TEST_F(LightsBehavior, UpdateModesDrawTheirMapsOnTheirFrames) {
	// Round robin: three lights, ten frames each, in list order; a light leaving starts the turn again.
	std::vector<zy::Entity*> robin{&shadowed("round robin", 1), &shadowed("round robin", 2), &shadowed("round robin", 3)};
	std::vector<int> counts(3);
	std::vector<std::size_t> order;
	for (int frame = 0; frame < 30; ++frame) {
		// The frame hook passes the turn on and the updates then read it, so the hook has to run
		// first in each frame.
		scene->callHook("game:Frame.Start");
		for (zy::Entity* entity : robin) ext::LightBehavior::update(*entity);
		for (std::size_t i = 0; i < robin.size(); ++i)
			if (draws(*robin[i])) {
				++counts[i];
				order.push_back(i);
			}
	}
	EXPECT_EQ(counts, (std::vector<int>{10, 10, 10}));
	// Thirty entries over thirty frames, with ten for each light; the check below adds that each
	// entry is the successor of the one before it, such as 2 followed by 0.
	ASSERT_EQ(order.size(), 30u);
	for (std::size_t k = 1; k < order.size(); ++k) EXPECT_EQ(order[k], (order[k - 1] + 1) % 3) << k;
	// One more hook moves the turn away from the first light. Were the index already 0, its return
	// to 0 after the deletion would show nothing.
	scene->callHook("game:Frame.Start");
	EXPECT_NE(ext::lightturn::index(), 0u);
	// The entity leaves the turn's list when collect() frees it. From here robin[1] dangles, so
	// only robin[0] is used.
	robin[1]->queueDeletion();
	zy::instantiator::collect();
	EXPECT_EQ(ext::lightturn::size(), 2u);
	EXPECT_EQ(ext::lightturn::index(), 0u);
	ext::LightBehavior::update(*robin[0]);
	EXPECT_TRUE(draws(*robin[0])) << "the first listed light has the turn again";

	// Once: one frame. Occlusion: from the frame the scene marks it on. A period of 0.5 s at
	// 0.125 s a frame: more than 0.5 s have gathered after five frames, then the timer starts again.
	zy::Entity& once = shadowed("once", 4);
	zy::Entity& occlusion = shadowed("occlusion", 5);
	zy::Entity& timed = shadowed("in-range", 6);
	timed.getComponent<Light>().updatePeriod = 0.5f;
	// No clock runs in this test, so the frame time is set by hand. 0.125 and 0.5 are exact in
	// binary, which keeps the comparison with the period free of rounding.
	zy::time::delta = 0.125f;
	int onceCount = 0, occlusionCount = 0;
	std::vector<int> timedFrames;
	for (int frame = 0; frame < 30; ++frame) {
		// Marked from frame 10 on and not unmarked again, so it draws in frames 10 to 29, which
		// makes 20.
		if (frame == 10) occlusion.getComponent<Light>().marked = true;
		for (zy::Entity* entity : {&once, &occlusion, &timed}) ext::LightBehavior::update(*entity);
		onceCount += draws(once);
		occlusionCount += draws(occlusion);
		if (draws(timed)) timedFrames.push_back(frame);
	}
	EXPECT_EQ(onceCount, 1);
	EXPECT_EQ(occlusionCount, 20);
	// Four frames gather exactly 0.5 s, which is not more than the period; five gather 0.625 s.
	// The map is therefore drawn in the sixth frame, number 5, and every six frames after that.
	EXPECT_EQ(timedFrames, (std::vector<int>{5, 11, 17, 23, 29}));
}

// "in-range" maps: the scene's gathering draws the nearest up to light.shadows.update of them.
TEST_F(LightsBehavior, TheSceneDrawsOnlyTheNearestInRangeMaps) {
	// The limit of one map is the scene's setting, so the scene is made before any light.
	sceneOf(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"], "metadata": {"light": {"shadows": {"update": 1, "map type": 0}}}})");
	light(R"({"name": "Player", "transform": {"position": [0, 0, 0]}})");
	// The farther light is made first, so taking lights in the order they were made would choose
	// the wrong one. Their distances from the player at the origin are 9 and 2.
	zy::Entity& far = shadowed("in-range", 9);
	zy::Entity& near = shadowed("in-range", 2);
	for (int frame = 0; frame < 3; ++frame) {
		// The test calls no light update itself; the marks and the draw flags must come out of the
		// scene's tick. Repeating it shows that the choice holds and does not alternate between
		// the two.
		ext::ExtSceneBehavior::tick(*scene);
		EXPECT_TRUE(draws(near));
		EXPECT_FALSE(draws(far));
		EXPECT_TRUE(near.getComponent<Light>().marked);
	}
}

TEST_F(LightsBehavior, TheShadowModeIsNamedByTheUnsignedUidAndLeadsToItsLight) {
	EXPECT_EQ(ext::lightshadow::modeName(42), "RT:42");
	// 2^31 + 5 is past the signed 32-bit range: read as a signed number it would print as
	// -2147483643.
	EXPECT_EQ(ext::lightshadow::modeName((1ull << 31) + 5), "RT:2147483653");
	sceneOf();
	// The scene exists already, so the light is the next entity to take a uid. The maximum keeps
	// the counter from going back, which could hand out a uid twice.
	zy::Entity::uids = std::max<zy::Entity::uid_t>(zy::Entity::uids.load(), (1ull << 31) + 4);
	zy::Entity& big = shadowed("once");
	// Another suite may have left the count higher still: any uid past 31 bits shows the same.
	ASSERT_GE(big.getUid(), (1ull << 31) + 5);
	const std::string name = "RT:" + std::to_string(big.getUid());
	auto& mode = big.getComponent<vk::RenderTargetRenderMode>();
	EXPECT_EQ(mode.getName(), name);
	zy::scene::getGraph(*scene);
	vk::setCurrentRenderMode(&mode);
	EXPECT_EQ(vk::getCurrentRenderMode(), &mode);
	EXPECT_EQ(vk::getCurrentRenderMode()->getName(), name);
	EXPECT_TRUE(big.isValid());
	EXPECT_EQ(scene->findByUid(big.getUid()), &big);
	// While a light's shadow mode is the current one, the scene's controller is that light, so the
	// view comes from its camera and not from the player's.
	EXPECT_EQ(&zy::scene::getController(*scene), &big);
	// The current mode is global, and this one goes away with its light in TearDown.
	vk::setCurrentRenderMode(nullptr);
}

// The scene's "shadows off" reaches every light; the turn's handler is bound without a trace in
// the scene's document, and a document that claims it is bound does not keep it from binding.
TEST_F(LightsBehavior, SceneSettingsReachTheLightsAndTheTurnLeavesNoTraceInTheDocument) {
	sceneOf(R"({"name": "Main", "metadata": {"light": {"shadows": {"enabled": false}}}})");
	// The light's own document asks for shadows; the scene's setting wins, both in the metadata
	// and by leaving out the mode.
	zy::Entity& off = shadowed("round robin");
	EXPECT_FALSE(off.hasComponent<vk::RenderTargetRenderMode>());
	EXPECT_FALSE(off.getComponent<Light>().shadows);

	// The first document has no trace of the handler. The second one claims that it is bound, as a
	// saved scene might, and the handler must still be bound anew.
	for (const char* document : {R"({"name": "Fresh", "metadata": {}})", R"({"name": "Reloaded", "lights": {"round robin hook bound": true}, "metadata": {}})"}) {
		SCOPED_TRACE(document);
		sceneOf(document);
		// Two lights are needed to see the turn move: with a single one the index would come back
		// to 0 at every hook.
		shadowed("round robin", 1);
		shadowed("round robin", 2);
		const std::size_t before = ext::lightturn::index();
		scene->callHook("game:Frame.Start");
		EXPECT_NE(ext::lightturn::index(), before) << "the handler is bound on this scene";
		const Json& saved = scene->getComponent<zy::Serializer>();
		// A document's own keys are found under "system". The second document brought the key with
		// it, so finding it there proves nothing and is not counted.
		const bool written = saved.contains("system") && saved["system"].contains("lights") && saved["system"]["lights"].contains("round robin hook bound") &&
			std::string(document).find("hook bound") == std::string::npos;
		EXPECT_FALSE(written);
	}
}

TEST_F(LightsBehavior, BadLightDocumentsKeepDefaultsOrCaps) {
	// "line" is a piece of an expected log message, empty where none is looked for; "mode" tells
	// whether the light still gets a shadow mode.
	struct Case {
		const char* name;
		const char* light;
		const char* line;
		bool mode;
	};
	// A bad value costs just its own setting: a word as color or an unknown type still leaves a
	// light with a map. A resolution that cannot be used takes the map away but keeps the light.
	const std::vector<Case> cases{
		{"color a word", R"({"color": "red", "shadows": true, "resolution": 8})", "", true},
		{"power a word", R"({"power": "high"})", "", false},
		{"negative radius", R"({"radius": [-1, -2], "shadows": true, "resolution": 8})", "Light near plane -1 is not above 0: 0.001 is used", true},
		{"a billion pixels", R"({"resolution": 1e9, "shadows": true})", "no shadow", false},
		{"a laser", R"({"type": "laser", "shadows": true, "resolution": 8})", "Invalid LightType enum string specified: laser", true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		test::LogCapture log;
		zy::Entity& lamp = light(std::string(R"({"behaviors": ["LightBehavior"], "metadata": {"light": )") + c.light + "}}");
		const auto& metadata = lamp.getComponent<Light>();
		// No row gives a usable color or power, so white and 0 are expected in each of them.
		EXPECT_EQ(metadata.color, (pod::Vector<float, 3>{1, 1, 1}));
		EXPECT_EQ(metadata.power, 0.0f);
		EXPECT_EQ(lamp.hasComponent<vk::RenderTargetRenderMode>(), c.mode);
		if (*c.line) {
			bool found = false;
			for (const auto& message : log.messages()) found |= message.find(c.line) != std::string::npos;
			EXPECT_TRUE(found);
		}
	}
}

// A scene takes lights and shadow maps up to its limits: past them a light is left out, or lights
// without a map, with one WARNING each a scene; a light that goes gives its place back.
TEST_F(LightsBehavior, LightsPastTheScenesLimitsAreLeftOutOnce) {
	// The limits are static and would reach later tests, so they are kept here and put back at the
	// end. A failed EXPECT does not end the test, so those last lines still run.
	const auto lights = ext::LightBehavior::maxLights, shadowedLights = ext::LightBehavior::maxShadowedLights;
	ext::LightBehavior::maxLights = 3;
	ext::LightBehavior::maxShadowedLights = 1;
	sceneOf(R"({"name": "Crowded", "behaviors": ["ExtSceneBehavior"]})");
	light(R"({"name": "Player"})");
	test::LogCapture log;
	// Limits of 3 lights and 1 map, in order: "first" takes the map, "second" lights without one,
	// "plain" fills the third place, and "past" and "further" are left out.
	zy::Entity& first = shadowed("once", 1);
	zy::Entity& second = shadowed("once", 2);
	zy::Entity& plain = light(R"({"behaviors": ["LightBehavior"], "metadata": {"light": {"power": 1}}})");
	zy::Entity& past = light(R"({"name": "Past", "behaviors": ["LightBehavior"], "metadata": {"light": {"power": 1, "color": [0, 1, 0]}}})");
	zy::Entity& further = shadowed("once", 3);
	EXPECT_TRUE(first.hasComponent<vk::RenderTargetRenderMode>());
	EXPECT_FALSE(second.hasComponent<vk::RenderTargetRenderMode>()) << "the second map is past the limit";
	EXPECT_FALSE(second.getComponent<Light>().shadows);
	EXPECT_FALSE(second.getComponent<Light>().leftOut) << "it still lights";
	EXPECT_FALSE(plain.getComponent<Light>().leftOut);
	EXPECT_TRUE(past.getComponent<Light>().leftOut);
	EXPECT_TRUE(further.getComponent<Light>().leftOut);
	EXPECT_FALSE(further.hasComponent<vk::RenderTargetRenderMode>());
	const auto lines = log.lines();
	// One warning for lights and one for maps: "further" is over the light limit as well and adds
	// no line of its own.
	EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("[WARNING]"); }), 2);
	// The light has no name in its document, hence the empty quotes; the uid is what identifies
	// it.
	EXPECT_TRUE(log.has("The scene Crowded holds more shadowed lights than engine.limits.\"shadowed lights\" (1): the light \"\" (uid " +
						std::to_string(second.getUid()) + ") and every shadowed light after it light without a shadow map"));
	EXPECT_TRUE(log.has("The scene Crowded holds more lights than engine.limits.lights (3): the light \"Past\" (uid " + std::to_string(past.getUid()) +
						") and every light after it are left out"));

	// The tick gathers the scene's lights into the graph's storage, which is read next.
	ext::ExtSceneBehavior::tick(*scene);
	const auto& gathered = zy::graph::storageOf(*scene).lights;
	// none_of is true for an empty list, so the list must hold something for the next check to
	// mean anything.
	EXPECT_FALSE(gathered.empty());
	// The records are told apart by color: "past" is the one light made with red 0 and green 1,
	// the others are white.
	EXPECT_TRUE(std::none_of(gathered.begin(), gathered.end(), [](const pod::Light& record) { return record.color.y == 1 && record.color.x == 0; }))
		<< "the left-out green light is not gathered";

	// One goes: the next light takes its place.
	plain.queueDeletion();
	// The place is given back when the entity is freed, not when it is queued. Two of three places
	// are then taken, and the next light gets the third.
	zy::instantiator::collect();
	zy::Entity& later = light(R"({"behaviors": ["LightBehavior"], "metadata": {"light": {"power": 1}}})");
	EXPECT_FALSE(later.getComponent<Light>().leftOut);
	ext::LightBehavior::maxLights = lights;
	ext::LightBehavior::maxShadowedLights = shadowedLights;
}
