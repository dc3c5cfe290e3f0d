#pragma once

#include <zy/engine/object/entity.h>
#include <zy/utils/memory/allocator.h>

namespace zy {
	// The behavior that makes an entity a scene root.
	struct SceneBehavior {
		struct Traits {
			static constexpr bool ticks = false;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		// Its presence marks a scene root, which the garbage collection frees after everything else.
		struct Metadata {
			zy::stl::vector<zy::Entity*> graph;
			bool invalidated = false;
		};

		static void attach(zy::Entity& entity);
		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity& entity);
		static void destroy(zy::Entity& entity);
	};
}
