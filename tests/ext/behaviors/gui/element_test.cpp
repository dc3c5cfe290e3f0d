/*
 * Checks GUI elements against hand-worked numbers, partly by calling the gui:: helpers directly
 * and partly by sending window clicks and moves through the global hooks. Element tests load an
 * entity from a JSON document, write its box by hand because no graphic exists to place it, then
 * press or move at pixels of the 1280 x 720 render size and read counters attached to the
 * element's expanded hook names. Elements stay in the scene until the test ends, so a test with
 * several empties an earlier one's box before the next press. Time moves through zy::time::current
 * or a fake clock, without sleeping.
 */
#include "fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <ext/behaviors/gui/block.h>
#include <ext/behaviors/gui/box.h>
#include <ext/behaviors/gui/quad.h>
#include <ext/behaviors/gui/scaling.h>
#include <ext/behaviors/gui/shaders.h>
#include <ext/behaviors/gui/space.h>
#include <zy/engine/object/document_lock.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/image/image.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>

#include "support/fake_clock.h"

namespace {
	namespace gui = ext::gui;
	using zy::test::GuiFixture;

	class GuiElement : public GuiFixture {
	protected:
		// A clickable element whose box covers the left half of the top half of the screen.
		zy::Entity& panel(const std::string& metadata = R"({"clickable": true})", zy::Entity* parent = nullptr) {
			// The metadata is pasted in as text, so it has to be a complete JSON value.
			zy::Entity& entity = element(R"({"type": "Gui", "name": "Panel", "metadata": )" + metadata + "}", parent);
			// The box is least x, least y, greatest x, greatest y in GUI space, where both axes
			// run from -1 to 1. Pixel (320, 180) becomes (-0.5, -0.5) and falls inside. It is
			// written after the load because nothing else gives the element a box here.
			gui(entity).box = {-1, -1, 0, 0};
			return entity;
		}
	};

	// Model matrix and reference keep their defaults; a caller that needs a parent sets the
	// reference afterwards.
	pod::Transform<float> placedAt(const pod::Vector3f& position, const pod::Vector3f& scale) {
		pod::Transform<float> transform;
		transform.position = position;
		transform.scale = scale;
		return transform;
	}
}

TEST_F(GuiElement, WindowPixelsMapToGuiSpace) {
	struct Case {
		pod::Vector2i pixel;
		std::string invoker;
		pod::Vector2f expected;
	};
	// A pixel becomes 2 * pixel / size - 1 on each axis: 320 of 1280 gives -0.5 and 540 of 720
	// gives 0.5, with y growing downwards. A "vr" click passes through unconverted, so (0, 0)
	// stays the centre.
	for (const auto& [pixel, invoker, expected] : std::vector<Case>{
			 {{640, 360}, "os", {0, 0}},
			 {{0, 0}, "os", {-1, -1}},
			 {{1280, 720}, "os", {1, 1}},
			 {{320, 540}, "os", {-0.5f, 0.5f}},
			 {{0, 0}, "vr", {0, 0}},
			 {{1, -1}, "vr", {1, -1}},
		 }) {
		pod::payloads::windowMouseClick click;
		click.invoker = invoker;
		click.position = pixel;
		EXPECT_EQ(gui::clickPoint(click, 1280, 720), expected) << invoker << " " << pixel.x << ", " << pixel.y;
	}
	EXPECT_EQ(gui::toGuiSpace({0, 0}, 1280, 720), (pod::Vector2f{-1, -1})) << "moves are always converted";
}

TEST_F(GuiElement, ScalingKeepsPixelsOrAspect) {
	struct Case {
		std::string scaling;
		float width;
		pod::Vector3f expected;
	};
	const float fixedY = 256.0f / 720.0f;
	// The "fixed" rows divide the one width by the render size on both axes: 256 / 1280 = 0.2 and
	// 256 / 720 = 0.3556. The "relative" rows use the screen's aspect instead, 720 / 1280 = 0.5625
	// and its inverse, and so give the same result at width 0. An "-x" or "-y" ending leaves the
	// other axis at 1.
	for (const auto& [scaling, width, expected] : std::vector<Case>{
			 {"fixed", 256, {0.2f, fixedY, 1}},
			 {"fixed-x", 256, {0.2f, 1, 1}},
			 {"fixed-y", 256, {1, fixedY, 1}},
			 {"relative", 256, {0.5625f, 1280.0f / 720.0f, 1}},
			 {"relative-x", 256, {0.5625f, 1, 1}},
			 {"relative-y", 256, {1, 1280.0f / 720.0f, 1}},
			 {"none", 256, {1, 1, 1}},
			 {"", 256, {1, 1, 1}},
			 // Before any image the size is (0, 0): a "fixed" element collapses to a point.
			 {"fixed", 0, {0, 0, 1}},
			 {"fixed-x", 0, {0, 1, 1}},
			 {"relative", 0, {0.5625f, 1280.0f / 720.0f, 1}},
		 }) {
		const auto scaled = gui::scaled(scaling, {1, 1, 1}, width, 1280, 720);
		EXPECT_FLOAT_EQ(scaled.x, expected.x) << scaling << " " << width;
		EXPECT_FLOAT_EQ(scaled.y, expected.y) << scaling << " " << width;
		EXPECT_FLOAT_EQ(scaled.z, expected.z) << scaling << " " << width;
	}
	// Here x is 2 * 640 / 1280 = 1, y is 3 * 640 / 720 and z is left alone.
	EXPECT_EQ(gui::scaled("fixed", {2, 3, 4}, 640, 1280, 720), (pod::Vector3f{1, 3 * 640.0f / 720.0f, 4})) << "the transform's scale is multiplied";
}

TEST_F(GuiElement, TheBoxIsTheMeshThroughTheHitMatrix) {
	zy::Mesh quad;
	gui::generateMesh(quad, {1, 1, 1, 1});
	ASSERT_EQ(quad.vertex.count, 6u);
	// Scaled by (0.1, 0.2) and moved to (-0.5, 0.25): w is never divided out.
	auto hit = zy::matrix::translate(zy::matrix::scale(zy::matrix::identity(), pod::Vector3f{0.1f, 0.2f, 1}), pod::Vector3f{-0.5f, 0.25f, 0});
	// Makes w come out as 4 for every corner. Dividing by it would turn the left edge of -0.6 into
	// -0.15, so the expectations below hold only while w is ignored.
	hit[15] = 4;
	// The quad's corners lie at -1 and 1, so x spans -0.5 ± 0.1 and y spans 0.25 ± 0.2.
	const auto box = gui::meshBox(quad, hit);
	ASSERT_TRUE(box);
	EXPECT_FLOAT_EQ(box->x, -0.6f);
	EXPECT_FLOAT_EQ(box->y, 0.05f);
	EXPECT_FLOAT_EQ(box->z, -0.4f);
	EXPECT_FLOAT_EQ(box->w, 0.45f);
	EXPECT_TRUE(gui::contains(*box, {-0.6f, 0.45f})) << "edges are inside";
	EXPECT_FALSE(gui::contains(*box, {-0.61f, 0.3f}));

	// The separate layout gives the same box.
	zy::Mesh separate;
	// The default layout is a static shared with the other tests; it is flipped for this one mesh
	// and put back before anything else is built.
	const bool interleaved = zy::Mesh::defaultInterleaved;
	zy::Mesh::defaultInterleaved = !interleaved;
	gui::generateMesh(separate, {1, 1, 1, 1});
	zy::Mesh::defaultInterleaved = interleaved;
	EXPECT_EQ(gui::meshBox(separate, hit), box);

	const zy::Mesh empty;
	EXPECT_EQ(gui::meshBox(empty, hit), std::nullopt) << "no position attribute";
	zy::Mesh none;
	// Binding gives the mesh a position attribute but no vertices. That yields a box, unlike the
	// unbound mesh above, which yields none.
	none.bind<gui::Mesh, std::uint16_t>();
	const auto nothing = gui::meshBox(none, hit);
	ASSERT_TRUE(nothing);
	EXPECT_TRUE(gui::isEmpty(*nothing));
	// The least corner stays at the largest float and the greatest at its negative. With the
	// bounds inverted like this, no point can pass the inside test.
	EXPECT_EQ(*nothing, (gui::Box{3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f}));
	EXPECT_FALSE(gui::contains(*nothing, {0, 0}));
}

TEST_F(GuiElement, APressInsideClicksAndEveryPressOrReleaseIsPassedOn) {
	zy::Entity& entity = panel();
	auto& clicked = count(expanded("gui:Clicked.%UID%", entity));
	auto& mouse = count(expanded("gui:Mouse.Clicked.%UID%", entity));

	press(320, 180);
	EXPECT_TRUE(gui(entity).clicked);
	EXPECT_EQ(clicked.click, 1);
	EXPECT_EQ(mouse.click, 1);

	release(320, 180);
	EXPECT_FALSE(gui(entity).clicked) << "a release inside unclicks";
	EXPECT_EQ(clicked.click, 1);
	EXPECT_EQ(mouse.click, 2);

	// One pixel right of the middle is 2 * 641 / 1280 - 1 = 0.0016, just past the box's right edge
	// at 0.
	press(641, 180);
	EXPECT_FALSE(gui(entity).clicked);
	EXPECT_EQ(clicked.click, 1) << "outside the box";
	EXPECT_EQ(mouse.click, 3);

	press(640, 360);
	EXPECT_EQ(clicked.click, 2) << "the box's corner (0, 0) is inside";
	press(0, 0, "vr");
	EXPECT_EQ(clicked.click, 3) << "a vr click is in GUI space already";

	// Before its first graphic an element has no box and ignores the pointer.
	gui(entity).box = gui::emptyBox;
	press(320, 180);
	EXPECT_EQ(clicked.click, 3);
	// The presses at (640, 360) and from "vr" raised this from 3 to 5; the press on the empty box
	// added nothing, not even the pass-on.
	EXPECT_EQ(mouse.click, 5);
}

TEST_F(GuiElement, AnElementNeitherClickableNorHoverableBindsNoPointerHooks) {
	const std::size_t before = zy::hooks.size();
	zy::Entity& entity = element(R"({"type": "Gui", "name": "Label", "metadata": {}})");
	gui(entity).box = {-1, -1, 1, 1};
	// Hooks are global, so the plain window names can be absent only while no other element in the
	// scene listens for them.
	EXPECT_FALSE(zy::hooks.exists("window:Mouse.Click"));
	EXPECT_FALSE(zy::hooks.exists("window:Mouse.Moved"));
	EXPECT_FALSE(zy::hooks.exists(expanded("gui:Clicked.%UID%", entity)));
	// The element did register other hooks, which shows its behavior was bound and the absences
	// above are not an empty result.
	EXPECT_GT(zy::hooks.size(), before);
}

TEST_F(GuiElement, HoversNotifyAtOnceThenAtMostOnceASecond) {
	test::FakeClock clock;
	zy::Entity& entity = panel(R"({"hoverable": true})");
	auto& hovered = count(expanded("gui:Hovered.%UID%", entity));
	auto& moved = count(expanded("gui:Mouse.Moved.%UID%", entity));

	move(320, 180);
	EXPECT_TRUE(gui(entity).hovered);
	EXPECT_EQ(hovered.moved, 1) << "the first move inside notifies at once";
	// The clock counts microseconds. The first notification comes at 0, the move at 500,000 is
	// held back, and the one at exactly 1,000,000 notifies again, so the limit itself counts as
	// elapsed.
	clock.advance(500'000);
	move(321, 180);
	EXPECT_EQ(hovered.moved, 1) << "half a second later";
	clock.advance(500'000);
	move(322, 180);
	EXPECT_EQ(hovered.moved, 2) << "a second after the first";
	// This maps to about (0.41, 0.67), outside the box: hovered is cleared, yet the move is still
	// passed on.
	move(900, 600);
	EXPECT_FALSE(gui(entity).hovered);
	EXPECT_EQ(moved.moved, 4) << "every move is passed on";
}

TEST_F(GuiElement, EventsRunFromTheDocument) {
	auto& scene = count("game:Scene.Load");
	auto& later = count("test:Later");
	auto& now = count("test:Now");
	zy::Entity& entity = panel(R"({"clickable": true, "events": {"click": {"name": "game:Scene.Load", "payload": {"scene": "Other"}}}})");
	press(320, 180);
	ASSERT_EQ(scene.json, 1);
	EXPECT_EQ(scene.payloads[0], ext::json::Value::parse(R"({"scene": "Other"})"));
	const auto& events = stored(entity)["events"]["click"];
	ASSERT_TRUE(events.is_array()) << "one event object is rewritten as a list";
	EXPECT_EQ(events.size(), 1u);

	zy::Entity& delayed = panel(R"({"clickable": true, "events": {"click": [
		{"name": "test:Later", "payload": [1, 2], "delay": 0.5},
		{"name": "test:Now", "delay": "soon"}]}})");
	// Keeps the first panel, which covers the same area, from running its own click event on the
	// next press.
	gui(entity).box = gui::emptyBox;
	press(320, 180);
	EXPECT_EQ(now.json, 1) << "a delay that is no number calls at once, with a null payload";
	EXPECT_TRUE(now.payloads[0].is_null());
	EXPECT_EQ(later.json, 0) << "a numeric delay queues";
	// Queued events are looked at in the tick, against frame time. After 0.4 the 0.5 delay has not
	// passed; after another 0.2 the total is 0.6 and the event fires.
	zy::time::current = zy::time::current + 0.4;
	delayed.tick();
	EXPECT_EQ(later.json, 0);
	zy::time::current = zy::time::current + 0.2;
	delayed.tick();
	ASSERT_EQ(later.json, 1) << "half a second later";
	EXPECT_EQ(later.payloads[0], ext::json::Value::parse("[1, 2]"));
}

TEST_F(GuiElement, AClickWithoutAListGoesUpToTheFirstElementThatHasOne) {
	auto& heard = count("test:Heard");
	// Without a graphic yet, the menu and the row have no box of their own to be clicked in.
	zy::Entity& menu = element(R"({"type": "Gui", "name": "Menu", "metadata": {"clickable": true, "events": {"click": [{"name": "test:Heard", "payload": "%UID%"}]}}})");
	zy::Entity& row = element(R"({"type": "Gui", "name": "Row", "metadata": {"clickable": true}})", &menu);
	zy::Entity& button = panel(R"({"clickable": true})", &row);
	auto& atMenu = count(expanded("gui:Clicked.%UID%", menu));
	auto& atRow = count(expanded("gui:Clicked.%UID%", row));

	// The press lands in the button's box. The button has no click list, so the click goes to the
	// row, which has none either, and then to the menu, whose list runs once.
	press(10, 10);
	EXPECT_EQ(atRow.click, 1) << "the row gets the same click record";
	EXPECT_EQ(atMenu.click, 1);
	ASSERT_EQ(heard.json, 1);
	EXPECT_EQ(heard.payloads[0], "%UID%") << "payloads pass unchanged";

	// An empty list swallows the click.
	{
		// The component is the element's live document, so it is changed under the document lock.
		// The inner block releases the lock before the next press runs the handlers.
		const auto documentLock = zy::document::lock(button);
		// An empty array still counts as having a list, so the search stops at the button and the
		// counts of row and menu events stay at 1.
		button.getComponent<zy::Serializer>()["events"]["click"] = ext::json::Value::array();
	}
	press(10, 10);
	EXPECT_EQ(atRow.click, 1);
	EXPECT_EQ(heard.json, 1);
}

TEST_F(GuiElement, AScriptClicksAnElementByCallingItsHookWithJson) {
	auto& heard = count("test:Heard");
	zy::Entity& entity = panel(R"({"clickable": true, "events": {"click": [{"name": "test:Heard"}]}})");
	gui(entity).box = gui::emptyBox;
	// The JSON payload reaches the element without a click record, and with the box emptied above
	// no hit test could have let it through.
	zy::hooks.call(expanded("gui:Clicked.%UID%", entity), ext::json::Value(ext::json::Value::object()));
	EXPECT_EQ(heard.json, 1);
	EXPECT_FALSE(gui(entity).clicked) << "no pointer took part";
}

TEST_F(GuiElement, TheBlockFollowsTheMode) {
	pod::Transform<float> parent = placedAt({0.25f, 0, 0}, {2, 2, 2});
	pod::Transform<float> own = placedAt({0.5f, -0.25f, 0}, {1, 1, 1});
	own.reference = &parent;
	own.model = zy::matrix::translate(zy::matrix::identity(), pod::Vector3f{0, 0, 0.5f});
	const auto flat = zy::transform::flatten(own);
	zy::Camera camera;
	camera.setProjection(zy::matrix::scale(zy::matrix::identity(), pod::Vector3f{0.5f, 0.5f, 1}));
	camera.setView(zy::matrix::translate(zy::matrix::identity(), pod::Vector3f{0, 1, 0}));

	gui::BlockSource source;
	source.own = &own;
	source.flat = &flat;
	source.scale = {0.2f, 0.4f, 2};
	source.camera = &camera;
	source.uv = {0, 0.5f, 1, 1};
	source.color = {1, 0, 0, 0.5f};
	source.depth = 0.25f;

	// Screen: T x S x R x M of the flattened transform, at the scaled scale.
	auto screen = zy::matrix::scale(zy::matrix::identity(), pod::Vector3f{0.2f, 0.4f, 2});
	// The position is the parent's plus the element's own: 0.25 + 0.5 = 0.75. The parent's scale
	// of 2 does not stretch that offset, and the scale used is the source's, not the flattened
	// transform's.
	screen = zy::matrix::translate(screen, pod::Vector3f{0.75f, -0.25f, 0}) * own.model;
	struct Case {
		std::uint64_t mode;
		pod::Matrix4f expected;
	};
	// Mode 1 takes the model matrix alone, mode 2 places the element in the world through view and
	// projection, and mode 3 puts the projection over the screen placement. Mode 7 is outside the
	// known ones and falls back to the result of mode 0.
	for (const auto& [mode, expected] : std::vector<Case>{
			 {0, screen},
			 {1, own.model},
			 {2, camera.getProjection() * camera.getView() * zy::transform::model(own, false)},
			 {3, camera.getProjection() * screen},
			 {7, screen},
		 }) {
		source.mode = mode;
		const auto block = gui::elementBlock(source);
		// Reading raw bytes pins the layout: six 64-byte matrices up to 384, uv and color up to
		// 416, an integer, the depth at 420 and 8 bytes of padding make 432. Moving or inserting a
		// member fails here.
		unsigned char bytes[432];
		std::memcpy(bytes, &block, sizeof(bytes));
		// The comparison is bit for bit, so the expected matrices must be multiplied in the same
		// order as in the block; an equal-looking product with different rounding fails.
		for (int eye = 0; eye < 6; ++eye) EXPECT_EQ(std::memcmp(bytes + 64 * eye, &expected, 64), 0) << "mode " << mode << ", eye " << eye;
		float floats[8];
		std::memcpy(floats, bytes + 384, sizeof(floats));
		EXPECT_EQ((std::vector<float>(floats, floats + 8)), (std::vector<float>{0, 0.5f, 1, 1, 1, 0, 0, 0.5f})) << "uv and color";
		// Starts at a value the block must overwrite, so that a zero read back really came from
		// it; the padding below starts at 1 for the same reason.
		std::int32_t zero = -1;
		std::memcpy(&zero, bytes + 416, 4);
		EXPECT_EQ(zero, 0);
		float depth = 0, padding[2] = {1, 1};
		std::memcpy(&depth, bytes + 420, 4);
		std::memcpy(padding, bytes + 424, 8);
		// Reversing the projection flips the depth as 1 - 0.25 = 0.75.
		EXPECT_EQ(depth, zy::matrix::reverseInfiniteProjection ? 0.75f : 0.25f) << "depth 0.25 under the reversed projection";
		EXPECT_EQ(padding[0], 0);
		EXPECT_EQ(padding[1], 0);
	}
}

TEST_F(GuiElement, ShaderPathsFollowTheSceneSuffixAndTheElementsDocument) {
	const std::string root = "/data";
	struct Case {
		std::string element;
		std::string suffix;
		gui::ShaderPaths expected;
	};
	// The suffix changes the fragment folder, from "base" to "alt.base", and leaves the vertex
	// path alone. A path in the element's document replaces its own stage without the root or
	// suffix, and a "shaders" value that is no object counts as absent.
	for (const auto& [element, suffix, expected] : std::vector<Case>{
			 {"{}", "", {"/data/shaders/gui/base/vert.spv", "/data/shaders/gui/base/frag.spv"}},
			 {"{}", "alt", {"/data/shaders/gui/base/vert.spv", "/data/shaders/gui/alt.base/frag.spv"}},
			 {R"({"shaders": {"vertex": "/v.spv"}})", "alt", {"/v.spv", "/data/shaders/gui/alt.base/frag.spv"}},
			 {R"({"shaders": {"fragment": "/f.spv"}})", "alt", {"/data/shaders/gui/base/vert.spv", "/f.spv"}},
			 {R"({"shaders": 5})", "", {"/data/shaders/gui/base/vert.spv", "/data/shaders/gui/base/frag.spv"}},
		 })
	{
		const auto paths = gui::shaderPaths(ext::json::Value::parse(element), suffix, root);
		EXPECT_EQ(paths.vertex, expected.vertex) << element << " " << suffix;
		EXPECT_EQ(paths.fragment, expected.fragment) << element << " " << suffix;
	}
	EXPECT_EQ(gui::shaderSuffix(ext::json::Value::parse(R"({"shaders": {"gui": {"suffix": "alt"}}})")), "alt");
	EXPECT_EQ(gui::shaderSuffix(ext::json::Value::parse(R"({"shaders": {"gui": 3}})")), "");
}

TEST_F(GuiElement, WithoutARendererAnUpdateKeepsMeshAndImageAndMakesNoGraphic) {
	test::LogCapture log;
	zy::Entity& entity = element(R"({"type": "Gui", "name": "Panel", "metadata": {}})");
	// Mesh and image are handed over by the first payload, whose leading flag is true, so the test
	// does not delete them.
	auto* mesh = new zy::Mesh();
	gui::generateMesh(*mesh, {0, 1, 0, 1});
	auto* image = new zy::Image();
	image->getPixels().assign(256 * 64 * 4, 255);
	image->getDimensions() = {256, 64};
	image->getChannels() = 4;
	// The second round carries neither mesh nor image. The size and content checked below must
	// survive it, and the message about the renderer must not be repeated.
	for (int i = 0; i < 2; ++i) entity.callHook("gui:Update.%UID%", ext::payloads::GuiInitializationPayload{i == 0, i == 0 ? mesh : nullptr, i == 0 ? image : nullptr});
	EXPECT_FALSE(entity.hasComponent<ext::vulkan::Graphic>());
	EXPECT_TRUE(gui(entity).initialized);
	EXPECT_EQ(gui(entity).size, (pod::Vector<std::uint32_t, 2>{256, 64}));
	EXPECT_EQ(entity.getComponent<zy::Mesh>().vertex.count, 6u) << "the owned mesh is kept on the entity";
	EXPECT_EQ(entity.getComponent<zy::Image>().getDimensions(), (zy::Image::vec2_t{256, 64}));
	int said = 0;
	for (const auto& line : log.lines()) said += line.find("[DEBUG]") != std::string::npos && line.find("renderer is down") != std::string::npos;
	EXPECT_EQ(said, 1);
}

// A script may give the element a mesh without positions: the tick says so once and leaves the
// element without a box, where it used to stop the program.
TEST_F(GuiElement, AMeshWithoutPositionsIsReportedOnceAndHasNoBox) {
	zy::Entity& entity = panel();
	// Asking for the component adds it, which gives the tick a graphic to work with although no
	// renderer made one.
	entity.getComponent<ext::vulkan::Graphic>();
	auto& mesh = entity.getComponent<zy::Mesh>();
	mesh = zy::Mesh();
	// The one attribute is a pair of floats named "uv", so the six floats below make three
	// vertices with nothing to place them by.
	mesh._bindV(mesh.vertex, std::vector<ext::vulkan::AttributeDescriptor>{{0, 8, VK_FORMAT_R32G32_SFLOAT, "uv", 8, 2}});
	mesh._bindI(mesh.index, 2, ext::vulkan::typeCode::uint16, 1);
	mesh._bind(true);
	const float uvs[6] = {0, 0, 1, 0, 1, 1};
	mesh._insertVs(mesh.vertex, uvs, 3);

	test::LogCapture log;
	ext::GuiBehavior::tick(entity);
	ext::GuiBehavior::tick(entity);
	// panel() had written a real box, so an empty one shows that the tick cleared it.
	EXPECT_TRUE(gui::isEmpty(gui(entity).box));
	std::size_t errors = 0;
	for (const auto& line : log.lines()) errors += line.find("[ERROR] [ext/behaviors/gui/behavior:tick@") == 0 && line.find("\"position\"") != std::string::npos;
	EXPECT_EQ(errors, 1u) << "once, not every frame";

	// Without vertices it has nothing to place, and nothing to say.
	mesh = zy::Mesh();
	// A fresh capture, since the first already holds the error.
	test::LogCapture quiet;
	ext::GuiBehavior::tick(entity);
	EXPECT_TRUE(quiet.lines().empty());
	EXPECT_TRUE(gui::isEmpty(gui(entity).box));

	// Given a quad again, it is placed and hit once more.
	gui::generateMesh(mesh, {1, 1, 1, 1});
	ext::GuiBehavior::tick(entity);
	EXPECT_EQ(gui(entity).box, (gui::Box{-1, -1, 1, 1})) << "no shader yet: the identity places it";
}

// A vertex shader whose specialization constants are not one 32-bit value keeps them, where
// the typed access used to stop the program.
TEST_F(GuiElement, OnlyOneThirtyTwoBitConstantTakesTheEyeCount) {
	struct Case {
		std::vector<std::uint32_t> constants;
		bool set;
	};
	// A single constant fills exactly 4 bytes and becomes 6, matching the six eye matrices in the
	// element's block. Zero bytes and eight bytes do not fit, so they are left as they were and
	// logged with the shader's path.
	for (const auto& [constants, set] : std::vector<Case>{{{1}, true}, {{}, false}, {{1, 2}, false}}) {
		zy::PointeredUserdata box(constants.size() * 4, constants.data());
		test::LogCapture log;
		EXPECT_EQ(gui::setEyeCount(box, "/shaders/odd.spv"), set) << constants.size();
		if (set) {
			std::uint32_t eyes = 0;
			std::memcpy(&eyes, box.data().data, 4);
			EXPECT_EQ(eyes, 6u);
			EXPECT_TRUE(log.lines().empty());
		} else {
			ASSERT_EQ(log.lines().size(), 1u);
			EXPECT_NE(log.lines()[0].find("[ERROR]"), std::string::npos);
			EXPECT_NE(log.lines()[0].find("/shaders/odd.spv"), std::string::npos);
			if (!constants.empty()) {
				EXPECT_EQ(std::memcmp(box.data().data, constants.data(), 8), 0) << "kept";
			}
		}
	}
}

// An event naming the hook that brought it there: the hooks' nesting limit ends the ring with one
// ERROR naming the hook. With two such events the ring used to start again from every level.
TEST_F(GuiElement, AnEventCallingItsOwnHookEndsWithOneErrorNamingIt) {
	for (const char* events : {R"([{"name": "gui:Clicked.%UID%"}])", R"([{"name": "gui:Clicked.%UID%"}, {"name": "gui:Clicked.%UID%"}])",
			 R"([{"name": "gui:Hovered.%UID%"}, {"name": "gui:Hovered.%UID%"}])"}) {
		// The same list serves click and hover. The event names expand to this element's own
		// hooks, so each run of the list calls a hook that leads back to it.
		zy::Entity& entity = panel(std::string(R"({"clickable": true, "hoverable": true, "events": {"click": )") + events + R"(, "hover": )" + events + "}}");
		test::LogCapture log;
		press(10, 10);
		move(10, 10);
		std::size_t errors = 0, naming = 0;
		for (const auto& line : log.lines()) {
			errors += line.find("[ERROR]") != std::string::npos;
			// Either name is accepted because a hover can lead into the click ring and a click
			// into the hover ring, depending on the list.
			naming += line.find("Hook " + expanded("gui:Clicked.%UID%", entity) + " was not called") != std::string::npos ||
				line.find("Hook " + expanded("gui:Hovered.%UID%", entity) + " was not called") != std::string::npos;
		}
		EXPECT_EQ(errors, 2u) << events << ": one for the click, one for the hover";
		EXPECT_EQ(naming, 2u) << events;
		gui(entity).box = gui::emptyBox;
	}
}

TEST_F(GuiElement, NumbersOutsideTheModesRangeAreClamped) {
	struct Case {
		std::string mode;
		std::uint64_t expected;
	};
	// Negative numbers end at 0, fractions are cut (2.9 gives 2) and 1e30 stops at the largest
	// 64-bit value, which itself passes unchanged. A quoted "3" is no number and leaves the
	// default of 0.
	for (const auto& [mode, expected] : std::vector<Case>{{"-1", 0},
			 {"-0.5", 0},
			 {"2.9", 2},
			 {"1e30", std::numeric_limits<std::uint64_t>::max()},
			 {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
			 {"\"3\"", 0}}) {
		zy::Entity& entity = element(R"({"type": "Gui", "metadata": {"mode": )" + mode + "}}");
		EXPECT_EQ(gui(entity).mode, expected) << mode;
	}
	ext::GuiBehavior::Metadata metadata;
	metadata.mode = 3;
	// JSON text has no way to write NaN, so the document is built by hand; the mode starts at 3 to
	// tell a kept value from a reset one.
	zy::Serializer document(ext::json::Value::object());
	document["mode"] = std::nan("");
	metadata.deserialize(zy::Entity::null, document);
	EXPECT_EQ(metadata.mode, 3u) << "NaN keeps the value";
}

TEST_F(GuiElement, MalformedDocumentsSayWhatTheyLackAndRunOn) {
	auto& heard = count("test:Heard");
	test::LogCapture log;
	zy::Entity& numbers = panel(R"({"clickable": true, "mode": -1, "events": 5})");
	press(10, 10);
	gui(numbers).box = gui::emptyBox;
	zy::Entity& entries = panel(R"({"clickable": true, "events": {"click": [1, "two", null, {"name": "test:Heard"}], "hover": "x"}})");
	press(10, 10);
	EXPECT_EQ(heard.json, 1) << "entries that are no event objects are skipped";
	gui(entries).box = gui::emptyBox;

	// An image that does not decode: the loader says so, the element stays without a quad.
	put("textures/broken.png", "not a picture");
	zy::Entity& picture = element(R"({"type": "Gui", "name": "Picture", "assets": [{"filename": "/broken.png", "multithreaded": false}], "metadata": {}})");
	// Four ticks a second apart give the hooks queued by the load time to come due before the
	// absence of a quad is checked.
	for (int i = 0; i < 4; ++i) {
		zy::time::current = zy::time::current + 1;
		picture.tick();
	}
	EXPECT_EQ(picture.getComponent<zy::Mesh>().vertex.count, 0u);
	EXPECT_FALSE(gui(picture).initialized);
	// An image that is not there at all.
	zy::Entity& missing = element(R"({"type": "Gui", "name": "Missing", "assets": [{"filename": "/nowhere.png", "multithreaded": false}], "metadata": {}})");
	for (int i = 0; i < 4; ++i) {
		zy::time::current = zy::time::current + 1;
		missing.tick();
	}
	EXPECT_EQ(missing.getComponent<zy::Mesh>().vertex.count, 0u);
	// An image asset that arrives without pixels.
	auto request = zy::asset::resolveToPayload(folder.file("textures/broken.png"));
	// The load hook is called by hand with a payload addressed to this entity, whose image never
	// decoded, so there are no pixels to size a quad from.
	request.component = true;
	request.uid = picture.getUid();
	picture.callHook("asset:Load.%UID%", request);
	EXPECT_EQ(picture.getComponent<zy::Mesh>().vertex.count, 0u);

	std::size_t warnings = 0;
	for (const auto& line : log.lines()) warnings += line.find("[WARNING]") != std::string::npos;
	// A lower bound, because the loader may add warnings of its own; the loop below looks for the
	// texts that matter.
	EXPECT_GE(warnings, 3u);
	for (const char* said : {"\"events\" is 5, not an object", "an entry of \"events\".\"click\" is 1", "broken.png", "nowhere.png", "could not be loaded"}) {
		bool found = false;
		for (const auto& line : log.lines()) found = found || line.find(said) != std::string::npos;
		EXPECT_TRUE(found) << said;
	}
}
