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
#include <sys/inotify.h>
#include <sys/stat.h>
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
			// The synchronisation checks keep memory past the layer's unload, which the client does not
			// keep loaded: its leak checks are off.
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
			auto& face = store.font(zy::io::inRoot("fonts/DejaVuSans.ttf"));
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

// Text settings a user's data can carry that once blocked or crashed the run: a font that is a
// FIFO (its open waited on the main thread for a writer), a font that is a link to a file outside
// the data root (read and drawn), and padding of two billion pixels (gigabytes zero-filled). Each
// is said in one ERROR and its text shows nothing; the panel and the good label still show, the
// frames keep coming, nothing outside the data root is read, and the run ends cleanly.
TEST_F(GpuGui, HostileFontsAndPaddingShowNothingAndTheFramesGoOn) {
	const Rgb green{40, 200, 80}, red{255, 48, 48};
	const auto centre = glyphCentre();
	const int gx = static_cast<int>(centre.x), gy = static_cast<int>(centre.y);

	const zy::test::TemporaryFolder outside;
	const std::string outsideFont = outside.file("outside.ttf");
	std::filesystem::copy_file(file("fonts/DejaVuSans.ttf"), outsideFont);
	std::filesystem::create_symlink(outsideFont, file("fonts/linked.ttf"));
	ASSERT_EQ(::mkfifo(file("fonts/pipe.ttf").c_str(), 0600), 0);
	const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	ASSERT_GE(::inotify_add_watch(watch, outsideFont.c_str(), IN_ACCESS), 0);

	// The three labels stand left of and below the good one, their glyphs where that label's
	// would be moved by as much.
	struct Hostile { const char* name; const char* settings; float dx, dy; };
	const Hostile hostile[] = {
		{"pipe", R"("font": "pipe.ttf")", -1.1f, 0.7f},
		{"linked", R"("font": "linked.ttf")", -0.7f, 0.7f},
		{"padded", R"("font": "DejaVuSans.ttf", "padding": [2000000000, 2000000000])", -0.3f, 0.7f},
	};
	std::string assets = R"("panel.json", "label.json")";
	for (const auto& h : hostile) {
		root.put(std::string("data/scenes/start/") + h.name + ".json", std::string(R"({"type": "Gui", "name": ")") + h.name +
			R"(", "transform": {"position": [)" + std::to_string(labelX + h.dx) + ", " + std::to_string(labelY + h.dy) +
			R"(, 0], "scale": [4, 4, 1]}, "metadata": {)" + h.settings + R"(, "string": ")" + labelText + R"("}})");
		assets += std::string(R"(, ")") + h.name + R"(.json")";
	}
	root.put("data/scenes/start/gui.json", R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "assets": [)" + assets + R"(], "metadata": {}})");
	root.put("data/scenes/start/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
	root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function(self)
	frames = frames + 1
	if frames % 30 == 0 then io.print("Frames: " .. frames) end
end)
)");
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "renderer": {"clear values": [[0.1, 0.3, 0.5, 1]]},
		"assets": ["gui.json", "director.json"], "metadata": {}})");

	start();
	auto shown = window();
	ASSERT_TRUE(shown) << output();
	const zy::Image layered = shot(*shown, [&](const zy::Image& image) { return near(at(image, 320, 180), green) && near(at(image, gx, gy), red); });
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) layered.save(keep);
	EXPECT_TRUE(near(at(layered, 320, 180), green)) << text(at(layered, 320, 180));
	EXPECT_TRUE(near(at(layered, gx, gy), red)) << text(at(layered, gx, gy));
	for (const auto& h : hostile) {
		const int x = gx + static_cast<int>(h.dx / 2 * width), y = gy + static_cast<int>(h.dy / 2 * height);
		ASSERT_TRUE(x >= 0 && x < width && y >= 0 && y < height) << h.name;
		EXPECT_FALSE(near(at(layered, x, y), red)) << h.name << " at " << x << ", " << y << ": " << text(at(layered, x, y));
	}
	// Frames go on after the picture: two more reports than there were when it was taken.
	std::size_t reports = 0;
	for (auto found = output().find("Frames: "); found != std::string::npos; found = output().find("Frames: ", found + 1)) ++reports;
	const std::string later = "Frames: " + std::to_string(30 * (reports + 2));
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (output().find(later) == std::string::npos && !exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
	EXPECT_NE(output().find(later), std::string::npos) << output();
	close(*shown);

	const auto said = output();
	std::size_t errors = 0;
	for (auto found = said.find("[ERROR]"); found != std::string::npos; found = said.find("[ERROR]", found + 1)) ++errors;
	EXPECT_EQ(errors, 3u) << said;
	for (const char* reason : {"pipe.ttf: a pipe, not a regular file", "linked.ttf: a symbolic link leads it outside the data root", "it is left empty"})
		EXPECT_NE(said.find(reason), std::string::npos) << reason << "\n" << said;
	EXPECT_EQ(said.find("[Validation Layer]"), std::string::npos) << said;
	EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
	char events[4096];
	EXPECT_LT(::read(watch, events, sizeof events), 0) << "the font outside the data root was read";
	::close(watch);
}
