#pragma once

namespace zy {
	class Entity;
	class Serializer;

	// Watches the loading of its entity's subtree. Once every entity below it has all its assets
	// and nothing waits in its own request queue, it sets the entity's loadFinished flag and
	// fires "system:Load.Finished.%UID%": the entity then moves from its placeholder parent into
	// the current scene, and the placeholder is hidden and handed to the scene for deletion.
	struct LoadingBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = true;
		};
		// Only names the behavior: never stored.
		struct Metadata {
			void serialize(zy::Entity&, zy::Serializer&) {}
			void deserialize(zy::Entity&, zy::Serializer&) {}
		};

		static void initialize(zy::Entity& entity);
		// On a worker: asks the main thread to look at the subtree (see the source for why).
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};
}
