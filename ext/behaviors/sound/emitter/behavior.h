#pragma once

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// Plays sound effects on its entity. "sound:Emit.%UID%" takes a JSON request (its missing
	// settings filled from the metadata's "audio" object) and plays one sound of the entity's
	// zy::SoundEmitter; "sound:Stop.%UID%" stops and drops every sound of a file; an audio asset
	// of the entity becomes a request. The requests are kept beside their sounds, index for
	// index, in the metadata's "sounds" list. The tick refills streams, moves "spatial" sounds
	// with the entity and drops looping sounds that stopped.
	struct SoundEmitterBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = true;
		};
		// Only names the behavior: the sounds live in the entity's zy::SoundEmitter.
		struct Metadata {
			void serialize(zy::Entity&, zy::Serializer&) {}
			void deserialize(zy::Entity&, zy::Serializer&) {}
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};
}
