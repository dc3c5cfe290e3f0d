#include <zy/ext/lua/settings.h>
#include <zy/utils/io/path.h>

namespace ext::lua {
	bool enabled = true;
	// The data root is constant-initialised, so it is already set here.
	std::string main = zy::io::inRoot("scripts/main.lua");
	zy::stl::unordered_map<std::string, std::string> modules;
}
