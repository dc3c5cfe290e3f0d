#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include <vulkan/vulkan.h>

#include <zy/engine/graph/primitive.h>
#include <zy/ext/vulkan/acceleration_build.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/graphic_descriptor.h>
#include <zy/ext/vulkan/graphic_recording.h>
#include <zy/ext/vulkan/material.h>
#include <zy/ext/vulkan/pipeline.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/mesh/draw_command.h>
#include <zy/utils/mesh/mesh.h>

namespace ext::vulkan {
	class Graphic;
	namespace graphic {
		// For a walk that records graphics[0], graphics[1], … in turn, called before recording
		// graphics[i]: starts loading what the next records read (the front of graphics[i + 3],
		// the plan graphics[i + 2] issued last) so that the wait overlaps the records before. A
		// walk over thousands of graphics otherwise waits on memory at every one.
		void prefetchAhead(std::span<Graphic* const> graphics, std::size_t i);
	}

	// A drawable: GPU buffers made from a mesh, its material and its pipelines, one per
	// descriptor hash. Also an entity component and every render mode's blitter. Move-only:
	// copies would share GPU objects and both would release them.
	class Graphic : public Buffers {
	public:
		Graphic();
		Graphic(const Graphic&) = delete;
		Graphic& operator=(const Graphic&) = delete;
		Graphic(Graphic&& other) noexcept;
		Graphic& operator=(Graphic&& other) noexcept;
		~Graphic();

		// Binds the graphic to a render mode (the named one, else the unnamed) and its device.
		void initialize(const std::string& renderModeName = "");
		// Copies the mesh's stream layouts; with `create`, makes a device-local buffer per
		// non-empty stream (interleaved) or attribute.
		void initializeMesh(zy::Mesh& mesh, bool create = true);
		// Uploads the mesh into the existing buffers; true when one had to be made again (its
		// descriptor sets must then be written again).
		bool updateMesh(zy::Mesh& mesh);

		// As the buffer list's own, and a buffer made again (for larger contents) drops the record
		// plans that name it.
		bool updateBuffer(const void* data, VkDeviceSize length, const Buffer& buffer, bool stage = settings::defaultStageBuffers) const;
		bool updateBuffer(const void* data, VkDeviceSize length, std::size_t index, bool stage = settings::defaultStageBuffers) const;

		// Render modes binding on several workers may look pipelines up and add them at once: a
		// pipeline being made is found once it is made.
		bool hasPipeline(const GraphicDescriptor& descriptor) const;
		// A descriptor without a pipeline is a programming error: logged, the program stops.
		const Pipeline& getPipeline(const GraphicDescriptor& descriptor) const;
		const Pipeline& getPipeline() const { return getPipeline(descriptor); }
		// Creates the pipeline when absent: once, however many threads ask for it at once.
		Pipeline& getPipeline(const GraphicDescriptor& descriptor);
		Pipeline& getPipeline() { return getPipeline(descriptor); }
		// Creates (or creates again) the pipeline of the descriptor and writes its descriptor set.
		Pipeline& initializePipeline(const GraphicDescriptor& descriptor, bool update = true);
		Pipeline& initializePipeline() { return initializePipeline(descriptor, true); }
		// Writes the descriptor sets of every pipeline again.
		void updatePipelines();

		// Records the graphic with the descriptor's pipeline; nothing while it has none or is
		// switched off. `pass` and `draw` reach the shaders' "PushConstant" block. What a record
		// resolves (the pipeline, the pushing stages, the buffers) is kept for the next record of an
		// equal descriptor until the graphic's mesh, pipelines or material change through its own
		// functions or its buffer or shader lists change size.
		void record(VkCommandBuffer commandBuffer, const GraphicDescriptor& descriptor, std::size_t pass = 0, std::size_t draw = 0) const;
		void record(VkCommandBuffer commandBuffer, std::size_t pass = 0, std::size_t draw = 0) const { record(commandBuffer, descriptor, pass, draw); }
		// What a record with the descriptor issues (kept or resolved anew, as by `record`).
		graphic::RecordPlan recordPlan(const GraphicDescriptor& descriptor) const;
		// Builds (or, for a skinned graphic, updates) one compacted bottom-level acceleration
		// structure per draw command of the mesh. False, with nothing built, where the device has no
		// ray tracing (one ERROR per device) or the mesh has no "position" attribute.
		bool generateBottomAccelerationStructures();
		// Builds or updates this graphic's top-level structure over the bottom-level structures of
		// `graphics`, each placed by instances[its instanceID], and gives the material the default
		// ray-tracing shaders. False, with nothing built, where the device has no ray tracing.
		bool generateTopAccelerationStructure(std::span<Graphic* const> graphics, std::span<const pod::Instance> instances);

		// Releases the pipelines, the material, the acceleration structures and the GPU buffers;
		// the descriptor, the buffer names and the material's metadata stay.
		void destroy();

		GraphicDescriptor descriptor;
		// Set once a pipeline exists: render modes only bind and record initialised graphics.
		bool initialized = false;
		// Cleared, the graphic records nothing.
		bool process = true;

		Material material;
		// Keyed by GraphicDescriptor::hash. Once the graphic records, entries are added and removed
		// through its functions only: records keep the pipelines they found.
		zy::stl::unordered_map<std::uint64_t, Pipeline> pipelines;

	private:
		// What a record reads of the graphic sits together at its front (the buffer list, the
		// descriptor, the flags, the shader list and the pipeline table, then the kept plans), so
		// a record touches one or two pages of it.
		mutable graphic::Recordings recordings;

	public:
		// "vertex", "index", "instance", "indirect" for whole streams; "vertex[position]" and the
		// like for one attribute's buffer; index into `buffers`.
		zy::stl::unordered_map<std::string, std::size_t> namedBuffers;
		// Bottom-level structures (one per draw command) and the top-level one (record 0).
		acceleration::Structures accelerationStructures;
		// What acceleration-structure builds read on the CPU, copied from the mesh because its own
		// pointers go stale: the draw commands, and 8-bit indices (widened for the build).
		zy::stl::vector<pod::DrawCommand> drawCommands;
		zy::stl::vector<std::uint8_t> narrowIndices;

		// What identifies this graphic to work queued for later (descriptor-set retries): it moves
		// with the graphic and dies with it.
		std::uint64_t id() const { return identity; }
		// The live graphic with that id, or null once it is gone.
		static Graphic* find(std::uint64_t id);

	private:
		friend void graphic::prefetchAhead(std::span<Graphic* const> graphics, std::size_t i);

		// Drops the kept record plans: what they were resolved from changed.
		void invalidateRecordings() const;
		// The creation steps of initializePipeline; the caller holds `building`.
		Pipeline& buildPipeline(const GraphicDescriptor& descriptor);
		// The plan of the descriptor; the caller holds the recordings' lock.
		const graphic::RecordPlan& planFor(const GraphicDescriptor& descriptor) const;

		std::uint64_t identity = 0;
		// Held while a pipeline is made: one thread makes it, the others find it made.
		mutable std::mutex building;
	};

	namespace graphic {
		// The index type of an index size (1, 2, 4 bytes); VK_INDEX_TYPE_MAX_ENUM when the size
		// has none or 8-bit indices are not enabled on the device.
		VkIndexType indexType(std::uint64_t size, bool uint8Enabled);
		// The offsets of the indirect draws recorded one by one.
		std::uint64_t indirectOffset(const zy::Mesh::Input& indirect, std::size_t command);
		// What a bottom-level build reads of the graphic's layout: the "position" attribute (the
		// last of that name) gives the vertex format (UNDEFINED without one) and stride; the
		// index stream its size and range; the draw commands split the mesh into batches.
		acceleration::GeometrySource geometrySource(const GraphicDescriptor& descriptor, std::span<const pod::DrawCommand> commands, bool skinned);
	}
}
