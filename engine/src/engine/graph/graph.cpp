#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>

// No scene-graph runtime yet: graphs do not animate and the storage holds nothing to upload,
// draw or release. The scene entity still gets its storage record, as the scene unload expects.
void zy::graph::update(pod::Graph&) {}
// Nothing is processed into entities yet, so there is nothing to start.
void zy::graph::initialize(pod::Graph&) {}
// A loaded graph stays as read: no entities or GPU resources are made for it yet.
void zy::graph::process(pod::Graph&) {}

// No poses to blend yet: the request only becomes the playing animation.
void zy::graph::animate(pod::Graph& graph, const std::string& name, float speed, bool) {
	graph.settings.animations.queue = {name};
	graph.settings.animations.speed = speed;
}

void zy::graph::initialize(zy::Entity& entity) {
	entity.getComponent<pod::Graph::Storage>();
}

void zy::graph::tick(zy::Entity&) {}
void zy::graph::render(zy::Entity&) {}
void zy::graph::destroy(pod::Graph::Storage&, bool) {}
void zy::graph::destroy(bool) {}
