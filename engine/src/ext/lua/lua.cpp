#include <zy/ext/lua/lua.h>
#include <zy/utils/io/log.h>

// No scripting state yet: start-up and shutdown pass through.
void ext::lua::initialize() {}
void ext::lua::terminate() {}

// Without a scripting state a script cannot run; saying so keeps a silent no-op from passing for success.
void ext::lua::run(const pod::LuaScript& script, bool) {
	ZY_LOG_WARNING("Scripting is not available: {} was not run", script.file);
}
