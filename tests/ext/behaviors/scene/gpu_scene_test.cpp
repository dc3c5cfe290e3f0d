// The scene behavior on lavapipe with the whole renderer: a scene naming it gets its main view,
// sky box and noise, and every frame hands the lighting pass its scene block and texture arrays.
// A generated quad textured by the storage's second image, lit by one point light, in front of a
// sky box of six colours; and the scene's bad input, reported while the frames go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <ext/behaviors/scene/behavior.h>
#include <ext/behaviors/scene/frame.h>
#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/graph/scene_textures.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/quaternion.h>

#include "../../../engine/ext/gltf/model.h"
#include "support/gpu_scene.h"
#include "support/log_capture.h"
#include "support/solid_pixels.h"

namespace {
	namespace vk = ext::vulkan;
	namespace settings = vk::settings;
	using Json = ext::json::Value;

	constexpr std::uint32_t size = 64;

	// The sky box's faces in cube-layer order and their colours.
	const std::array<const char*, 6> faces{"front", "back", "up", "down", "right", "left"};
	const std::array<std::array<std::uint8_t, 3>, 6> faceColours{{{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}, {40, 200, 200}, {200, 40, 200}}};

	// A 2 x 2 quad in the camera's view: centred 2 ahead on +Z, facing back at the camera, its
	// material's base colour texture the model's second image.
	gltftest::Model texturedQuad(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second, int width) {
		gltftest::Model m;
		const int positions = m.floats({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, "VEC3", 3);
		m.doc["accessors"][positions]["min"] = {-1, -1, 0};
		m.doc["accessors"][positions]["max"] = {1, 1, 0};
		const int normals = m.floats({0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1}, "VEC3", 3);
		const int uvs = m.floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2", 2);
		const int indices = m.values<std::uint16_t>({0, 2, 1, 0, 3, 2}, gltftest::USHORT, "SCALAR", 1);
		m.add("images", {{"uri", gltftest::dataUri("image/png", gltftest::png(2, int(first.size()) / 4 / 2, 4, first))}});
		m.add("images", {{"uri", gltftest::dataUri("image/png", gltftest::png(width, int(second.size()) / 4 / width, 4, second))}});
		m.add("textures", {{"source", 0}});
		m.add("textures", {{"source", 1}});
		m.add("materials", {{"name", "Painted"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}, {"baseColorTexture", {{"index", 1}}}}}});
		m.add("meshes", {{"name", "Quad"}, {"primitives", gltftest::json::array({{{"attributes", {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs}}},
			{"indices", indices}, {"material", 0}}})}});
		m.add("nodes", {{"name", "Quad"}, {"mesh", 0}, {"translation", {0, 0, 2}}});
		m.add("scenes", {{"nodes", {0}}});
		m.doc["scene"] = 0;
		return m;
	}

	float fromSrgb(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

	class GpuSceneBehavior : public test::GpuSceneFixture {
	protected:
		GpuSceneBehavior() { textureLimits = Json::parse(R"({"2D": 4, "cube": 2, "3D": 1})"); }

		zy::Entity* player = nullptr;
		zy::Entity* holder = nullptr;

		void SetUp() override {
			test::GpuSceneFixture::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			std::filesystem::create_directories(root.file("textures/skybox"));
			for (std::size_t i = 0; i < faces.size(); ++i) writeFace(faces[i], 4, faceColours[i]);
		}

		void writeFace(const std::string& name, unsigned side, std::array<std::uint8_t, 3> colour) {
			zy::Image face;
			const auto pixels = test::solidPixels(int(side * side), {colour[0], colour[1], colour[2], 255});
			face.loadFromBuffer(zy::Image::container_t(pixels.begin(), pixels.end()), {side, side}, 8, 4);
			ASSERT_TRUE(face.save(root.file("textures/skybox/" + name + ".png")));
		}

		// The renderer and a scene naming the behavior, with a "Player" whose camera looks along +Z
		// through a square 90-degree perspective; one tick takes the main view up.
		void openScene(const std::string& metadata = "{}") {
			useDeferredOnly(size);
			start();
			scene = &zy::scene::loadScene("Lit", zy::Serializer(Json::parse(R"({"name": "Lit", "behaviors": ["ExtSceneBehavior"], "metadata": )" + metadata + "}")));
			player = &scene->loadChild(zy::Serializer(Json::parse(R"({"name": "Player"})")), true);
			auto& camera = player->getComponent<zy::Camera>();
			camera.setProjection(zy::matrix::perspective(std::numbers::pi_v<float> / 2, 1.0f, 0.1f, 100.0f));
			zy::scene::invalidateGraphs();
			vk::tick();
			ASSERT_TRUE(scene->hasComponent<vk::DeferredRenderMode>());
			ASSERT_TRUE(scene->getComponent<vk::DeferredRenderMode>().device) << "the frame loop did not take the scene's main view up";
		}

		void look(const pod::Vector<float, 4>& orientation) { player->getComponent<zy::Camera>().getTransform().orientation = orientation; }

		// The model read, processed and started under an entity of the scene.
		pod::Graph& loadModel(const gltftest::Model& model) {
			const Loaded loaded = GpuSceneFixture::loadModel(model, "quad", "Quad");
			holder = loaded.holder;
			return *loaded.graph;
		}

		zy::Entity& addLight(const pod::Vector<float, 3>& position, float power) {
			zy::Entity& light = scene->loadChild(zy::Serializer(Json::parse(fmt::format(
				R"({{"name": "Light", "behaviors": ["LightBehavior"], "transform": {{"position": [{}, {}, {}]}}, "metadata": {{"light": {{"power": {}, "color": [1, 1, 1]}}}}}})",
				position.x, position.y, position.z, power))), true);
			zy::scene::invalidateGraphs();
			return light;
		}

		void closeScene() override {
			GpuSceneFixture::closeScene();
			player = holder = nullptr;
		}

		static std::array<int, 3> pixelAt(const zy::Image& image, std::uint32_t x, std::uint32_t y) {
			const auto& pixels = image.getPixels();
			const std::size_t at = (std::size_t{y} * size + x) * 4;
			if (pixels.size() < at + 3) return {-1, -1, -1};
			return {pixels[at], pixels[at + 1], pixels[at + 2]};
		}
		static void expectNear(const std::array<int, 3>& shown, const std::array<float, 3>& expected, int tolerance, const std::string& where) {
			for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(shown[c], expected[c], tolerance) << where << " channel " << c;
		}
	};
}

// With a square 90-degree view every pixel looks through one face: turned towards each of the six
// directions the camera sees that face's colour, wherever the quad is not.
TEST_F(GpuSceneBehavior, TheSkyBoxShowsTheFaceEachDirectionLooksAt) {
	openScene();
	if (HasFatalFailure()) return;
	const float quarter = std::numbers::pi_v<float> / 2;
	struct Case {
		const char* name;
		pod::Vector<float, 4> orientation;
		std::size_t face;
	};
	const std::vector<Case> cases{
		{"ahead", {0, 0, 0, 1}, 0},
		{"behind", zy::quaternion::axisAngle(pod::Vector<float, 3>{0, 1, 0}, 2 * quarter), 1},
		{"up", zy::quaternion::axisAngle(pod::Vector<float, 3>{1, 0, 0}, -quarter), 2},
		{"down", zy::quaternion::axisAngle(pod::Vector<float, 3>{1, 0, 0}, quarter), 3},
		{"right", zy::quaternion::axisAngle(pod::Vector<float, 3>{0, 1, 0}, quarter), 4},
		{"left", zy::quaternion::axisAngle(pod::Vector<float, 3>{0, 1, 0}, -quarter), 5},
	};
	const auto& storage = scene->getComponent<pod::SceneTextures>();
	ASSERT_TRUE(storage.skybox.generated());
	EXPECT_EQ(storage.skybox.layers, 6u);
	EXPECT_EQ(storage.noise.width, 64u);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		look(c.orientation);
		frames(3);
		const auto image = screenshot();
		ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{size, size}));
		const auto& colour = faceColours[c.face];
		for (const auto& [x, y] : {std::pair{32u, 32u}, {4u, 4u}, {59u, 8u}, {8u, 59u}, {56u, 56u}})
			expectNear(pixelAt(image, x, y), {float(colour[0]), float(colour[1]), float(colour[2])}, 1, fmt::format("{}, {}", x, y));
	}
}

// The storage's second texture on the quad, lit by one point light in front of it: the texel times
// the light's power, facing and falloff, with no ambient light.
TEST_F(GpuSceneBehavior, TheQuadShowsItsTextureTimesTheLight) {
	struct Case {
		const char* name;
		std::vector<std::uint8_t> second;
		int width;
	};
	const std::array<std::uint8_t, 4> texel{200, 100, 50, 255}, other{50, 220, 120, 255};
	std::vector<std::uint8_t> halves;
	for (int y = 0; y < 4; ++y)
		for (int x = 0; x < 4; ++x) {
			const auto& c = x < 2 ? texel : other;
			halves.insert(halves.end(), c.begin(), c.end());
		}
	const std::vector<Case> cases{{"one colour", test::solidPixels(4, texel), 2}, {"two halves", halves, 4}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		openScene();
		if (HasFatalFailure()) return;
		auto& graph = loadModel(texturedQuad(test::solidPixels(4, {10, 250, 10, 255}), c.second, c.width));
		ASSERT_EQ(graph.nodes.size(), 1u);
		const float power = 1.2f;
		addLight({0, 0, 1}, power);
		frames(4);
		const auto image = screenshot();
		ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{size, size}));

		auto& storage = zy::graph::storageOf(*scene);
		ASSERT_EQ(storage.texture2Ds.keys.size(), 2u);
		ASSERT_EQ(storage.lights.size(), 1u);
		const bool srgb = storage.texture2Ds.map[storage.texture2Ds.keys[1]].format == VK_FORMAT_R8G8B8A8_SRGB;
		const auto lit = [&](const std::array<std::uint8_t, 4>& colour, std::uint32_t x, std::uint32_t y) {
			// The pixel's point on the quad (2 ahead, y up the screen) and its light: facing times 1 / (1 + d²).
			const float px = ((float(x) + 0.5f) / size * 2 - 1) * 2, py = -((float(y) + 0.5f) / size * 2 - 1) * 2;
			const float d2 = px * px + py * py + 1;
			const float light = power / std::sqrt(d2) / (1 + d2);
			std::array<float, 3> out;
			for (std::size_t i = 0; i < 3; ++i) {
				const float linear = srgb ? fromSrgb(colour[i] / 255.0f) : colour[i] / 255.0f;
				out[i] = std::lround(std::clamp(linear * light, 0.0f, 1.0f) * 255.0f);
			}
			return out;
		};
		if (c.width == 2) {
			expectNear(pixelAt(image, 32, 32), lit(texel, 32, 32), 2, "the quad's centre");
		} else {
			// A quarter of the way in from either side: one half's texel on each side.
			const auto leftSide = pixelAt(image, 24, 32), rightSide = pixelAt(image, 39, 32);
			const bool texelLeft = std::abs(leftSide[0] - lit(texel, 24, 32)[0]) <= 2;
			expectNear(leftSide, lit(texelLeft ? texel : other, 24, 32), 2, "left half");
			expectNear(rightSide, lit(texelLeft ? other : texel, 39, 32), 2, "right half");
			expectNear(pixelAt(image, 24, 26), lit(texelLeft ? texel : other, 24, 26), 2, "left half, higher up");
		}
		// Around the quad the sky box.
		expectNear(pixelAt(image, 4, 4), {float(faceColours[0][0]), float(faceColours[0][1]), float(faceColours[0][2])}, 1, "the sky");
		closeScene();
	}
}

// What a scene document may get wrong: each is reported, and ten frames are still drawn.
TEST_F(GpuSceneBehavior, BadSceneInputIsReportedWhileTheFramesGoOn) {
	struct Case {
		const char* name;
		const char* metadata;
		std::vector<std::string> errors;
		bool skybox = true;
		const char* removedFace = nullptr;
		const char* resizedFace = nullptr;
		const char* menu = nullptr;
		const char* linkedOutFace = nullptr;
	};
	// A good face outside the data root, for a face that is a link to it.
	const zy::test::TemporaryFolder outside;
	zy::Image good;
	good.loadFromBuffer(std::vector<std::uint8_t>(4 * 4 * 4, 255).data(), {4, 4}, 8, 4);
	ASSERT_TRUE(good.save(outside.file("face.png")));
	const std::vector<Case> cases{
		{"light a number", R"({"light": 5})", {}},
		{"fog range a string", R"({"light": {"fog": {"range": "far"}}})", {}},
		{"noise with a side of 0", R"({"noise": {"size": [0, 4, 4]}})", {"Scene noise of size [0,4,4] refused"}},
		{"noise past the largest 3-D image", R"({"noise": {"size": [100000, 1, 1]}})", {"Scene noise of size [100000,1,1] refused"}},
		{"a missing face", "{}", {"textures/skybox/up.png"}, false, "up"},
		{"mismatched faces", "{}", {"ERROR: MISMATCH CUBEMAP FACE SIZE"}, false, nullptr, "left"},
		{"a menu out of its folder", "{}", {"Menu \"../x\" refused"}, true, nullptr, nullptr, "../x"},
		{"a face linked out of the root", "{}", {}, false, nullptr, nullptr, nullptr, "up"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		if (c.removedFace) std::filesystem::remove(root.file(std::string("textures/skybox/") + c.removedFace + ".png"));
		if (c.resizedFace) writeFace(c.resizedFace, 8, faceColours[0]);
		if (c.linkedOutFace) {
			const std::string face = root.file(std::string("textures/skybox/") + c.linkedOutFace + ".png");
			std::filesystem::remove(face);
			std::filesystem::create_symlink(outside.file("face.png"), face);
		}
		test::LogCapture log;
		openScene(c.metadata);
		if (HasFatalFailure()) return;
		if (c.menu) {
			Json menu = Json::object();
			menu["name"] = c.menu;
			zy::hooks.call("menu:Open", menu);
		}
		frames(10);
		const auto image = screenshot();
		ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{size, size})) << "the frame is drawn";
		const auto expected = c.skybox ? faceColours[0] : std::array<std::uint8_t, 3>{0, 0, 0};
		expectNear(pixelAt(image, 32, 32), {float(expected[0]), float(expected[1]), float(expected[2])}, 1, "the background");
		const auto lines = log.lines();
		for (const auto& error : c.errors)
			EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with("[ERROR]") && line.find(error) != std::string::npos; }))
				<< error;
		if (c.errors.empty()) {
			EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("[ERROR]"); }));
		}
		// The sky box names its face as the file, never as the pattern it was made from.
		for (const auto& line : lines) {
			if (line.find("Sky box face") == std::string::npos) continue;
			EXPECT_EQ(line.find("%root%"), std::string::npos) << line;
		}
		closeScene();
		for (std::size_t i = 0; i < faces.size(); ++i) writeFace(faces[i], 4, faceColours[i]);
	}
}

// A screenshot is read from the frame just drawn, before it is presented, into a folder made for
// it; a folder that cannot be made is one ERROR with its reason, however many screenshots it
// loses, and never "Screenshot saved to".
TEST_F(GpuSceneBehavior, ScreenshotsAreTheFrameJustDrawnOrAnError) {
	openScene();
	if (HasFatalFailure()) return;
	frames(2);
	test::LogCapture log;
	const std::string path = root.file("screenshots/first.png");
	ext::scenebehavior::requestScreenshot(path);
	frames(1);
	zy::Image saved;
	ASSERT_TRUE(saved.open(path));
	ASSERT_EQ(saved.getDimensions(), (zy::Image::vec2_t{size, size}));
	expectNear(pixelAt(saved, 32, 32), {float(faceColours[0][0]), float(faceColours[0][1]), float(faceColours[0][2])}, 1, "the sky ahead");
	EXPECT_TRUE(log.has("Screenshot saved to " + path));

	// Asked once, written once.
	std::filesystem::remove(path);
	frames(2);
	EXPECT_FALSE(std::filesystem::exists(path));

	root.put("blocked", "a file where the folder would be");
	test::LogCapture failure;
	for (const char* name : {"second.png", "third.png"}) {
		ext::scenebehavior::requestScreenshot(root.file("blocked/") + name);
		frames(1);
		EXPECT_TRUE(failure.has("Screenshot not saved to " + root.file("blocked/") + name)) << name;
	}
	std::size_t errors = 0;
	for (const auto& line : failure.lines()) {
		if (!line.starts_with("[ERROR]")) continue;
		++errors;
		EXPECT_NE(line.find("blocked: a file of that name is in the way"), std::string::npos) << line;
	}
	EXPECT_EQ(errors, 1u);
	EXPECT_FALSE(failure.has("Screenshot saved to "));
}
