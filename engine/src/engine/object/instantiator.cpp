/*
 * Keeps two registries keyed by name, behaviors and object types, and builds entities from them. A
 * type's record holds a creating function and a list of behavior names. Those names are looked up
 * among the behaviors only at bind or unbind, so the two sides can be registered in either order.
 */
#include <zy/engine/object/instantiator.h>

// Made by their first use (load-time registrations run in no fixed order across files) and
// never destroyed.
zy::stl::unordered_map<std::string, pod::Behavior>& zy::instantiator::behaviors() {
	static auto* registry = new zy::stl::unordered_map<std::string, pod::Behavior>;
	return *registry;
}

pod::NamedTypes<pod::Instantiator>& zy::instantiator::objects() {
	static auto* registry = new pod::NamedTypes<pod::Instantiator>;
	return *registry;
}

void zy::instantiator::registerBehavior(const std::string& name, const pod::Behavior& behavior) {
	behaviors()[name] = behavior;
}

void zy::instantiator::registerBinding(const std::string& object, const std::string& behavior) {
	objects().map[object].behaviors.push_back(behavior);
}

zy::Entity* zy::instantiator::instantiate(const std::string& name) {
	auto& registry = objects();
	if (!registry.has(name, true)) return &instantiate<zy::Entity>();
	auto& record = registry.get(name);
	// This fallback returns before bind, so behaviors listed in a record without a function are
	// not added here.
	if (!record.function) return &instantiate<zy::Entity>();
	zy::Entity* entity = record.function();
	bind(name, *entity);
	return entity;
}

namespace {
	// Each behavior the name stands for: those of an object type, or the behavior of that name.
	template <typename Function>
	void forEachNamed(const std::string& name, Function&& function) {
		auto& registry = zy::instantiator::objects();
		auto& behaviors = zy::instantiator::behaviors();
		if (registry.has(name, false)) {
			// Copied, so that a callback that registers more bindings cannot invalidate the loop.
			// Names with no registered behavior are skipped.
			const auto names = registry.get(name).behaviors;
			for (const auto& behavior : names) {
				auto it = behaviors.find(behavior);
				if (it != behaviors.end()) function(it->second);
			}
			// An object type hides a behavior of the same name, even when its own list is empty.
			return;
		}
		auto it = behaviors.find(name);
		if (it != behaviors.end()) function(it->second);
	}
}

void zy::instantiator::bind(const std::string& name, zy::Entity& entity) {
	forEachNamed(name, [&](const pod::Behavior& behavior) { entity.addBehavior(behavior); });
}

void zy::instantiator::unbind(const std::string& name, zy::Entity& entity) {
	forEachNamed(name, [&](const pod::Behavior& behavior) { entity.removeBehavior(behavior); });
}
