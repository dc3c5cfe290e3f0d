#pragma once

#include <mutex>

namespace zy {
	class Entity;
}

namespace zy::document {
	// The lock of an entity's document (its zy::Serializer component), for documents that a tick
	// on a worker changes while the main thread reads and changes them (a sound emitter keeps its
	// requests there). Held around each access, never around a hook call, which may run anything;
	// reentrant, so that code holding it may call code that takes it again. Taken before any lock
	// of one of the entity's components.
	std::unique_lock<std::recursive_mutex> lock(zy::Entity& entity);
}
