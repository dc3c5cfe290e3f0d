#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <ext/main/main.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>

#include "support/log_capture.h"

namespace {
	namespace vk = ext::vulkan;

	class ExtSceneBehavior : public ::testing::Test {
	protected:
		vk::RenderMode* swapchainMode = nullptr;
		std::string swapchainName;

		// The swapchain mode carries its name once the renderer has started, as in a running engine.
		void SetUp() override {
			swapchainMode = vk::getRenderMode("Swapchain", false);
			ASSERT_NE(swapchainMode, nullptr);
			swapchainName = swapchainMode->metadata.name;
			swapchainMode->metadata.name = "Swapchain";
		}
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			// A scene's unload asks the renderer for a rebuild and a resize: neither is this suite's to leave behind.
			vk::states::rebuild = false;
			vk::states::resized = false;
			if (swapchainMode) swapchainMode->metadata.name = swapchainName;
		}

		static zy::Entity& load(const std::string& document) {
			return zy::scene::loadScene("Main", zy::Serializer(ext::json::Value::parse(document)));
		}

		static std::size_t unnamedModes() {
			return static_cast<std::size_t>(std::count_if(vk::renderModes.begin(), vk::renderModes.end(), [](vk::RenderMode* mode) { return mode->getName().empty(); }));
		}
	};
}

TEST_F(ExtSceneBehavior, GivesTheSceneOneDeferredMainView) {
	const std::size_t before = unnamedModes();
	auto& scene = load(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"]})");
	ASSERT_TRUE(scene.hasComponent<vk::DeferredRenderMode>());
	auto& mode = scene.getComponent<vk::DeferredRenderMode>();
	EXPECT_EQ(vk::getRenderMode("", true), &mode);
	EXPECT_EQ(mode.getBlitter().descriptor.renderMode, "Swapchain");
	EXPECT_EQ(mode.scale, 1.0f);
	const auto& pipelines = mode.metadata.pipelines;
	EXPECT_EQ(std::count(pipelines.begin(), pipelines.end(), vk::settings::pipelines::names::deferred), vk::settings::pipelines::deferred ? 1 : 0);
	EXPECT_TRUE(vk::states::rebuild);
	EXPECT_EQ(unnamedModes(), before + 1);

	// Asked again: still one main view, and only a rebuild.
	vk::states::rebuild = false;
	scene.callHook("engine:Init3D.%UID%");
	EXPECT_EQ(unnamedModes(), before + 1);
	EXPECT_EQ(mode.metadata.pipelines.size(), pipelines.size());
	EXPECT_TRUE(vk::states::rebuild);

	// The scene's end takes its mode out of the frame.
	zy::scene::destroy();
	zy::instantiator::collect();
	EXPECT_EQ(unnamedModes(), before);
}

TEST_F(ExtSceneBehavior, AScenePuttingOffItsMainViewHasNone) {
	auto& scene = load(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"], "renderer": {"shader": {"init 3D": false}}})");
	EXPECT_FALSE(scene.hasComponent<vk::DeferredRenderMode>());
	scene.callHook("engine:Init3D.%UID%");
	EXPECT_TRUE(scene.hasComponent<vk::DeferredRenderMode>());
}

// The configuration decides the main view's render scale: the scene hands on what
// engine.ext.vulkan.framebuffer.size says as it makes its view and whenever it reads its settings
// again, and the console's changes (the settings pass run again) set it too. A number that is no
// scale is 1, said once by the settings pass however often it runs.
TEST_F(ExtSceneBehavior, TheMainViewTakesTheConfiguredRenderScale) {
	struct Restore {
		ext::json::Value config = ext::config;
		~Restore() { ext::config = config; }
	} restore;
	const struct {
		const char* size;
		float scale;
		bool refused;
	} cases[] = {
		{"0.5", 0.5f, false},
		{"2", 2.0f, false},
		{"[160, 120]", 1.0f, false},
		{"\"half\"", 1.0f, false},
		{"0", 1.0f, true},
		{"-1", 1.0f, true},
		{"1e308", 1.0f, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.size);
		ext::config["engine"]["ext"]["vulkan"]["framebuffer"]["size"] = ext::json::Value::parse(c.size);
		auto& scene = load(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"]})");
		auto& mode = scene.getComponent<vk::DeferredRenderMode>();
		EXPECT_EQ(mode.scale, c.scale) << "as the view is made";
		mode.scale = 3;
		scene.callHook("object:Deserialize.%UID%");
		EXPECT_EQ(mode.scale, c.scale) << "as the scene reads its settings again";

		mode.scale = 3;
		{
			test::LogCapture log;
			ext::load(ext::config);
			ext::load(ext::config);
			EXPECT_EQ(mode.scale, c.scale) << "as the console changes the configuration";
			const auto lines = log.lines();
			const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
				return line.starts_with("[WARNING]") && line.find("is no render scale (a number above 0): 1.000 is used") != std::string::npos;
			});
			EXPECT_EQ(said, c.refused ? 1 : 0);
		}
		zy::scene::destroy();
		zy::instantiator::collect();
	}
}
