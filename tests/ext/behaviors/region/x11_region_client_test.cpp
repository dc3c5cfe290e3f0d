// The sample's ground as a user sees it: the client on a copy of the sample data root, looking
// down at the ground beside the sample's lamp while its controller walks eight cells out and back.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../../engine/ext/gltf/model.h"
#include "support/client_process.h"
#include "support/sample_copy.h"
#include "support/screenshot.h"

namespace {
	using namespace std::chrono_literals;

	// A 2 x 2 quad lying on the ground (facing up), its base colour a magenta image.
	gltftest::Model paintedGroundQuad() {
		gltftest::Model m;
		const int positions = m.floats({-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1}, "VEC3", 3);
		m.doc["accessors"][positions]["min"] = {-1, 0, -1};
		m.doc["accessors"][positions]["max"] = {1, 0, 1};
		const int normals = m.floats({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3", 3);
		const int uvs = m.floats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2", 2);
		const int indices = m.values<std::uint16_t>({0, 2, 1, 0, 3, 2}, gltftest::USHORT, "SCALAR", 1);
		std::vector<std::uint8_t> texels;
		for (int i = 0; i < 4; ++i) texels.insert(texels.end(), {210, 20, 210, 255});
		m.add("images", {{"uri", gltftest::dataUri("image/png", gltftest::png(2, 2, 4, texels))}});
		m.add("textures", {{"source", 0}});
		m.add("materials", {{"name", "Painted"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}, {"baseColorTexture", {{"index", 0}}}}}});
		m.add("meshes", {{"name", "Painted"}, {"primitives", gltftest::json::array({{{"attributes", {{"POSITION", positions}, {"NORMAL", normals},
			{"TEXCOORD_0", uvs}}}, {"indices", indices}, {"material", 0}}})}});
		m.add("nodes", {{"name", "Painted"}, {"mesh", 0}});
		m.add("scenes", {{"nodes", {0}}});
		m.doc["scene"] = 0;
		return m;
	}

	class X11RegionClient : public test::ClientProcess {
	protected:
		// The sample data root as shipped, its window small and validation on.
		void sampleRoot() {
			test::copySample(root.file("data"));
			auto config = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/config.json")));
			config["window"]["size"] = {width, height};
			config["engine"]["ext"]["vulkan"]["validation"]["enabled"] = true;
			root.put("data/config.json", config.dump());
		}

		static constexpr int width = 240, height = 180;
	};
}

// The sample's region under a plain controller, started by the director as the player starts it,
// seen from above beside the sample's lamp: the ground carries the green of its image, and a
// textured quad put on it after the chunks its own magenta, after the controller walked eight
// cells out and back. No
// graph is told its textures were left out; no validation message, no ERROR, a clean end.
TEST_F(X11RegionClient, TheSampleGroundShowsItsImageAndATexturedModelBesideItItsOwn) {
	sampleRoot();
	std::filesystem::create_directories(root.file("data/models/painted"));
	paintedGroundQuad().write(root, "data/models/painted/painted", false);
	// The quad comes 10 s in, after the ground's chunks.
	root.put("data/scenes/start/painted.json",
		R"({"name": "Painted", "assets": [{"filename": "/painted/painted.gltf", "delay": 10}], "transform": {"position": [-4.5, 0.01, 4.5]}, "metadata": {}})");
	root.put("data/scenes/start/player.json", R"({"name": "Player", "transform": {"position": [-4, 1.7, 4]}, "metadata": {}})");
	root.put("data/scenes/start/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
	// An orthographic camera 6 above (-4, 0, 4) looking straight down over 8 x 8 units; the ground
	// under the lamp and the quad's middle printed as window pixels. The controller then walks a
	// cell (32) further along x each 1.5 s, eight times, and back.
	root.put("data/scripts/director.lua", R"(local placed, step, last = false, 0, 0
local function pixel(camera, x, y, z)
	local m = camera:getProjection() * camera:getView()
	local p = {x, y, z, 1}
	local clip = {}
	for row = 0, 3 do clip[row + 1] = m:m(row) * p[1] + m:m(4 + row) * p[2] + m:m(8 + row) * p[3] + m:m(12 + row) * p[4] end
	return math.floor((clip[1] / clip[4] + 1) * 120), math.floor((clip[2] / clip[4] + 1) * 90)
end
ent:bind("tick", function(self)
	local player = entities.currentScene():findByName("Player")
	if not player then return end
	if not placed then
		local camera = Camera.new()
		local transform = camera:getTransform()
		transform.position = Vector3f(-4, 6, 4)
		transform.orientation = Quaternion.axisAngle(Vector3f(1, 0, 0), math.pi / 2)
		camera:setProjection(Matrix4f.translate(Vector3f(0, 0, 1)) * Matrix4f.scale(Vector3f(0.25, -0.25, -0.05)))
		camera:update(true)
		player:setComponent("Camera", camera)
		io.print(string.format("Ground at %d %d", pixel(camera, -1.5, 0, 1.5)))
		io.print(string.format("Quad at %d %d", pixel(camera, -4.5, 0.01, 4.5)))
		hooks.call("controller:Ready", { uid = player:uid() })
		placed = true
		last = time.current()
		return
	end
	if step >= 16 or time.current() - last < 1.5 then return end
	step = step + 1
	last = time.current()
	local cell = step <= 8 and step or 16 - step
	local transform = player:getComponent("Transform")
	transform.position = Vector3f(-4 + 32 * cell, 1.7, 4)
	player:setComponent("Transform", transform)
	if step == 16 then io.print("Walked back") end
end)
)");
	auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/scenes/start/scene.json")));
	scene["assets"].push_back("director.json");
	scene["assets"].push_back("painted.json");
	root.put("data/scenes/start/scene.json", scene.dump());

	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Quad at ")) << output();
	struct Probe {
		unsigned x = 0, y = 0;
	} ground, quad;
	const std::string said = output();
	ASSERT_EQ(std::sscanf(said.substr(said.find("Ground at ")).c_str(), "Ground at %u %u", &ground.x, &ground.y), 2);
	ASSERT_EQ(std::sscanf(said.substr(said.find("Quad at ")).c_str(), "Quad at %u %u", &quad.x, &quad.y), 2);
	ASSERT_TRUE(ground.x < width && ground.y < height && quad.x < width && quad.y < height) << said;
	// Each cell brings chunks whose images load, graphs and pipelines are made: slow on a busy
	// machine with the sanitizers and validation on.
	patience = std::chrono::minutes(10);
	ASSERT_TRUE(printed("Walked back")) << output();

	// The ground's image is green (about 65, 122, 47 on average); the quad's magenta.
	const auto green = [](const std::array<int, 3>& c) { return c[1] > 20 && c[1] * 10 > c[0] * 14 && c[1] * 10 > c[2] * 14 && c[0] > c[2]; };
	const auto magenta = [](const std::array<int, 3>& c) { return c[0] > 20 && c[2] > 20 && c[0] > 3 * c[1] && c[2] > 3 * c[1]; };
	const zy::Image image = shot(*window, [&](const zy::Image& picture) { return green(rgbAt(picture, ground.x, ground.y)) && magenta(rgbAt(picture, quad.x, quad.y)); });
	const auto onGround = rgbAt(image, ground.x, ground.y), onQuad = rgbAt(image, quad.x, quad.y);
	EXPECT_TRUE(green(onGround)) << onGround[0] << " " << onGround[1] << " " << onGround[2];
	EXPECT_TRUE(magenta(onQuad)) << onQuad[0] << " " << onQuad[1] << " " << onQuad[2];

	closeAndExpectNaturalEnd(*window);
	EXPECT_EQ(output().find("the rest are not bound"), std::string::npos) << output();
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
	EXPECT_EQ(output().find("[ERROR]"), std::string::npos) << output();
}
