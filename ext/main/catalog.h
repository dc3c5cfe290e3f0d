#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Every key of the configuration the engine reads, in one table: what each holds and when it is
// read. The settings sweep walks it, and a recording of the configuration's lookups checks that
// the engine reads nothing it leaves out.
namespace ext::configuration {
	// What a setting's value is.
	enum class Kind : std::uint8_t {
		boolean,
		number,
		text,
		// A count of bytes, or a size text such as "512 MiB".
		size,
		// A number, or "auto".
		rate,
		// An array: a width and a height, a vector, a list of names.
		list,
		// An object whose members the user names (modules, versions).
		object,
	};

	// When the engine reads it.
	enum class Read : std::uint8_t {
		// Once, as the run starts (the window's keys as the host makes its window).
		start,
		// At start, and each time the settings are applied again (the console's "json").
		always,
		// As a scene loads: defaults for the scene document's own keys, or read by its behaviors.
		scene,
	};

	struct Setting {
		// Dotted, the keys as they stand: "engine.graph.initial buffer elements".
		std::string_view path;
		Kind kind;
		Read read;
		// As JSON text, the value the engine uses while the key is missing; "null" where that is
		// not one value (the screen's size, the scene's own).
		std::string_view fallback;
	};

	// In the groups of docs/subsystems.md, as the sweeps walk them.
	std::span<const Setting> catalog();
	// The entry of a dotted path, or null.
	const Setting* cataloged(std::string_view path);
}
