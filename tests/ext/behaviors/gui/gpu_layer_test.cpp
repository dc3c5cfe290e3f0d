// The GUI layer in the test process: the manager's render mode and one element on the device,
// their blocks as the shaders read them, and what the layer holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include <ext/behaviors/gui/behavior.h>
#include <ext/behaviors/gui/block.h>
#include <ext/behaviors/gui/manager/behavior.h>
#include <ext/behaviors/gui/quad.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/texture_share.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/image/image.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/time/frame_clock.h>

#include "support/gpu.h"

namespace {
	namespace vk = ext::vulkan;

	// Each test starts with an empty scene named "Layer" and the GUI shaders in its own root, adds
	// a manager and elements, and drives them with frames(). Nothing is drawn or measured until
	// frames() has run.
	class GpuGuiLayer : public test::GpuFixture {
	protected:
		// gtest constructs the fixture before it calls SetUp, so the base SetUp already finds the
		// flag set.
		GpuGuiLayer() { wholeRenderer = true; }

		void SetUp() override {
			test::GpuFixture::SetUp();
			// A skip or a fatal failure in the base SetUp returns from that function alone, so it
			// has to be asked for here before the rest relies on the device.
			if (IsSkipped() || HasFatalFailure()) return;
			const std::filesystem::path shaders = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data/shaders";
			for (const char* folder : {"gui", "display/renderTarget"}) {
				// The parent folders are made first because copy creates at most the last folder
				// of its target; "display/renderTarget" would fail without "display".
				std::filesystem::create_directories(root.file("shaders/" + std::string(folder)));
				std::filesystem::copy(shaders / folder, root.file("shaders/" + std::string(folder)), std::filesystem::copy_options::recursive);
			}
			scene = &zy::scene::loadScene("Layer", zy::Serializer(ext::json::Value::parse(R"({"name": "Layer"})")));
		}
		// The scene goes first and its entities are collected while the base fixture is still up,
		// since their components hold device resources. The two flags are globals and would
		// otherwise carry over into the next test.
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			test::GpuFixture::TearDown();
			vk::states::resized = false;
			vk::states::rebuild = false;
		}

		// Runs the scene's tick before the renderer's, so what behaviors change in a tick is there
		// for the same round's render. The closing synchronize comes before the tests read mapped
		// blocks and screenshots.
		void frames(int count) {
			for (int i = 0; i < count; ++i) {
				zy::scene::tick();
				vk::tick();
				vk::render();
			}
			vk::synchronize();
		}

		zy::Entity* scene = nullptr;
	};
}

TEST_F(GpuGuiLayer, AnElementBlendsIntoTheLayerWithItsAlphaOnce) {
	zy::Entity& manager = scene->loadChild(zy::Serializer(std::string(R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "metadata": {}})")), true);
	zy::Entity& element = manager.loadChild(zy::Serializer(std::string(R"({"type": "Gui", "name": "Half",
		"transform": {"scale": [0.5, 0.5, 1]}, "metadata": {"scaling": "none", "cull mode": "front"}})")), true);
	// The manager adds its render mode from its tick, so one frame has to pass before the
	// component can be asked for.
	frames(1);
	ASSERT_TRUE(manager.hasComponent<vk::RenderTargetRenderMode>());

	// Half-transparent red over the middle of the layer.
	zy::Mesh quad;
	ext::gui::generateMesh(quad, {1, 0, 0, 0.5f});
	zy::Image white;
	// Four white texels of four bytes each: the texture leaves the quad's vertex colour as it is,
	// so the pixels below show that colour and its alpha alone.
	white.loadFromBuffer(zy::Image::container_t(2 * 2 * 4, 255), {2, 2}, 8, 4);
	element.callHook("gui:Update.%UID%", ext::payloads::GuiInitializationPayload{false, &quad, &white});
	ASSERT_TRUE(element.hasComponent<vk::Graphic>());
	frames(3);

	auto& mode = manager.getComponent<vk::RenderTargetRenderMode>();
	const zy::Image layer = mode.screenshot(mode.getAttachmentIndex("albedo"));
	const auto size = layer.getDimensions();
	ASSERT_EQ(size, (zy::Image::vec2_t{vk::settings::width, vk::settings::height}));
	const auto& pixels = layer.getPixels();
	const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
		// Rows follow each other without gaps, four bytes to a pixel; y is widened first so that
		// the product is computed in size_t.
		const std::size_t i = (std::size_t{y} * size.x + x) * 4;
		return std::array<int, 4>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
	};
	// Red 1 at alpha 0.5 over transparent black gives 0.5 * 255 = 127.5, hence 128 give or take 1.
	// Alpha multiplied by itself would give 0.25 * 255, about 64.
	const auto middle = pixel(size.x / 2, size.y / 2);
	EXPECT_NEAR(middle[0], 128, 1) << "colour weighed by coverage";
	EXPECT_EQ(middle[1], 0);
	EXPECT_NEAR(middle[3], 128, 1) << "coverage once, not squared";
	EXPECT_EQ(pixel(1, 1), (std::array<int, 4>{0, 0, 0, 0})) << "untouched: transparent";

	// The element's block as the vertex shader reads it: written through the mapping.
	auto& shader = element.getComponent<vk::Graphic>().material.getShader("vertex");
	auto& buffer = shader.getUniformBuffer("UBO");
	ASSERT_NE(buffer.mapped, nullptr);
	ext::gui::ElementBlock block;
	std::memcpy(&block, buffer.mapped, sizeof(block));
	EXPECT_EQ(block.matrices[0], zy::matrix::scale(zy::matrix::identity(), pod::Vector3f{0.5f, 0.5f, 1}));
	EXPECT_EQ(block.color, (pod::Vector4f{1, 1, 1, 1}));
	std::uint32_t eyes = 0;
	// The first four bytes of the vertex shader's specialization constants hold the eye count, the
	// same six that the world test below goes through in the block's matrices.
	std::memcpy(&eyes, shader.specializationConstants.data().data, 4);
	EXPECT_EQ(eyes, 6u);
	// The quad's corners at -1 and 1, scaled by 0.5, give the box's left, top, right and bottom in
	// the layer's coordinates.
	EXPECT_EQ(element.getComponent<ext::GuiBehavior::Metadata>().box, (pod::Vector4f{-0.5f, -0.5f, 0.5f, 0.5f}));

	// The blit's block holds the clock of the last frame.
	auto& blit = mode.getBlitter().material.getShader("fragment");
	auto& time = blit.getUniformBuffer("UBO");
	ASSERT_NE(time.mapped, nullptr);
	ext::GuiManagerBehavior::BlitBlock written;
	std::memcpy(&written, time.mapped, sizeof(written));
	// The block stores a float, so the clock is narrowed in the same way before comparing; no
	// frame runs in between, so exact equality holds.
	EXPECT_EQ(written.time, static_cast<float>(zy::time::current.load()));
	EXPECT_EQ((std::array<float, 3>{written.constants[0], written.constants[1], written.constants[2]}), (std::array<float, 3>{1, 1, 0}));

	// A second picture replaces the texture and the size; the graphic stays attached as it was.
	zy::Image::container_t opaque;
	// Eight opaque black pixels make a 4x2 picture, so both its size and its colour differ from
	// the white 2x2 one before.
	for (int i = 0; i < 4 * 2; ++i) opaque.insert(opaque.end(), {0, 0, 0, 255});
	zy::Image black;
	black.loadFromBuffer(opaque, {4, 2}, 8, 4);
	// A null mesh leaves the earlier quad in place: the alpha checked at the end is still near
	// 128, which comes from the 0.5 in its vertices.
	element.callHook("gui:Update.%UID%", ext::payloads::GuiInitializationPayload{false, nullptr, &black});
	frames(2);
	auto& graphic = element.getComponent<vk::Graphic>();
	EXPECT_EQ(graphic.material.textures.size(), 1u);
	EXPECT_EQ(element.getComponent<ext::GuiBehavior::Metadata>().size, (pod::Vector<std::uint32_t, 2>{4, 2}));
	EXPECT_EQ(graphic.descriptor.renderMode, "Gui");
	const zy::Image darker = mode.screenshot(mode.getAttachmentIndex("albedo"));
	const std::size_t i = (std::size_t{size.y / 2} * size.x + size.x / 2) * 4;
	EXPECT_EQ(darker.getPixels()[i], 0) << "drawn with the new, black texture";
	EXPECT_NEAR(darker.getPixels()[i + 3], 128, 1);
}

TEST_F(GpuGuiLayer, AnElementInTheWorldIsPlacedThroughTheViewOfWhereThePlayerNowLooks) {
	// A player a metre to the right, its camera two back from it and turned a quarter about y:
	// the view the frame draws with is the inverse of that whole chain, wherever it started.
	zy::Entity& player = scene->loadChild(zy::Serializer(std::string(R"({"name": "Player", "transform": {"position": [1, 0, 0]}, "metadata": {}})")), true);
	auto& camera = player.getComponent<zy::Camera>();
	camera.getTransform().position = {0, 0, -2};
	// The camera's transform is relative to the player's through this reference, so flattening it
	// below takes in the player's position as well.
	camera.getTransform().reference = &player.getComponent<pod::Transform<float>>();
	// A scale with a different z factor stands for the projection, so leaving it out or applying
	// it twice would change the matrices.
	const pod::Matrix4f projection = zy::matrix::scale(zy::matrix::identity(), pod::Vector3f{0.5f, 0.5f, 0.25f});
	camera.setProjection(projection);
	zy::Entity& manager = scene->loadChild(zy::Serializer(std::string(R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "metadata": {}})")), true);
	zy::Entity& element = manager.loadChild(zy::Serializer(std::string(R"({"type": "Gui", "name": "Sign",
		"transform": {"position": [0, 1, 3], "scale": [0.5, 0.5, 1]}, "metadata": {"scaling": "none", "mode": 2}})")), true);
	zy::Entity& flat = manager.loadChild(zy::Serializer(std::string(R"({"type": "Gui", "name": "Badge",
		"transform": {"position": [0, 1, 3], "scale": [0.5, 0.5, 1]}, "metadata": {"scaling": "none", "mode": 3}})")), true);
	frames(1);
	zy::Mesh quad;
	ext::gui::generateMesh(quad, {1, 1, 1, 1});
	for (zy::Entity* entity : {&element, &flat}) entity->callHook("gui:Update.%UID%", ext::payloads::GuiInitializationPayload{false, &quad, nullptr});
	// The camera turns after the first frame and after the elements got their meshes, so a view
	// kept from either moment would not match the expected one.
	zy::transform::rotate(camera.getTransform(), pod::Vector3f{0, 1, 0}, 1.5707964f);
	frames(2);

	// The expected view is worked out from the transforms and not read from the camera, which
	// keeps the check independent of what the camera stores.
	const pod::Matrix4f view = zy::matrix::inverse(zy::transform::model(zy::transform::flatten(camera.getTransform())));
	const auto model = zy::transform::model(element.getComponent<pod::Transform<float>>());
	const auto block = [](zy::Entity& entity) {
		auto& buffer = entity.getComponent<vk::Graphic>().material.getShader("vertex").getUniformBuffer("UBO");
		ext::gui::ElementBlock read;
		// ASSERT_NE returns without a value and can't be used in a lambda that returns a block, so
		// a null mapping is recorded here and the copy is skipped.
		EXPECT_NE(buffer.mapped, nullptr);
		if (buffer.mapped) std::memcpy(&read, buffer.mapped, sizeof(read));
		return read;
	};
	// The two sides multiply floats along different paths, so entries may differ by up to 1e-5;
	// exact equality would be too strict.
	const auto near = [](const pod::Matrix4f& a, const pod::Matrix4f& b) {
		for (std::size_t i = 0; i < 16; ++i)
			if (std::abs(a[i] - b[i]) > 1e-5f) return false;
		return true;
	};
	const auto camera2 = block(element), camera3 = block(flat);
	for (int eye = 0; eye < 6; ++eye) {
		EXPECT_TRUE(near(camera2.matrices[eye], projection * view * model)) << "mode 2, eye " << eye;
		// Mode 3 takes the projection alone: the view plays no part there.
		EXPECT_TRUE(near(camera3.matrices[eye], projection * model)) << "mode 3, eye " << eye;
	}
}

// Elements showing one file's picture share its texture, uploaded once, and the last one gone
// releases it; a picture an element was handed otherwise (a text's glyphs) stays its own.
TEST_F(GpuGuiLayer, ElementsShowingOneFileShareOneTexture) {
	zy::Entity& manager = scene->loadChild(zy::Serializer(std::string(R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "metadata": {}})")), true);
	zy::Image picture;
	picture.loadFromBuffer(zy::Image::container_t(4 * 4 * 4, 200), {4, 4}, 8, 4);
	ASSERT_TRUE(picture.save(root.file("picture.png")));
	// Other textures may already be held, so the counts below are compared with this number and
	// not with zero.
	const std::size_t before = vk::textureShare::held();
	std::vector<zy::Entity*> elements;
	for (int i = 0; i < 6; ++i) {
		zy::Entity& element = manager.loadChild(zy::Serializer(std::string(R"({"type": "Gui", "name": "Picture", "metadata": {"scaling": "none"}})")), true);
		// What an element's image asset hands it: the file's decode.
		auto& image = element.getComponent<zy::Image>();
		// Every element decodes the file into its own image component, so six separate images
		// reach the renderer and the sharing can't come from one common object.
		ASSERT_TRUE(image.open(root.file("picture.png"), true));
		zy::Mesh& quad = element.getComponent<zy::Mesh>();
		ext::gui::generateMesh(quad, {1, 1, 1, 1});
		element.callHook("gui:Update.%UID%", ext::payloads::GuiInitializationPayload{false, &quad, &image});
		elements.push_back(&element);
	}
	frames(2);
	// Compares the image handle behind the first texture: equal handles mean one texture on the
	// device, not merely equal pixels.
	const auto textureOf = [](zy::Entity& element) { return element.getComponent<vk::Graphic>().material.textures.at(0).image; };
	for (zy::Entity* element : elements) EXPECT_EQ(textureOf(*element), textureOf(*elements[0]));
	// Six elements add one held texture, not six.
	EXPECT_EQ(vk::textureShare::held(), before + 1);

	// Handed pixels of its own, an element makes its own texture and lets go of the shared one.
	zy::Image own;
	own.loadFromBuffer(zy::Image::container_t(2 * 2 * 4, 90), {2, 2}, 8, 4);
	// The mesh stays as it was and only the picture changes. The other five elements go on using
	// the shared texture, which is why elements[1] serves for comparison.
	elements[0]->callHook("gui:Update.%UID%", ext::payloads::GuiInitializationPayload{false, nullptr, &own});
	frames(1);
	EXPECT_NE(textureOf(*elements[0]), textureOf(*elements[1]));
	// Deletion is only queued here and carried out by collect. With the last five users gone the
	// count has to return to where it started.
	for (zy::Entity* element : elements) element->queueDeletion();
	zy::instantiator::collect();
	frames(1);
	EXPECT_EQ(vk::textureShare::held(), before);
}
