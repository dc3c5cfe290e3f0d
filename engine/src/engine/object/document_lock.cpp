#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>

namespace zy::document {
	// Kept as a component, made on first use: the store's own lock covers making it, and a
	// component's address never changes while it is stored.
	struct Mutex {
		std::recursive_mutex mutex;

		Mutex() = default;
		// A copied entity gets a lock of its own.
		Mutex(const Mutex&) {}
		Mutex& operator=(const Mutex&) { return *this; }
	};
}

std::unique_lock<std::recursive_mutex> zy::document::lock(zy::Entity& entity) {
	return std::unique_lock(entity.getComponent<Mutex>().mutex);
}
