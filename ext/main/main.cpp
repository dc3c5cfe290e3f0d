#include <ext/main/main.h>

zy::Serializer ext::config;

// Nothing applies run-time settings yet.
void ext::load(ext::json::Value&) {}
