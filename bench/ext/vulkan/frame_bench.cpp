// Whole frames of the engine in this process on lavapipe (under an X display), each beside a peer
// in the same run:
// - the sample's data root (a copy of data/, its player standing still, everything loaded) at
//   1280 x 720 and 640 x 360, beside a scene of the sample's two emissive cubes seen by a plain
//   controller through the deferred main view and nothing else (no lights, no voxel pass, no GUI,
//   no sky box) at the same size. Each frame is the host's: inputs, tick, render. Counters: the
//   GPU milliseconds a frame spends in each kind of render mode (timestamps around its command
//   buffer; a mode that draws every other frame counts half), the submissions and fence waits of
//   a frame, and the modes that drew;
// - the two-cube scene beside a minimal loop that only acquires an image, submits the same
//   recorded work (the deferred mode's and the swapchain's command buffers of that image, recorded
//   by the engine once), presents and waits for it: the floor of a frame with that work;
// - a change of the sample's scene ("game:Scene.Load" of "Start" again) until the first frame of
//   the new scene is submitted, beside the engine's start-up on the same data root (configuration
//   read, ext::initialize, frames) until the first frame of the start scene is submitted.
// The frame limiter is off in all of them. Each benchmark starts the engine anew, so each runs a
// fixed number of iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <ext/main/main.h>
#include <ext/main/runtime.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>
#include <zy/utils/thread/thread.h>

#include "support/engine_state.h"
#include "support/gpu.h"
#include "support/present_loop.h"

namespace {
	namespace vk = ext::vulkan;
	namespace fs = std::filesystem;
	using json = nlohmann::json;

	// A fresh folder under the system's temporary folder, removed with what it holds.
	struct Folder {
		std::string path;
		Folder() {
			std::string pattern = (fs::temp_directory_path() / "zy-bench-XXXXXX").string();
			if (::mkdtemp(pattern.data())) path = pattern;
		}
		~Folder() {
			std::error_code ec;
			fs::remove_all(path, ec);
		}
		std::string file(const std::string& name) const { return path + "/" + name; }
		void put(const std::string& name, const std::string& text) const {
			fs::create_directories(fs::path(file(name)).parent_path());
			std::ofstream(file(name), std::ios::binary) << text;
		}
	};

	json readJson(const std::string& path) {
		std::ifstream in(path);
		return json::parse(in);
	}

	// The source tree's data root, without what runs leave behind.
	void copySample(const Folder& root) {
		const fs::path sample = fs::path(ZY_BENCH_SOURCE_DIR) / "data";
		for (const auto& entry : fs::recursive_directory_iterator(sample)) {
			const auto relative = fs::relative(entry.path(), sample);
			const std::string first = relative.begin()->string();
			if (first == "logs" || first == "cache" || first == "screenshots") continue;
			const fs::path target = root.file(relative.string());
			if (entry.is_directory()) fs::create_directories(target);
			else if (entry.is_regular_file()) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
		}
	}

	// The sample's configuration at the size, without the frame limiter.
	json sampleConfig(const Folder& root, int width, int height) {
		json config = readJson(root.file("config.json"));
		config["window"]["size"] = {width, height};
		config["engine"]["limiters"]["framerate"] = 0;
		return config;
	}

	// The two cubes of the sample's model (its lamp taken out) under a scene with the deferred main
	// view and a plain controller looking at them.
	json cubesRoot(const Folder& root, int width, int height) {
		const fs::path sample = fs::path(ZY_BENCH_SOURCE_DIR) / "data";
		fs::create_directories(root.file("logs"));
		fs::copy(sample / "shaders", root.file("shaders"), fs::copy_options::recursive);
		fs::create_directories(root.file("scripts"));
		fs::copy_file(sample / "scripts/json.lua", root.file("scripts/json.lua"));
		root.put("scripts/main.lua", "");
		json model = readJson((sample / "models/cubes/cubes.gltf").string());
		model["scenes"][0]["nodes"] = {0, 1};
		model["nodes"].erase(2);
		model.erase("extensions");
		if (model.contains("extensionsUsed")) model.erase("extensionsUsed");
		root.put("models/cubes/cubes.gltf", model.dump());
		root.put("scenes/cubes/scene.json", R"({"name": "Cubes", "behaviors": ["ExtSceneBehavior"], "assets": ["player.json", "cubes.json"],
			"renderer": {"clear values": [[0.1, 0.3, 0.5, 1.0]]}, "metadata": {}})");
		root.put("scenes/cubes/player.json", R"({"name": "Player", "transform": {"position": [0, 1.7, 0]}, "metadata": {}})");
		root.put("scenes/cubes/cubes.json", R"({"name": "Cubes", "assets": ["/cubes/cubes.gltf"], "metadata": {}})");
		json config = readJson((sample / "config.json").string());
		config["window"]["size"] = {width, height};
		config["engine"]["scenes"]["start"] = "Cubes";
		config["engine"]["limiters"]["framerate"] = 0;
		config["engine"]["ext"]["imgui"]["enabled"] = false;
		config["engine"]["ext"]["vulkan"]["pipelines"]["vxgi"] = false;
		return config;
	}

	// The renderer's pipeline switches: a configuration sets those it names and leaves the rest as
	// the last run in this process left them.
	struct Pipelines {
		bool values[9];
		static bool* at(std::size_t i) {
			namespace p = vk::settings::pipelines;
			bool* all[9] = {&p::vsync, &p::culling, &p::deferred, &p::hdr, &p::vxgi, &p::bloom, &p::rt, &p::postProcess, &p::fsr};
			return all[i];
		}
		Pipelines() {
			for (std::size_t i = 0; i < 9; ++i) values[i] = *at(i);
		}
		void restore() const {
			for (std::size_t i = 0; i < 9; ++i) *at(i) = values[i];
		}
	};

	// The engine started on a data root in this process, as the host starts it, and stopped again.
	class Engine {
	public:
		Engine(const Folder& root, const json& config) {
			bench::release();
			zy::hooks.removeHooks();
			zy::scene::scenes.clear();
			zy::console::commands.clear();
			ext::config = zy::Serializer();
			ext::arguments.assign({"./client"});
			zy::io::root = root.path + "/";
			fs::create_directories(root.file("logs"));
			if (!fs::exists(root.file("scripts/main.lua"))) root.put("scripts/main.lua", "");
			root.put("config.json", config.dump());
			kept = test::engineState::keep(zy::io::root + "scripts/main.lua");

			const auto size = config["window"]["size"];
			window = std::make_unique<spec::win32::Window>(pod::Vector<int, 2>{size[0].get<int>(), size[1].get<int>()}, zy::String("bench"));
			window->setVisible(true);
			vk::device.window = window.get();
			vk::settings::width = size[0].get<std::uint32_t>();
			vk::settings::height = size[1].get<std::uint32_t>();
		}
		~Engine() {
			if (started) ext::terminate();
			test::engineState::restore(kept);
			pipelines.restore();
			vk::device.window = nullptr;
			window.reset();
		}

		void start() {
			ext::load();
			ext::initialize();
			started = true;
		}
		void frame() {
			window->bufferInputs();
			window->pollEvents(false);
			ext::tick();
			ext::render();
		}
		// Frames until one is submitted: the first frame of the scene being started or changed to.
		void untilDrawn() {
			vk::device.endFrame();
			vk::device.endFrame();
			for (int i = 0; i < 10'000 && ext::ready; ++i) {
				frame();
				if (vk::device.lastFrame().submits > 0) return;
			}
		}
		// Frames until the scene's entities have stayed the same for a while, each frame's asset
		// loads finished before the next.
		bool settle() {
			std::size_t entities = 0;
			int unchanged = 0;
			for (int i = 0; i < 1'000 && unchanged < 10 && ext::ready; ++i) {
				frame();
				zy::asset::processQueue();
				for (auto* thread : zy::thread::threads)
					if (zy::thread::name(*thread) != zy::thread::mainThreadName) zy::thread::wait(*thread);
				const std::size_t now = zy::scene::scenes.empty() ? 0 : zy::scene::getGraph(zy::scene::getCurrentScene()).size();
				unchanged = now == entities ? unchanged + 1 : 0;
				entities = now;
			}
			return unchanged >= 10;
		}

		std::unique_ptr<spec::win32::Window> window;

	private:
		bool started = false;
		const Pipelines pipelines;
		test::EngineState kept;
	};

	// A mode's counter: the unnamed main view "main_ms", a light's shadow modes ("RT:<uid>")
	// "shadows_ms", the voxelizer ("VXGI:<uid>") "voxels_ms", others by name.
	std::string modeCounter(const vk::RenderMode& mode) {
		std::string name = mode.getName();
		name = name.substr(0, name.find(':'));
		if (name.empty()) name = "main";
		else if (name == "RT") name = "shadows";
		else if (name == "VXGI") name = "voxels";
		for (char& c : name)
			if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
		return name + "_ms";
	}

	// Frames of a settled engine, with the per-mode GPU times and the queue traffic as counters.
	void measureFrames(benchmark::State& state, Engine& engine) {
		if (!engine.settle()) return state.SkipWithError("the scene kept loading");
		for (auto* mode : vk::fetchRenderModes())
			if (mode) vk::passTimer::reset(mode->timer);
		double submits = 0, frameWaits = 0, otherWaits = 0, modes = 0;
		std::uint64_t counted = 0;
		for (auto _ : state) {
			engine.frame();
			const auto traffic = vk::device.lastFrame();
			submits += traffic.submits;
			frameWaits += traffic.frameWaits;
			otherWaits += traffic.otherWaits;
			++counted;
		}
		const double frames = static_cast<double>(std::max<std::uint64_t>(counted, 1));
		// Every mode that drew while measured; modes of one kind add up.
		for (auto* mode : vk::fetchRenderModes()) {
			if (!mode || !mode->timer.samples) continue;
			++modes;
			state.counters[modeCounter(*mode)] += mode->timer.total / frames;
		}
		state.counters["submits"] = submits / frames;
		state.counters["frame waits"] = frameWaits / frames;
		state.counters["other waits"] = otherWaits / frames;
		state.counters["modes"] = modes;
		// At most one submission per mode and one for the frame: 1 or less.
		state.counters["submits per (modes + 1)"] = submits / frames / (modes + 1);
	}

	void sampleFrame(benchmark::State& state) {
		if (!std::getenv("DISPLAY")) return state.SkipWithError("no X display");
		const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
		Folder root;
		copySample(root);
		Engine engine(root, sampleConfig(root, width, height));
		engine.start();
		measureFrames(state, engine);
	}
	BENCHMARK(sampleFrame)->Args({1280, 720})->Args({640, 360})->ArgNames({"width", "height"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

	void cubesFrame(benchmark::State& state) {
		if (!std::getenv("DISPLAY")) return state.SkipWithError("no X display");
		const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
		Folder root;
		Engine engine(root, cubesRoot(root, width, height));
		engine.start();
		measureFrames(state, engine);
	}
	BENCHMARK(cubesFrame)->Args({1280, 720})->Args({640, 360})->ArgNames({"width", "height"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

	// The peer: the two-cube scene's recorded work, replayed with nothing else.
	void cubesFrameRaw(benchmark::State& state) {
		if (!std::getenv("DISPLAY")) return state.SkipWithError("no X display");
		const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
		Folder root;
		Engine engine(root, cubesRoot(root, width, height));
		engine.start();
		if (!engine.settle()) return state.SkipWithError("the scene kept loading");
		vk::synchronize(3);
		vk::RenderMode* main = vk::getRenderMode("", true);
		vk::RenderMode* swapchainMode = vk::getRenderMode("Swapchain", true);
		if (!main || !swapchainMode) return state.SkipWithError("no main view");
		const auto& drawn = main->getCommands(main->recordingThread);
		const auto& blits = swapchainMode->getCommands(swapchainMode->recordingThread);

		bench::presentLoop(state, [&](std::uint32_t image) {
			return std::vector<VkCommandBuffer>{drawn[std::min<std::size_t>(image, drawn.size() - 1)], blits[image]};
		});
	}
	BENCHMARK(cubesFrameRaw)->Args({1280, 720})->Args({640, 360})->ArgNames({"width", "height"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

	// Start-up of the sample to its first submitted frame; the shutdown after it is not timed.
	void sampleStartUp(benchmark::State& state) {
		if (!std::getenv("DISPLAY")) return state.SkipWithError("no X display");
		Folder root;
		copySample(root);
		for (auto _ : state) {
			Engine engine(root, sampleConfig(root, 640, 360));
			const auto begin = std::chrono::steady_clock::now();
			engine.start();
			engine.untilDrawn();
			state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
		}
	}
	BENCHMARK(sampleStartUp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

	// A change to the sample's start scene, once it has loaded, to the first frame submitted of the new one.
	void sampleSceneChange(benchmark::State& state) {
		if (!std::getenv("DISPLAY")) return state.SkipWithError("no X display");
		Folder root;
		copySample(root);
		Engine engine(root, sampleConfig(root, 640, 360));
		engine.start();
		for (auto _ : state) {
			state.PauseTiming();
			if (!engine.settle()) return state.SkipWithError("the scene kept loading");
			state.ResumeTiming();
			const auto begin = std::chrono::steady_clock::now();
			ext::json::Value payload = ext::json::Value::object();
			payload["scene"] = "Start";
			zy::hooks.call("game:Scene.Load", payload);
			engine.untilDrawn();
			state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
		}
	}
	BENCHMARK(sampleSceneChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}
