#include "kinds.h"

#include <zy/engine/graph/file.h>
#include <zy/engine/graph/graph.h>
#include <zy/utils/io/log.h>

#include <memory>
#include <utility>

namespace {
	// A read graph until the main thread hands it over. One that never is (the engine shut
	// down first, its result still waiting) is abandoned when the last copy of its store goes,
	// so that its graphics never outlive the device.
	struct Unclaimed {
		pod::Graph graph;
		bool settled = false;

		Unclaimed() = default;
		Unclaimed(const Unclaimed&) = delete;
		Unclaimed& operator=(const Unclaimed&) = delete;
		~Unclaimed() {
			if (!settled) zy::graph::abandon(graph);
		}
	};
}

zy::asset::kinds::Store zy::asset::kinds::graph(const Payload& payload, const std::string& path) {
	// A graph that could not be read is a failed load, like a document; one whose scene went
	// away while it was read is dropped, which is no failure of the file.
	auto held = std::make_shared<Unclaimed>();
	pod::Graph& graph = held->graph;
	bool dropped = false;
	const bool loaded = zy::graph::loadInto(path, payload.metadata, graph, zy::graph::currentTarget(), payload.uid, dropped, payload.chain);
	if (dropped) return nothing();
	if (!loaded) return {};
	const auto& debug = std::as_const(graph.metadata)["debug"]["print"];
	if (debug["stats"].as<bool>()) ZY_LOG_INFO("{}", zy::graph::stats(graph).as<std::string>());
	if (debug["tree"].as<bool>()) ZY_LOG_LINES("INFO", "{}", zy::graph::print(graph));
	return [held](Payload& payload) {
		if (held->settled) return;
		held->settled = true;
		const Target where = target(payload);
		if (where.gone) return zy::graph::abandon(held->graph);
		// A graph the entity held before is replaced in place.
		if (where.entity && where.entity->hasComponent<pod::Graph>()) zy::graph::unlinkFollowers(*where.entity, where.entity->getComponent<pod::Graph>());
		put<pod::Graph>(payload, std::move(held->graph));
	};
}
