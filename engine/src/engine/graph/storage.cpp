#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>

pod::Graph::Storage zy::graph::storage;

pod::Graph::Storage& zy::graph::targetStorage() {
	zy::Entity& scene = zy::scene::getCurrentScene();
	if (zy::graph::globalStorage || &scene == &zy::Entity::null) return zy::graph::storage;
	return scene.getComponent<pod::Graph::Storage>();
}

std::mutex& zy::graph::storageMutex() {
	static std::mutex mutex;
	return mutex;
}
