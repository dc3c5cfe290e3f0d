#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <ext/main/main.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/string/regex.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

#include "support/engine_run.h"
#include "support/log_capture.h"
#include "support/temporary_folder.h"
#include "support/watchdog.h"

namespace {
	using EngineEntry = test::EngineRun;

	std::size_t countOf(const std::vector<std::string>& messages, const std::string& text) {
		return std::count(messages.begin(), messages.end(), text);
	}

	std::size_t countStarting(const std::vector<std::string>& messages, const std::string& prefix) {
		return std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.rfind(prefix, 0) == 0; });
	}

	const std::string& currentSceneName() {
		static const std::string none;
		auto& document = zy::scene::getCurrentScene().getComponent<zy::Serializer>();
		const auto& name = std::as_const(document)["system"]["scene"];
		return name.is_string() ? name.get_ref<const std::string&>() : none;
	}
}

TEST_F(EngineEntry, StartUpAppliesPreferencesAndTheWholeCommandLine) {
	test::LogCapture log;
	start(R"({"engine": {"scenes": {"start": "Start"}, "ext": {"json": {"encoding": "json", "compression": "gz"}}}})",
		{"./client", "--engine.scenes.start=\"Other\"", "-v", "--engine.limiters.framerate=60"});

	const auto messages = log.messages();
	EXPECT_EQ(countOf(messages, "Setting JSON implicit preference: json.gz"), 1u);
	EXPECT_EQ(ext::config["arguments"], ext::json::Value::parse(R"(["./client", "--engine.scenes.start=\"Other\"", "-v", "--engine.limiters.framerate=60"])"));
	EXPECT_EQ(ext::config["engine"]["scenes"]["start"], "Other");
	EXPECT_EQ(ext::config["engine"]["limiters"]["framerate"], 60);
	EXPECT_EQ(countStarting(messages, "New config: "), 1u) << "logged once, after every argument";

	ASSERT_FALSE(messages.empty());
	EXPECT_TRUE(zy::string::matched(messages.back(), R"(/^EXT took [0-9.e+-]+ seconds to initialize$/)")) << messages.back();
	EXPECT_TRUE(ext::ready);
	// A root scene stands in until the first tick loads the start scene.
	EXPECT_EQ(zy::scene::scenes.size(), 1u);
}

TEST_F(EngineEntry, TheFirstTickOnlyChangesToTheStartScene) {
	start();
	bool queuedRan = false;
	zy::thread::queue(zy::thread::get("Main"), [&] { queuedRan = true; });
	const auto frames = zy::time::frame.load();

	test::LogCapture log;
	ext::tick();
	const auto messages = log.messages();
	const auto starting = std::find(messages.begin(), messages.end(), "STARTING SCENE TRANSITION: 1: Start");
	const auto finished = std::find(messages.begin(), messages.end(), "FINISHED SCENE TRANSITION: -1: Start");
	EXPECT_TRUE(starting < finished && finished != messages.end());
	EXPECT_EQ(zy::time::frame.load(), frames) << "no scene tick in the transition frame";
	EXPECT_FALSE(queuedRan) << "work queued to Main waits for an ordinary frame";
	EXPECT_EQ(zy::scene::scenes.size(), 1u);
	EXPECT_EQ(currentSceneName(), "Start");

	frame();
	EXPECT_EQ(zy::time::frame.load(), frames + 1);
	EXPECT_TRUE(queuedRan);
}

TEST_F(EngineEntry, ALaterSceneRequestReplacesAnEarlierOne) {
	scene("Second", R"({"name": "Second"})");
	start();
	frame();

	zy::hooks.call("game:Scene.Load", ext::json::Value{{"scene", "Missing"}});
	zy::hooks.call("game:Scene.Load", ext::json::Value{{"scene", "Second"}});
	test::LogCapture log;
	frame();
	EXPECT_TRUE(log.has("STARTING SCENE TRANSITION: 1: Second"));
	EXPECT_TRUE(log.has("FINISHED SCENE TRANSITION: -1: Second"));
	EXPECT_EQ(countStarting(log.messages(), "STARTING SCENE TRANSITION"), 1u);
	EXPECT_EQ(currentSceneName(), "Second");
	EXPECT_EQ(zy::scene::scenes.size(), 1u);

	// A request without a text name asks for the scene named "", whose document the root lacks.
	zy::hooks.call("game:Scene.Load", ext::json::Value{{"scene", 5}});
	frame();
	EXPECT_EQ(countStarting(log.messages(), "Scene  cannot be read ("), 1u);
	EXPECT_EQ(currentSceneName(), "Second");
}

TEST_F(EngineEntry, QuitClearsReadyWithAnOptionalMessage) {
	start();
	const std::pair<ext::json::Value, bool> payloads[] = {
		{ext::json::Value{{"message", "Leaving now"}}, true},
		{ext::json::Value{{"message", 3}}, false},
		{ext::json::Value(5), false},
		{ext::json::Value(), false},
	};
	for (const auto& [payload, logs] : payloads) {
		ext::ready = true;
		test::LogCapture log;
		zy::hooks.call("system:Quit", payload);
		EXPECT_FALSE(ext::ready) << payload.dump();
		EXPECT_EQ(log.has("Leaving now"), logs) << payload.dump();
	}
}

// The natural end waits for a thread in a long step (a loader reading a large model) only as long
// as the way out does. Then the run ends there with its status, the log closed with the run's
// time and nothing torn down that the thread could still be using.
TEST_F(EngineEntry, TheEndLeavesAThreadInALongStepBehind) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The run in the child process writes its log into this test's data root.
	::setenv("ZY_TEST_END_ROOT", folder.path().c_str(), 0);
	const std::string shared = std::getenv("ZY_TEST_END_ROOT");
	folder.put("config.json", R"({"engine": {"scenes": {"start": "Start"}}})");
	const test::Watchdog watchdog("the end waiting for a thread stuck in its task");
	const auto begun = std::chrono::steady_clock::now();
	EXPECT_EXIT(
		{
			::dup2(STDERR_FILENO, STDOUT_FILENO);
			zy::io::root = shared + "/";
			ext::arguments = {"./client"};
			ext::load();
			ext::initialize();
			static std::mutex mutex;
			static std::condition_variable never;
			zy::thread::queueLoader([] {
				std::unique_lock<std::mutex> lock(mutex);
				never.wait(lock, [] { return false; });
			});
			ext::terminate();
			std::fprintf(stderr, "the teardown ran\n");
			::_exit(3);
		},
		::testing::ExitedWithCode(0), "1 engine thread\\(s\\) did not stop within 5 seconds; the run ends without them");
	::unsetenv("ZY_TEST_END_ROOT");
	EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
	const std::string log = outputLog();
	EXPECT_NE(log.find("did not stop within"), std::string::npos) << log;
	EXPECT_NE(log.find("Terminated after "), std::string::npos) << log;
}

TEST_F(EngineEntry, RendererSwitchesWaitForAPlayerAndStepBackAtEverySceneChange) {
	namespace settings = ext::vulkan::settings;
	start(R"({"engine": {"scenes": {"start": "Start"}, "ext": {"vulkan": {
		"experimental": {"dedicated thread": true}, "invariant": {"default command buffer immediate": false}}}}})");
	EXPECT_FALSE(settings::experimental::dedicatedThread);
	EXPECT_TRUE(settings::defaultCommandBufferImmediate);

	frame();
	frame();
	EXPECT_FALSE(settings::experimental::dedicatedThread) << "nobody named Player controls the scene yet";

	zy::Entity& player = *zy::instantiator::instantiate("Entity");
	player.setName("Player");
	zy::scene::getCurrentScene().addChild(player);
	player.initialize();
	zy::scene::invalidateGraphs();
	test::LogCapture log;
	frame();
	EXPECT_TRUE(settings::experimental::dedicatedThread);
	EXPECT_FALSE(settings::defaultCommandBufferImmediate);
	EXPECT_TRUE(log.has("Dedicated render requested"));
	EXPECT_TRUE(log.has("Defer command buffer submit requested"));

	zy::hooks.call("game:Scene.Load", ext::json::Value{{"scene", "Start"}});
	frame();
	EXPECT_FALSE(settings::experimental::dedicatedThread);
	EXPECT_TRUE(settings::defaultCommandBufferImmediate);
}

TEST_F(EngineEntry, GarbageCollectionAnnouncesOnlyWhenAsked) {
	for (const bool announce : {true, false}) {
		SCOPED_TRACE(announce);
		SetUp();
		start(fmt::format(R"({{"engine": {{"scenes": {{"start": "Start"}},
			"debug": {{"garbage collection": {{"enabled": true, "every": 0, "announce": {}}}}}}}}})", announce));
		test::LogCapture log;
		frame();  // the root scene is unloaded and collected
		frame();  // the periodic collection finds nothing more
		EXPECT_EQ(countStarting(log.messages(), "GC collected "), announce ? 1u : 0u);
		stop();
	}
}

TEST_F(EngineEntry, LeftScenesAndEverythingAtShutdownAreCollectedWithCollectionOff) {
	scene("Second", R"({"name": "Second"})");
	start();
	frame();
	zy::Entity& start = zy::scene::getCurrentScene();
	zy::Entity& child = *zy::instantiator::instantiate("Entity");
	start.addChild(child);
	child.initialize();
	const std::size_t before = zy::instantiator::count();
	// Named by uid: the new scene may well be built where the old one was.
	const auto startUid = start.getUid(), childUid = child.getUid();

	zy::hooks.call("game:Scene.Load", ext::json::Value{{"scene", "Second"}});
	frame();
	EXPECT_EQ(currentSceneName(), "Second");
	EXPECT_EQ(zy::instantiator::find(startUid), nullptr);
	EXPECT_EQ(zy::instantiator::find(childUid), nullptr);
	EXPECT_EQ(zy::instantiator::count(), before - 1) << "the left scene and its child gone, the new scene in";

	stop();
	EXPECT_EQ(zy::instantiator::count(), 0u);
}

TEST_F(EngineEntry, ShutdownWritesTheWholeHistoryToTheOutputLog) {
	start();
	for (int i = 0; i < 3; ++i) frame();
	stop();

	const auto history = zy::IoStream::getHistory();
	std::string expected = "\n";
	for (const auto& line : history) expected += line + "\n";
	const auto text = outputLog();
	ASSERT_GE(text.size(), expected.size());
	EXPECT_EQ(text.substr(0, expected.size()), expected);
	EXPECT_TRUE(zy::string::matched(text.substr(expected.size()), "/^\nTerminated after [0-9.e+-]+ seconds\n$/")) << text.substr(expected.size());

	// Statistics were off for the whole run: its frames are counted all the same (the first
	// one only changed to the start scene).
	ASSERT_FALSE(history.empty());
	EXPECT_NE(history.back().find("System: Total Time: "), std::string::npos);
	EXPECT_NE(history.back().find("| Total Frames: 2 | Average FPS: "), std::string::npos) << history.back();
}

// A run that is killed or crashes leaves what it logged up to its last frame.
TEST_F(EngineEntry, TheOutputLogFollowsTheRunFrameByFrame) {
	start();
	EXPECT_NE(outputLog().find("]: EXT took "), std::string::npos) << "start-up written when it ends";
	frame();
	ZY_LOG_INFO("a line of the second frame");
	zy::iostream << "a line through the stream\n";
	frame();
	const auto text = outputLog();
	EXPECT_NE(text.find("]: FINISHED SCENE TRANSITION: -1: Start\n"), std::string::npos) << text;
	EXPECT_NE(text.find("]: a line of the second frame\na line through the stream\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("Terminated after "), std::string::npos);
}

// Start-up sweeps no folder of its own list: what killed runs left goes as the run writes beside
// it (a script's save here), when its writer has ended and it is ten minutes old, and never
// behind a link, even one that stays inside the data root (the screenshots to the scenes, a
// folder to the root itself, a folder above the one written).
TEST_F(EngineEntry, TemporariesOfEndedRunsGoWhereTheRunWritesAndNoLinkIsFollowed) {
	const pid_t ended = ::fork();
	if (ended == 0) ::_exit(0);
	ASSERT_GT(ended, 0);
	::waitpid(ended, nullptr, 0);
	const auto left = [&](const std::string& name, pid_t pid, bool old) {
		const auto path = folder.put(name + ".zy-partial-" + std::to_string(pid) + "-0", "half");
		if (old) zy::test::age(path);
		return path;
	};
	for (const char* made : {"entities", "cache/vulkan", "scenes/start"}) std::filesystem::create_directories(folder.file(made));
	std::filesystem::remove_all(folder.file("screenshots"));
	std::filesystem::create_directory_symlink("scenes", folder.file("screenshots"));
	std::filesystem::create_directory_symlink(".", folder.file("whole"));
	std::filesystem::create_directory_symlink("scenes", folder.file("linked"));
	const std::string stale = left("entities/save.json", ended, true);
	const std::string kept[] = {left("entities/fresh.json", ended, false), left("entities/running.json", 1, true),
		left("cache/vulkan/cache.bin", ended, true), left("scenes/shot.png", ended, true), left("scenes/start/keep.json", ended, true),
		left("keep.json", ended, true), folder.put("entities/notes.tmp" + std::to_string(ended) + "-0", "")};
	folder.put("scripts/main.lua", R"(for _, name in ipairs({ "/save.json", "//screenshots/save.json", "//whole/save.json", "//linked/start/save.json" }) do
	if not json.writeToFile({ saved = true }, name) then print("not saved: " .. name) end
end
)");

	// Scripts' json table comes from a module of that name; none is left configured for later runs.
	const struct KeptModules {
		decltype(ext::lua::modules) kept = ext::lua::modules;
		~KeptModules() { ext::lua::modules = kept; }
	} keptModules;
	test::LogCapture log;
	std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", folder.file("scripts/json.lua"));
	start(R"({"engine": {"scenes": {"start": "Start"}, "ext": {"lua": {"modules": {"json": "/json.lua"}}}}})");
	EXPECT_FALSE(std::filesystem::exists(stale));
	for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
	for (const char* saved : {"entities/save.json", "scenes/save.json", "save.json", "scenes/start/save.json"})
		EXPECT_TRUE(std::filesystem::exists(folder.file(saved))) << saved;
	EXPECT_EQ(countStarting(log.messages(), "Removed "), 1u);
	EXPECT_EQ(countStarting(log.messages(), "Removed 1 temporary files that ended runs left under " + zy::io::sanitize(zy::io::root + "/entities/", "")), 1u);
	for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("[ERROR]")) << line;
}

// A root made by hand without a logs folder gets one and its log, and a screenshots folder before
// any screenshot; a file in the logs folder's place is reported once and the run goes on without
// a log.
TEST_F(EngineEntry, AMissingLogsFolderIsMadeAndOneThatCannotBeIsReported) {
	for (const bool blocked : {false, true}) {
		SCOPED_TRACE(blocked ? "a file in the way" : "no folder");
		SetUp();
		std::filesystem::remove_all(folder.file("logs"));
		std::filesystem::remove_all(folder.file("screenshots"));
		if (blocked) folder.put("logs", "a file");
		test::LogCapture log;
		start();
		frame();
		stop();
		const auto messages = log.messages();
		EXPECT_EQ(countStarting(messages, "Cannot open the output log "), blocked ? 1u : 0u);
		EXPECT_EQ(std::filesystem::is_directory(folder.file("logs")), !blocked);
		EXPECT_TRUE(std::filesystem::is_directory(folder.file("screenshots")));
		if (!blocked) {
			EXPECT_NE(outputLog().find("]: FINISHED SCENE TRANSITION: -1: Start\n"), std::string::npos) << outputLog();
		}
		for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("[ERROR]") && !blocked) << line;
	}
}

// The configuration is read with the command line applied to it, before the host makes its window
// from it; start-up does not apply the command line a second time.
TEST_F(EngineEntry, TheCommandLineIsAppliedAsTheConfigurationIsRead) {
	folder.put("config.json", R"({"window": {"size": [160, 120]}, "engine": {"scenes": {"start": "Start"}}})");
	ext::arguments = {"./client", "--window.size=[640,360]", "--window.title=\"Given\""};
	ASSERT_TRUE(ext::load());
	EXPECT_EQ(ext::config["window"]["size"], ext::json::Value::parse("[640, 360]"));
	EXPECT_EQ(ext::config["window"]["title"], "Given");
	ext::initialize();
	started = true;
	EXPECT_EQ(ext::config["arguments"].size(), 3u);
}

// A start that cannot go on says why in `failure` and logs nothing: the host ends the run with
// that one line. A configuration that is no object or names no start scene ends it there too,
// before anything starts.
TEST_F(EngineEntry, AConfigurationThatCannotBeReadSaysWhy) {
	const std::string config = folder.file("config.json");
	const struct {
		const char* name;
		std::function<void()> make;
		std::string failure;
	} cases[] = {
		{"no data root", [&] { zy::io::root = folder.file("nothing") + "/"; }, "No data root: " + folder.file("nothing") + " does not exist"},
		{"no configuration", [] {}, "The configuration " + config + " cannot be read: does not exist"},
		{"a folder", [&] { std::filesystem::create_directory(config); }, "The configuration " + config + " cannot be read: a folder, not a file"},
		{"not JSON", [&] { folder.put("config.json", "{\"window\": {\n\t\"size\": [1, 2]\n"); },
			"The configuration " + config + " cannot be read: not valid json: [json.exception.parse_error.101] parse error at line 3, column 1"},
		{"an array", [&] { folder.put("config.json", "[]"); }, "The configuration " + config + " is not a JSON object: it holds an array"},
		{"null", [&] { folder.put("config.json", "null"); }, "The configuration " + config + " is not a JSON object: it holds null"},
		{"a number", [&] { folder.put("config.json", "5"); }, "The configuration " + config + " is not a JSON object: it holds a number"},
		{"no start scene", [&] { folder.put("config.json", R"({"engine": {"scenes": {}}})"); },
			"No start scene: engine.scenes.start is not set in " + config},
		{"a start scene that is no name", [&] { folder.put("config.json", R"({"engine": {"scenes": {"start": [1]}}})"); },
			"No start scene: engine.scenes.start in " + config + " holds an array, not a scene's name"},
		{"past the bound on a file read whole",
			[&] {
				folder.put("config.json", R"({"engine": {"scenes": {"start": "Start"}}, "padding": ")" + std::string(200, ' ') + "\"}");
				ext::zlib::maxSize = 128;
			},
			"The configuration " + config + " cannot be read: its 257 bytes are more than the 128 a file read whole may take (engine.limits \"decompressed size\")"},
	};
	const auto bound = ext::zlib::maxSize.load();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove_all(config);
		c.make();
		ext::config = zy::Serializer();
		test::LogCapture log;
		EXPECT_FALSE(ext::load());
		EXPECT_TRUE(ext::failure.starts_with(c.failure)) << ext::failure;
		EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());
		EXPECT_TRUE(ext::config.is_null());
		zy::io::root = folder.path() + "/";
		ext::zlib::maxSize = bound;
	}
	start();
	EXPECT_EQ(ext::failure, "") << "a configuration read clears it";
}

// The start scene is read before the stand-in root scene goes: one that cannot be read leaves no
// scene, clears ready and says why in `failure`, logging nothing itself.
TEST_F(EngineEntry, AStartSceneThatCannotBeReadStopsTheEngine) {
	start(R"({"engine": {"scenes": {"start": "Nope"}}})");
	test::LogCapture log;
	frame();
	EXPECT_FALSE(ext::ready);
	EXPECT_EQ(ext::failure, "The start scene Nope cannot be read: " + zy::io::root + "scenes/nope/scene.json: does not exist");
	EXPECT_TRUE(zy::scene::scenes.empty());
	for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("[ERROR]") || line.starts_with("[WARNING]")) << line;
}

// A start scene whose document is a loop of symbolic links is said to be one, not to lie outside
// the data root.
TEST_F(EngineEntry, AStartSceneThatIsALoopOfLinksIsSaidToBeOne) {
	std::filesystem::create_directories(folder.file("scenes/loop"));
	std::filesystem::create_symlink("scene.json", folder.file("scenes/loop/scene.json"));
	start(R"({"engine": {"scenes": {"start": "Loop"}}})");
	frame();
	EXPECT_FALSE(ext::ready);
	EXPECT_EQ(ext::failure, "The start scene Loop cannot be read: " + zy::io::root + "scenes/loop/scene.json: too many levels of symbolic links");
}

// A later change to a scene that cannot be read keeps the current scene, with one ERROR.
TEST_F(EngineEntry, ASceneChangeToASceneThatCannotBeReadKeepsTheCurrentScene) {
	scene("Broken", "{\"name\": ");
	start();
	frame();
	zy::Entity* current = &zy::scene::getCurrentScene();
	for (const char* name : {"Missing", "Broken", "../start"}) {
		SCOPED_TRACE(name);
		zy::hooks.call("game:Scene.Load", ext::json::Value{{"scene", name}});
		test::LogCapture log;
		frame();
		std::size_t errors = 0;
		for (const auto& line : log.lines()) errors += line.starts_with("[ERROR]") || line.starts_with("[WARNING]");
		EXPECT_EQ(errors, 1u);
		EXPECT_EQ(countStarting(log.messages(), std::string("Scene ") + name + " cannot be read ("), 1u);
		EXPECT_EQ(&zy::scene::getCurrentScene(), current);
		EXPECT_EQ(zy::scene::scenes.size(), 1u);
		EXPECT_TRUE(ext::ready);
		EXPECT_EQ(ext::failure, "");
		frame();
		EXPECT_EQ(currentSceneName(), "Start");
	}
}

TEST_F(EngineEntry, OtherThreadsQueueToMainWhileFramesRun) {
	test::Watchdog watchdog("frames beside a thread queueing to Main");
	start();
	frame();
	constexpr int count = 20000;
	int ran = 0; // only ever touched on the main thread
	std::thread producer([&] {
		for (int i = 0; i < count; ++i) zy::thread::queue(zy::thread::get("Main"), [&] { ++ran; });
	});
	while (ran < count) frame();
	producer.join();
	EXPECT_EQ(ran, count);
}

// With the dedicated render thread the host renders on "Render" while the tick runs: the render
// waits for the tick, which changes what a frame draws with.
TEST_F(EngineEntry, TheRenderWaitsForTheTickOnAnotherThread) {
	start();
	frame();
	std::atomic<bool> rendered = false;
	bool renderedDuringTheTick = true;
	std::thread render;
	zy::thread::queue(zy::thread::get(zy::thread::mainThreadName), [&] {
		render = std::thread([&] {
			ext::render();
			rendered = true;
		});
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		renderedDuringTheTick = rendered;
	});
	ext::tick();
	render.join();
	EXPECT_FALSE(renderedDuringTheTick);
	EXPECT_TRUE(rendered);
}
