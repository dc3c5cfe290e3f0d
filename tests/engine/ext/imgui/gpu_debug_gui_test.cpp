// The debug console and the physics debug lines as a developer meets them: the client on a data
// root with a GUI manager, the player, the pause menu, a floor and a box, on lavapipe under Xvfb
// with validation on, looked at and typed into through the X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zy/utils/image/image.h>

#include "support/client_process.h"
#include "support/sample_copy.h"
#include "support/screenshot.h"
#include "support/temporary_folder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
	using namespace std::chrono_literals;
	constexpr int width = 1280, height = 720;
	using Rgb = std::array<int, 3>;

	// The view: world x, y straight onto the screen (an orthographic camera set by the fixture's
	// script), 160 pixels a metre, the origin at (320, 360); z only chooses the depth.
	constexpr float pixelsPerMetre = 160;
	constexpr float originX = 320, originY = 360;
	int screenX(float x) { return static_cast<int>(std::lround(originX + x * pixelsPerMetre)); }
	int screenY(float y) { return static_cast<int>(std::lround(originY - y * pixelsPerMetre)); }
	// The physics library draws a bounding box this much larger than its collider.
	constexpr float aabbMargin = 0.02f;
	// The box: a 1 m cube resting on the floor at the origin. The floor ends short of the console
	// (x 176 to 464), so that the console's region shows nothing but sky before the menu opens.
	constexpr float boxHalf = 0.5f, boxCentreY = 0.5f;

	// Where the console opens on a 1280-pixel-wide frame, and its input line.
	constexpr int consoleLeft = 480, consoleTop = 32, consoleRight = 1279, consoleBottom = 631;
	constexpr Rgb commandColour{255, 204, 153}, errorColour{255, 102, 102}, textColour{255, 255, 255};
	// The list between the buttons above and the input line below, and the "Clear" button.
	constexpr int listTop = consoleTop + 75, listBottom = consoleBottom - 45;
	constexpr int clearX = consoleLeft + 29, clearY = consoleTop + 34;
	// The sample's clickable panel (64 pixels square about GUI point (-0.88, -0.82)), and the
	// label right of it.
	constexpr int panelX = 77, panelY = 65;
	constexpr int labelLeft = 120, labelTop = 35, labelRight = 420, labelBottom = 90;
	// Where nothing is drawn: the fixture's scene has no sky box, so the lighting pass leaves black there.
	constexpr Rgb sky{0, 0, 0};

	class GpuDebugGui : public test::ClientProcess {
	protected:
		GpuDebugGui() { patience = std::chrono::seconds(120); }

		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			const std::filesystem::path data = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
			for (const char* folder : {"logs", "scenes/start", "scripts", "entities/gui/pause"}) std::filesystem::create_directories(file(folder));
			std::filesystem::copy(data / "shaders", file("shaders"), std::filesystem::copy_options::recursive);
			std::filesystem::copy_file(data / "scripts/json.lua", file("scripts/json.lua"));
			// The client runs a main script when there is one; none is needed here.
			root.put("data/scripts/main.lua", "");
			// The sample's own pause menu.
			std::filesystem::copy_file(data / "entities/gui/pause/main.json", file("entities/gui/pause/main.json"));

			root.put("data/scenes/start/scene.json", R"({"name": "Start", "behaviors": ["ExtSceneBehavior"], "renderer": {"clear values": [[0.1, 0.3, 0.5, 1]]},
				"assets": ["gui.json", "player.json", "floor.json", "box.json"], "metadata": {}})");
			root.put("data/scenes/start/gui.json", R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "metadata": {}})");
			// The sample's player: Escape sends "menu:Open", which the scene's behavior answers with the pause menu.
			root.put("data/scenes/start/player.json", R"({"name": "Player", "behaviors": ["PlayerBehavior"], "assets": ["/player.lua"], "metadata": {}})");
			root.put("data/scenes/start/floor.json", R"({"name": "Floor", "transform": {"position": [0, -0.5, 0]},
				"metadata": {"physics": {"type": "bounding box", "corner": [0.9, 0.5, 3], "recenter": false, "mass": 0}}})");
			root.put("data/scenes/start/box.json", std::string(R"({"name": "Box", "transform": {"position": [0, )") + std::to_string(boxCentreY) +
				R"(, 0]}, "metadata": {"physics": {"type": "bounding box", "corner": [0.5, 0.5, 0.5], "recenter": false, "mass": 0}}})");
			// The view straight onto the box: a script sets the player's camera every tick, and says
			// how far the player has turned about the upright whenever that changes.
			root.put("data/scripts/player.lua", R"(
				local said
				ent:bind("tick", function(self)
					local camera = self:getComponent(Components.Camera)
					camera:setProjection(Matrix4f.translate(Vector3f(-0.5, 0, 0.5)) * Matrix4f.scale(Vector3f(0.25, -0.25 * 16 / 9, 0.1)))
					local turn = self:getComponent(Components.Transform).orientation
					local yaw = 2 * math.atan2(turn.y, turn.w)
					if said == nil or math.abs(yaw - said) > 1e-6 then
						io.print(string.format("Player yaw %.6f", yaw))
						said = yaw
					end
				end)
			)");
		}
		std::string file(const std::string& name) const { return root.file("data/" + name); }

		// With `framerate`, frames are held to that many a second: keys typed at once then fall
		// between two frames.
		void configure(bool debugDraw, int framerate = 0, std::array<int, 2> windowSize = {width, height}) {
			size = windowSize;
			const std::string limiters = framerate ? R"("limiters": {"framerate": )" + std::to_string(framerate) + "}, " : "";
			// The pointer, wherever the server has it, does not turn the view: only keys do.
			root.put("data/config.json", std::string(R"({"window": {"size": [)") + std::to_string(size[0]) + ", " + std::to_string(size[1]) +
				R"(], "visible": true, "mouse": {"sensitivity": [0, 0]}},
				"engine": {)" + limiters + R"("scenes": {"start": "Start", "textures": {"max": {"2D": 12, "cube": 4, "3D": 11}}, "vxgi": {"cascades": 1}}, "ext": {"lua": {"modules": {"json": "/json.lua"}}, "imgui": {"enabled": true},
				"vulkan": {"validation": {"enabled": true}},
				"reactphysics": {"gravity": {"mode": "default"}, "debug draw": {"enabled": )" + (debugDraw ? "true" : "false") + R"(, "rate": 0.2}}}}})");
		}

		void start() { test::ClientProcess::start({}, {{"ALSOFT_DRIVERS", "null"}}); }
		std::optional<::Window> window() { return findWindow(true); }

		// A frame once `ready` holds for it (or the last one taken when time runs out).
		zy::Image shot(::Window window, const std::function<bool(const zy::Image&)>& ready) {
			return test::ClientProcess::shot(window, ready, zy::Image::vec2_t{static_cast<std::uint32_t>(size[0]), static_cast<std::uint32_t>(size[1])});
		}
		// A frame after the view has settled: the scene drawn, and two frames a while apart that agree.
		zy::Image settled(::Window window) {
			zy::Image before = shot(window, [](const zy::Image& image) { return near(at(image, 100, 100), sky); });
			for (int attempt = 0; attempt < 50; ++attempt) {
				std::this_thread::sleep_for(300ms);
				zy::Image after = test::capture(observer, window);
				if (after.getPixels() == before.getPixels()) return after;
				before = std::move(after);
			}
			return before;
		}

		static Rgb at(const zy::Image& image, int x, int y) {
			const auto& pixels = image.getPixels();
			const std::size_t i = (static_cast<std::size_t>(y) * image.getDimensions().x + static_cast<std::size_t>(x)) * image.getChannels();
			return {pixels[i], pixels[i + 1], pixels[i + 2]};
		}
		static bool near(const Rgb& seen, const Rgb& expected, int tolerance = 2) {
			for (int c = 0; c < 3; ++c)
				if (std::abs(seen[c] - expected[c]) > tolerance) return false;
			return true;
		}
		// Pixels of the colour inside the rectangle.
		static int count(const zy::Image& image, const Rgb& colour, int left, int top, int right, int bottom) {
			int found = 0;
			for (int y = top; y <= bottom; ++y)
				for (int x = left; x <= right; ++x) found += near(at(image, x, y), colour);
			return found;
		}
		// Pixels that differ between two frames.
		static int changed(const zy::Image& a, const zy::Image& b) {
			int found = 0;
			for (int y = 0; y < height; ++y)
				for (int x = 0; x < width; ++x) found += at(a, x, y) != at(b, x, y);
			return found;
		}
		static bool sameRegion(const zy::Image& a, const zy::Image& b, int left, int top, int right, int bottom) {
			for (int y = top; y <= bottom; ++y)
				for (int x = left; x <= right; ++x)
					if (at(a, x, y) != at(b, x, y)) return false;
			return true;
		}
		static std::string text(const Rgb& rgb) { return std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]); }

		void keep(const zy::Image& image, const char* name) {
			if (const char* folder = std::getenv("ZY_KEEP_SCREENSHOT")) image.save(std::string(folder) + "/" + name + ".png");
		}

		// The window's size as configured.
		std::array<int, 2> size{width, height};
	};
}

TEST_F(GpuDebugGui, EscapeOpensTheConsoleWhichRunsCommandsAndTheLinesOutlineTheBox) {
	// The box's bounding box on screen: its left edge, halfway up.
	const int edgeX = screenX(-boxHalf - aabbMargin), edgeY = screenY(boxCentreY);
	// Away from every line: inside the box's outline, and in the sky.
	const std::vector<std::pair<int, int>> awayFromLines{{screenX(0), screenY(boxCentreY)}, {100, 100}};

	// The same scene without lines first.
	configure(false);
	start();
	auto plainWindow = window();
	ASSERT_TRUE(plainWindow) << output();
	const zy::Image plain = settled(*plainWindow);
	keep(plain, "plain");
	close(*plainWindow);

	configure(true);
	start();
	auto shown = window();
	ASSERT_TRUE(shown) << output();
	// Keys go to the client's window, wherever suites before this one left the focus and the pointer.
	focus(*shown);
	pointAt(*shown, 100, 600);
	const auto red = [&](const zy::Image& image) {
		for (int x = edgeX - 2; x <= edgeX + 2; ++x)
			if (near(at(image, x, edgeY), {255, 0, 0})) return true;
		return false;
	};
	const zy::Image lined = shot(*shown, red);
	keep(lined, "lines");
	EXPECT_TRUE(red(lined)) << "no red line near x " << edgeX << " at y " << edgeY << ": " << text(at(lined, edgeX, edgeY));
	for (const auto& [x, y] : awayFromLines) EXPECT_EQ(at(lined, x, y), at(plain, x, y)) << x << ", " << y;
	// No console before the menu.
	EXPECT_TRUE(sameRegion(lined, plain, consoleLeft, consoleTop, consoleRight, consoleBottom));

	// One tap, however slow the frames: the press is kept until a tick has seen it.
	press(XK_Escape);
	const zy::Image opened = shot(*shown, [&](const zy::Image& image) { return !sameRegion(image, lined, consoleLeft, consoleTop, consoleRight, consoleBottom); });
	keep(opened, "console");
	ASSERT_FALSE(sameRegion(opened, lined, consoleLeft, consoleTop, consoleRight, consoleBottom)) << output();
	EXPECT_EQ(count(opened, commandColour, consoleLeft, consoleTop, consoleRight, consoleBottom), 0);
	EXPECT_GT(count(opened, textColour, consoleLeft, listTop, consoleRight, listBottom), 0) << "the log is listed";

	// "Clear" empties the list. A loaded machine's frames outlast a second, and physics falling
	// behind says so once a second: a line or two may be listed again by the frame shown.
	const int listed = count(opened, textColour, consoleLeft, listTop, consoleRight, listBottom);
	const auto emptied = [&](const zy::Image& image) { return count(image, textColour, consoleLeft, listTop, consoleRight, listBottom) * 4 < listed; };
	click(*shown, clearX, clearY);
	const zy::Image cleared = shot(*shown, emptied);
	keep(cleared, "cleared");
	ASSERT_TRUE(emptied(cleared)) << count(cleared, textColour, consoleLeft, listTop, consoleRight, listBottom) << " of " << listed << "\n" << output();
	const int errorsBefore = count(cleared, errorColour, consoleLeft, consoleTop, consoleRight, consoleBottom);

	// Into the input line at the window's foot, then a command: its echo in the command colour, and
	// the reply (the list of commands) in the text colour.
	// Typing waits for a frame that has taken the click (the line then shows hovered and active):
	// on a loaded machine a frame can take longer than any fixed pause, and keys sent before
	// the line holds the focus go nowhere.
	const zy::Image unfocused = test::capture(observer, *shown);
	click(*shown, consoleLeft + 100, consoleBottom - 17);
	shot(*shown, [&](const zy::Image& image) {
		return !sameRegion(image, unfocused, consoleLeft, consoleBottom - 30, consoleRight, consoleBottom - 4);
	});
	type("help");
	press(XK_Return);
	const zy::Image answered = shot(*shown, [&](const zy::Image& image) {
		return count(image, commandColour, consoleLeft, listTop, consoleRight, listBottom) > 0 &&
			count(image, textColour, consoleLeft, listTop, consoleRight, listBottom) > 0;
	});
	keep(answered, "help");
	EXPECT_GT(count(answered, commandColour, consoleLeft, listTop, consoleRight, listBottom), 0) << output();
	EXPECT_GT(count(answered, textColour, consoleLeft, listTop, consoleRight, listBottom), 0) << output();

	// A Tab that completes nothing says so in the list, and logs nothing: nothing failed.
	type("xyz");
	press(XK_Tab);
	const zy::Image refused = shot(*shown, [&](const zy::Image& image) { return !sameRegion(image, answered, consoleLeft, listTop, consoleRight, listBottom); });
	keep(refused, "no-match");
	EXPECT_FALSE(sameRegion(refused, answered, consoleLeft, listTop, consoleRight, listBottom)) << output();
	EXPECT_EQ(count(refused, errorColour, consoleLeft, consoleTop, consoleRight, consoleBottom), errorsBefore) << "no line in the error colour";

	close(*shown);
	const std::string said = output();
	EXPECT_EQ(said.find("No match for"), std::string::npos) << said;
	EXPECT_EQ(said.find("[Validation Layer]"), std::string::npos) << said;
	EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
	// No error at all but the fixture's missing sky box, which the scene says twice.
	std::size_t errors = 0;
	std::istringstream lines(said);
	for (std::string line; std::getline(lines, line);)
		errors += line.starts_with("[ERROR]") && line.find("skybox") == std::string::npos && line.find("Sky box") == std::string::npos;
	EXPECT_EQ(errors, 0u) << said;
}

TEST_F(GpuDebugGui, TheLinesStayOnTheBoxAfterThePlayerTurns) {
	configure(true);
	start();
	auto shown = window();
	ASSERT_TRUE(shown) << output();
	focus(*shown);
	pointAt(*shown, 100, 600);

	// Halfway up the box only upright edges cross the row: the four of its bounding box (red) and
	// of its shape (green, 0.02 m inside).
	const int row = screenY(boxCentreY);
	const double bounds = (boxHalf + aabbMargin) * pixelsPerMetre, shape = boxHalf * pixelsPerMetre;
	const auto colourNear = [&](const zy::Image& image, double x, const Rgb& colour) {
		const int middle = static_cast<int>(std::lround(x));
		for (int column = middle - 2; column <= middle + 2; ++column)
			if (column >= 0 && column < width && near(at(image, column, row), colour)) return true;
		return false;
	};
	const auto outerRed = [&](const zy::Image& image) -> std::optional<std::pair<int, int>> {
		std::optional<std::pair<int, int>> found;
		for (int x = 0; x < width; ++x) {
			if (!near(at(image, x, row), {255, 0, 0})) continue;
			if (!found) found = std::pair{x, x};
			found->second = x;
		}
		return found;
	};
	const zy::Image facing = shot(*shown, [&](const zy::Image& image) {
		return colourNear(image, originX - bounds, {255, 0, 0}) && colourNear(image, originX + bounds, {255, 0, 0});
	});
	keep(facing, "facing");
	ASSERT_TRUE(colourNear(facing, originX - bounds, {255, 0, 0}) && colourNear(facing, originX + bounds, {255, 0, 0})) << output();

	// Turned by t about the upright through the box's middle, a square of half width h shows its
	// upright edges at ±h(|cos t| + |sin t|) and ±h||cos t| - |sin t||.
	// The two squares' inner edges lie (bounds - shape)|c - s| pixels apart: within two pixels the
	// green one may be drawn over the red one, and either colour shows there.
	const auto outlined = [&](const zy::Image& image, double yaw) {
		const double c = std::abs(std::cos(yaw)), s = std::abs(std::sin(yaw));
		const bool innerApart = (bounds - shape) * std::abs(c - s) > 2;
		for (const double side : {-1.0, 1.0}) {
			const double inner = originX + side * bounds * std::abs(c - s);
			const bool innerShown = colourNear(image, inner, {255, 0, 0}) || (!innerApart && colourNear(image, inner, {0, 255, 0}));
			if (!colourNear(image, originX + side * bounds * (c + s), {255, 0, 0}) || !innerShown || !colourNear(image, originX + side * shape * (c + s), {0, 255, 0}))
				return false;
		}
		return true;
	};
	// The turn the script said last; a frame may still show an earlier one, as under load a tick
	// takes longer than the pause between two captures that agree.
	const auto saidYaw = [&] {
		const std::string said = output();
		const auto last = said.rfind("Player yaw ");
		return last == std::string::npos ? 0.0 : std::stod(said.substr(last + 11));
	};

	// Turning right: held again until a frame shows the box across a corner. A press turns the
	// player by a tick's worth; the frames are then measured against the turn said last, until
	// one shows it.
	const auto wider = [&](const zy::Image& image) {
		const auto seen = outerRed(image);
		return seen && (seen->second - seen->first) / 2.0 > bounds + 6;
	};
	zy::Image turned = facing;
	double yaw = 0;
	for (int attempt = 0; attempt < 10 && !exited() && !wider(turned); ++attempt) {
		const double before = yaw;
		press(XK_Right, 300ms);
		turned = shot(*shown, [&](const zy::Image& image) {
			yaw = saidYaw();
			return yaw != before && outlined(image, yaw);
		});
		if (!outlined(turned, yaw)) break;
	}
	keep(turned, "turned");
	ASSERT_TRUE(wider(turned)) << "the outline stayed where it was drawn before the turn" << output();
	EXPECT_TRUE(outlined(turned, yaw)) << "yaw " << yaw << output();

	close(*shown);
	const std::string all = output();
	EXPECT_EQ(all.find("[Validation Layer]"), std::string::npos) << all;
	EXPECT_EQ(all.find("Sanitizer"), std::string::npos) << all;
}

// As a user meets the console on a slow machine, in the small window the README suggests for
// speed: frames at four a second, every key a tap that comes and goes between two frames, typed
// without a click and without waiting for the console to show.
TEST_F(GpuDebugGui, TapsOpenAndCloseTheMenuAndEveryTypedKeyReachesTheConsole) {
	const int smallWidth = 640, smallHeight = 360;
	configure(false, 4, {smallWidth, smallHeight});
	start();
	auto shown = window();
	ASSERT_TRUE(shown) << output();
	focus(*shown);
	pointAt(*shown, 100, 300);
	const zy::Image plain = settled(*shown);
	// The console fills a window this small.
	const auto console = [&](const zy::Image& image) { return !sameRegion(image, plain, 0, 0, smallWidth - 1, smallHeight - 1); };
	const auto pointer = [&] {
		::Window rootWindow, child;
		int rootX = 0, rootY = 0, x = -1, y = -1;
		unsigned mask = 0;
		XQueryPointer(observer, *shown, &rootWindow, &child, &rootX, &rootY, &x, &y, &mask);
		return std::array<int, 2>{x, y};
	};

	press(XK_Escape);
	const zy::Image opened = shot(*shown, console);
	ASSERT_TRUE(console(opened)) << output();
	const auto openedAt = std::chrono::steady_clock::now();
	keep(opened, "tapped-open");
	// The input line lies at the window's foot, inside it: a click there leaves it the keyboard
	// (one on the list would take the keyboard from it), and "scene" runs. The menu frees the
	// mouse: it stays where it is put.
	click(*shown, 100, smallHeight - 18);
	type("scene");
	press(XK_Return);

	// Escape again closes it: the player has control again (V, free flight, says so in the log), and
	// the mouse is held at the window's centre.
	press(XK_Escape);
	const zy::Image closed = shot(*shown, [&](const zy::Image& image) { return !console(image); });
	ASSERT_FALSE(console(closed)) << output();
	press(XK_v);
	EXPECT_TRUE(printed("abled noclip: ")) << output();
	EXPECT_EQ(pointer(), (std::array<int, 2>{smallWidth / 2, smallHeight / 2}));

	// The scene opens a menu at most every two seconds. Escape, then at once "help" and Enter,
	// "qitxyz", three BackSpaces, two Left arrows and a "u" make "quit", which Tab completes
	// (leaving a blank after it) at the line's end: it ends the run. The keys typed before the
	// console is drawn wait for its input line.
	std::this_thread::sleep_until(openedAt + 2500ms);
	press(XK_Escape);
	type("help");
	press(XK_Return);
	type("qitxyz");
	for (KeySym key : {XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_Left, XK_Left}) press(key);
	type("u");
	for (KeySym key : {XK_End, XK_Tab, XK_Return}) press(key);
	ASSERT_EQ(waitForExit(), 0) << output();
	const std::string said = output();
	// The output log holds the lines as they ran.
	const std::string transcript = zy::test::TemporaryFolder::get(file("logs/output.txt"));
	EXPECT_NE(transcript.find("]: > scene\n"), std::string::npos) << transcript;
	EXPECT_NE(transcript.find("]: > help\n"), std::string::npos) << transcript;
	EXPECT_NE(transcript.find("]: < List of commands:\n"), std::string::npos) << transcript;
	EXPECT_NE(transcript.find("]: > quit \n"), std::string::npos) << transcript;
	EXPECT_NE(said.find("Natural termination!"), std::string::npos) << said;
	EXPECT_EQ(said.find("[Validation Layer]"), std::string::npos) << said;
	EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
}

TEST_F(GpuDebugGui, TheSampleTakesTapsItsPanelRelabelsAndTheConsoleGivesControlBack) {
	// The sample's own data root, as scripts/run starts it, with validation on.
	test::copySample(root.file("data"));
	std::string config = zy::test::TemporaryFolder::get(file("config.json"));
	const std::string vulkan = "\"vulkan\": {";
	const auto group = config.find(vulkan);
	ASSERT_NE(group, std::string::npos);
	config.insert(group + vulkan.size(), R"("validation": {"enabled": true}, )");
	root.put("data/config.json", config);

	start();
	auto shown = window();
	ASSERT_TRUE(shown) << output();
	focus(*shown);
	pointAt(*shown, 100, 600);
	// The console's title bar, right of its title: one colour from end to end, focused or not.
	const auto titleBar = [](const zy::Image& image) {
		for (const Rgb& colour : {Rgb{41, 74, 122}, Rgb{10, 10, 10}})
			if (count(image, colour, consoleLeft + 200, consoleTop + 2, consoleRight - 40, consoleTop + 2) == consoleRight - 40 - consoleLeft - 200 + 1)
				return true;
		return false;
	};
	// The scene drawn, and no console.
	const zy::Image before = shot(*shown, [](const zy::Image& image) { return !near(at(image, 100, 100), {0, 0, 0}); });
	keep(before, "sample");
	EXPECT_FALSE(titleBar(before));

	// The sample's frames are slow in this build, far slower than a tap: each is seen all the same.
	press(XK_F11);
	EXPECT_TRUE(printed("Screenshot saved to")) << output();
	press(XK_Escape);
	const zy::Image opened = shot(*shown, titleBar);
	keep(opened, "sample-console");
	ASSERT_TRUE(titleBar(opened)) << output();

	// The panel at the top left, clicked while the menu frees the mouse: the label beside it changes.
	click(*shown, panelX, panelY);
	const zy::Image relabelled = shot(*shown, [&](const zy::Image& image) { return !sameRegion(image, opened, labelLeft, labelTop, labelRight, labelBottom); });
	keep(relabelled, "sample-relabelled");
	EXPECT_FALSE(sameRegion(relabelled, opened, labelLeft, labelTop, labelRight, labelBottom)) << output();
	EXPECT_TRUE(printed("Clicked the start scene's panel")) << output();

	// The console's close button closes the menu: W walks the player again.
	click(*shown, consoleRight - 11, consoleTop + 9);
	const zy::Image closed = shot(*shown, [&](const zy::Image& image) { return !titleBar(image); });
	ASSERT_FALSE(titleBar(closed)) << output();
	press(XK_w);
	const auto walked = [&](const zy::Image& image) { return changed(image, closed) > width * height / 4; };
	const zy::Image ahead = shot(*shown, walked);
	keep(ahead, "sample-walked");
	EXPECT_TRUE(walked(ahead)) << changed(ahead, closed) << " pixels changed; " << output();

	close(*shown);
	const std::string said = output();
	EXPECT_EQ(said.find("[Validation Layer]"), std::string::npos) << said;
	EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
}
