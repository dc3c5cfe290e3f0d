#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ext/main/main.h>
#include <ext/main/runtime.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>

#include "engine_state.h"
#include "fuzz_seeds.h"
#include "temporary_folder.h"

namespace test {
	// A temporary data root with a logs folder and a start scene named "Start", and the engine
	// started over it; shutdown runs at the end unless the test ran it.
	class EngineRun : public ::testing::Test {
	protected:
		zy::test::TemporaryFolder folder;

		void SetUp() override {
			zy::hooks.removeHooks();
			zy::scene::scenes.clear();
			// Start-up registers the built-in console commands, which nothing removes: an earlier
			// run in this process would otherwise make it log them as registered twice.
			zy::console::commands.clear();
			ext::config = zy::Serializer();
			ext::arguments.clear();
			zy::io::root = folder.path() + "/";
			std::filesystem::create_directories(folder.file("logs"));
			// The main script is read at every start-up: a data root without one is an error. Its
			// default path was made from the data root the library loaded with.
			std::filesystem::create_directories(folder.file("scripts"));
			folder.put("scripts/main.lua", "");
			kept = engineState::keep(zy::io::root + "scripts/main.lua");
			scene("Start", R"({"name": "Start"})");
		}

		void TearDown() override {
			if (started && !stopped) stop();
			engineState::restore(kept);
		}

		// Writes the document of a scene, found by its lower-cased name.
		void scene(const std::string& name, const std::string& document) {
			std::string folderName;
			for (char c : name) folderName += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			std::filesystem::create_directories(folder.file("scenes/" + folderName));
			folder.put("scenes/" + folderName + "/scene.json", document);
		}

		// Reads the configuration as the host does, then starts the engine.
		void start(const std::string& config = R"({"engine": {"scenes": {"start": "Start"}}})", const std::vector<std::string>& arguments = {"./client"}) {
			folder.put("config.json", config);
			ext::arguments.assign(arguments.begin(), arguments.end());
			// The configuration harness takes the arguments after the program as lines of their own.
			std::string seed = config;
			for (std::size_t i = 1; i < arguments.size(); ++i) seed += "\n" + arguments[i];
			zy::test::fuzzSeed("configuration", seed);
			ext::load();
			ext::initialize();
			started = true;
			stopped = false;
		}

		void stop() {
			ext::terminate();
			stopped = true;
		}

		void frame() {
			ext::tick();
			ext::render();
		}

		std::string outputLog() const { return zy::test::TemporaryFolder::get(folder.file("logs/output.txt")); }

		bool started = false;
		bool stopped = false;
		EngineState kept;
	};
}
