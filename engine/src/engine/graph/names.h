#pragma once

#include <string>

#include <zy/utils/string/helpers.h>

// Names of a graph's files. The names a graph document holds come from outside: they are taken
// only relative to the document's own folder.
namespace zy::graph::names {
	// A relative name (sub-folders allowed) that leads nowhere above its folder.
	inline bool staysInside(const std::string& name) {
		if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
		for (const auto& piece : zy::string::split(name, "/"))
			if (piece == "..") return false;
		return true;
	}
}
