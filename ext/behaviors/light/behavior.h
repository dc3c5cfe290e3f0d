#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/math/vector.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// How many lights, and lights with a shadow map, a scene holds: a component of the scene.
	struct LightCensus {
		std::uint64_t lights = 0;
		std::uint64_t shadowed = 0;
		bool saidLights = false;
		bool saidShadowed = false;
	};

	// The behavior of a light entity: its "light" settings as a component, which the scene's light
	// gathering reads every frame, and for a shadowed light a depth render mode "RT:<uid>" drawn
	// from its light camera (six cube faces for a point light) on the schedule of its update mode.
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
			// Past the scene's limit of lights: it lights nothing and is never gathered.
			bool leftOut = false;
			// The uid of the scene whose count of lights holds it (given back when it goes).
			std::uint64_t countedIn = 0;
			bool countedShadowed = false;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		// Writes the document's missing defaults (a point light, white, a small depth bias), resets
		// a point light's orientation, makes a shadowed light's render mode and camera, binds the
		// settings hooks and reads the settings.
		static void initialize(zy::Entity& entity);
		// Keeps the shadow pass on the scene's geometry; where no scene schedules its lights (see
		// scheduledByScenes), also does the frame's update below.
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		// Leaves the round-robin list, whose turn starts again at its first light.
		static void destroy(zy::Entity& entity);

		// The frame's shadow update of one light: whether its map is drawn (by update mode and
		// period) and, for a point light that draws, its six face views. A scene behavior calls it
		// on the main thread for each light before it chooses the frame's shadow casters, so that
		// what a frame draws never depends on how the worker threads were timed.
		static void update(zy::Entity& entity);
		// Scenes that call update themselves: while there is one, the light ticks leave it to them.
		static void scheduledByScenes(bool more);

		// How many lights, and shadowed lights, a scene takes (engine.limits."lights" and
		// "shadowed lights"): each shadow map is a render target drawn on the CPU driver, and every
		// light is weighed every frame. Lights past them are left out with one WARNING a scene.
		static std::uint64_t maxLights;
		static std::uint64_t maxShadowedLights;
	};
}
