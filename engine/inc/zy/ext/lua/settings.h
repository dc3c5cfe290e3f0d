#pragma once

#include <string>

#include <zy/utils/memory/allocator.h>

// Scripting settings, written at start-up from the configuration's engine.ext.lua group.
namespace ext::lua {
	extern bool enabled;
	// Path of the script run at start-up.
	extern std::string main;
	// Module name -> a ".lua" path or inline source, loaded before the main script.
	extern zy::stl::unordered_map<std::string, std::string> modules;
}
