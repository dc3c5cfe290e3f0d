// The console line and the command line: what a user types, over a scene with entities to
// look at and edit.
//
// Input: text lines. Lines beginning with "--" are command-line arguments, applied together
// first, as at start-up; every other line is then typed into the console, in order. In a
// typed line "%UID%" stands for the uid of the scene's first entity.
// Seed tests: ConsoleCommands|CommandLine
// Max length: 16384
#include "support/fuzz.h"

#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/string/helpers.h>

namespace {
	// Every setting a typed "json" line may change that would outlast the run is named here,
	// so that applying this document again puts it back.
	const zy::Serializer& baseConfig() {
		static const zy::Serializer config(ext::json::Value::parse(R"({
			"engine": {
				"limits": {"document values": 262144, "decompressed size": "8 MiB", "document children": 256, "image size": 2048},
				"threads": {"workers": 1}
			}
		})"));
		return config;
	}

	zy::Entity& loadScene() {
		zy::Entity& scene = zy::scene::loadScene("Fuzz", zy::Serializer(ext::json::Value{{"name", "Fuzz"}}));
		scene.loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Crate", "transform": {"position": [1, 2, 3]}, "metadata": {"hp": 3, "tags": ["a"]}})")), true);
		scene.loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Light", "metadata": {"color": [1, 0.5, 0]}})")), true);
		return scene;
	}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	zy::console::initialize();
	ext::config = baseConfig();
	ext::load(ext::config);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	const auto lines = zy::string::split(std::string(zy::fuzz::text(data, size)), "\n");
	zy::stl::vector<std::string> arguments;
	for (const auto& line : lines)
		if (line.starts_with("--")) arguments.push_back(line);
	ext::configuration::applyArguments(ext::config, arguments);

	zy::Entity& scene = loadScene();
	const std::string uid = std::to_string(scene.getChildren().front()->getUid());
	for (const auto& line : lines) {
		if (line.starts_with("--")) continue;
		std::string typed = line;
		for (auto at = typed.find("%UID%"); at != std::string::npos; at = typed.find("%UID%", at + uid.size())) typed.replace(at, 5, uid);
		zy::console::execute(typed);
	}

	zy::fuzz::reset();
	if (ext::config != baseConfig()) {
		ext::config = baseConfig();
		ext::load(ext::config);
	}
	return 0;
}
