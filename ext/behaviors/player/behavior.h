#pragma once

#include <limits>
#include <string>

#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// The first-person controller of the entity named "Player": keys, mouse and pad become look,
	// walking, running, jumping, crouching and free flight ("noclip"). It finds the floor with a
	// ray, moves through its rigid body (or its transform without one), plays footsteps from
	// its zy::MappedSoundEmitter, opens the pause menu ("menu:Open") and tells "Player: Model"
	// which animation to play. The tick runs on a worker; everything it shares with the main
	// thread is taken under the entity's document lock.
	struct PlayerBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = true;
		};

		struct Metadata {
			static constexpr float unlimited = std::numeric_limits<float>::quiet_NaN();

			// system.*
			bool control = true;
			std::string menu;
			bool crouching = false;
			bool noclipped = false;
			// movement.*, physics.friction
			struct Movement {
				// Height the camera moves by when crouching starts (down) and ends (up).
				float crouch = -1.0f;
				// Keyboard turning, radians per second.
				float rotate = 1.0f;
				float move = 1.0f;
				float run = 1.0f;
				float walk = 1.0f;
				// Horizontal velocity kept per tick while floored.
				float friction = 0.8f;
				// Factor on the speed cap while in the air.
				float air = 1.0f;
				// False: the entity turns toward where it walks.
				bool strafe = true;
				pod::Vector3f jump{0, 8, 0};
			} movement;
			// movement.floored.*: the floor ray from position + feet along floor.
			struct Floored {
				pod::Vector3f feet{0, -1.5f, 0};
				pod::Vector3f floor{0, -1, 0};
				bool print = false;
			} floored;
			struct Camera {
				// camera.limit.*: yaw (x) and pitch (y) of mouse look; NaN turns a limit off.
				struct Limit {
					pod::Vector3f current{unlimited, unlimited, unlimited};
					pod::Vector3f minima{unlimited, unlimited, unlimited};
					pod::Vector3f maxima{unlimited, unlimited, unlimited};
				} limit;
				pod::Vector<bool, 3> invert{false, false, false};
				// Look still to be applied, radians (x yaw, y pitch).
				pod::Vector2f pending{0, 0};
				// camera.offset, read once by initialize: where the camera sits from the entity.
				pod::Vector3f offset{0, 0, 0};
				// Between the entity and the camera while an offset is set.
				pod::Transform<float> pivot;
				// camera.settings.fixed: the camera does not follow the entity's turns.
				bool fixed = false;
				// From the configuration's window.mouse.
				pod::Vector2f sensitivity{1, 1};
				pod::Vector2f smoothing{0, 0};
				// Mouse motion times frame time, not yet look.
				pod::Vector2f accumulated{0, 0};
			} camera;
			// audio.footstep.*
			struct Footstep {
				zy::stl::vector<std::string> list;
				float volume = 0.0f;
			} footstep;
			// use.length: kept and written back only.
			float useLength = 4.0f;
			// The menu key as the last tick read it: the menu toggles on a press.
			bool menuKeyHeld = false;
			// Keys that act once a press, however long held and however slow the frames: whether
			// each has acted since it was last released. Not stored.
			struct Acted {
				bool jump = false;
				bool noclip = false;
			} acted;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};
}
