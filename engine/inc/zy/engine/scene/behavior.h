#pragma once

#include <cstdint>
#include <string>

#include <zy/engine/object/entity.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/thread/thread.h>

namespace zy {
	// The behavior that makes an entity a scene root: on initialize it requests a renderer
	// rebuild, registers the scene-wide hooks "system:Renderer.QueueRebuild" and
	// "system:Destroy", and creates the scene's physics world and graph storage.
	struct SceneBehavior {
		struct Traits {
			static constexpr bool ticks = false;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		// A scene's entity list, controller and camera caches and tick batches. The scenes keep
		// one such record as their shared cache; the one each scene holds as a component only
		// marks it as a scene root, which the garbage collection frees after everything else.
		struct Metadata {
			zy::stl::vector<zy::Entity*> graph;
			bool invalidated = false;
			struct {
				// Render-mode name to the entity whose view it draws; "" is the default.
				zy::stl::unordered_map<std::string, zy::Entity*> controllers;
				// Per controller uid: its camera flattened for this frame, and that frame.
				zy::stl::unordered_map<std::uint64_t, zy::Camera> cameras;
				zy::stl::unordered_map<std::uint64_t, std::uint64_t> frames;
			} cache;
			struct {
				pod::Thread::Tasks serial{"Worker", true, {}};
				pod::Thread::Tasks parallel{"Worker", true, {}};
			} tasks;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void attach(zy::Entity& entity);
		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity& entity);
		static void destroy(zy::Entity& entity);
	};
}
