#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/math/vector.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// The behavior of a light entity: its "light" settings as a component, which the scene's
	// light gathering reads every frame. Shadow maps are not made yet: a light casts none.
	struct LightBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = true;
		};

		struct Metadata {
			pod::Vector<float, 3> color{1, 1, 1};
			float power = 0;
			float bias = 0; // light.bias.shader
			bool shadows = false;
			// 1 point, 2 spot; negative for a dynamic light of that kind.
			std::int32_t type = 1;
			bool global = false;
			// How the shadow map is kept up to date (system.renderer.mode).
			std::string updateMode = "in-range";
			float updatePeriod = 0;
			float updateTimer = 0;
			// Set by the scene's gathering when the light took a shadow slot.
			bool marked = false;
			bool externalUpdate = false;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		// Writes the document's missing defaults (a point light, white, a small depth bias), resets
		// a point light's orientation, binds the settings hooks and reads the settings.
		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity&) {}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};
}
