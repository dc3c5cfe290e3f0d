// Joint matrices: each skin joint's graph matrix times its inverse bind matrix, seen from the
// skinned node, so that the vertex stage moves the skinned mesh with its joints.
#include <zy/engine/graph/graph.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/transform.h>

#include "animation.h"

#include <cstring>
#include <limits>

namespace {
	using mat4 = pod::Matrix<float, 4, 4>;

	// Graph matrices of one update, each node's made once from its parent's: the same chain of
	// local matrices as zy::graph::matrix, without walking it again for every joint. Kept
	// between updates so that a steady update allocates nothing (main thread only).
	struct Poses {
		const pod::Graph* graph = nullptr;
		zy::stl::vector<mat4> world;
		zy::stl::vector<std::uint8_t> state; // pending, visiting, done
		zy::stl::vector<std::size_t> chain;

		void start(const pod::Graph& of) {
			graph = &of;
			world.resize(of.nodes.size());
			state.assign(of.nodes.size(), pending);
		}

		static constexpr std::uint8_t pending = 0, visiting = 1, done = 2;
	};

	// A node's local matrix, T x R x S x M, without multiplying in a model matrix that is the
	// identity (as it is for nearly every node).
	mat4 localOf(const pod::Transform<float>& transform) {
		static const mat4 identity = zy::matrix::identity<mat4>();
		if (std::memcmp(&transform.model, &identity, sizeof(mat4)) != 0) return zy::transform::local(transform);
		mat4 trs = zy::quaternion::matrix(transform.orientation);
		for (unsigned char column = 0; column < 3; ++column)
			for (unsigned char row = 0; row < 3; ++row) trs[column * 4 + row] *= transform.scale[column];
		trs[12] = transform.position.x, trs[13] = transform.position.y, trs[14] = transform.position.z;
		return trs;
	}

	Poses& poses() {
		thread_local Poses scratch;
		return scratch;
	}

	const mat4& worldOf(const pod::Graph& graph, Poses& p, std::size_t index) {
		if (p.state[index] == Poses::done) return p.world[index];
		const std::size_t count = graph.nodes.size();
		// Mostly a node's parent is known already (joints list parents first) or it has none.
		const std::int32_t up = graph.nodes[index].parent;
		if (up < 0 || static_cast<std::size_t>(up) >= count || p.state[static_cast<std::size_t>(up)] == Poses::done) {
			const mat4 own = localOf(graph.nodes[index].transform);
			p.world[index] = up < 0 || static_cast<std::size_t>(up) >= count ? own : zy::matrix::multiply(p.world[static_cast<std::size_t>(up)], own);
			p.state[index] = Poses::done;
			return p.world[index];
		}
		// Up the parents to one already known (or none), then down again.
		p.chain.clear();
		for (std::size_t at = index;;) {
			p.chain.push_back(at);
			p.state[at] = Poses::visiting;
			const std::int32_t parent = graph.nodes[at].parent;
			// A parent still being visited closes a cycle: checked graphs have none, and the chain ends there.
			if (parent < 0 || static_cast<std::size_t>(parent) >= count || p.state[static_cast<std::size_t>(parent)] != Poses::pending) break;
			at = static_cast<std::size_t>(parent);
		}
		for (auto it = p.chain.rbegin(); it != p.chain.rend(); ++it) {
			const std::size_t at = *it;
			const std::int32_t parent = graph.nodes[at].parent;
			const mat4 own = localOf(graph.nodes[at].transform);
			const bool chained = parent >= 0 && static_cast<std::size_t>(parent) < count && p.state[static_cast<std::size_t>(parent)] == Poses::done;
			p.world[at] = chained ? zy::matrix::multiply(p.world[static_cast<std::size_t>(parent)], own) : own;
			p.state[at] = Poses::done;
		}
		return p.world[index];
	}

	void poseSkinWith(pod::Graph& graph, pod::Graph::Storage& storage, const pod::Node& node, Poses& p) {
		if (node.skin < 0 || static_cast<std::size_t>(node.skin) >= graph.skins.size()) return;
		const std::string& name = graph.skins[static_cast<std::size_t>(node.skin)];
		const auto& skin = storage.skins[name];
		auto& joints = storage.joints[name];
		const std::size_t count = skin.joints.size();
		joints.resize(count);
		const auto& fade = graph.settings.animations;
		if (!(fade.override.progress >= 0.0f) && fade.queue.empty()) {
			std::fill(joints.begin(), joints.end(), zy::matrix::identity<mat4>());
			return;
		}
		if (p.graph != &graph) p.start(graph);
		const std::size_t nodes = graph.nodes.size();
		const bool placed = node.index >= 0 && static_cast<std::size_t>(node.index) < nodes;
		const mat4 inverse = zy::matrix::inverse(placed ? worldOf(graph, p, static_cast<std::size_t>(node.index)) : zy::graph::local(graph, node.index));
		const auto& bind = skin.inverseBindMatrices;
		for (std::size_t k = 0; k < count; ++k) {
			const std::int32_t joint = skin.joints[k];
			// A joint naming no node, and one without its inverse bind matrix, stay at rest (reported when the animation was queued).
			if (joint < 0 || static_cast<std::size_t>(joint) >= nodes) {
				joints[k] = zy::matrix::identity<mat4>();
				continue;
			}
			const mat4& world = worldOf(graph, p, static_cast<std::size_t>(joint));
			joints[k] = zy::matrix::multiply(inverse, k < bind.size() ? zy::matrix::multiply(world, bind[k]) : world);
		}
	}
}

void zy::graph::animation::poseSkins(pod::Graph& graph, pod::Graph::Storage& storage) {
	Poses& p = poses();
	// Started on the first skinned node: the node transforms are final for this update.
	p.graph = nullptr;
	for (const auto& node : graph.nodes) poseSkinWith(graph, storage, node, p);
	p.graph = nullptr;
}

void zy::graph::animation::poseSkin(pod::Graph& graph, pod::Graph::Storage& storage, const pod::Node& node) {
	Poses& p = poses();
	p.graph = nullptr;
	poseSkinWith(graph, storage, node, p);
	p.graph = nullptr;
}
