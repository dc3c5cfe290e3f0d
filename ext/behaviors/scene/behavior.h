#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <vulkan/vulkan.h>

#include <zy/utils/math/vector.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext::vulkan {
	class Graphic;
}

namespace ext {
	// The behavior of a scene's root entity, named among the scene document's behaviors. It gives
	// the scene its main deferred view ("engine:Init3D.%UID%"), its hooks, its noise volume and sky
	// box; every frame it gathers the lights and hands the lighting pass its scene block and
	// texture arrays (bindBuffers).
	struct ExtSceneBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		// The scene's light, shadow, fog, bloom, texture-limit and shader settings. Values missing
		// from the scene document come from the configuration's engine.scenes.lights, one level deep.
		struct Metadata {
			// Sizes of the texture arrays the scene shaders bind (configuration only).
			std::uint32_t maxTextures2D = 512;
			std::uint32_t maxTexturesCube = 128;
			std::uint32_t maxTextures3D = 128;

			bool lightEnabled = true;
			std::uint32_t maxLights = 256;
			pod::Vector<float, 4> ambient{0, 0, 0, 1};
			float exposure = 1.0f;
			float gamma = 1.0f;
			bool useLightmaps = true;

			float bloomThreshold = 1.0f;
			float bloomSmoothness = 1.0f;
			std::uint32_t bloomSize = 1;
			// The bloom values still have to reach the GPU.
			bool bloomDirty = true;

			bool shadowsEnabled = true;
			std::int32_t shadowSamples = 4;
			// Most shadow-casting lights per frame; 0 or less: no limit.
			std::int32_t maxShadows = 8;
			// Most "in-range" shadow maps drawn per frame.
			std::uint32_t shadowUpdates = 4;
			// 0: a light record and a 2-D map per view; 1: a point light's six views as one cube
			// map; 2: a point light's six views as six consecutive 2-D maps under one record.
			std::uint32_t shadowMapType = 1;

			// Free values for the scene shaders.
			std::uint32_t shaderMode = 0;
			std::uint32_t shaderScalar = 0;
			pod::Vector<float, 4> shaderParameters{0, 0, 0, 0};
			// The component of shaderParameters that carries the running time; outside 0..3 none.
			std::int8_t timeParameter = 3;

			// The graphics' texture bindings must be written again at the next binding.
			bool texturesDirty = true;
			std::uint32_t frameAccumulate = 0;
			// Accumulation restarts after this many frames; 0: only when asked.
			std::uint32_t frameAccumulateLimit = 0;
			bool frameAccumulateReset = false;
			bool init3D = true;

			pod::Vector<float, 3> fogColor{1, 1, 1};
			float fogStepScale = 16.0f;
			float fogAbsorbtion = 0.85f;
			// Fog is off while both are 0.
			pod::Vector<float, 2> fogRange{0, 0};
			pod::Vector<float, 4> fogDensityOffset{0, 0, 0, 0};
			float fogDensityTimescale = 0.5f;
			float fogDensityThreshold = 0.5f;
			float fogDensityMultiplier = 5.0f;
			float fogDensityScale = 50.0f;

			// The six face images; "%d" stands for front, back, up, down, right, left.
			std::string skyBoxFilename = "%root%/textures/skybox/%d.png";
			// Handed to the main render mode at every deserialize: the configuration's render scale
			// (engine.ext.vulkan.framebuffer.size as a number), which the scene has no key to change.
			float renderScale = 1.0f;

			// Reads the configuration and the document (merging the configuration's light
			// defaults into the document) and sets the sound volumes of its "volumes".
			void deserialize(zy::Entity& entity, zy::Serializer& document);
			void serialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& scene);
		static void tick(zy::Entity& scene);
		static void render(zy::Entity&) {}
		// Releases the scene's noise volume and sky box.
		static void destroy(zy::Entity& scene);

		// What "engine:Init3D.%UID%" does for the scene: one main deferred view (while a mode of
		// the empty name exists, only a rebuild).
		static void init3D(zy::Entity& scene);

		// Hands the scene's shading inputs to one graphic's shader of that stage and pipeline: the
		// bloom values, the 2-D, cube and 3-D texture arrays (its descriptor sets are written
		// again only when the images changed) and the 1088-byte scene block "UBO". Nothing while
		// the graphic has no pipeline yet. A shadow map whose image is among `undrawn` is bound as
		// the empty texture of its shape: a pass that runs before that map is first drawn never
		// reads an image without contents.
		static void bindBuffers(zy::Entity& scene, ext::vulkan::Graphic& graphic, const std::string& shaderType, const std::string& pipeline,
			std::span<const VkImage> undrawn = {});
		// The same for the display graphic of the render mode of that name.
		static void bindBuffers(zy::Entity& scene, const std::string& renderMode, const std::string& shaderType, const std::string& pipeline);
	};
}
