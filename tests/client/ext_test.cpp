// The host's window set-up, window hooks and per-frame input, against a display-free window system.
#include <gtest/gtest.h>

#include <client/ext.h>
#include <ext/main/main.h>
#include <zy/engine/object/hooks.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/imgui/focused.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/inputs.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "support/allocation_peak.h"
#include "support/declaring_files.h"
#include "support/fake_clock.h"
#include "support/fake_native.h"
#include "support/log_capture.h"
#include "support/temporary_folder.h"

using Size = pod::Vector<int, 2>;
namespace states = zy::inputs::kbm::states;
namespace settings = ext::vulkan::settings;

namespace {
	class HostWindow : public ::testing::Test {
	protected:
		test::FakeNative native;  // outlives the window
		spec::win32::Window window;
		zy::Serializer config;

		void SetUp() override {
			ext::config = zy::Serializer();
			client::ready = false;
			settings::width = 1280;
			settings::height = 720;
			ext::vulkan::states::resized = false;
			states::Mouse = pod::Vector<float, 2>{0, 0};
		}
		void TearDown() override {
			zy::hooks.removeHooks();
			ext::config = zy::Serializer();
			client::ready = false;
			zy::io::root = "./data/";
		}

		void setUp(const char* json) {
			config = zy::Serializer(ext::json::Value(nlohmann::json::parse(json)));
			client::setUp(window, config);
		}
		test::FakeNative::Window& native_window() { return native.windows[window.getHandle()]; }
		static std::size_t warnings(const test::LogCapture& log) {
			const auto lines = log.lines();
			return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("[WARNING]") != std::string::npos; }));
		}
		// A PNG of two pixels, one above the other.
		static void writeIcon(const std::string& path) {
			zy::Image image;
			const unsigned char pixels[] = {1, 2, 3, 255, 4, 5, 6, 255};
			image.loadFromBuffer(pixels, {1, 2}, 8, 4);
			ASSERT_TRUE(image.save(path));
		}
		void focus() { native.focus = window.getHandle(); }
	};
}

TEST_F(HostWindow, WithoutKeysTakesTheScreenSizeStaysHiddenAndReportsTheRefreshRate) {
	setUp("{}");
	EXPECT_EQ(native_window().size, native.screen);
	EXPECT_FALSE(native_window().visible);
	EXPECT_EQ(config["window"]["size"], nlohmann::json::parse("[1920, 1080]"));
	EXPECT_EQ(settings::width, 1920u);
	EXPECT_EQ(settings::height, 1080u);
	EXPECT_EQ(ext::config["window"]["refresh rate"], 144);
	EXPECT_TRUE(client::ready);
	EXPECT_EQ(zy::hooks.size(), 5u);
}

TEST_F(HostWindow, AppliesTheWindowKeys) {
	setUp(R"({"window": {"size": [640, 480.9], "title": "Game", "visible": 1, "mouse": {"visible": true},
		"keyboard": {"repeat": false}, "mode": "borderless"}})");
	EXPECT_TRUE(native_window().visible);
	EXPECT_EQ(native_window().title, "Game");
	EXPECT_EQ(native_window().cursor, native.arrowCursor());
	EXPECT_FALSE(window.keyRepeat);
	EXPECT_EQ(settings::width, 640u);
	EXPECT_EQ(settings::height, 480u);
	// Borderless covers the screen; the render size stays what the configuration asked for.
	EXPECT_EQ(native_window().size, native.screen);
}

TEST_F(HostWindow, TheDebugGuiKeepsTheCursorHiddenWhateverElseAsks) {
	setUp(R"({"window": {"size": [320, 200], "mouse": {"visible": true}}, "engine": {"ext": {"imgui": {"enabled": true}}}})");
	EXPECT_EQ(native_window().cursor, 0);
	zy::hooks.call("window:Mouse.CursorVisibility", pod::payloads::windowMouseCursorVisibility{{"window:Mouse.CursorVisibility", "client"}, true});
	EXPECT_EQ(native_window().cursor, 0);
}

TEST_F(HostWindow, KeysOfAnotherTypeFallBackQuietly) {
	test::LogCapture log;
	setUp(R"({"window": {"size": "big", "title": 7, "mouse": true, "terminal": [], "icon": 3, "mode": {}}})");
	EXPECT_EQ(native_window().size, native.screen);
	EXPECT_EQ(native_window().title, "");
	// A later change of a key under a member of another type leaves the document alone.
	zy::hooks.call("window:Mouse.CursorVisibility", pod::payloads::windowMouseCursorVisibility{{"window:Mouse.CursorVisibility", "client"}, false});
	EXPECT_EQ(config["window"]["mouse"], true);
	for (const auto& line : log.lines()) EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
}

// The window is made at a size the screen holds: a larger one is brought down to it, and a value
// that is not a width and a height takes the screen's size; each said in one WARNING naming the
// size used. Missing, [0, 0] and [-1, -1] stand for the screen's size, quietly.
TEST_F(HostWindow, TheWindowSizeIsBoundedByTheScreen) {
	const struct {
		const char* size;  // JSON, or nothing for a missing key
		Size used;
		bool warned;
	} cases[] = {
		{nullptr, {1920, 1080}, false},
		{"null", {1920, 1080}, false},
		{"[0, 0]", {1920, 1080}, false},
		{"[-1, -1]", {1920, 1080}, false},
		{"[640, 480]", {640, 480}, false},
		{"[1920, 1080]", {1920, 1080}, false},
		{"[65535, 65535]", {1920, 1080}, true},
		{"[1e308, 1e308]", {1920, 1080}, true},
		{"[4000, 600]", {1920, 600}, true},
		{"\"abc\"", {1920, 1080}, true},
		{"\"[NaN,NaN]\"", {1920, 1080}, true},  // what the command line leaves of such a value
		{"[\"a\", \"b\"]", {1920, 1080}, true},
		{"[640]", {1920, 1080}, true},
		{"[1, 2, 3]", {1920, 1080}, true},
		{"[-5, -5]", {1920, 1080}, true},
		{"[0, 480]", {1920, 1080}, true},
		// Numbers past 32 bits saturate: none wraps to a small size or to one below 1.
		{"[4294967616, 4294967536]", {1920, 1080}, true},
		{"[9007199254740993, 9007199254740993]", {1920, 1080}, true},
		{"[2147483648, 2147483648]", {1920, 1080}, true},
		{"[-4294966656, 480]", {1920, 1080}, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.size ? c.size : "missing");
		test::LogCapture log;
		nlohmann::json document = nlohmann::json::object();
		if (c.size) document["window"]["size"] = nlohmann::json::parse(c.size);
		zy::Serializer copy{ext::json::Value(document)};
		spec::win32::Window subject;
		client::setUp(subject, copy);
		EXPECT_EQ(native.windows[subject.getHandle()].size, c.used);
		EXPECT_EQ(settings::width, static_cast<unsigned>(c.used.x));
		EXPECT_EQ(settings::height, static_cast<unsigned>(c.used.y));
		EXPECT_EQ(copy["window"]["size"], nlohmann::json::array({c.used.x, c.used.y}));
		EXPECT_EQ(warnings(log), c.warned ? 1u : 0u);
		if (c.warned) {
			EXPECT_TRUE(log.mentions(fmt::format(" {}x{} is used", c.used.x, c.used.y)));
			EXPECT_TRUE(log.mentions("The window size " + ext::json::printable(ext::json::Value(document["window"]["size"])) + " is "));
		}
		zy::hooks.removeHooks();
	}
}

// A million numbers are no width and height either: one WARNING, which quotes the value's start
// and end and says how much it left out.
TEST_F(HostWindow, AHugeWindowSizeIsSaidInABoundedLine) {
	test::LogCapture log;
	nlohmann::json numbers = nlohmann::json::array();
	for (int i = 0; i < 1000000; ++i) numbers.push_back(640);
	zy::Serializer copy{ext::json::Value(nlohmann::json{{"window", {{"size", numbers}}}})};
	spec::win32::Window subject;
	client::setUp(subject, copy);
	EXPECT_EQ(native.windows[subject.getHandle()].size, (Size{1920, 1080}));
	EXPECT_EQ(warnings(log), 1u);
	for (const auto& line : log.lines()) EXPECT_LT(line.size(), 2 * zy::io::quotedBytes) << line.substr(0, 200);
	EXPECT_TRUE(log.mentions("The window size [640,640,640,"));
	EXPECT_TRUE(log.mentions(fmt::format("...[{} bytes left out]...", numbers.dump().size() - zy::io::quotedBytes)));
}

TEST_F(HostWindow, LoadsTheIconFlippedAndSurvivesAMissingOne) {
	zy::test::TemporaryFolder folder;
	zy::io::root = folder.path() + "/";
	std::filesystem::create_directories(folder.file("textures"));
	writeIcon(folder.file("textures/icon.png"));

	// Named like a document's image: in the root's textures.
	setUp(R"({"window": {"size": [64, 64], "icon": "/icon.png"}})");
	EXPECT_NE(native_window().icon, nullptr);
	// Bottom row first, in the window system's BGRA order.
	EXPECT_EQ(native.lastIconBytes, (std::vector<unsigned char>{6, 5, 4, 255, 3, 2, 1, 255}));

	spec::win32::Window other;
	zy::Serializer missing(ext::json::Value(nlohmann::json::parse(R"({"window": {"icon": "/none.png"}})")));
	client::setUp(other, missing);
	EXPECT_EQ(native.windows[other.getHandle()].icon, nullptr);
}

// An icon larger than any icon may be is refused by its file's header, before a pixel of it is
// decoded: one ERROR names the file and its size, and the window keeps no icon.
TEST_F(HostWindow, AnIconLargerThanAnIconIsRefusedByItsHeader) {
	zy::test::TemporaryFolder folder;
	zy::io::root = folder.path() + "/";
	std::filesystem::create_directories(folder.file("textures"));
	const std::string path = folder.put("textures/huge.png", test::declaring::pngDeclaringASizeOf(6000, 6000));
	test::LogCapture log;
	std::int64_t peak = 0;
	{
		test::AllocationPeak meter;
		setUp(R"({"window": {"size": [64, 64], "icon": "/huge.png"}})");
		peak = meter.peak();
	}
	EXPECT_EQ(native_window().icon, nullptr);
	std::vector<std::string> errors;
	for (const auto& line : log.lines())
		if (line.starts_with("[ERROR]")) errors.push_back(line);
	ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(log.lines());
	EXPECT_NE(errors[0].find(path + ": the image is 6000x6000, outside 1 to 4096 pixels a side"), std::string::npos) << errors[0];
	if (test::AllocationPeak::available()) {
		EXPECT_LT(peak, 16 << 20);
	}
}

// An icon named outside the data root, or through a link that leads out of it, is never opened:
// each name that leads out is refused in one WARNING; an absolute name is the root's own.
TEST_F(HostWindow, AnIconOutsideTheDataRootIsNeverOpened) {
	zy::test::TemporaryFolder folder;
	zy::io::root = folder.file("data") + "/";
	std::filesystem::create_directories(folder.file("data/textures"));
	std::filesystem::create_directories(folder.file("outside"));
	writeIcon(folder.file("outside/evil.png"));
	// The same picture under a name that no data folder claims.
	std::filesystem::copy_file(folder.file("outside/evil.png"), folder.file("outside/evil"));
	std::filesystem::create_symlink("../../outside/evil.png", folder.file("data/textures/linked.png"));
	const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	ASSERT_GE(::inotify_add_watch(watch, folder.file("outside").c_str(), IN_OPEN | IN_ACCESS), 0);

	const struct {
		std::string name;
		std::size_t warnings;
	} cases[] = {
		{folder.file("outside/evil"), 1},
		{"../../outside/evil.png", 1},
		{"/linked.png", 1},
		{folder.file("outside/evil.png"), 0},  // data/textures/<that path>, which is not there
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		test::LogCapture log;
		nlohmann::json document;
		document["window"]["icon"] = c.name;
		zy::Serializer copy{ext::json::Value(document)};
		spec::win32::Window subject;
		client::setUp(subject, copy);
		EXPECT_EQ(native.windows[subject.getHandle()].icon, nullptr);
		EXPECT_EQ(warnings(log), c.warnings);
		zy::hooks.removeHooks();
	}
	char events[4096];
	const auto seen = ::read(watch, events, sizeof events);
	::close(watch);
	EXPECT_LT(seen, 0) << "a file outside the data root was opened";
}

TEST_F(HostWindow, CursorVisibilityHidesGrabsAndCentresTogether) {
	setUp(R"({"window": {"size": [320, 200], "mouse": {"visible": true}}})");
	const auto send = [](bool visible) {
		zy::hooks.call("window:Mouse.CursorVisibility", pod::payloads::windowMouseCursorVisibility{{"window:Mouse.CursorVisibility", "client"}, visible});
	};
	send(false);
	EXPECT_EQ(native_window().cursor, 0);
	EXPECT_EQ(native.clipped, window.getHandle());
	EXPECT_EQ(config["window"]["mouse"]["center"], true);
	send(true);
	EXPECT_EQ(native_window().cursor, native.arrowCursor());
	EXPECT_EQ(native.clipped, 0);
	EXPECT_EQ(config["window"]["mouse"]["center"], false);

	// Centring starts at the centre, in the foreground window, even while the debug GUI holds the
	// keys: the free cursor's place is no movement. Then the tick's centring takes over.
	native.pointer = {5, 6};
	send(false);
	EXPECT_EQ(native.pointer, (Size{5, 6})) << "not the foreground window";
	send(true);
	focus();
	ext::imgui::focused = true;
	send(false);
	ext::imgui::focused = false;
	EXPECT_EQ(native.pointer, (Size{160, 100}));
	native.pointer = {7, 8};
	send(false);
	EXPECT_EQ(native.pointer, (Size{7, 8})) << "already centring";
}

TEST_F(HostWindow, MouseLockCentresOnlyAFocusedWindow) {
	setUp(R"({"window": {"size": [641, 481]}})");
	native.pointer = {5, 6};
	zy::hooks.call("window:Mouse.Lock");
	EXPECT_EQ(native.pointer, (Size{5, 6}));
	focus();
	zy::hooks.call("window:Mouse.Lock");
	EXPECT_EQ(native.pointer, (Size{320, 240}));
}

TEST_F(HostWindow, ClosingClearsReady) {
	setUp(R"({"window": {"size": [320, 200]}})");
	zy::hooks.call("window:Closed", pod::payloads::windowEvent{"window:Closed", "os"});
	EXPECT_FALSE(client::ready);
}

TEST_F(HostWindow, TitleChangesFromTheSystemAreNotAppliedAgain) {
	setUp(R"({"window": {"size": [320, 200], "title": "start"}})");
	const struct {
		const char* payload;
		const char* title;
	} cases[] = {
		{R"({"invoker": "os", "window": {"title": "ignored"}})", "start"},
		{R"({"window": "not an object"})", "start"},
		{R"({"invoker": "client", "window": {"title": "renamed"}})", "renamed"},
		{R"({"window": {"title": 5}})", ""},
	};
	for (const auto& c : cases) {
		zy::hooks.call("window:Title.Changed", ext::json::Value(nlohmann::json::parse(c.payload)));
		EXPECT_EQ(native_window().title, c.title) << c.payload;
	}
}

TEST_F(HostWindow, ResizedFollowsTheWindowUnlessTheRenderSizeIsFixed) {
	const struct {
		const char* name;
		const char* config;
		const char* invoker;
		unsigned width, height;
		Size window;          // client size afterwards
		unsigned renderWidth;  // settings::width afterwards
		bool resized;
	} cases[] = {
		{"same size does nothing", "{}", "client", 320, 200, {320, 200}, 320, false},
		{"from the engine", "{}", "client", 400, 300, {400, 300}, 400, true},
		{"from the system", "{}", "os", 400, 300, {320, 200}, 400, true},
		{"fixed render size", R"({"engine": {"ext": {"vulkan": {"framebuffer": {"size": [100, 100]}}}}})", "client", 400, 300, {400, 300}, 320, true},
		// Sizes that fix nothing: the render size is the window's, and follows it.
		{"[0, 0]", R"({"engine": {"ext": {"vulkan": {"framebuffer": {"size": [0, 0]}}}}})", "client", 400, 300, {400, 300}, 400, true},
		{"no size", R"({"engine": {"ext": {"vulkan": {"framebuffer": {"size": [-5, -5]}}}}})", "client", 400, 300, {400, 300}, 400, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		auto document = nlohmann::json::parse(c.config);
		document["window"]["size"] = {320, 200};
		spec::win32::Window subject;
		zy::Serializer copy{ext::json::Value(document)};
		client::setUp(subject, copy);
		ext::vulkan::states::resized = false;
		pod::payloads::windowResized payload;
		payload.type = "window:Resized";
		payload.invoker = c.invoker;
		payload.size = {c.width, c.height};
		zy::hooks.call("window:Resized", payload);
		EXPECT_EQ(native.windows[subject.getHandle()].size, c.window);
		EXPECT_EQ(settings::width, c.renderWidth);
		EXPECT_EQ(ext::vulkan::states::resized, c.resized);
		zy::hooks.removeHooks();
	}
}

TEST_F(HostWindow, AltEnterTogglesFullScreenAtMostOnceASecond) {
	test::FakeClock clock;
	setUp(R"({"window": {"size": [320, 200]}})");
	focus();
	client::FullscreenToggle toggle;
	native.held.set(spec::win32::VK_LMENU);
	native.held.set(0x0D);

	// Three seconds of a held chord at ten frames a second.
	int toggles = 0;
	bool fullscreen = false;
	for (int frame = 0; frame < 30; ++frame) {
		ext::vulkan::states::resized = false;
		client::tick(window, config, toggle);
		if (native_window().fullscreen != fullscreen) {
			++toggles;
			fullscreen = native_window().fullscreen;
			EXPECT_TRUE(ext::vulkan::states::resized) << "frame " << frame;
			EXPECT_EQ(frame % 10, 0) << "frame " << frame;
		}
		clock.advance(100'000);
	}
	EXPECT_EQ(toggles, 3);

	// The right Alt key makes the chord too; Enter alone does not.
	native.held.reset(spec::win32::VK_LMENU);
	clock.advance(1'000'000);
	client::tick(window, config, toggle);
	EXPECT_EQ(native_window().fullscreen, fullscreen);
	native.held.set(spec::win32::VK_RMENU);
	client::tick(window, config, toggle);
	EXPECT_NE(native_window().fullscreen, fullscreen);
}

TEST_F(HostWindow, CentringTurnsMouseMovementIntoAFractionOfTheWindow) {
	test::FakeClock clock;
	setUp(R"({"window": {"size": [400, 300], "mouse": {"visible": true, "center": true}}})");
	client::FullscreenToggle toggle;
	native.pointer = {250, 180};

	// Without focus the tick stops after the events: nothing is centred, the last delta stays.
	states::Mouse = pod::Vector<float, 2>{0.5f, 0.5f};
	client::tick(window, config, toggle);
	EXPECT_EQ(native.pointer, (Size{250, 180}));
	EXPECT_FLOAT_EQ(states::Mouse.get().x, 0.5f);

	focus();
	client::tick(window, config, toggle);
	EXPECT_EQ(native.pointer, (Size{200, 150}));
	EXPECT_FLOAT_EQ(states::Mouse.get().x, 50.0f / 400.0f);
	EXPECT_FLOAT_EQ(states::Mouse.get().y, 30.0f / 300.0f);
	EXPECT_EQ(native_window().cursor, 0);

	// Only exactly true centres: a truthy number does not.
	config["window"]["mouse"]["center"] = 1;
	native.pointer = {10, 10};
	client::tick(window, config, toggle);
	EXPECT_EQ(native.pointer, (Size{10, 10}));
	EXPECT_FLOAT_EQ(states::Mouse.get().x, 0.0f);
}

TEST(HostMouse, DeltaGuardsAnEmptyClientArea) {
	const struct {
		Size position, size;
		float x, y;
	} cases[] = {
		{{300, 100}, {400, 200}, 0.25f, 0.0f},
		{{0, 0}, {401, 201}, -200.0f / 401.0f, -100.0f / 201.0f},
		{{10, 10}, {0, 200}, 0.0f, -90.0f / 200.0f},
		{{10, 10}, {0, 0}, 0.0f, 0.0f},
	};
	for (const auto& c : cases) {
		const auto delta = client::mouse::delta(c.position, c.size);
		EXPECT_FLOAT_EQ(delta.x, c.x);
		EXPECT_FLOAT_EQ(delta.y, c.y);
	}
	EXPECT_EQ(client::mouse::center({401, 201}), (Size{200, 100}));
}
