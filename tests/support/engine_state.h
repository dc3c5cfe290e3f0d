#pragma once
// What an engine run changes in this process that a later run in the same process must find as it
// was at load time: kept before start-up, put back after shutdown.
#include <functional>
#include <string>

#include <ext/main/main.h>
#include <ext/main/runtime.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/utils/io/path.h>
#include <zy/utils/memory/decoded.h>

namespace test {
	struct EngineState {
		std::string defaultMain;
		zy::stl::vector<std::function<void()>> registrations;
		// Start-up sets the decoded assets' budget from the memory available.
		std::uint64_t decodedBound = 0;
	};

	namespace engineState {
		// Before start-up, with the main script the run reads: the default main script's path was
		// made from the data root the library loaded with. Shutdown drops the script types'
		// registrations, which are made once at load time.
		inline EngineState keep(const std::string& main) {
			EngineState state;
			state.defaultMain = ext::lua::main;
			state.decodedBound = zy::decoded::bound;
			if (ext::lua::onInitializationFunctions) state.registrations = *ext::lua::onInitializationFunctions;
			ext::lua::main = main;
			return state;
		}

		// After shutdown. Run-time switches keep their values where a later document lacks the
		// keys, and the frame totals keep counting, unless they are put back here.
		inline void restore(const EngineState& state) {
			if (!ext::lua::onInitializationFunctions)
				for (const auto& callback : state.registrations) ext::lua::onInitialization(callback);
			ext::ready = false;
			ext::runtime::config = {};
			ext::runtime::times.frames = 0;
			ext::runtime::times.totalFrames = 0;
			ext::runtime::times.totalTime = 0;
			ext::config = zy::Serializer();
			ext::arguments.clear();
			ext::json::PREFERRED_ENCODING = "json";
			ext::json::PREFERRED_COMPRESSION = "";
			ext::lua::main = state.defaultMain;
			zy::decoded::bound = state.decodedBound;
			zy::io::root = "./data/";
		}
	}
}
