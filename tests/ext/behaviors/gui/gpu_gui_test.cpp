// The GUI layer as a user meets it: the client on a data root with a GUI manager, a panel and a
// text label, on lavapipe under Xvfb with validation (and its synchronisation checks) on, looked
// at and clicked through the X server.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ext/behaviors/gui/behavior.h>
#include <ext/behaviors/gui/text/glyphs.h>
#include <ext/behaviors/gui/text/layout.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/path.h>

#include "support/client_process.h"
#include "support/screenshot.h"
#include "support/temporary_folder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {
	using namespace std::chrono_literals;
	constexpr int width = 1280, height = 720;
	using Rgb = std::array<int, 3>;

	// The label: a full block in a tag's colour, placed and scaled by its transform.
	constexpr const char* labelText = "${#FF3030}\xe2\x96\x88";
	constexpr float labelX = 0.3f, labelY = -0.2f, labelScale = 4;

	class GpuGui : public test::ClientProcess {
	protected:
		GpuGui() { patience = std::chrono::seconds(120); }

		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			const std::filesystem::path data = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
			for (const char* folder : {"logs", "scenes/start", "scripts", "fonts", "textures"}) std::filesystem::create_directories(file(folder));
			std::filesystem::copy(data / "shaders", file("shaders"), std::filesystem::copy_options::recursive);
			std::filesystem::copy_file(data / "fonts/DejaVuSans.ttf", file("fonts/DejaVuSans.ttf"));
			std::filesystem::copy_file(data / "scripts/json.lua", file("scripts/json.lua"));
			root.put("data/config.json", R"({"window": {"size": [1280, 720], "visible": true},
				"engine": {"scenes": {"start": "Start"}, "ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}}}}})");
			root.put("data/scripts/main.lua", R"(hooks.add("test:Clicked", function(payload) io.print("Clicked from " .. payload.from) end))");

			// A 128 x 128 opaque panel.
			zy::Image::container_t pixels;
			for (int i = 0; i < 128 * 128; ++i) pixels.insert(pixels.end(), {40, 200, 80, 255});
			zy::Image panel;
			panel.loadFromBuffer(pixels, {128, 128}, 8, 4);
			ASSERT_TRUE(panel.save(file("textures/panel.png")));

			root.put("data/scenes/start/gui.json", R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "assets": ["panel.json", "label.json"], "metadata": {}})");
			root.put("data/scenes/start/panel.json", R"({"type": "Gui", "name": "Panel", "assets": ["/panel.png"],
				"transform": {"position": [-0.5, -0.5, 0]},
				"metadata": {"scaling": "fixed", "clickable": true, "events": {"click": {"name": "test:Clicked", "payload": {"from": "panel"}}}}})");
			root.put("data/scenes/start/label.json", std::string(R"({"type": "Gui", "name": "Label", "transform": {"position": [)") +
				std::to_string(labelX) + ", " + std::to_string(labelY) + R"(, 0], "scale": [4, 4, 1]},
				"metadata": {"font": "DejaVuSans.ttf", "string": ")" + labelText + R"("}})");
		}
		std::string file(const std::string& name) const { return root.file("data/" + name); }

		// The start scene, with or without the GUI.
		void scene(bool gui) {
			root.put("data/scenes/start/scene.json", std::string(R"({"name": "Start", "renderer": {"clear values": [[0.1, 0.3, 0.5, 1]]}, "assets": [)") +
				(gui ? R"("gui.json")" : "") + R"(], "metadata": {}})");
		}

		void start() {
			// The synchronisation checks keep memory past the layer's unload, as for GpuSynchronisation.
			const char* asan = std::getenv("ASAN_OPTIONS");
			test::ClientProcess::start({}, {{"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"}, {"ALSOFT_DRIVERS", "null"},
				{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}});
		}
		std::optional<::Window> window() { return findWindow(true); }

		// A screenshot once `ready` holds for it (or the last one taken when time runs out).
		zy::Image shot(::Window window, const std::function<bool(const zy::Image&)>& ready) {
			return test::ClientProcess::shot(window, ready, zy::Image::vec2_t{width, height});
		}

		// Where the label's block glyph lands: its box from the layout, through the label's matrix.
		pod::Vector<float, 2> glyphCentre() {
			namespace text = ext::gui::text;
			const std::string saved = zy::io::root;
			zy::io::root = file("");
			ext::GuiGlyphBehavior::Metadata settings;
			settings.font = "DejaVuSans.ttf";
			auto& store = text::glyphs();
			auto& face = store.font(zy::io::root + "/fonts/DejaVuSans.ttf");
			const auto tagged = text::readColourTags(labelText, {1, 1, 1});
			const auto laid = text::layout(text::utf16(tagged.text), tagged.colors, {1, 1, 1},
				[&](std::uint64_t code) -> const zy::Glyph& { return store.glyph(face, code, settings); });
			zy::io::root = saved;
			EXPECT_EQ(laid.boxes.size(), 1u);
			if (laid.boxes.empty()) return {0, 0};
			const auto& box = laid.boxes[0].box;
			const float x = labelX + labelScale * (box.x + box.z / 2), y = labelY + labelScale * (box.y + box.w / 2);
			return {(x + 1) / 2 * width, (y + 1) / 2 * height};
		}

		static Rgb at(const zy::Image& image, int x, int y) {
			const auto& pixels = image.getPixels();
			const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * image.getChannels();
			return {pixels[i], pixels[i + 1], pixels[i + 2]};
		}
		static bool near(const Rgb& seen, const Rgb& expected) {
			for (int c = 0; c < 3; ++c)
				if (std::abs(seen[c] - expected[c]) > 1) return false;
			return true;
		}
		static std::string text(const Rgb& rgb) { return std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]); }
	};
}

TEST_F(GpuGui, ThePanelAndTheLabelShowOverTheViewAndThePanelAnswersClicks) {
	const Rgb green{40, 200, 80}, red{255, 48, 48};
	const auto centre = glyphCentre();
	const int gx = static_cast<int>(centre.x), gy = static_cast<int>(centre.y);

	// The view alone first: what the layer must leave as it is.
	scene(false);
	start();
	auto plain = window();
	ASSERT_TRUE(plain) << output();
	// The clear colour, as the frame encodes it.
	const zy::Image view = shot(*plain, [&](const zy::Image& image) { return at(image, 640, 360) != Rgb{0, 0, 0}; });
	close(*plain);

	scene(true);
	start();
	auto shown = window();
	ASSERT_TRUE(shown) << output();
	const zy::Image layered = shot(*shown, [&](const zy::Image& image) { return near(at(image, 320, 180), green) && near(at(image, gx, gy), red); });
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) layered.save(keep);

	// The panel covers x 256-383, y 116-243.
	for (const auto& [x, y] : std::vector<std::pair<int, int>>{{258, 118}, {381, 118}, {258, 241}, {381, 241}})
		EXPECT_TRUE(near(at(layered, x, y), green)) << x << ", " << y << ": " << text(at(layered, x, y));
	for (const auto& [x, y] : std::vector<std::pair<int, int>>{{254, 114}, {385, 114}, {254, 245}, {385, 245}})
		EXPECT_EQ(at(layered, x, y), at(view, x, y)) << x << ", " << y << " is the view's";
	EXPECT_TRUE(near(at(layered, gx, gy), red)) << gx << ", " << gy << ": " << text(at(layered, gx, gy));
	// Across the glyph's edge each channel lies between the glyph's colour and the view's: its
	// alpha is applied once.
	for (int x = gx - 80; x <= gx + 80; ++x) {
		const Rgb seen = at(layered, x, gy), behind = at(view, x, gy);
		for (int c = 0; c < 3; ++c)
			EXPECT_TRUE(seen[c] >= std::min(red[c], behind[c]) - 1 && seen[c] <= std::max(red[c], behind[c]) + 1) << x << ": " << text(seen);
	}

	click(*shown, 100, 600);
	click(*shown, 320, 180);
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (output().find("Clicked from panel") == std::string::npos && !exited() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(50ms);
	close(*shown);
	const auto said = output();
	std::size_t clicks = 0;
	for (auto found = said.find("Clicked from panel"); found != std::string::npos; found = said.find("Clicked from panel", found + 1)) ++clicks;
	EXPECT_EQ(clicks, 1u) << "the click outside says nothing\n" << said;
	EXPECT_EQ(said.find("[Validation Layer]"), std::string::npos) << said;
	EXPECT_EQ(said.find("[ERROR]"), std::string::npos) << said;
	EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
}
