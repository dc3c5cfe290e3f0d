// One GUI frame with the debug console open over a long log: the engine's (the console window
// with its buttons, filter and input line, its copy of the log brought up to date, the lines in
// view drawn in their colours) beside the GUI library's own clipped list of the same lines in a
// window of the same size. Both frames are whole: begun and rendered to draw data, which
// nothing draws. With a filter, the library's list runs over the passing lines, picked once
// before the run, as the console keeps them picked between frames.
//
// DebugConsole/paired runs both frames in one loop, each in a context of its own, in turns, and
// times each on the thread's own CPU clock; its "ratio" counter is the figure to read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <imgui.h>

#include <engine/src/ext/imgui/console_window.h>
#include <engine/src/ext/imgui/context.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/output_lock.h>

#include "support/thread_clock.h"

namespace {
	constexpr int consoleWidth = 1280, consoleHeight = 720;
	// Lines of the filtered runs: the error lines, a tenth of the log.
	constexpr const char* consoleFilter = "ERROR";

	// Log line i: mostly plain, every tenth an error, every fiftieth a command's echo.
	std::string consoleLine(int i) {
		if (i % 50 == 0) return "> entity " + std::to_string(i);
		if (i % 10 == 0) return "[ERROR] engine/src/ext/vulkan/device: frame " + std::to_string(i) + " lost its swapchain image";
		return "[INFO] engine/src/engine/scene/scene: tick " + std::to_string(i) + " ran 12 behaviors over 340 entities";
	}

	// The console window in the engine's context, shown by a menu entity in the current scene.
	class EngineConsole {
	public:
		EngineConsole(const std::string& filter) {
			namespace settings = ext::vulkan::settings;
			m_saved = {settings::width, settings::height};
			settings::width = consoleWidth;
			settings::height = consoleHeight;
			m_scene.initialize();
			m_menu.setName("Gui: Menu");
			m_menu.initialize();
			m_scene.addChild(m_menu);
			zy::scene::scenes.push_back(&m_scene);
			zy::scene::invalidateGraphs();
			ext::imgui::context::create(m_console);
			m_context = ImGui::GetCurrentContext();
			if (!filter.empty()) {
				std::snprintf(m_console.filter.InputBuf, sizeof(m_console.filter.InputBuf), "%s", filter.c_str());
				m_console.filter.Build();
			}
			// The first frame copies (and filters) the whole log; the run times the frames after it.
			frame();
		}

		~EngineConsole() {
			ImGui::SetCurrentContext(m_context);
			ext::imgui::context::destroy();
			m_scene.removeChild(m_menu);
			zy::scene::scenes.clear();
			zy::scene::invalidateGraphs();
			ext::vulkan::settings::width = m_saved.width;
			ext::vulkan::settings::height = m_saved.height;
		}

		void frame() {
			ImGui::SetCurrentContext(m_context);
			ext::imgui::context::frame(m_console);
		}

		void report(benchmark::State& state, const char* prefix) const {
			ImGui::SetCurrentContext(m_context);
			state.counters[std::string(prefix) + "vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
		}

	private:
		ext::imgui::ConsoleWindow m_console;
		zy::Entity m_scene;
		zy::Entity m_menu;
		ImGuiContext* m_context = nullptr;
		struct {
			std::uint32_t width = 0, height = 0;
		} m_saved;
	};

	// The library's own clipped list of the lines (those passing the filter), at the bottom, in a
	// window where the console's stands.
	class LibraryList {
	public:
		LibraryList(const std::vector<std::string>& lines, const std::string& filter) : m_lines(lines) {
			ImGuiContext* previous = ImGui::GetCurrentContext();
			// A context of its own, made current: the library only does that when there is none.
			m_context = ImGui::CreateContext();
			ImGui::SetCurrentContext(m_context);
			ImGuiIO& io = ImGui::GetIO();
			io.IniFilename = nullptr;
			io.DisplaySize = ImVec2(consoleWidth, consoleHeight);
			io.DeltaTime = 1.0f / 60.0f;
			unsigned char* pixels = nullptr;
			int width = 0, height = 0;
			io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
			ImGuiTextFilter passing(filter.c_str());
			for (std::size_t i = 0; i < m_lines.size(); ++i)
				if (!passing.IsActive() || passing.PassFilter(m_lines[i].c_str())) m_shown.push_back(i);
			frame();
			ImGui::SetCurrentContext(previous);
		}

		~LibraryList() { ImGui::DestroyContext(m_context); }

		void frame() {
			ImGui::SetCurrentContext(m_context);
			ImGui::NewFrame();
			ImGui::SetNextWindowSize(ImVec2(800, 600), ImGuiCond_FirstUseEver);
			ImGui::SetNextWindowPos(ImVec2(consoleWidth - 800, 32), ImGuiCond_FirstUseEver);
			ImGui::Begin("List");
			ImGuiListClipper clipper;
			clipper.Begin(static_cast<int>(m_shown.size()));
			while (clipper.Step())
				for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
					const std::string& line = m_lines[m_shown[static_cast<std::size_t>(i)]];
					ImGui::TextUnformatted(line.data(), line.data() + line.size());
				}
			ImGui::SetScrollHereY(1.0f);
			ImGui::End();
			ImGui::Render();
		}

		void report(benchmark::State& state, const char* prefix) const {
			ImGui::SetCurrentContext(m_context);
			state.counters[std::string(prefix) + "vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
			state.counters[std::string(prefix) + "lines"] = double(m_shown.size());
		}

	private:
		const std::vector<std::string>& m_lines;
		std::vector<std::size_t> m_shown;
		ImGuiContext* m_context = nullptr;
	};

	// The console's log filled with n lines for the run, and put back afterwards.
	class ConsoleLog {
	public:
		explicit ConsoleLog(int n) {
			for (int i = 0; i < n; ++i) lines.push_back(consoleLine(i));
			std::lock_guard lock(zy::io::outputMutex());
			m_saved = zy::console::log;
			zy::console::log.assign(lines.begin(), lines.end());
		}
		~ConsoleLog() {
			std::lock_guard lock(zy::io::outputMutex());
			zy::console::log = m_saved;
		}

		std::vector<std::string> lines;

	private:
		std::deque<std::string> m_saved;
	};

	std::string filterOf(const benchmark::State& state) { return state.range(1) ? consoleFilter : ""; }

	void debugConsoleEngine(benchmark::State& state) {
		ConsoleLog log(static_cast<int>(state.range(0)));
		EngineConsole console(filterOf(state));
		for (auto _ : state) console.frame();
		console.report(state, "");
	}

	void debugConsoleLibrary(benchmark::State& state) {
		ConsoleLog log(static_cast<int>(state.range(0)));
		LibraryList list(log.lines, filterOf(state));
		for (auto _ : state) list.frame();
		list.report(state, "");
	}

	void debugConsolePaired(benchmark::State& state) {
		ConsoleLog log(static_cast<int>(state.range(0)));
		EngineConsole console(filterOf(state));
		LibraryList list(log.lines, filterOf(state));
		double engineTime = 0, libraryTime = 0;
		bool engineFirst = true;
		auto timed = [](auto& side, double& total) {
			const double start = bench::threadSeconds();
			side.frame();
			total += bench::threadSeconds() - start;
		};
		for (auto _ : state) {
			// Taking turns at going first: the second of the two runs on slightly warmer caches.
			if (engineFirst) timed(console, engineTime);
			timed(list, libraryTime);
			if (!engineFirst) timed(console, engineTime);
			engineFirst = !engineFirst;
		}
		state.counters["engine_us"] = engineTime * 1e6 / double(state.iterations());
		state.counters["library_us"] = libraryTime * 1e6 / double(state.iterations());
		state.counters["ratio"] = libraryTime > 0 ? engineTime / libraryTime : 0;
		console.report(state, "engine_");
		list.report(state, "library_");
	}
}

// Arguments: lines in the log; 1 with the filter "ERROR", 0 without one.
BENCHMARK(debugConsoleEngine)->Name("DebugConsole/engine")->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(debugConsoleLibrary)->Name("DebugConsole/library")->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(debugConsolePaired)->Name("DebugConsole/paired")->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMicrosecond);
