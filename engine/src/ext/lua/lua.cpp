#include <zy/ext/lua/lua.h>

// No scripting state yet: start-up and shutdown pass through.
void ext::lua::initialize() {}
void ext::lua::terminate() {}
