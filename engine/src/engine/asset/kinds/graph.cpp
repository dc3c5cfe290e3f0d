#include "kinds.h"

#include <zy/engine/graph/file.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/io/log.h>

#include <memory>
#include <utility>

namespace {
	// A processed graph nobody takes: its entities were never started, so their graphics are
	// released here and the tree is left to the collection.
	void abandon(pod::Graph& graph) {
		zy::Entity* root = graph.root.entity;
		if (!root) return;
		root->process([](zy::Entity* entity) {
			if (entity->hasComponent<ext::vulkan::Graphic>()) entity->getComponent<ext::vulkan::Graphic>().destroy();
		});
		root->queueDeletion();
		graph.root.entity = nullptr;
	}
}

zy::asset::kinds::Store zy::asset::kinds::graph(const Payload& payload, const std::string& path) {
	// A graph that could not be read is a failed load, like a document; one whose scene went
	// away while it was read is dropped, which is no failure of the file.
	auto graph = std::make_shared<pod::Graph>();
	bool dropped = false;
	const bool loaded = zy::graph::loadInto(path, payload.metadata, *graph, zy::graph::currentTarget(), payload.uid, dropped, payload.chain);
	if (dropped) return nothing();
	if (!loaded) return {};
	const auto& debug = std::as_const(graph->metadata)["debug"]["print"];
	if (debug["stats"].as<bool>()) ZY_LOG_INFO("{}", zy::graph::stats(*graph).as<std::string>());
	if (debug["tree"].as<bool>()) ZY_LOG_LINES("INFO", "{}", zy::graph::print(*graph));
	return [graph](Payload& payload) {
		if (target(payload).gone) return abandon(*graph);
		put<pod::Graph>(payload, std::move(*graph));
	};
}
