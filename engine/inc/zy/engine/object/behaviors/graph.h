#pragma once

namespace zy {
	class Entity;
	class Serializer;

	// Takes a loaded scene graph into its entity, starts it and plays animations on request
	// ("animation:Set.%UID%", as JSON or as pod::payloads::QueueAnimationPayload).
	struct GraphBehavior {
		struct Traits {
			static constexpr bool ticks = false;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};
		// Only names the behavior: never stored.
		struct Metadata {
			void serialize(zy::Entity&, zy::Serializer&) {}
			void deserialize(zy::Entity&, zy::Serializer&) {}
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity&) {}
		static void render(zy::Entity&) {}
		// A graph handed over but not yet taken in when the entity goes is abandoned with it.
		static void destroy(zy::Entity& entity);
	};
}
