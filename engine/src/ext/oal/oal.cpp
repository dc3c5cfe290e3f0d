#include <zy/ext/oal/oal.h>

// No audio device yet: start-up and shutdown pass through.
void ext::al::initialize() {}
void ext::al::destroy() {}
