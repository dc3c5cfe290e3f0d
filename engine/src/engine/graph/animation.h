#pragma once

#include <zy/engine/graph/graph.h>

// What the update, the animation player and the joint matrices share; the caller holds
// storageMutex and passes the storage the graph's parts are in.
namespace zy::graph::animation {
	// The graph's metadata says "renderer"."skinned": only such graphs animate.
	bool skinned(const pod::Graph& graph);

	// Advances the queue by `delta` seconds and writes the local transforms of the nodes it drives:
	// a running cross-fade, else the front animation at its play position.
	void advance(pod::Graph& graph, pod::Graph::Storage& storage, float delta);
	// The cross-fade into the queue's front (or the rest pose), from the nodes' current pose.
	void prepareFade(pod::Graph& graph, pod::Graph::Storage& storage);
	// Queues the animation as zy::graph::animate says.
	void queue(pod::Graph& graph, pod::Graph::Storage& storage, const std::string& name, float speed, bool immediate);

	// The joint matrices of every skinned node, each node's graph matrix computed once.
	void poseSkins(pod::Graph& graph, pod::Graph::Storage& storage);
	// Those of one node's skin.
	void poseSkin(pod::Graph& graph, pod::Graph::Storage& storage, const pod::Node& node);

	// A whole update of the graph in the storage: the instance refresh, then for a skinned graph
	// the animation step and the joints.
	void step(pod::Graph& graph, pod::Graph::Storage& storage, float delta);
}
