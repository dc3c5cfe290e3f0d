#include <ext/main/main.h>

#include <malloc.h>
#include <ctime>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include <ext/main/configuration.h>
#include <ext/main/frame_statistics.h>
#include <ext/main/limiter.h>
#include <ext/main/output_log.h>
#include <ext/main/runtime.h>
#include <ext/behaviors/scene/frame.h>

#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/imgui/imgui.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/controller.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/inputs.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/transcript.h>
#include <zy/utils/memory/pool.h>
#include <zy/utils/process/leave.h>
#include <zy/utils/thread/thread.h>

bool ext::ready = false;
zy::Serializer ext::config;
zy::stl::vector<std::string> ext::arguments;
std::string ext::failure;

ext::runtime::SceneTransition ext::runtime::sceneTransition;
ext::runtime::Switches ext::runtime::config;
ext::runtime::Times ext::runtime::times;
bool ext::runtime::requestDedicatedRenderThread = false;
bool ext::runtime::requestDeferredCommandBufferSubmit = false;

namespace {
	using namespace ext::runtime;

	void requestScene(const ext::json::Value& payload) {
		sceneTransition.payload = zy::Serializer(payload);
		sceneTransition.state = 0;
	}

	// Waits until the GPU has drained everything submitted so far.
	void settleRenderer() {
		ext::vulkan::flushCommandBuffers();
		ext::vulkan::synchronize(3);
	}

	void registerRendererHooks() {
		for (const char* name : {"vulkan:Instance.ExtensionsEnabled", "vulkan:Device.ExtensionsEnabled", "vulkan:Device.FeaturesEnabled"})
			zy::hooks.addHook(name, [](ext::json::Value&) {});
	}

	void registerEngineHooks() {
		zy::hooks.addHook("game:Scene.Load", [](ext::json::Value& payload) { requestScene(payload); });
		zy::hooks.addHook("system:Quit", [](ext::json::Value& payload) {
			const auto& message = ext::configuration::at(payload, {"message"});
			if (message.is_string()) ZY_LOG_DEBUG("{}", message.get<std::string>());
			ext::ready = false;
		});
	}

	// F11's pictures go there; a folder that cannot be made is reported by makeFolders, once, and
	// each screenshot it loses then says so at DEBUG only.
	void makeScreenshotsFolder() {
		const std::string folder = ext::scenebehavior::screenshotsFolder(zy::io::root);
		if (!zy::io::exists(folder)) zy::io::makeFolders(folder);
	}

	void closeOutputLog() {
		std::ostringstream trailer;
		trailer << "\nTerminated after " << times.run.elapsed().seconds() << " seconds" << "\n";
		ext::outputLog::close(trailer.str());
	}

	void logTotals() {
		times.run.update();
		times.totalTime = static_cast<float>(static_cast<double>(times.run.end.value - times.run.begin.value) * 1e-6);
		ZY_LOG_DEBUG("{}", ext::statistics::totalLine(times.totalTime, times.totalFrames));
	}

	void collectGarbage() {
		const auto collected = zy::instantiator::collect(static_cast<std::uint8_t>(config.gcMode));
		if (collected && config.gcAnnounce) ZY_LOG_DEBUG("GC collected {} unused entities", collected);
	}

	// The start scene cannot be read: no scene runs, and the run cannot go on.
	void failStart(const std::string& name, const std::string& why) {
		ext::failure = fmt::format("The start scene {} cannot be read: {}", name, why);
		ext::ready = false;
		// The stand-in root scene goes: nothing is drawn while the host ends the run.
		zy::scene::unloadScene();
	}

	// Runs the pending scene change, with the renderer idle and on the main thread throughout.
	void transitionScene() {
		const auto& scene = sceneTransition.payload["scene"];
		const std::string name = scene.is_string() ? scene.get<std::string>() : std::string{};

		// Read before the current scene is left: a scene that cannot be read changes nothing.
		zy::Serializer document;
		std::string why;
		if (!zy::scene::readScene(name, document, why)) {
			sceneTransition.state = -1;
			if (!sceneTransition.started) return failStart(name, why);
			ZY_LOG_ERROR("Scene {} cannot be read ({}); {} stays the current scene", name, why, sceneTransition.current);
			return;
		}

		++sceneTransition.state;
		settleRenderer();
		ZY_LOG_DEBUG("STARTING SCENE TRANSITION: {}: {}", sceneTransition.state, name);

		namespace settings = ext::vulkan::settings;
		if (settings::experimental::dedicatedThread) {
			requestDedicatedRenderThread = true;
			settings::experimental::dedicatedThread = false;
		}
		if (!settings::defaultCommandBufferImmediate) {
			requestDeferredCommandBufferSubmit = true;
			settings::defaultCommandBufferImmediate = true;
		}

		zy::scene::unloadScene();
		// The unloaded scene and its tree go now, whatever the periodic collection is set to:
		// otherwise every scene ever left would stay alive with its hooks and resources.
		collectGarbage();
		// What the old scene freed lies in the allocator's per-thread arenas, where the next
		// scene's loads on other threads would not reuse it: given back to the system, the run's
		// memory stays level across scene changes instead of growing by most of a scene each time.
		malloc_trim(0);
		zy::scene::loadScene(name, document);
		sceneTransition.started = true;
		sceneTransition.current = name;

		sceneTransition.state = -1;
		ZY_LOG_DEBUG("FINISHED SCENE TRANSITION: {}: {}", sceneTransition.state, name);
		settleRenderer();
	}

	// A job of the frame that runs at its first chance, then once `every` seconds have passed
	// since it last ran.
	struct Periodic {
		zy::Timer<long long> timer;
		bool started = false;

		// Restarts the timer when due.
		bool due(double every) {
			double elapsed = started ? timer.elapsed().seconds() : every;
			// A span below zero means the clock was replaced since the timer started: a first run again.
			if (elapsed < 0) elapsed = every;
			if (started && elapsed < every) return false;
			started = true;
			timer.start();
			return true;
		}
	};

	void reportMemory() {
		static Periodic period;
		if (!zy::inputs::kbm::states::P) return;
		if (!period.due(1.0)) return;
		ZY_LOG_DEBUG("==== Memory Pool Information ====");
		const std::pair<const char*, pod::MemoryPool*> pools[] = {
			{"Global Memory Pool: {}", &zy::memoryPool::global},
			{"Entity Memory Pool: {}", &zy::Entity::memoryPool},
			{"Components Memory Pool: {}", &zy::component::memoryPool},
			{"Userdata Memory Pool: {}", &zy::userdata::memoryPool},
		};
		for (const auto& [format, pool] : pools)
			if (zy::memoryPool::size(*pool)) ZY_LOG_DEBUG(fmt::runtime(format), zy::memoryPool::stats(*pool));
	}

	// A line reports only a span it measured: the first frame starts the first span, and the
	// frames counted are those that ended inside it.
	void reportFramerate() {
		// The run's total is counted whether or not the statistics are printed.
		++times.totalFrames;
		if (!config.printFramerate) return;
		const double seconds = times.statisticsStarted ? times.statistics.elapsed().seconds() : -1.0;
		// Below zero also when the clock was replaced since the span began: it starts over.
		if (seconds < 0) {
			times.statisticsStarted = true;
			times.statistics.start();
			times.frames = 0;
			return;
		}
		++times.frames;
		if (seconds < config.framerateEvery) return;
		times.statistics.start();
		ZY_LOG_DEBUG("{}", ext::statistics::frameLine(seconds, times.frames));
		times.frames = 0;
	}

	void collectOnSchedule() {
		static Periodic period;
		if (!config.gcEnabled) return;
		if (!period.due(config.gcEvery)) return;
		collectGarbage();
	}

	void limitFramerate() {
		static zy::Timer<long long> timer;
		ext::limiter::step(timer, times.limiter);
	}

	// With the dedicated render thread the host runs the render on "Render" while the tick runs
	// here. The tick changes what the frame's submissions use: descriptor sets written again,
	// pipelines and graphics made or destroyed, the scene changed, the device waited for. The two
	// take turns.
	std::mutex frameTurn;

	// The renderer switches the configuration asked for, once a "Player" controls the scene.
	void applyRendererRequests() {
		if (!requestDedicatedRenderThread && !requestDeferredCommandBufferSubmit) return;
		if (zy::scene::scenes.empty()) return;
		if (zy::scene::getController(zy::scene::getCurrentScene()).getName() != "Player") return;
		if (requestDedicatedRenderThread) {
			requestDedicatedRenderThread = false;
			ext::vulkan::settings::experimental::dedicatedThread = true;
			ZY_LOG_DEBUG("Dedicated render requested");
		}
		if (requestDeferredCommandBufferSubmit) {
			requestDeferredCommandBufferSubmit = false;
			ext::vulkan::settings::defaultCommandBufferImmediate = false;
			ZY_LOG_DEBUG("Defer command buffer submit requested");
		}
	}
}

void ext::initialize() {
	zy::thread::get(zy::thread::mainThreadName);

	// The command line is in the configuration already (ext::load), before the host made its window.
	ext::configuration::applyJsonPreference(ext::config);

	std::srand(static_cast<unsigned>(std::time(nullptr)));
	// Open already when the configuration was read (ext::load): the log is the run's from its start.
	ext::outputLog::open();
	makeScreenshotsFolder();
	times.run.start();
	times.statisticsStarted = false;

	ext::configuration::applyMemoryPools(ext::config);
	ext::configuration::applyDecodedBudget(ext::config);
	zy::console::initialize();

	// Start-up code below expects a current scene; the first tick replaces it with the start scene.
	zy::Scene& root = zy::instantiator::instantiate<zy::Scene>();
	root.getComponent<zy::Serializer>();
	zy::scene::scenes.push_back(&root);

	ext::load(ext::config);
	ext::configuration::applyRenderer(ext::config);
	spec::win32::controller::initialize();
	ext::configuration::applyLua(ext::config);
	ext::lua::initialize();
	registerRendererHooks();
	ext::al::initialize();
	ext::vulkan::initialize();
	ext::configuration::applyRayTracing(ext::config);
	// Only a renderer that started has a device to bound the scene arrays by.
	if (ext::vulkan::device.logicalDevice) ext::configuration::applySceneArrays();

	zy::thread::get(zy::thread::mainThreadName);
	registerEngineHooks();
	// The host's read of the configuration made sure the start key holds a name; for a document
	// given otherwise, a name that is no string loads the scene named "".
	ext::json::Value start = ext::json::Value::object();
	start["scene"] = ext::configuration::at(ext::config, {"engine", "scenes", "start"});
	requestScene(start);
	sceneTransition.started = false;

	ext::ready = true;
	ZY_LOG_INFO("EXT took {} seconds to initialize", times.run.elapsed().seconds());
}

void ext::tick() {
	std::unique_lock turn(frameTurn);
	if (sceneTransition.state >= 0) {
		transitionScene();
		return;
	}

	spec::win32::controller::tick();
	reportMemory();
	zy::scene::tick();
	// What other threads queued to "Main": the pass takes Main's lock to take the work out, and
	// runs it without the lock, so they may go on queueing meanwhile.
	zy::thread::process(zy::thread::get(zy::thread::mainThreadName));
	ext::vulkan::tick();
	if (ext::runtime::config.imgui) ext::imgui::tick();
	reportFramerate();
	collectOnSchedule();
	// The render may draw while the limiter sleeps.
	turn.unlock();
	limitFramerate();
	turn.lock();
	applyRendererRequests();
}

void ext::render() {
	const std::lock_guard turn(frameTurn);
	if (zy::scene::scenes.empty() || sceneTransition.state >= 0) return;
	ext::vulkan::render();
}

void ext::terminate() {
	// A thread in a long step (a loader reading a large model) is waited for only as long as
	// the way out waits. Left behind, it may still use whatever the teardown would free: the run
	// then ends here, the log closed and nothing torn down, as the way out ends it.
	if (const std::size_t left = zy::thread::settle(zy::process::threadPatience)) {
		ZY_LOG_WARNING("{} engine thread(s) did not stop within {} seconds; the run ends without them", left, zy::process::threadPatience.count());
		logTotals();
		closeOutputLog();
		zy::process::endLeavingThreads(0);
	}
	zy::thread::terminate();
	// The loaders are stopped: a load that finished after the last frame is never handed over.
	zy::asset::terminate();
	spec::win32::controller::terminate();
	// Whatever the setting says now: the console may have been on for a while and turned off.
	ext::imgui::terminate();
	zy::hooks.removeHooks();
	ext::lua::terminate();
	zy::graph::destroy(false);
	zy::scene::destroy();
	// Always, so that no entity outlives the engine; the setting governs the periodic one only.
	collectGarbage();
	settleRenderer();
	ext::vulkan::destroy(false);
	ext::al::destroy();

	logTotals();
	closeOutputLog();
}
