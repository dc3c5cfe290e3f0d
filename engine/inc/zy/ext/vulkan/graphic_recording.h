#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/graphic_descriptor.h>

namespace ext::vulkan {
	class Graphic;
	struct Pipeline;
	struct Shader;

	namespace graphic {
		// What a record reads of a descriptor to choose its pipeline and its bindings (besides the
		// render-mode and pipeline names). Draw counts, firsts and indirect ranges are not in it:
		// every record reads them from the descriptor.
		struct RecordKey {
			std::uint32_t subpass = 0;
			VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
			VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
			VkPolygonMode polygonMode = VK_POLYGON_MODE_FILL;
			VkCullModeFlags cullMode = 0;
			VkFrontFace frontFace = VK_FRONT_FACE_CLOCKWISE;
			float lineWidth = 1.0f;
			bool depthTest = true, depthWrite = true, biasEnable = false;
			VkCompareOp depthOperation = VK_COMPARE_OP_NEVER;
			float biasConstant = 0, biasSlope = 0, biasClamp = 0;
			struct Stream {
				std::int32_t interleaved = -1;
				std::uint32_t attributes = 0;
				std::uint64_t offset = 0;
				bool operator==(const Stream&) const = default;
			} vertex, instance;
			std::uint64_t indexSize = 0;

			static RecordKey of(const GraphicDescriptor& descriptor);
			bool operator==(const RecordKey&) const = default;
		};

		// What one record of a descriptor issues, resolved from the descriptor, the pipeline table,
		// the material's shaders and the graphic's buffers: the pipeline found by the descriptor's
		// hash, the stages that push constants, the vertex, index and indirect buffers and the kind
		// of draw. Kept by the graphic so that recording the same descriptor again skips the hash,
		// the look-ups and the walks over shaders and buffers. Pipeline handles and the enabled flag
		// are read from the pipeline at each record.
		struct RecordPlan {
			// Vulkan allows one shader per stage: seven graphics stages at most.
			static constexpr std::size_t maxStages = 8;
			// Bindings past this many are not bound.
			static constexpr std::size_t maxBindings = 32;


			// Fields a record reads come first, so that a kept plan spans few cache lines.
			// What it was resolved from; `generation` 0 marks an empty slot.
			std::uint64_t generation = 0;
			RecordKey key;
			const void* buffers = nullptr;
			std::size_t bufferCount = 0;
			const void* shaders = nullptr;
			std::size_t shaderCount = 0;
			std::size_t pipelineCount = 0;
			std::string renderMode, pipelineName;

			// Null: the descriptor's hash has no pipeline (or its shaders have more stages than a
			// pipeline can) and nothing is recorded.
			const Pipeline* pipeline = nullptr;
			// Some shader of the pipeline runs under the bind point: the set and the pipeline are bound.
			bool binds = false;
			bool bindVertices = false;
			bool multiDrawIndirect = false;
			enum class Draw : std::uint8_t {
				// A missing attribute without null descriptors, or no index buffer but an indirect one.
				none,
				direct,
				// The index size has no index type: logged at each record.
				badIndexSize,
				indexed,
				indexedIndirect,
			};
			Draw draw = Draw::none;
			std::uint32_t stageCount = 0;
			std::uint32_t bindings = 0;
			std::uint32_t maxPush = 128;
			VkIndexType indexType = VK_INDEX_TYPE_UINT16;
			VkBuffer indexBuffer = VK_NULL_HANDLE;
			VkBuffer indirectBuffer = VK_NULL_HANDLE;
			// The stages that push: the "PushConstant" indices, or the shader's first block.
			enum class Push : std::uint8_t { indices, block };
			struct Stage {
				VkShaderStageFlagBits stage = VK_SHADER_STAGE_VERTEX_BIT;
				Push push = Push::indices;
				const Shader* shader = nullptr;
			};
			std::array<Stage, maxStages> stages{};
			std::array<VkBuffer, maxBindings> vertexBuffers{};
			std::array<VkDeviceSize, maxBindings> vertexOffsets{};
			// The attribute's buffer index of each binding of a stream without a shared buffer.
			std::array<std::int32_t, maxBindings> sources{};
		};

		// The plans a graphic keeps, a few descriptors' worth (render modes record a graphic with
		// one descriptor per subpass and per auxiliary pipeline), replaced in turn. Records from
		// several threads take the lock.
		struct Recordings {
			std::mutex mutex;
			// Moves on whenever what plans are resolved from changes through the graphic.
			std::uint64_t generation = 1;
			std::size_t next = 0;
			// The plan issued last: searched first, and the one a walk over graphics loads ahead.
			// Read without the lock by such walks.
			std::atomic<std::uint8_t> last{0};
			std::array<RecordPlan, 4> plans;
		};

		// Resolves the plan of a record of `graphic` with `descriptor` (no Vulkan call).
		void resolvePlan(RecordPlan& plan, const Graphic& graphic, const GraphicDescriptor& descriptor, std::uint64_t generation);
		// Whether the plan was resolved from this descriptor and the graphic as it is now.
		bool planMatches(const RecordPlan& plan, const Graphic& graphic, const GraphicDescriptor& descriptor, const RecordKey& key,
			std::uint64_t generation);
		// Issues the plan's commands; counts and ranges come from the descriptor.
		void issuePlan(const RecordPlan& plan, const Graphic& graphic, const GraphicDescriptor& descriptor, VkCommandBuffer commandBuffer,
			std::size_t pass, std::size_t draw);
	}
}
