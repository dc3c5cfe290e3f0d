// Tag lookups made before the storage lock is taken. A tag key may be a regular expression from a
// document or a downloaded graph; matching it against every name of a large graph takes a while,
// and the frame waits for the storage lock. So a load resolves the tags of the names processing
// will ask about first, and processing reads the answers.
#include "runtime.h"

#include <zy/engine/object/entity.h>
#include <zy/ext/json/walk.h>
#include <zy/utils/string/regex.h>

namespace {
	using zy::graph::runtime::member;

	// The innermost table of this thread; loads on other threads have their own.
	thread_local const zy::graph::runtime::TagsAhead* innermostTagTable = nullptr;

	// Only keys that are regular expressions cost anything to look up.
	bool holdsPatternKeys(const ext::json::Value& tags) {
		if (!tags.is_object()) return false;
		for (auto it = tags.begin(); it != tags.end(); ++it)
			if (zy::string::isRegex(it.key())) return true;
		return false;
	}

	void resolveInto(zy::stl::unordered_map<std::string, ext::json::Value>& table, const ext::json::Value& tags, const zy::stl::vector<std::string>& names) {
		if (!holdsPatternKeys(tags)) return;
		table.reserve(names.size());
		for (const auto& name : names)
			if (!table.contains(name)) table.emplace(name, ext::json::find(name, tags));
	}

	const ext::json::Value* lookUp(const zy::stl::unordered_map<std::string, ext::json::Value>& table, const std::string& name) {
		const auto found = table.find(name);
		return found == table.end() ? nullptr : &found->second;
	}
}

zy::graph::runtime::TagsAhead::TagsAhead(const pod::Graph& graph, const ext::json::Value& own, const ext::json::Value& requested,
	const zy::stl::vector<std::string>& names)
	: graph(&graph), requested(&requested), enclosing(innermostTagTable) {
	resolveInto(ownTags, member(own, "tags"), names);
	// The requesting document's tags name nodes only.
	zy::stl::vector<std::string> nodes;
	nodes.reserve(graph.nodes.size());
	for (const auto& node : graph.nodes) nodes.push_back(node.name);
	resolveInto(requestedTags, member(requested, "tags"), nodes);
	innermostTagTable = this;
}

zy::graph::runtime::TagsAhead::~TagsAhead() { innermostTagTable = enclosing; }

zy::stl::vector<std::string> zy::graph::runtime::TagsAhead::namesOf(const pod::Graph& graph) {
	zy::stl::vector<std::string> names;
	names.reserve(graph.nodes.size() + graph.meshes.size() + graph.materials.size() + graph.images.size() + 2);
	for (const auto& node : graph.nodes) names.push_back(node.name);
	for (const auto* list : {&graph.meshes, &graph.materials, &graph.images}) names.insert(names.end(), list->begin(), list->end());
	// The mesh merged from the others, and the root entity that draws it.
	names.push_back(keyed(graph, graph.name + "/" + graph.root.name));
	if (graph.root.entity) names.push_back(graph.root.entity->getName());
	return names;
}

const ext::json::Value* zy::graph::runtime::TagsAhead::ownTag(const pod::Graph& graph, const std::string& name) {
	for (const auto* table = innermostTagTable; table; table = table->enclosing)
		if (table->graph == &graph) return lookUp(table->ownTags, name);
	return nullptr;
}

const ext::json::Value* zy::graph::runtime::TagsAhead::requestedTag(const ext::json::Value& requested, const std::string& name) {
	for (const auto* table = innermostTagTable; table; table = table->enclosing)
		if (table->requested == &requested) return lookUp(table->requestedTags, name);
	return nullptr;
}

ext::json::Value zy::graph::runtime::requestedTagOf(const ext::json::Value& requested, const std::string& name) {
	if (const auto* ahead = TagsAhead::requestedTag(requested, name)) return *ahead;
	const auto& tags = member(requested, "tags");
	return tags.is_object() ? ext::json::find(name, tags) : ext::json::Value();
}
