#include <zy/engine/object/behavior.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>

#include <algorithm>

std::string zy::behavior::registrationName(std::string_view qualified) {
	const auto separator = qualified.rfind("::");
	std::string name(separator == std::string_view::npos ? qualified : qualified.substr(separator + 2));
	for (auto at = name.find("<>"); at != std::string::npos; at = name.find("<>", at)) name.erase(at, 2);
	return name;
}

namespace {
	// Runs a list the functions cannot disturb: one that attaches or detaches behaviors of its
	// own entity rebuilds the live lists, and that takes effect from the next run on.
	void runCopy(const zy::Behaviors::list_t& list, zy::Entity& entity) {
		const zy::Behaviors::list_t functions = list;
		for (const auto& function : functions) function(entity);
	}
}

zy::Entity& zy::Behaviors::self() {
	return static_cast<zy::Entity&>(*this);
}

void zy::Behaviors::addBehavior(const pod::Behavior& behavior) {
	if (hasBehavior(behavior)) return;
	m_behaviors.push_back(behavior);
	generateGraph();
}

void zy::Behaviors::removeBehavior(const pod::Behavior& behavior) {
	const auto key = zy::behavior::identity(behavior);
	auto it = std::find_if(m_behaviors.begin(), m_behaviors.end(),
		[key](const pod::Behavior& attached) { return zy::behavior::identity(attached) == key; });
	if (it == m_behaviors.end()) return;
	m_behaviors.erase(it);
	generateGraph();
}

bool zy::Behaviors::hasBehavior(const pod::Behavior& behavior) const {
	const auto key = zy::behavior::identity(behavior);
	return std::any_of(m_behaviors.begin(), m_behaviors.end(),
		[key](const pod::Behavior& attached) { return zy::behavior::identity(attached) == key; });
}

void zy::Behaviors::generateGraph() {
	Graph graph;
	for (list_t* list : {&graph.initialize, &graph.render, &graph.destroy, &graph.tick.serial, &graph.tick.parallel})
		list->reserve(m_behaviors.size());
	// Empty phase functions stay out of the lists: nothing that runs a list has to test for them.
	for (const pod::Behavior& behavior : m_behaviors) {
		if (behavior.initialize) graph.initialize.push_back(behavior.initialize);
		if (behavior.traits.ticks && behavior.tick)
			(behavior.traits.multithread ? graph.tick.parallel : graph.tick.serial).push_back(behavior.tick);
		if (behavior.traits.renders && behavior.render) graph.render.push_back(behavior.render);
		if (behavior.destroy) graph.destroy.push_back(behavior.destroy);
	}
	m_graph = std::move(graph);
	zy::scene::invalidateGraphs();
}

void zy::Behaviors::initialize() {
	runCopy(m_graph.initialize, self());
}

void zy::Behaviors::tick() {
	zy::Entity& entity = self();
	if (!entity.isValid()) return;
	runCopy(m_graph.tick.serial, entity);
	runCopy(m_graph.tick.parallel, entity);
}

void zy::Behaviors::render() {
	zy::Entity& entity = self();
	if (!entity.isValid()) return;
	// Every frame, so without a copy: render functions must not attach or detach behaviors.
	for (const auto& function : m_graph.render) function(entity);
}

void zy::Behaviors::destroy() {
	zy::Entity& entity = self();
	if (!entity.isValid()) return;
	runCopy(m_graph.destroy, entity);
	m_behaviors.clear();
	m_graph = Graph{};
}
