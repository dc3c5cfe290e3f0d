// Models with nothing to draw, which are valid glTF, in the start scene of the client: one that
// holds only its asset record, one without a scene, one of points alone. The frames go on, the
// log says no ERROR and no internal assertion, and the run ends cleanly when closed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <zy/utils/string/base64.h>

#include "support/client_process.h"

namespace {
	class X11NothingToDraw : public test::ClientProcess {};

	// One triangle's positions in a data URI, drawn as `mode` by the one node of the model's
	// scene, or by no scene at all.
	std::string triangleModel(int mode, bool scene) {
		const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
		const std::string uri = "data:application/octet-stream;base64," + zy::base64::encode(reinterpret_cast<const std::uint8_t*>(positions), sizeof positions);
		return R"({"asset": {"version": "2.0"}, "buffers": [{"byteLength": 36, "uri": ")" + uri + R"("}],
			"bufferViews": [{"buffer": 0, "byteLength": 36}],
			"accessors": [{"bufferView": 0, "componentType": 5126, "type": "VEC3", "count": 3, "min": [0, 0, 0], "max": [1, 1, 0]}],
			"meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "mode": )" + std::to_string(mode) + R"(}]}],
			"nodes": [{"mesh": 0}])" + (scene ? R"(, "scenes": [{"nodes": [0]}], "scene": 0)" : "") + "}";
	}
}

TEST_F(X11NothingToDraw, ModelsWithNothingToDrawLoadWithoutAnErrorAndTheFramesGoOn) {
	putLitScene(10, "Ten frames drawn");
	// A small window on the validation layer, with the device features the graph pipelines use.
	root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
		"engine": {"scenes": {"start": "Lit", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
			"ext": {"vulkan": {"validation": {"enabled": true},
				"versions": {"1.0": {"features": ["geometryShader", "fragmentStoresAndAtomics", "multiDrawIndirect", "drawIndirectFirstInstance"]},
					"1.2": {"featureChain": ["bufferDeviceAddress"]}}}}}})");
	std::filesystem::create_directories(root.file("data/models"));
	root.put("data/models/asset.gltf", R"({"asset": {"version": "2.0"}})");
	root.put("data/models/unseen.gltf", triangleModel(4, false));
	root.put("data/models/points.gltf", triangleModel(0, true));
	std::string assets;
	for (const char* name : {"asset", "unseen", "points"}) {
		root.put(std::string("data/scenes/lit/") + name + ".json",
			std::string(R"({"name": ")") + name + R"(", "assets": ["/)" + name + R"(.gltf"]})");
		assets += std::string(", \"") + name + ".json\"";
	}
	// The lit scene's document with the three models among its assets.
	const std::string scene = zy::test::TemporaryFolder::get(root.file("data/scenes/lit/scene.json"));
	const auto list = scene.find("\"assets\": [");
	ASSERT_NE(list, std::string::npos) << scene;
	const auto end = scene.find(']', list);
	root.put("data/scenes/lit/scene.json", scene.substr(0, end) + assets + scene.substr(end));

	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Ten frames drawn")) << output();
	closeAndExpectNaturalEnd(*window);
	if (HasFatalFailure()) return;

	const auto text = output();
	EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
	EXPECT_EQ(text.find("Assert failed"), std::string::npos) << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
	EXPECT_NE(text.find("has no scene; nothing of it is shown"), std::string::npos) << text;
}
