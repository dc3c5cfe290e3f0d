// How the client starts, seen from outside: a start that cannot go on ends at once with one line
// saying why, the usage is printed when asked for, window settings given on the command line make
// the window (within the screen, and with no icon read outside the data root), a root made by hand
// without a logs folder is logged all the same, a second run of a root keeps to a log of its own,
// and a scene change to a scene that cannot be read leaves the current scene on the screen.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "support/client_process.h"

namespace {
	class X11Start : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			writeRoot();
		}

		// A data root starting the scene "Start", cleared with blue, with the scripts' json module.
		void writeRoot() {
			std::filesystem::create_directories(root.file("data/logs"));
			std::filesystem::create_directories(root.file("data/scenes/start"));
			std::filesystem::create_directories(root.file("data/scripts"));
			root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
				"engine": {"scenes": {"start": "Start", "textures": {"max": {"2D": 8, "cube": 2}}},
					"ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}}}}})");
			root.put("data/scenes/start/scene.json", R"({"name": "Start", "renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
			root.put("data/scripts/main.lua", "");
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root.file("data/scripts/json.lua"));
		}

		// Nothing but informative lines besides what the test expects (and the WARNING lines it counts).
		static void expectNoComplaint(const std::string& text, std::size_t warnings = 0) {
			EXPECT_EQ(count(text, "[WARNING]"), warnings) << text;
			for (const char* never : {"[ERROR]", "[Validation Layer]", "Sanitizer", "Segfault detected", "Abort detected"})
				EXPECT_EQ(text.find(never), std::string::npos) << never << " in\n" << text;
		}

		const std::array<int, 3> blue{0, 0, 255};
	};
}

// No data root under the working directory, a configuration that is missing, may not be read, is
// a folder, is not JSON, is no object or names no start scene, a start scene that cannot be read,
// and an X display named that does not answer: each run ends by itself with status 1 and one FATAL
// line naming the file or display and the reason, and nothing else complains. The output log is
// the failing run's, that line included, not an earlier run's.
TEST_F(X11Start, AStartThatCannotGoOnEndsAtOnceWithOneLineSayingWhy) {
	const std::string config = "./data/config.json";
	const struct {
		const char* name;
		std::function<void()> make;
		std::vector<std::string> arguments;
		std::string line;
		std::vector<std::pair<std::string, std::string>> environment;
	} cases[] = {
		{"no data root", [&] { std::filesystem::remove_all(root.file("data")); }, {},
			"No data root: ./data is looked for under the working directory " + root.path() + ", and it does not exist", {}},
		{"no configuration", [&] { std::filesystem::remove(root.file("data/config.json")); }, {},
			"The configuration " + config + " cannot be read: does not exist", {}},
		{"a configuration that may not be read",
			[&] {
				ASSERT_EQ(::chmod(root.file("data/config.json").c_str(), 0), 0);
				// The superuser reads any file: the client runs as nobody, who may pass through the folders.
				if (::geteuid() == 0) user = 65534;
				for (const auto& folder : {root.path(), root.file("data")}) ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
			},
			{}, "The configuration " + config + " cannot be read: permission denied", {}},
		{"a folder as configuration",
			[&] {
				std::filesystem::remove(root.file("data/config.json"));
				std::filesystem::create_directory(root.file("data/config.json"));
			},
			{}, "The configuration " + config + " cannot be read: a folder, not a file", {}},
		{"a configuration that is not JSON", [&] { root.put("data/config.json", "{\"window\": {\"size\": [160, 120]}\n\"engine\": {}}"); }, {},
			"The configuration " + config + " cannot be read: not valid json: [json.exception.parse_error.101] parse error at line 2, column 8", {}},
		{"an array as configuration", [&] { root.put("data/config.json", "[]"); }, {},
			"The configuration " + config + " is not a JSON object: it holds an array", {}},
		{"null as configuration", [&] { root.put("data/config.json", "null"); }, {},
			"The configuration " + config + " is not a JSON object: it holds null", {}},
		{"a number as configuration", [&] { root.put("data/config.json", "5"); }, {},
			"The configuration " + config + " is not a JSON object: it holds a number", {}},
		{"no start scene", [&] { root.put("data/config.json", R"({"window": {"size": [160, 120]}, "engine": {"scenes": {}}})"); }, {},
			"No start scene: engine.scenes.start is not set in " + config, {}},
		{"a start scene that cannot be read", [] {}, {"--engine.scenes.start=\"Nope\""},
			"The start scene Nope cannot be read: ./data/scenes/nope/scene.json: does not exist", {}},
		// Asked again for a few seconds first: a loaded server may refuse a connection for a moment.
		{"an X display that does not answer", [] {}, {}, "Cannot open the X display \":987\": no connection within 5 s", {{"DISPLAY", ":987"}}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::permissions(root.path(), std::filesystem::perms::owner_all);
		std::filesystem::remove_all(root.file("data"));
		writeRoot();
		user.reset();
		c.make();
		if (HasFatalFailure()) return;
		const bool logged = std::filesystem::is_directory(root.file("data/logs"));
		if (logged) {
			root.put("data/logs/output.txt", "an earlier run's log\n");
			// Written by the run as whichever user it runs as.
			std::filesystem::permissions(root.file("data/logs"), std::filesystem::perms::all);
			std::filesystem::permissions(root.file("data/logs/output.txt"), std::filesystem::perms::all);
		}
		start(c.arguments, c.environment);
		ASSERT_EQ(waitForExit(), 1) << output();
		const auto text = output();
		EXPECT_EQ(count(text, "[FATAL] "), 1u) << text;
		const auto fatal = text.find("[FATAL] ");
		const auto line = text.substr(fatal == std::string::npos ? text.size() : fatal, text.find('\n', fatal) - fatal);
		EXPECT_NE(line.find("]: " + c.line), std::string::npos) << text;
		expectNoComplaint(text);
		if (logged) {
			const auto log = outputLog();
			EXPECT_EQ(log.find("an earlier run's log"), std::string::npos) << log;
			EXPECT_NE(log.find(line), std::string::npos) << log;
		}
		// A configuration that cannot be used ends the run before the engine starts or a window is made.
		if (c.arguments.empty()) {
			EXPECT_EQ(text.find("EXT took"), std::string::npos) << text;
		}
	}
}

// Asked for the usage, the client prints it and ends at once with status 0, starting nothing: no
// log line, no output log.
TEST_F(X11Start, HelpPrintsTheUsageAndEnds) {
	for (const char* asked : {"--help", "-h"}) {
		SCOPED_TRACE(asked);
		std::filesystem::remove(root.file("data/logs/output.txt"));
		start({"--window.size=[320,200]", asked});
		ASSERT_EQ(waitForExit(), 0) << output();
		const auto text = output();
		EXPECT_TRUE(text.starts_with("Usage: client [--key.path=JSON]...\n")) << text;
		EXPECT_NE(text.find("  -h, --help   print this and exit\n"), std::string::npos) << text;
		EXPECT_EQ(text.find("["), text.find("[--key.path=JSON]")) << "no log line: " << text;
		EXPECT_FALSE(std::filesystem::exists(root.file("data/logs/output.txt")));
	}
}

// Window keys given on the command line ("--key.path=JSON") make the window: its size, and the
// frames drawn into it at that size.
TEST_F(X11Start, WindowSettingsOnTheCommandLineMakeTheWindow) {
	start({"--window.size=[320,200]"});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	XWindowAttributes attributes{};
	XGetWindowAttributes(observer, *window, &attributes);
	EXPECT_EQ(attributes.width, 320);
	EXPECT_EQ(attributes.height, 200);
	const auto image = shot(*window, [&](const zy::Image& frame) { return rgbAt(frame, 310, 190) == blue; }, zy::Image::vec2_t{320, 200});
	EXPECT_EQ(rgbAt(image, 310, 190), blue) << output();
	EXPECT_EQ(rgbAt(image, 5, 5), blue) << output();
	closeAndExpectNaturalEnd(*window);
	expectNoComplaint(output());
}

// A window size larger than the screen is brought down to the screen's, said in one WARNING that
// names the size used, and frames come at that size.
TEST_F(X11Start, AWindowSizeLargerThanTheScreenIsBoundedByIt) {
	const int width = DisplayWidth(observer, DefaultScreen(observer));
	const int height = DisplayHeight(observer, DefaultScreen(observer));
	start({"--window.size=[65535,65535]"});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	XWindowAttributes attributes{};
	XGetWindowAttributes(observer, *window, &attributes);
	EXPECT_EQ(attributes.width, width);
	EXPECT_EQ(attributes.height, height);
	const auto corner = [&](const zy::Image& frame) { return rgbAt(frame, width - 5, height - 5) == blue; };
	EXPECT_TRUE(corner(shot(*window, corner))) << output();
	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	expectNoComplaint(text, 1);
	EXPECT_NE(text.find("The window size [65535,65535] is larger than the screen " + std::to_string(width) + "x" + std::to_string(height)),
		std::string::npos) << text;
}

// A window icon named outside the data root is never opened: the name is refused in one WARNING,
// the window keeps no icon, and frames come as ever.
TEST_F(X11Start, AWindowIconNamedOutsideTheRootIsNeverOpened) {
	std::filesystem::create_directories(root.file("outside"));
	// A picture the image reader would take, under a name that no data folder claims.
	zy::Image picture;
	const unsigned char red[] = {255, 0, 0, 255};
	picture.loadFromBuffer(red, {1, 1}, 8, 4);
	ASSERT_TRUE(picture.save(root.file("outside/evil.png")));
	std::filesystem::rename(root.file("outside/evil.png"), root.file("outside/evil"));
	const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	ASSERT_GE(::inotify_add_watch(watch, root.file("outside").c_str(), IN_OPEN | IN_ACCESS), 0);

	start({"--window.icon=\"" + root.file("outside/evil") + "\""});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	const auto image = shot(*window, [&](const zy::Image& frame) { return rgbAt(frame, 80, 60) == blue; });
	EXPECT_EQ(rgbAt(image, 80, 60), blue) << output();
	const Atom iconProperty = XInternAtom(observer, "_NET_WM_ICON", False);
	Atom type = None;
	int format = 0;
	unsigned long items = 0, after = 0;
	unsigned char* data = nullptr;
	XGetWindowProperty(observer, *window, iconProperty, 0, 2, False, AnyPropertyType, &type, &format, &items, &after, &data);
	if (data) XFree(data);
	EXPECT_EQ(type, static_cast<Atom>(None)) << "the window has an icon";
	closeAndExpectNaturalEnd(*window);

	char events[4096];
	const auto seen = ::read(watch, events, sizeof events);
	::close(watch);
	EXPECT_LT(seen, 0) << "a file outside the data root was opened";
	const auto text = output();
	expectNoComplaint(text, 1);
	EXPECT_NE(text.find("Refused path " + root.file("outside/evil") + " "), std::string::npos) << text;
}

// A root without a logs folder gets one: the run is logged, and a crash leaves its crash.txt.
TEST_F(X11Start, ARootWithoutALogsFolderIsLoggedAllTheSame) {
	std::filesystem::remove_all(root.file("data/logs"));
	start();
	auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	closeAndExpectNaturalEnd(*window);
	expectNoComplaint(output());
	EXPECT_NE(outputLog().find("]: FINISHED SCENE TRANSITION: -1: Start\n"), std::string::npos) << outputLog();

	std::filesystem::remove_all(root.file("data/logs"));
	start();
	window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("FINISHED SCENE TRANSITION: -1: Start")) << output();
	::kill(pid, SIGSEGV);
	EXPECT_EQ(waitForExit(), 128 + SIGSEGV) << output();
	const auto crash = zy::test::TemporaryFolder::get(root.file("data/logs/crash.txt"));
	EXPECT_NE(crash.find("[ERROR] [client/handlers]: Segfault detected\n"), std::string::npos) << crash;
}

// A second run of a root while the first still runs leaves the first's output log alone: it says
// which file it writes instead, and each log holds its own run's lines to the end.
TEST_F(X11Start, ASecondRunOfTheSameRootKeepsToItsOwnLog) {
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("FINISHED SCENE TRANSITION: -1: Start")) << output();

	const std::string secondOutput = root.file("stdout-2.txt");
	const pid_t second = ::fork();
	ASSERT_GE(second, 0);
	if (second == 0) {
		const int fd = ::open(secondOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0 || ::chdir(root.path().c_str()) != 0) ::_exit(127);
		::dup2(fd, STDOUT_FILENO);
		::dup2(fd, STDERR_FILENO);
		::execl(ZY_CLIENT_PATH, ZY_CLIENT_PATH, "--window.title=\"second\"", static_cast<char*>(nullptr));
		::_exit(127);
	}
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (zy::test::TemporaryFolder::get(secondOutput).find("FINISHED SCENE TRANSITION: -1: Start") == std::string::npos &&
		std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	::kill(second, SIGTERM);
	int raw = 0;
	ASSERT_EQ(::waitpid(second, &raw, 0), second);
	EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 143) << raw;
	const auto secondText = zy::test::TemporaryFolder::get(secondOutput);
	EXPECT_EQ(count(secondText, "[WARNING]"), 1u) << secondText;
	EXPECT_NE(secondText.find("Another run of this data root is writing the output log ./data/logs/output.txt; this run's log is "
		"./data/logs/output-2.txt"), std::string::npos) << secondText;
	const auto secondLog = zy::test::TemporaryFolder::get(root.file("data/logs/output-2.txt"));
	EXPECT_NE(secondLog.find("this run's log is ./data/logs/output-2.txt"), std::string::npos) << secondLog;
	EXPECT_NE(secondLog.find("Stopped by SIGTERM"), std::string::npos) << secondLog;

	ASSERT_FALSE(exited()) << output();
	closeAndExpectNaturalEnd(*window);
	expectNoComplaint(output());
	const auto firstLog = outputLog();
	EXPECT_NE(firstLog.find("]: EXT took"), std::string::npos) << "the first run's start is kept: " << firstLog;
	EXPECT_EQ(firstLog.find("Another run"), std::string::npos) << firstLog;
	EXPECT_EQ(firstLog.find("SIGTERM"), std::string::npos) << firstLog;
}

// A scene change to a scene that cannot be read keeps the current scene drawn and ticking, with
// one ERROR, and the run ends naturally.
TEST_F(X11Start, ASceneChangeToASceneThatCannotBeReadKeepsTheCurrentScene) {
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "assets": ["director.json"],
		"renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
	root.put("data/scenes/start/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
	root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 10 then hooks.call("game:Scene.Load", { scene = "Nope" }) end
	if frames == 30 then io.print("Thirty frames of the start scene") end
end)
)");
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Thirty frames of the start scene")) << output();
	const auto image = shot(*window, [&](const zy::Image& frame) { return rgbAt(frame, 80, 60) == blue; });
	EXPECT_EQ(rgbAt(image, 80, 60), blue) << output();
	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	EXPECT_EQ(count(text, "[ERROR] "), 1u) << text;
	EXPECT_NE(text.find("]: Scene Nope cannot be read (./data/scenes/nope/scene.json: does not exist); Start stays the current scene\n"), std::string::npos)
		<< text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}
