#pragma once

#include <zy/utils/math/transform.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// The player's visible model. With "track" its transform follows the scene's controller;
	// with "hide" the drawing of every graphic under it is switched off once it has exactly one
	// child (its loaded graph), and again after each deserialize. The tick runs on a worker: the
	// switching, which may create pipelines, is queued to the main thread.
	struct PlayerModelBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = true;
		};

		struct Metadata {
			bool hide = true;
			bool track = true;
			// The hiding was applied.
			bool done = false;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
		// Switches the recording of every graphic in the entity's subtree on or off and asks for
		// the command buffers to be recorded again. Main thread.
		static void record(zy::Entity& entity, bool enabled);
	};
}
