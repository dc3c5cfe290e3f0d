/*
 * Checks how a GUI manager gets its size and how its tick sets up the "Gui" render mode. The size
 * starts from the window size in ext::config, gives way to one in the entity's document, and is
 * overwritten by the next window:Resized hook. The render mode tests call the manager's tick and
 * render directly, so they control which of two managers acts first. Configuration and renderer
 * settings are globals, so the fixture puts them back after each test.
 */
#include "fixture.h"

#include <cmath>
#include <limits>

#include <ext/behaviors/gui/manager/behavior.h>
#include <ext/main/main.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/vulkan.h>

namespace {
	namespace vk = ext::vulkan;

	class GuiManager : public zy::test::GuiFixture {
	protected:
		void SetUp() override {
			GuiFixture::SetUp();
			// The configuration is kept before it is replaced by one that holds nothing but a
			// 1280x720 window, the size a manager without its own is expected to take.
			config = ext::config;
			ext::config = zy::Serializer(ext::json::Value::parse(R"({"window": {"size": [1280, 720]}})"));
		}
		void TearDown() override {
			GuiFixture::TearDown();
			ext::config = config;
			vk::settings::experimental::registerRenderMode = true;
			vk::states::rebuild = false;
			// A test may have made a manager's mode the current one; that mode went with its
			// entity, so the global pointer must not outlive it.
			vk::setCurrentRenderMode(nullptr);
		}

		zy::Entity& manager(const std::string& metadata = "{}") {
			// The metadata is spliced in as JSON text, so callers pass a whole object, braces
			// included.
			return scene().loadChild(zy::Serializer(R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "metadata": )" + metadata + "}"), true);
		}
		static ext::GuiManagerBehavior::Metadata& of(zy::Entity& entity) { return entity.getComponent<ext::GuiManagerBehavior::Metadata>(); }
		static void resize(unsigned width, unsigned height) {
			pod::payloads::windowResized resized;
			resized.type = "window:Resized";
			resized.size = {width, height};
			zy::hooks.call("window:Resized", resized);
		}
		static std::size_t said(const test::LogCapture& log, const std::string& text) {
			std::size_t count = 0;
			// Counts lines that hold the text, so a line with the text twice still counts once.
			for (const auto& line : log.lines()) count += line.find(text) != std::string::npos;
			return count;
		}

		zy::Serializer config;
	};
}

TEST_F(GuiManager, TheSizeIsTheWindowsUnlessTheDocumentSaysOtherwise) {
	zy::Entity& plain = manager();
	EXPECT_EQ(of(plain).size, (pod::Vector<std::uint32_t, 2>{1280, 720}));
	resize(1600, 900);
	EXPECT_EQ(of(plain).size, (pod::Vector<std::uint32_t, 2>{1600, 900}));

	zy::Entity& sized = manager(R"({"size": [800, 600]})");
	EXPECT_EQ(of(sized).size, (pod::Vector<std::uint32_t, 2>{800, 600})) << "the document wins at initialize";
	resize(1024, 768);
	EXPECT_EQ(of(sized).size, (pod::Vector<std::uint32_t, 2>{1024, 768})) << "the next resize overwrites it";
	EXPECT_EQ(of(plain).size, (pod::Vector<std::uint32_t, 2>{1024, 768}));

	ext::config = zy::Serializer(ext::json::Value::object());
	EXPECT_EQ(of(manager()).size, (pod::Vector<std::uint32_t, 2>{0, 0})) << "a configuration without a window size";
	zy::Entity& objectSized = manager(R"({"size": {"a": 3, "b": 4}})");
	EXPECT_EQ(of(objectSized).size, (pod::Vector<std::uint32_t, 2>{3, 4})) << "an object's values in order";
}

// Sizes come from documents and the configuration as any number; turned into unsigned integers
// as they were, negative, huge and NaN values were undefined.
TEST_F(GuiManager, SizesOutsideTheUnsignedRangeAreClamped) {
	// -5 is raised to 0 and 1e12 is lowered to 4294967295, the largest 32-bit value.
	ext::config["window"]["size"] = ext::json::Value::parse("[-5, 1e12]");
	EXPECT_EQ(of(manager()).size, (pod::Vector<std::uint32_t, 2>{0, std::numeric_limits<std::uint32_t>::max()}));
	ext::config["window"]["size"] = ext::json::Value::array({std::nan(""), 600.5});
	// The 1 is what the size held before the configuration was read, while 600.5 loses its
	// fraction.
	EXPECT_EQ(of(manager()).size, (pod::Vector<std::uint32_t, 2>{1, 600})) << "NaN keeps the value";
	// The document's 4294967296 is one past the largest value and clamps to it; -1 becomes 0.
	EXPECT_EQ(of(manager(R"({"size": [-1, 4294967296]})")).size, (pod::Vector<std::uint32_t, 2>{0, std::numeric_limits<std::uint32_t>::max()}));
	// The 600 kept here comes from the configuration set above, which shows that the document is
	// applied on top of it, value by value.
	EXPECT_EQ(of(manager(R"({"size": [-1e300, "x"]})")).size, (pod::Vector<std::uint32_t, 2>{0, 600})) << "a string keeps the value";
}

TEST_F(GuiManager, TwoManagersShareOneGuiMode) {
	test::LogCapture log;
	zy::Entity& first = manager();
	zy::Entity& second = manager();
	EXPECT_FALSE(vk::hasRenderMode("Gui", true));
	// The first tick adds the mode, the second manager then finds the name taken, and the repeated
	// tick of the first must add nothing; the log counts below rely on this order.
	ext::GuiManagerBehavior::tick(first);
	ext::GuiManagerBehavior::tick(second);
	ext::GuiManagerBehavior::tick(first);
	ASSERT_TRUE(vk::hasRenderMode("Gui", true));
	auto& mode = first.getComponent<vk::RenderTargetRenderMode>();
	EXPECT_EQ(vk::getRenderMode("Gui", true), &mode);
	EXPECT_EQ(mode.metadata.type, "single");
	EXPECT_EQ(mode.getName(), "Gui");
	EXPECT_EQ(mode.getBlitter().descriptor.renderMode, "Swapchain");
	EXPECT_EQ(mode.getBlitter().descriptor.subpass, 0u);
	EXPECT_EQ(mode.metadata.json["shaders"]["vertex"], "/shaders/display/renderTarget/vert.spv");
	// The blit's fragment shader depends on the colour format: the sRGB variant goes with
	// VK_FORMAT_B8G8R8A8_SRGB, the plain one with other formats.
	EXPECT_EQ(mode.metadata.json["shaders"]["fragment"],
		vk::settings::formats::color == VK_FORMAT_B8G8R8A8_SRGB ? "/shaders/gui/blit/srgb.frag.spv" : "/shaders/gui/blit/frag.spv");
	EXPECT_TRUE(of(first).renderModeAdded);
	EXPECT_FALSE(of(second).renderModeAdded) << "it looks again every tick";
	EXPECT_FALSE(second.hasComponent<vk::RenderTargetRenderMode>());
	EXPECT_EQ(said(log, "ADDING RENDER MODE"), 1u);
	EXPECT_EQ(said(log, "[DEBUG] [ext/behaviors/gui/manager/behavior:tick@"), 1u);

	// The mode goes with its entity; the other manager adds a fresh one.
	first.queueDeletion();
	zy::instantiator::collect();
	EXPECT_FALSE(vk::hasRenderMode("Gui", true));
	ext::GuiManagerBehavior::tick(second);
	EXPECT_TRUE(vk::hasRenderMode("Gui", true));
	EXPECT_TRUE(of(second).renderModeAdded);
}

TEST_F(GuiManager, WithoutRegistrationTheModeIsSetUpButNotRegistered) {
	vk::settings::experimental::registerRenderMode = false;
	zy::Entity& entity = manager();
	ext::GuiManagerBehavior::tick(entity);
	EXPECT_TRUE(of(entity).renderModeAdded);
	EXPECT_TRUE(entity.hasComponent<vk::RenderTargetRenderMode>());
	// The map of registered modes stays without the name, while fetchRenderModes still lists the
	// component.
	EXPECT_EQ(vk::renderModesMap.count("Gui"), 0u);
	const auto modes = vk::fetchRenderModes();
	EXPECT_NE(std::find(modes.begin(), modes.end(), &entity.getComponent<vk::RenderTargetRenderMode>()), modes.end())
		<< "the frame still finds it on its entity";
}

// A blit fragment shader without the block used to stop the program when the time was written.
TEST_F(GuiManager, ABlitShaderWithoutTheBlockGetsNothing) {
	zy::Entity& entity = manager();
	ext::GuiManagerBehavior::tick(entity);
	auto& mode = entity.getComponent<vk::RenderTargetRenderMode>();
	auto& material = mode.getBlitter().material;
	// An empty shader entered under the fragment key has no uniform buffer, which is the case
	// render must pass over without a log line.
	material.shaders.emplace_back();
	material.shaderIndices[":fragment"] = 0;
	vk::setCurrentRenderMode(&mode);
	test::LogCapture log;
	ext::GuiManagerBehavior::render(entity);
	EXPECT_TRUE(log.lines().empty());
	// The empty shader is taken out again before the entity and its material are torn down.
	material.shaders.clear();
	material.shaderIndices.clear();
}
