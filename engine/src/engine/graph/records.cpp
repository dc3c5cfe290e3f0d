/*
 * Copies a graph so that transform references into the source's own root or nodes point at the
 * same places in the copy, while references to anything else are kept.
 */
#include <zy/engine/graph/graph.h>

#include <cstdint>

namespace {
	// The transform of `to`'s node at the position that `reference` has among `from`'s nodes
	// (or of `to`'s root for `from`'s root); the reference itself when it points elsewhere.
	pod::Transform<float>* counterpart(const pod::Graph& from, pod::Graph& to, pod::Transform<float>* reference) {
		if (!reference) return nullptr;
		if (reference == &from.root.transform) return &to.root.transform;
		if (from.nodes.empty()) return reference;
		// Compared as integers because the reference may lie outside the node array, where
		// subtracting pointers is undefined.
		const auto first = reinterpret_cast<std::uintptr_t>(&from.nodes.front().transform);
		const auto at = reinterpret_cast<std::uintptr_t>(reference);
		if (at < first) return reference;
		const std::uintptr_t distance = at - first;
		const std::uintptr_t position = distance / sizeof(pod::Node);
		// With three nodes in both graphs, a distance of two node sizes gives position 2; two and
		// a half sizes, or three, matches no node and keeps the reference.
		if (distance % sizeof(pod::Node) != 0 || position >= from.nodes.size() || position >= to.nodes.size()) return reference;
		return &to.nodes[position].transform;
	}

	void relink(const pod::Graph& from, pod::Graph& to) {
		to.root.transform.reference = counterpart(from, to, to.root.transform.reference);
		for (auto& node : to.nodes) node.transform.reference = counterpart(from, to, node.transform.reference);
	}
}

pod::Graph::Graph(const Graph& other)
	: name(other.name), metadata(other.metadata), root(other.root), nodes(other.nodes), instances(other.instances),
	  primitives(other.primitives), drawCommands(other.drawCommands), meshes(other.meshes), images(other.images),
	  materials(other.materials), textures(other.textures), texture2Ds(other.texture2Ds), samplers(other.samplers),
	  skins(other.skins), animations(other.animations), lights(other.lights), settings(other.settings) {
	// Until this runs, the copied references still point into the other graph.
	relink(other, *this);
}

pod::Graph& pod::Graph::operator=(const Graph& other) {
	if (this == &other) return *this;
	// Copying first leaves this graph unchanged if the copy throws.
	Graph copy(other);
	return *this = std::move(copy);
}
