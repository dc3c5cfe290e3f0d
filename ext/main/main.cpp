#include <ext/main/main.h>

bool ext::ready = false;
zy::Serializer ext::config;
zy::stl::vector<std::string> ext::arguments;

// Nothing applies run-time settings yet.
void ext::load() {}
void ext::load(ext::json::Value&) {}

void ext::initialize() { ext::ready = true; }
void ext::tick() {}
void ext::render() {}
void ext::terminate() {}
