// Every cataloged setting changed at run time through the console, at 0, -1, 1, 1e308 and a value
// of another kind, and every boolean at true and at false, each change followed by a resize and a few frames, on the sweep's scene in
// this process under the validation layer. And nothing the engine reads on the way is left out of
// the catalog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <client/ext.h>
#include <ext/main/catalog.h>
#include <ext/main/main.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include "support/assets.h"
#include "support/engine_state.h"
#include "support/setting_reads.h"
#include "support/settings_sweep.h"
#include "support/temporary_folder.h"

namespace {
	namespace sweep = test::settingsSweep;
	using ext::configuration::Read;

	class GpuSettingsSweep : public ::testing::Test {
	protected:
		void SetUp() override {
			if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
			zy::hooks.removeHooks();
			zy::scene::scenes.clear();
			zy::console::commands.clear();
			ext::config = zy::Serializer();
			ext::arguments = {"./client"};
			zy::io::root = folder.path() + "/";
			sweep::putRoot(folder.path());
			kept = test::engineState::keep(zy::io::root + "scripts/main.lua");
		}
		void TearDown() override {
			if (IsSkipped()) return;
			if (started) ext::terminate();
			ext::vulkan::device.window = nullptr;
			client::window.terminate();
			test::engineState::restore(kept);
		}

		// The host's start-up, with the lookups recorded from the moment the configuration is read.
		void start() {
			// The output log starts with the terminal history so far, which holds what suites before
			// this one in the process logged: the sweep's log begins after this line.
			ZY_LOG_INFO("{}", runBegins);
			folder.put("config.json", sweep::configuration().dump());
			ASSERT_TRUE(ext::load()) << ext::failure;
			reads.watch(ext::config);
			client::config = ext::config;
			reads.watch(client::config);
			client::setUp(client::window, client::config);
			ext::vulkan::device.window = &client::window;
			ext::initialize();
			started = true;
		}

		void frame() {
			client::tick(client::window, client::config, toggle);
			ext::tick();
			ext::render();
			client::render();
		}

		// Alternates between two tiny sizes and runs frames until the renderer has taken the new one,
		// then `frames` more.
		void resizeAndDraw(int frames) {
			small = !small;
			const pod::Vector<int, 2> size = small ? pod::Vector<int, 2>{64, 48} : pod::Vector<int, 2>{72, 54};
			client::window.setSize(size);
			for (int i = 0; i < 20 && ext::ready && ext::vulkan::settings::width != static_cast<std::uint32_t>(size.x); ++i) frame();
			for (int i = 0; i < frames && ext::ready; ++i) frame();
		}

		// The log written since the last call.
		std::string newLog() {
			std::ifstream in(folder.file("logs/output.txt"), std::ios::binary);
			in.seekg(static_cast<std::streamoff>(logRead));
			std::string text(std::istreambuf_iterator<char>(in), {});
			logRead += text.size();
			if (!begun) {
				begun = true;
				const auto line = text.rfind(runBegins);
				if (line != std::string::npos) text.erase(0, text.find('\n', line) + 1);
			}
			return text;
		}

		static constexpr const char* runBegins = "The settings sweep's run begins";

		zy::test::TemporaryFolder folder;
		test::EngineState kept;
		test::SettingReads reads;
		client::FullscreenToggle toggle;
		bool started = false;
		bool small = true;
		bool begun = false;
		std::size_t logRead = 0;
	};

	// A copy of the engine's configuration as it stands.
	nlohmann::json config() { return static_cast<const nlohmann::json&>(ext::config); }

	// The console's line for a value.
	std::string line(std::string_view path, const nlohmann::json& value) { return "json " + std::string(path) + " = " + value.dump(); }
}

TEST_F(GpuSettingsSweep, EverySettingChangedAtRunTimeThenAResizeAndFrames) {
	start();
	ASSERT_TRUE(ext::ready) << ext::failure;
	// Loaded: the scene's entities stay the same for a while.
	std::size_t entities = 0;
	for (int i = 0, unchanged = 0; i < 600 && unchanged < 10 && ext::ready; ++i) {
		frame();
		test::finishAssetJobs();
		const std::size_t now = zy::scene::scenes.empty() ? 0 : zy::scene::getGraph(zy::scene::getCurrentScene()).size();
		unchanged = now == entities ? unchanged + 1 : 0;
		entities = now;
	}
	ASSERT_GT(entities, 10u);
	const auto startLog = newLog();
	EXPECT_EQ(sweep::warnings(startLog), std::vector<std::string>{}) << "the sweep's scene starts without a WARNING";

	// At most one WARNING a setting changed, none said twice.
	const auto clean = [&](const std::string& what, std::size_t changed) {
		const auto log = newLog();
		const auto warnings = sweep::warnings(log);
		EXPECT_LE(warnings.size(), changed) << what << "\n" << log;
		EXPECT_EQ(std::set<std::string>(warnings.begin(), warnings.end()).size(), warnings.size()) << what << "\n" << log;
		for (const char* never : {"[Validation Layer]", "[FATAL]"}) EXPECT_EQ(log.find(never), std::string::npos) << what << "\n" << log;
	};
	std::size_t atLoad = 0;
	for (const auto& setting : ext::configuration::catalog()) atLoad += setting.read == Read::scene;
	for (std::size_t round = 0; round < sweep::rounds; ++round) {
		std::string name;
		for (const auto& setting : ext::configuration::catalog()) {
			const auto sweeps = sweep::sweeps(setting);
			name = sweeps[round].name;
			if (sweeps[round].value.is_null()) continue;
			auto current = config();
			const nlohmann::json original = sweep::at(current, setting.path);
			const auto command = line(setting.path, sweeps[round].value);
			EXPECT_EQ(zy::console::execute(command), "Value `" + std::string(setting.path) + "` set to `" + sweeps[round].value.dump() + "`");
			reads.watch(ext::config);
			// What is read only at start or as a scene loads changes nothing until the next scene.
			if (setting.read != Read::always) continue;
			resizeAndDraw(1);
			ASSERT_TRUE(ext::ready) << command << "\n" << ext::failure;
			clean(command, 1);
			// Back to what it was: a value of another kind would leave the setting as it is.
			ASSERT_FALSE(original.is_null()) << setting.path << " has no value to go back to";
			EXPECT_EQ(zy::console::execute(line(setting.path, original)).rfind("Value ", 0), 0u) << setting.path;
			clean(command + ", then back", 0);
		}
		// The settings read as a scene loads, all at this value: the scene again.
		zy::hooks.call("game:Scene.Load", ext::json::Value{{"scene", "Sweep"}});
		for (int i = 0; i < 10 && ext::ready; ++i) {
			frame();
			test::finishAssetJobs();
		}
		resizeAndDraw(2);
		ASSERT_TRUE(ext::ready) << "the scene again at " << name << "\n" << ext::failure;
		clean("the scene again at " + name, atLoad);
	}
	resizeAndDraw(2);
	const auto log = newLog();
	for (const char* never : {"[Validation Layer]", "[FATAL]"}) EXPECT_EQ(log.find(never), std::string::npos) << log;
	ASSERT_TRUE(ext::ready) << ext::failure;
	ext::terminate();
	started = false;

	// Every key looked for in the configuration and missing from it is one the catalog lacks.
	EXPECT_EQ(reads.unlisted(), std::set<std::string>{}) << "settings read but not in ext/main/catalog.cpp";
}
