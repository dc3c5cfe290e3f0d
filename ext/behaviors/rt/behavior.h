#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include <vulkan/vulkan.h>

#include <zy/engine/graph/primitive.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/time/timer.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext::vulkan {
	class Graphic;
}

namespace ext {
	// Ray-traced lighting of a scene: keeps the top-level acceleration structure over the scene
	// graph's geometry up to date. In the full form it runs a ray-generation pass of its own, the
	// render mode "Compute:RT", whose output is shown through that mode's display graphic; without
	// it the structure lives on the main mode's display graphic for the lighting pass to trace.
	struct RayTraceSceneBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = true;
		};

		struct Metadata {
			// Set once the ray-generation graphic has its shaders.
			bool initialized = false;
			// Output extent; a 0 component is the renderer's width or height.
			pod::Vector<std::uint32_t, 2> size{0, 0};
			// Output sampling: 0 nearest, 1 linear.
			std::uint32_t filter = 0;
			bool full = true;
			// Read by the scene block.
			pod::Vector<float, 2> defaultRayBounds{0.001f, 4096.0f};
			float alphaTestOffset = 0.001f;
			std::int32_t samples = 1;
			std::int32_t paths = 1;
			std::int32_t frameAccumulationMinimum = 0;
			// One-shot: the next tick that has geometry rebuilds the structures.
			bool rebuild = false;
			// Nothing is built before this is set (after `readyTimer` seconds).
			bool ready = false;
			float readyTimer = 0;
			// Cleared when the device cannot trace rays: the behavior then does nothing.
			bool enabled = true;

			// Missing keys of "rt" come from the configuration's engine.scenes.rt.
			void deserialize(zy::Entity& entity, zy::Serializer& document);
			// Writes every setting deserialize reads, so that a change can be seen to have been taken.
			void serialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& scene);
		static void tick(zy::Entity& scene);
		static void render(zy::Entity&) {}
		// Frees the ray-generation graphic and its output, and idles "Compute:RT", which outlives the scene.
		static void destroy(zy::Entity& scene);
	};

	namespace rt {
		using Metadata = RayTraceSceneBehavior::Metadata;

		// The render mode of the full form.
		inline const char* const modeName = "Compute:RT";
		// Model-matrix elements moving less than this leave the structure as it is.
		constexpr float matrixTolerance = 0.0001f;

		// The output image's extent: `size` with each 0 component taken from the renderer's.
		pod::Vector<std::uint32_t, 2> outputSize(pod::Vector<std::uint32_t, 2> size, std::uint32_t width, std::uint32_t height);

		// What a bottom-level structure is known by from one build to the next.
		struct BottomKey {
			VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
			std::uint64_t deviceAddress = 0;
			std::uint64_t instanceID = 0;
			bool operator==(const BottomKey&) const = default;
		};

		// One tick's geometry: the storage's instances in key order, the graphics that carry
		// bottom-level structures in the scene's entity order, and those structures in order.
		struct SceneInputs {
			zy::stl::vector<const pod::Instance*> instances;
			zy::stl::vector<vulkan::Graphic*> graphics;
			zy::stl::vector<BottomKey> bottoms;
		};
		// What the last top-level build was made from (the instances copied, as the build reads them).
		struct BuildInputs {
			zy::stl::vector<pod::Instance> instances;
			zy::stl::vector<const vulkan::Graphic*> graphics;
			zy::stl::vector<BottomKey> bottoms;
		};

		// Whether any model matrix element moved by more than the tolerance; the lists are of one length.
		bool modelsMoved(std::span<const pod::Instance> previous, std::span<const pod::Instance* const> current);
		// Whether the tick rebuilds: before the first set-up, on request, or when the geometry
		// differs from the last build's.
		bool rebuildDue(const BuildInputs& previous, const SceneInputs& current, bool initialized, bool requested);
		// The current geometry becomes the last build's.
		void keep(BuildInputs& previous, const SceneInputs& current);

		// The readiness timer: started on first use, restarted whenever a scene becomes ready.
		struct Readiness {
			zy::Timer<long long> timer;
			bool used = false;
		};
		// Sets `ready` once `readyTimer` seconds passed since the timer's start (the first check of
		// a readiness counts as exactly that long). True when ready.
		bool checkReady(Readiness& readiness, Metadata& metadata);

		// What the ticks of every scene with this behavior share, under one lock.
		struct Shared {
			std::mutex mutex;
			Readiness readiness;
			BuildInputs previous;
			// This tick's geometry, kept so that a tick allocates nothing once warm.
			SceneInputs current;
			// Top-level builds made (or, without a device, decided): for tests and statistics.
			std::uint64_t builds = 0;
		};
		Shared& shared();
		// Forgets the last build and the readiness timer.
		void resetShared();
	}
}
