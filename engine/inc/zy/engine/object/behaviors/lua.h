#pragma once

namespace zy {
	class Entity;
	class Serializer;

	// Runs the script assets that reach its entity ("asset:Load.%UID%"), while scripting is enabled.
	struct LuaBehavior {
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
		static void destroy(zy::Entity&) {}
	};
}
