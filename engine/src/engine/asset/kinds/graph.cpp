#include "kinds.h"

#include <zy/engine/graph/file.h>
#include <zy/utils/io/log.h>

#include <utility>

zy::asset::kinds::Store zy::asset::kinds::graph(const Payload& payload, const std::string& path) {
	// A graph that could not be read is a failed load, like a document.
	pod::Graph graph;
	if (!zy::graph::load(path, payload.metadata, graph)) return {};
	zy::graph::process(graph);
	const auto& debug = std::as_const(graph.metadata)["debug"]["print"];
	if (debug["stats"].as<bool>()) ZY_LOG_INFO("{}", zy::graph::stats(graph).as<std::string>());
	if (debug["tree"].as<bool>()) ZY_LOG_INFO("{}", zy::graph::print(graph));
	return putting(std::move(graph));
}
