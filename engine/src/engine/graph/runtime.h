#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <zy/engine/graph/graph.h>
#include <zy/ext/json/value.h>
#include <zy/utils/string/regex.h>
#include <zy/utils/thread/thread.h>

// What graph processing, node processing, graph graphics and the storage update share.
namespace zy::graph::runtime {
	// A member of an object, or null for anything missing or of another kind; never adds members.
	const ext::json::Value& member(const ext::json::Value& object, std::string_view key);
	bool truthy(const ext::json::Value& value);
	std::string text(const ext::json::Value& value);

	// The graph's tag for a name ("tags", exact key first, else the last matching /pattern/);
	// null when there is none or "tags" is no object.
	ext::json::Value tagOf(const pod::Graph& graph, const std::string& name);
	// A tag whose object is missing stands for the graph's own "renderer" settings.
	ext::json::Value rendererTagOf(const pod::Graph& graph, const std::string& name);
	// The requesting document's tag for a node name (its "tags", found as above).
	ext::json::Value requestedTagOf(const ext::json::Value& requested, const std::string& name);

	// The tags of the names a load will ask about, looked up before the storage lock is taken: a
	// key that is a regular expression then runs while nobody waits for the lock. While it lives,
	// the lookups above made on this thread for its graph (or requesting document) read it; a
	// name it lacks is looked up as it comes, and a pattern key that is refused is reported once
	// on this thread. `own` is the document whose "tags" the graph has, `requested` the
	// requesting document (their tags for the graph's nodes).
	class TagsAhead {
	public:
		TagsAhead(const pod::Graph& graph, const ext::json::Value& own, const ext::json::Value& requested, const zy::stl::vector<std::string>& names);
		~TagsAhead();
		TagsAhead(const TagsAhead&) = delete;
		TagsAhead& operator=(const TagsAhead&) = delete;

		// The names processing asks the graph's tags about: its nodes, meshes, materials and
		// images, the merged mesh and the root entity.
		static zy::stl::vector<std::string> namesOf(const pod::Graph& graph);
		// A tag looked up ahead on this thread, or null when it was not.
		static const ext::json::Value* ownTag(const pod::Graph& graph, const std::string& name);
		static const ext::json::Value* requestedTag(const ext::json::Value& requested, const std::string& name);

	private:
		// A pattern key is tried on every name: a refused one is reported once for the load.
		zy::string::PatternRefusalsOnce refusals;
		const pod::Graph* graph;
		const ext::json::Value* requested;
		const TagsAhead* enclosing;
		zy::stl::unordered_map<std::string, ext::json::Value> ownTags;
		zy::stl::unordered_map<std::string, ext::json::Value> requestedTags;
	};

	// Whether a GPU device exists to upload textures and make graphics on.
	bool gpu();

	// Set by processing and reload, cleared by the tick once every upload it asks for is made.
	void markChanged();
	bool takeChanged();
	void keepChanged();

	// The storage's registration, made when its buffers are created or when it is first
	// chosen, dropped when it is released; 0 when not registered. The caller holds storageMutex.
	std::uint64_t registration(const pod::Graph::Storage& storage);
	std::uint64_t enlist(pod::Graph::Storage& storage);
	void delist(const pod::Graph::Storage& storage);
	// The storage that loads on other threads go to from now on (main thread): a scene's once it
	// starts, the process-wide one once that scene's is released.
	void publish(pod::Graph::Storage& storage, bool lightmaps);
	// The scene's "light"."useLightmaps" is not the boolean false (main thread only).
	bool sceneAllowsLightmaps();
	// The same from any thread: on others, as the main thread last made a scene current.
	// Takes no storage lock, so processing may ask it.
	bool lightmapsAllowed();

	// The storage's joint lists in key order as the tick walks them, made again when a name was
	// added or `force` (after a graph change); the caller holds storageMutex.
	void refreshViews(pod::Graph::Storage& storage, bool force);

	// The name a stored part of the graph takes: the metadata's "key" and ":" in front.
	std::string keyed(const pod::Graph& graph, const std::string& name);

	// Every occurrence of `from` replaced by `to`, also inside longer words.
	std::string replaceAll(std::string text, const std::string& from, const std::string& to);

	// One node and its subtree under `parent` into the storage (caller holds storageMutex).
	// `uses` gets, per mesh index, the first instance of every node drawing it, in processing order.
	struct NodeContext {
		pod::Graph::Storage& storage;
		const ext::json::Value& requested;
		// The requesting document's chain of documents, held for as long as processing runs (a
		// caller may hand over a temporary); always with a load for the documents the tags
		// bring in to count on.
		pod::DocumentChain chain;
		zy::stl::vector<zy::stl::vector<std::uint32_t>> uses;
		// Per mesh index, its mesh and primitive list in the storage, found once.
		zy::stl::vector<std::pair<zy::Mesh*, zy::stl::vector<pod::Primitive>*>> meshes;
		// The graph's "renderer" switches, read once.
		bool skinned = false, separate = false, render = false;

		// The model matrix of a transform this processing placed, through its chain of references:
		// parents are placed first, so each costs one product with its reference's, not one per
		// transform above it.
		pod::Matrix<float, 4, 4> model(const pod::Transform<float>& transform);
		zy::stl::unordered_map<const pod::Transform<float>*, pod::Matrix<float, 4, 4>> models;

		NodeContext(pod::Graph& graph, pod::Graph::Storage& storage, const ext::json::Value& requested, const pod::DocumentChain& chain);
	};
	void processNode(pod::Graph& graph, int index, zy::Entity& parent, NodeContext& context);
	// The same for each of `roots` in turn.
	void processNodes(pod::Graph& graph, const zy::stl::vector<std::int32_t>& roots, zy::Entity& parent, NodeContext& context);

	// Whether processing leaves the node out, and its subtree with it (`tag` is its tag): a node
	// named "..._Orientation", one its tag ignores or, while `baking`, one it keeps out of baking.
	bool leftOut(const pod::Node& node, const ext::json::Value& tag, bool baking);
	// Whether the graph's "baking"."enabled" is the boolean true.
	bool baking(const pod::Graph& graph);

	// How deep processing places nodes, the roots being 1 deep. Each level is an entity below
	// the one above and a transform that follows the one above: what walks an entity's
	// ancestors, or works out a transform through the transforms it follows, costs as much as
	// the depth, and it does so for every node below.
	inline constexpr std::size_t maxNodeDepth = 1024;

	// The nodes under `roots` in the order processing places them, each before its children and
	// children in their order, without recursion. `place(index, parent)` gets the handle its
	// parent returned (`parent` for the roots) and returns its own, or null to leave the node and
	// its subtree out. A node listed again (a graph whose child lists were never checked) is
	// placed once, and one deeper than maxNodeDepth not at all. Ends early once the engine stops.
	// Returns whether nodes were left out for their depth.
	template <typename Handle, typename Place>
	bool walkNodes(const pod::Graph& graph, const zy::stl::vector<std::int32_t>& roots, Handle parent, Place&& place) {
		struct Pending {
			std::int32_t index;
			Handle parent;
			std::size_t depth;
		};
		zy::stl::vector<Pending> pending;
		pending.reserve(roots.size());
		for (auto root = roots.rbegin(); root != roots.rend(); ++root) pending.push_back({*root, parent, 1});
		zy::stl::vector<bool> met(graph.nodes.size(), false);
		bool tooDeep = false;
		while (!pending.empty()) {
			if (zy::thread::stopping()) break;
			const Pending next = pending.back();
			pending.pop_back();
			if (next.index < 0 || static_cast<std::size_t>(next.index) >= graph.nodes.size() || met[static_cast<std::size_t>(next.index)]) continue;
			if (next.depth > maxNodeDepth) {
				tooDeep = true;
				continue;
			}
			met[static_cast<std::size_t>(next.index)] = true;
			const Handle own = place(next.index, next.parent);
			if (!own) continue;
			const auto& children = graph.nodes[static_cast<std::size_t>(next.index)].children;
			for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back({*child, own, next.depth + 1});
		}
		return tooDeep;
	}
}
