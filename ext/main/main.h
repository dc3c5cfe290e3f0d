#pragma once

#include <string>

#include <zy/ext/json/json.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/serialize/serializer.h>

// The engine's entry points, called by the host program in this order: load and initialize once,
// then per frame tick and render, and terminate once.
namespace ext {
	// The engine runs: set at the end of initialize, cleared by the hook "system:Quit".
	extern bool ready;
	// The engine configuration document.
	extern zy::Serializer config;
	// The command line, filled by the host before load (the program path first).
	extern zy::stl::vector<std::string> arguments;
	// Why the run cannot go on (the configuration or the start scene cannot be read); empty while
	// it can. Nothing is logged with it: the host ends the run with it as its one line.
	extern std::string failure;

	// Reads the data root's "/config.json" into the configuration document, then applies the
	// command line's "--key.path=JSON" overrides to it, so that the host's window keys see them.
	// False when there is no data root or the file cannot be read: `failure` says why.
	bool load();
	// Applies the run-time engine settings held in the document; values computed for "auto"
	// settings are written back into it.
	void load(ext::json::Value& config);

	// Start-up: configuration, memory pools, console, root scene, subsystems, start scene.
	void initialize();
	// One frame of game work, or the pending scene change and nothing else. A scene change to a
	// scene that cannot be read keeps the current scene (one ERROR); when that is the start scene,
	// no scene runs: `ready` is cleared and `failure` says why.
	void tick();
	// One frame of drawing, when a scene exists and no scene change is pending.
	void render();
	// Shutdown: threads, hooks, scenes and subsystems torn down, the output log written.
	void terminate();
}
