// Asked to end while its loader threads are deep in large models, the client ends within 10
// seconds every way: the window closed, a script's "system:Quit" and SIGTERM. It ends cleanly,
// with the status that says how, its output log closed, and no sanitizer report from a loader
// it left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "engine/ext/gltf/document.h"
#include "support/client_process.h"

namespace {
	using gltftest::json;

	// `count` meshes of one quad each, a node drawing each: the largest model of the growth rows.
	std::string manyMeshes(std::size_t count) {
		gltftest::Document d;
		const int position = d.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", 3);
		d.doc["accessors"][position]["min"] = {0, 0, 0};
		d.doc["accessors"][position]["max"] = {1, 1, 0};
		const int normal = d.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
		const int index = d.values<std::uint16_t>({0, 1, 2, 0, 2, 3}, gltftest::USHORT, "SCALAR", 1);
		const json primitive = {{"attributes", {{"POSITION", position}, {"NORMAL", normal}}}, {"indices", index}};
		json top = json::array();
		for (std::size_t i = 0; i < count; ++i) {
			d.add("meshes", {{"primitives", json::array({primitive})}});
			top.push_back(d.add("nodes", {{"mesh", i}, {"translation", {float(i % 64), float(i / 64), -20.0f}}}));
		}
		d.add("scenes", {{"nodes", top}});
		return d.glb();
	}

	class X11CloseWhileLoading : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			putLitScene(1, "First frame");
			std::filesystem::copy_file(std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data/scripts/json.lua", root.file("data/scripts/json.lua"));
			std::filesystem::create_directories(root.file("data/models"));
			root.put("data/models/many.glb", manyMeshes(meshes));
			// Copies of the model under names of their own, so that every loader has one to read.
			std::string assets;
			for (int k = 1; k <= models; ++k) {
				std::filesystem::copy_file(root.file("data/models/many.glb"), root.file("data/models/many" + std::to_string(k) + ".glb"));
				root.put("data/scenes/lit/model" + std::to_string(k) + ".json", R"({"name": "Many", "assets": ["/many)" + std::to_string(k) + R"(.glb"]})");
				assets += R"("model)" + std::to_string(k) + R"(.json", )";
			}
			// The director first: its script is loaded ahead of the models, so that it counts the
			// frames while they load.
			root.put("data/scenes/lit/scene.json", R"({"name": "Lit", "behaviors": ["ExtSceneBehavior"], "assets": ["director.json", )" +
				assets.substr(0, assets.size() - 2) + R"(], "renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
			root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
				"engine": {"scenes": {"start": "Lit", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
					"threads": {"workers": 2, "loaders": 2},
					"ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}}}}})");
		}

		// Whether every model was taken in: each says so once its graphics are made.
		bool allLoaded() { return count(output(), "no voxel textures in the scene") >= std::size_t(models); }

		// Enough that the loaders are still at work when the end is asked for at the first frame.
		static constexpr int models = 8;
		static constexpr std::size_t meshes = 8'000;
	};
}

TEST_F(X11CloseWhileLoading, TheRunEndsWithinTenSecondsEveryWay) {
	const struct {
		const char* way;
		int status;
	} ways[] = {{"window", 0}, {"script", 0}, {"SIGTERM", 143}};
	for (const auto& w : ways) {
		SCOPED_TRACE(w.way);
		if (std::string(w.way) == "script")
			root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 1 then io.print("First frame"); hooks.call("system:Quit", { message = "Leaving while loading" }) end
end)
)");
		start({}, {{"ALSOFT_DRIVERS", "null"}});
		const auto window = findWindow(true);
		ASSERT_TRUE(window) << output();
		ASSERT_TRUE(printed("First frame")) << output();
		EXPECT_FALSE(allLoaded()) << "the models were in before the end was asked for\n" << output();
		const auto asked = std::chrono::steady_clock::now();
		if (std::string(w.way) == "window") sendClose(*window);
		if (std::string(w.way) == "SIGTERM") ::kill(pid, SIGTERM);
		patience = std::chrono::seconds(10);
		const int code = waitForExit();
		const auto took = std::chrono::steady_clock::now() - asked;
		patience = std::chrono::seconds(90);
		ASSERT_NE(code, -1) << "still running 10 seconds after the end was asked for\n" << output();
		EXPECT_LE(took, std::chrono::seconds(10));
		const auto text = output();
		ASSERT_TRUE(WIFEXITED(*status)) << text;
		EXPECT_EQ(WEXITSTATUS(*status), w.status) << text;
		if (w.status == 0) {
			EXPECT_NE(outputLog().find("Terminated after "), std::string::npos) << outputLog();
		}
		for (const char* never : {"Sanitizer", "Segfault detected", "Abort detected", "[Validation Layer]"})
			EXPECT_EQ(text.find(never), std::string::npos) << never << " in\n" << text;
	}
}
