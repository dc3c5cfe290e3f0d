// Configuration: a configuration document and a command line through the real start-up and
// shutdown of the engine (no window, so the renderer stays down), with two frames between them.
// Start-up must survive any value: sizes, counts and rates far past the machine are brought
// down to it.
//
// Input: text lines. Lines beginning with "--" are command-line arguments; the other lines,
// joined, are the data root's "config.json".
// Seed tests: EngineEntry|RunTimeSettings|CommandLine
// Max length: 65536
#include "support/fuzz.h"

#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <ext/main/runtime.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/thread/thread.h>

namespace {
	zy::stl::vector<std::function<void()>> registrations;

	// What a run's document may change that outlasts the run is set back before the next.
	void baseline() {
		ext::runtime::config = {};
		ext::config = zy::Serializer();
		ext::arguments.clear();
		ext::json::PREFERRED_ENCODING = "json";
		ext::json::PREFERRED_COMPRESSION = "";
		ext::json::maxValues = 1 << 18;
		ext::zlib::maxSize = 8u << 20;
		zy::Image::maxDimension = 1024;
		zy::thread::workers = 1;
		zy::thread::loaders = 1;
		ext::lua::main = zy::io::root + "scripts/main.lua";
		if (!ext::lua::onInitializationFunctions)
			for (const auto& callback : registrations) ext::lua::onInitialization(callback);
	}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	zy::fuzz::put("logs/.keep", "");
	zy::fuzz::put("scripts/main.lua", "started = true");
	zy::fuzz::put("scenes/start/scene.json", R"({"name": "Start"})");
	// The machine as the clamps see it: small, so that what they allow stays quick here.
	ext::configuration::hardwareConcurrency = [] { return 2u; };
	ext::configuration::availableMemory = [] { return std::optional<std::uint64_t>(std::uint64_t{128} << 20); };
	if (ext::lua::onInitializationFunctions) registrations = *ext::lua::onInitializationFunctions;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	const auto lines = zy::string::split(std::string(zy::fuzz::text(data, size)), "\n");
	std::string config;
	zy::stl::vector<std::string> arguments{"./client"};
	for (const auto& line : lines) {
		if (line.starts_with("--")) arguments.push_back(line);
		else config += line + "\n";
	}
	zy::hooks.removeHooks();
	zy::scene::scenes.clear();
	zy::console::commands.clear();
	baseline();
	zy::fuzz::put("config.json", config);
	ext::arguments = arguments;
	ext::load();
	ext::initialize();
	for (int frame = 0; frame < 2; ++frame) {
		ext::tick();
		ext::render();
	}
	ext::terminate();
	zy::console::clear();
	return 0;
}
