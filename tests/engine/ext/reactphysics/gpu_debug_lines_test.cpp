// The physics debug lines on the device: the settings that only the device can judge (a line
// width against its range, a layer name against its render modes), and frames drawn with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/debug_draw.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/reactphysics/settings.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/vulkan.h>

#include "support/gpu.h"
#include "support/log_capture.h"

namespace {
	namespace vk = ext::vulkan;
	namespace dd = ext::reactphysics::debugDraw;

	// The default keys with the features lines ask for.
	constexpr const char* lineConfiguration = R"({
		"validation": {"enabled": true, "messages": true, "checkpoints": false},
		"versions": {
			"1.0": {"extensions": {"device": ["VK_EXT_robustness2"]},
				"features": ["samplerAnisotropy", "geometryShader", "multiDrawIndirect", "drawIndirectFirstInstance", "fillModeNonSolid", "wideLines"],
				"featureChain": ["physicalDevice2", "robustness"]},
			"1.2": {"features": ["timelineSemaphore", "bufferDeviceAddress", "scalarBlockLayout"],
				"featureChain": ["physicalDeviceVulkan12"]}
		}
	})";

	// A scene with a GUI manager (so a "Gui" layer) and a physics world made with the lines on.
	class GpuPhysicsLines : public test::GpuFixture {
	protected:
		GpuPhysicsLines() {
			wholeRenderer = true;
			startInSetUp = false;
		}

		void SetUp() override {
			test::GpuFixture::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			start(lineConfiguration);
			const std::filesystem::path shaders = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data/shaders";
			for (const char* folder : {"gui", "display/renderTarget", "base/line"}) {
				std::filesystem::create_directories(root.file("shaders/" + std::string(folder)));
				std::filesystem::copy(shaders / folder, root.file("shaders/" + std::string(folder)), std::filesystem::copy_options::recursive);
			}
			saved = {dd::enabled, dd::rate, dd::lineWidth, dd::layer};
			dd::enabled = true;
			scene = &zy::scene::loadScene("Lines", zy::Serializer(ext::json::Value::parse(R"({"name": "Lines"})")));
			scene->loadChild(zy::Serializer(std::string(R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "metadata": {}})")), true);
			ext::reactphysics::initialize(*scene);
			zy::Entity& box = scene->loadChild(zy::Serializer(std::string(R"({"name": "Box"})")), true);
			box.getComponent<pod::Physics>().mass = 0;
			ext::reactphysics::create(box, {0.5f, 0.5f, 0.5f});
		}
		void TearDown() override {
			if (scene) ext::reactphysics::terminate(*scene);
			zy::scene::destroy();
			zy::instantiator::collect();
			test::GpuFixture::TearDown();
			vk::states::resized = false;
			vk::states::rebuild = false;
			dd::enabled = saved.enabled;
			dd::rate = saved.rate;
			dd::lineWidth = saved.lineWidth;
			dd::layer = saved.layer;
		}

		void frames(int count) {
			for (int i = 0; i < count; ++i) {
				zy::scene::tick();
				vk::tick();
				vk::render();
			}
			vk::synchronize();
		}
		static long said(const test::LogCapture& log, const std::string& text) {
			const auto lines = log.lines();
			return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
				return line.starts_with("[WARNING]") && line.find(text) != std::string::npos;
			});
		}

		zy::Entity* scene = nullptr;

	private:
		struct {
			bool enabled;
			float rate, lineWidth;
			std::string layer;
		} saved{};
	};
}

TEST_F(GpuPhysicsLines, AWidthPastTheDevicesRangeIsClampedAndTheLinesDraw) {
	ASSERT_TRUE(device.enabledFeatures.wideLines) << "lavapipe offers wide lines";
	const float* range = device.properties.limits.lineWidthRange;
	dd::lineWidth = 100;
	// From the first frame on: on a slow machine that frame already steps the world and makes
	// the lines, which says what there is to say.
	test::LogCapture log;
	frames(1);
	ASSERT_TRUE(dd::refresh(*scene));
	ASSERT_TRUE(scene->hasComponent<vk::Graphic>());
	const auto& graphic = scene->getComponent<vk::Graphic>();
	EXPECT_EQ(graphic.descriptor.renderMode, "Gui");
	EXPECT_EQ(graphic.descriptor.lineWidth, std::clamp(100.0f, range[0], range[1])) << "range " << range[0] << " to " << range[1];
	EXPECT_EQ(said(log, "outside the device's range"), 100.0f > range[1] ? 1 : 0);
	// Drawn and refreshed in place, without a validation message.
	frames(2);
	EXPECT_TRUE(dd::refresh(*scene));
	frames(2);
	EXPECT_EQ(said(log, "outside the device's range"), 100.0f > range[1] ? 1 : 0) << "said when the graphic is made, not at each refresh";
}

TEST_F(GpuPhysicsLines, AnUnknownLayerIsSaidOnceAndMakesNoGraphic) {
	dd::layer = "No Such Layer";
	// From the first frame on, which steps the world and refreshes the lines on a slow machine.
	test::LogCapture log;
	frames(1);
	for (int refresh = 0; refresh < 3; ++refresh) {
		EXPECT_TRUE(dd::refresh(*scene)) << "the lines are there, only their layer is not";
		frames(1);
	}
	EXPECT_FALSE(scene->hasComponent<vk::Graphic>());
	EXPECT_EQ(said(log, "no render mode is named \"No Such Layer\""), 1);

	// Named after a layer that exists, the next refresh shows them there.
	dd::layer = "Gui";
	EXPECT_TRUE(dd::refresh(*scene));
	ASSERT_TRUE(scene->hasComponent<vk::Graphic>());
	EXPECT_EQ(scene->getComponent<vk::Graphic>().descriptor.renderMode, "Gui");
	frames(2);
}
