#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <zy/engine/object/component.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/userdata/type.h>

namespace zy {
	class Entity;
}

namespace pod {
	// A behavior: four functions over an entity, when they run, and the name of the record the
	// behavior keeps on the entity, which is what tells behaviors apart.
	struct Behavior {
		using function_t = std::function<void(zy::Entity&)>;
		struct Traits {
			bool ticks = false;
			bool renders = false;
			bool multithread = false; // ticks on a worker thread
		};

		std::string_view type; // e.g. "zy::GraphBehavior::Metadata"; not owned
		Traits traits;
		function_t initialize;
		function_t tick;
		function_t render;
		function_t destroy;
	};
}

namespace zy::behavior {
	// Two records are the same behavior when the keys of their type names are equal.
	constexpr std::uint64_t identity(const pod::Behavior& behavior) { return zy::hashTypeName(behavior.type); }

	// The record of a behavior scope: a type with a `Metadata` record, `Traits` constants and
	// static `initialize`, `tick`, `render` and `destroy` functions.
	template <typename B>
	pod::Behavior record() {
		pod::Behavior behavior;
		behavior.type = zy::typeName<typename B::Metadata>();
		behavior.traits = {B::Traits::ticks, B::Traits::renders, B::Traits::multithread};
		behavior.initialize = &B::initialize;
		behavior.tick = &B::tick;
		behavior.render = &B::render;
		behavior.destroy = &B::destroy;
		return behavior;
	}

	// The name a scope registers under: the last "::" piece of its qualified name without "<>"
	// ("zy::GraphBehavior" -> "GraphBehavior").
	std::string registrationName(std::string_view qualified);
}

namespace zy {
	// The behaviors attached to an entity, in attach order, and the per-phase function lists
	// built from them. Every Behaviors is an Entity; the functions get that entity.
	class Behaviors : public Component {
	public:
		using function_t = pod::Behavior::function_t;
		using container_t = zy::stl::vector<pod::Behavior>;
		using list_t = zy::stl::vector<function_t>;

		// Derived from the attached behaviors, always rebuilt as a whole. Phases a behavior
		// leaves empty are left out.
		struct Graph {
			list_t initialize;
			list_t render;
			list_t destroy;
			struct {
				list_t serial;
				list_t parallel;
			} tick;
		};

		// Attaches a copy unless the same behavior is attached; rebuilds the lists after an attach.
		void addBehavior(const pod::Behavior& behavior);
		// Detaches the same behavior when attached, keeping the others' order, and rebuilds.
		void removeBehavior(const pod::Behavior& behavior);
		bool hasBehavior(const pod::Behavior& behavior) const;

		container_t& getBehaviors() { return m_behaviors; }
		const container_t& getBehaviors() const { return m_behaviors; }
		Graph& getGraph() { return m_graph; }
		const Graph& getGraph() const { return m_graph; }

		// Rebuilds the phase lists and marks the scenes' cached lists stale.
		void generateGraph();

		// Runs every initialize function, valid entity or not (initializing is what gives it a uid).
		void initialize();
		// On a valid entity: the serial tick functions, then the parallel ones, on this thread.
		void tick();
		// On a valid entity: the render functions.
		void render();
		// On a valid entity: the destroy functions, then detaches every behavior.
		void destroy();

	protected:
		Entity& self();

		container_t m_behaviors;
		Graph m_graph;
	};
}
