#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// Voxel global illumination of a scene: the scene's geometry voxelized around the camera into
	// 3-D images (ten lists per cascade in the scene textures), lit by a compute pass into
	// "voxelOutput" with its mip chain, which the lighting pass cone-traces for indirect light.
	// It owns the offscreen mode "VXGI:<uid>" and hands the lighting pass the scene's buffers.
	struct VoxelizerSceneBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		struct Metadata {
			// Grid resolution per cascade.
			pod::Vector<std::uint32_t, 3> size{0, 0, 0};
			// Kept and written back only.
			pod::Vector<std::uint32_t, 3> dispatch{0, 0, 0};
			std::string renderModeName = "VXGI";
			std::uint64_t cascades = 0;
			float cascadePower = 0;
			float granularity = 0;
			float voxelizeScale = 0;
			float occlusionFalloff = 0;
			float traceStartOffsetFactor = 1;
			std::uint32_t shadows = 0;
			std::string filtering = "LINEAR";
			struct {
				pod::Vector<float, 3> min{0, 0, 0};
				pod::Vector<float, 3> max{0, 0, 0};
			} extents;
			// World -> volume ([-1, 1] per axis), set by the volume update.
			pod::Matrix4f matrix = zy::matrix::identity();
			// Seconds between volume updates; 0: every frame the mode runs.
			float limiter = 0;
			float limiterTimer = 0;
			// False once the scene's grid or the device was refused: no images, no mode.
			bool enabled = true;

			// Missing keys of "vxgi" come from the configuration's engine.scenes.vxgi.
			void deserialize(zy::Entity& entity, zy::Serializer& document);
			void serialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& scene);
		static void tick(zy::Entity& scene);
		static void render(zy::Entity&) {}
		// The images belong to the scene textures, the mode to the entity; releases the rest.
		static void destroy(zy::Entity& scene);
	};

	namespace vxgi {
		using Metadata = VoxelizerSceneBehavior::Metadata;

		// The most cascades the voxel shaders draw: their switches over the cascade arrays end there.
		constexpr std::uint64_t maxCascades = 16;
		// Cascade c covers the first cascade's volume grown cascadePower^c times: a power that does
		// not grow it is taken as this, with a WARNING when the settings gave it.
		constexpr float defaultCascadePower = 2;

		// Why the scene's grid cannot be made: a zero size, one past the device's 3-D limit,
		// extents whose minimum equals the maximum on an axis, or cascades that grow past a
		// float's range. Empty when it can.
		std::string gridRefusal(const Metadata& metadata, std::uint32_t maxImageDimension3D);

		// What the voxel shaders would bind beyond the device's per-stage limits or the 3-D
		// texture array (engine.scenes.textures.max."3D", which holds the noise and every voxel
		// image). Empty when it fits.
		struct Limits {
			std::uint32_t storageImages = 0;
			std::uint32_t samplers = 0;
		};
		std::string fitRefusal(std::uint64_t cascades, std::uint32_t textures2D, std::uint32_t cubemaps, std::uint32_t textures3D, const Limits& limits);

		// Bytes of every voxel image the grid makes: ten lists a cascade, four bytes a texel, each
		// image with its whole mip chain. Saturates instead of wrapping.
		std::uint64_t gridBytes(const Metadata& metadata);
		// Why the grid does not fit in the device's largest device-local heap (`heapBytes`), which
		// would fail its allocation half-way through making the images. Empty when it fits.
		std::string memoryRefusal(const Metadata& metadata, std::uint64_t heapBytes);

		// The volume placed around `position` in whole units, and its projection (column-major).
		pod::Matrix4f volumeMatrix(const pod::Vector<float, 3>& position, const pod::Vector<float, 3>& min, const pod::Vector<float, 3>& max);

		// The voxelizing geometry shader's block "UBO".
		constexpr std::size_t voxelBlockSize = 96;
		using VoxelBlock = std::array<std::uint8_t, voxelBlockSize>;
		void fillVoxelBlock(VoxelBlock& block, const Metadata& metadata);

		// Places the volume around the scene controller's camera and writes the voxel block into the
		// "UBO" of every graphic of the scene that voxelizes (a "geometry" shader in "vxgi").
		void updateVolume(zy::Entity& scene, Metadata& metadata);

		// Whether this frame updates the volume; `periodFlag` is the mode's per-period execute flag.
		// With a limiter the timer runs on `delta`; without one the flag alone decides.
		bool volumeUpdateDue(Metadata& metadata, bool& periodFlag, float delta);
	}
}
