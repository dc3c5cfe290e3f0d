#pragma once

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// The behavior of a scene's root entity, named among the scene document's behaviors. So far it
	// sets up the scene's main view: "engine:Init3D.%UID%" gives the scene its deferred render
	// mode (once: while a mode of the empty name exists it only asks for a rebuild), called when
	// the scene starts unless system.renderer.shader."init 3D" is false.
	struct ExtSceneBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		struct Metadata {
			bool init3D = true;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& scene);
		static void tick(zy::Entity&) {}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
		// What "engine:Init3D.%UID%" does for the scene.
		static void init3D(zy::Entity& scene);
	};
}
