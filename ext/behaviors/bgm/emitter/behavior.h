#pragma once

#include <mutex>
#include <string>

#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/userdata/pointered.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// Background music on its entity: named tracks, each a sound file with an optional intro
	// played once before it, faded in and out and scaled by the music channel volume.
	// "bgm:Play.%UID%" asks for a track (a random one without a name); the file comes through
	// the entity's asset requests and becomes the current track when it arrives. A track that
	// is no longer current plays on until its time passes its length.
	struct BgmEmitterBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = true;
		};

		struct Metadata {
			struct BGM {
				// The track's zy::Audio once loaded; owned while `active`.
				pod::PointeredUserdata sound{};
				std::string filename;
				std::string intro;
				// Seconds before an intro's end when the main file is asked for.
				float epsilon = 0.0001f;
				// Fade-in and fade-out seconds.
				pod::Vector<float, 2> fade{};
				bool active = false;
			};
			// The tick runs on a worker while the hooks run on the main thread. A copy gets its own.
			struct Lock {
				std::recursive_mutex mutex;
				Lock() = default;
				Lock(const Lock&) {}
				Lock& operator=(const Lock&) { return *this; }
			};

			std::string current;
			// The main file an ending intro asked for, until it arrives: asked once, not every tick.
			std::string pending;
			zy::stl::unordered_map<std::string, BGM> tracks;
			Lock lock;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity& entity);
	};
}
