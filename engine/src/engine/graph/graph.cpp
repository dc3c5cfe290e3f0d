#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>

// No scene-graph runtime yet: graphs do not animate and the storage holds nothing to upload,
// draw or release. The scene entity still gets its storage record, as the scene unload expects.
void zy::graph::update(pod::Graph&) {}

void zy::graph::initialize(zy::Entity& entity) {
	entity.getComponent<pod::Graph::Storage>();
}

void zy::graph::tick(zy::Entity&) {}
void zy::graph::render(zy::Entity&) {}
void zy::graph::destroy(pod::Graph::Storage&, bool) {}
void zy::graph::destroy(bool) {}
