#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/graphic_descriptor.h>
#include <zy/ext/vulkan/mode_memo.h>
#include <zy/ext/vulkan/shader.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/serialize/serializer.h>

namespace ext::vulkan {
	struct Device;
	class Graphic;
	class RenderMode;

	namespace pipeline {
		struct Layout;
		// The candidate contents of one shader's bindings, one list per kind, and a cursor per list.
		struct Infos {
			zy::stl::vector<VkDescriptorBufferInfo> uniform;
			zy::stl::vector<VkDescriptorBufferInfo> storage;
			zy::stl::vector<VkDescriptorBufferInfo> accelerationStructure;
			zy::stl::vector<VkWriteDescriptorSetAccelerationStructureKHR> accelerationStructureInfos;
			zy::stl::vector<VkDescriptorImageInfo> image2D;
			zy::stl::vector<VkDescriptorImageInfo> image2DA;
			zy::stl::vector<VkDescriptorImageInfo> imageCube;
			zy::stl::vector<VkDescriptorImageInfo> image3D;
			zy::stl::vector<VkDescriptorImageInfo> imageUnknown;
			zy::stl::vector<VkDescriptorImageInfo> sampler;
			zy::stl::vector<VkDescriptorImageInfo> input;
		};
		// What a set of planned writes was read from, so that a later update may write them again
		// without planning while all of it is as it was.
		struct WriteSources {
			// The descriptor sources' epoch before planning; 0: nothing kept.
			std::uint64_t epoch = 0;
			const void* pipeline = nullptr;
			const void* graphic = nullptr;
			const void* mode = nullptr;
			VkDescriptorSet set = VK_NULL_HANDLE;
			std::uint32_t subpass = 0;
			// The empty textures the images were padded with, and the empty sampler.
			std::array<VkDescriptorImageInfo, 3> empties{};
			VkSampler emptySampler = VK_NULL_HANDLE;
			// The material's shaders the pipeline took, in taking order.
			zy::stl::vector<const Shader*> shaders;
			// First and past-the-end address of every list the planning read, in reading order.
			zy::stl::vector<std::pair<const void*, const void*>> lists;
		};
		// Every write of one update; the writes point into `infos`, which must not move.
		struct Writes {
			zy::stl::vector<Infos> infos;
			zy::stl::vector<VkWriteDescriptorSet> writes;
			// Set when a buffer's offset misses its type's alignment: nothing may be written.
			std::optional<std::string> misaligned;
			// The bindings left unwritten for want of enough resources of their kind, one text each.
			zy::stl::vector<std::string> shortfalls;
			// Emptied by every planning; filled by keepWrites.
			WriteSources sources;
		};
	}

	// One Vulkan pipeline of a graphic with what binding it needs: its layout, a descriptor set
	// layout built from the shaders' reflection, a pool holding exactly one set, and for ray
	// tracing the shader binding table (the inherited buffers). A plain record: `destroy`
	// releases the Vulkan objects, the destructor only memory.
	struct Pipeline : public Buffers {
		bool aliased = false;
		// The pipeline, its layout and set layout are the device's share, given back on destroy.
		bool shared = false;
		Device* device = nullptr;
		VkPipeline pipeline = VK_NULL_HANDLE;
		VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
		VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
		VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
		// Null while the pipeline is not built: updates then do nothing.
		VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
		// Beside the handles: a record reads them together.
		// Cleared, the graphic does not record this pipeline.
		bool enabled = true;
		// Cleared while a binding of the set is left unwritten (a shader takes more buffers than
		// there are): the graphic does not record this pipeline, which would bind the set.
		bool complete = true;
		// Built as a compute or ray-tracing pipeline: it dispatches or traces, and draws nothing.
		bool dispatches = false;
		// The descriptor last built or updated with.
		GraphicDescriptor descriptor;
		// Ray generation, miss, hit, callable.
		zy::stl::vector<VkStridedDeviceAddressRegionKHR> sbtEntries;
		zy::Serializer metadata;
		// Selects the material's shaders; set when built, never by updates.
		std::string pipelineName;
		// Set after the first descriptor write: later writes wait for the render mode.
		bool updated = false;
		// A misaligned buffer was reported once; retries stay quiet.
		bool misalignmentReported = false;
		// A retry of the descriptor write is queued on "Main".
		bool retryQueued = false;
		// The writes of the last update. The next update writes them again as they are while
		// nothing they were planned from changed (see pipeline::keptWritesHold); otherwise it plans
		// anew into the same lists, so that updates in steady state allocate nothing.
		pipeline::Writes writes;
		// The render mode the descriptor named at the last update, kept while the registry stands.
		registry::ModeMemo modeFound;

		void initialize(const Graphic& graphic, const GraphicDescriptor& descriptor);
		void initialize(const Graphic& graphic);
		// The shaders of `shaders` that make up this pipeline, in attach order.
		zy::stl::vector<Shader*> getShaders(zy::stl::vector<Shader>& shaders) const;
		zy::stl::vector<const Shader*> getShaders(const zy::stl::vector<Shader>& shaders) const;
		// Push constants, the set and the pipeline; the dispatch or trace of compute and ray
		// tracing pipelines. Draws are the graphic's.
		void record(const Graphic& graphic, const GraphicDescriptor& descriptor, VkCommandBuffer commandBuffer, std::size_t pass = 0,
			std::size_t draw = 0) const;
		void record(const Graphic& graphic, VkCommandBuffer commandBuffer, std::size_t pass = 0, std::size_t draw = 0) const;
		// Writes the descriptor set from the graphic, its material and shaders and the render mode.
		void update(const Graphic& graphic, const GraphicDescriptor& descriptor);
		void update(const Graphic& graphic);
		void destroy();

	private:
		bool createSet(const pipeline::Layout& layout);
		void createRayTracing(const zy::stl::vector<const Shader*>& shaders);
	};

	namespace pipeline {
		// Whether a shader of that stage runs under the bind point.
		bool takesPart(VkShaderStageFlags stage, VkPipelineBindPoint bindPoint);
		// Whether the shader declares the "PushConstant" block that receives a record's pass and
		// draw indices; otherwise its first push-constant block, when filled, is pushed.
		bool pushesIndices(const Shader& shader);
		void pushIndices(VkCommandBuffer commandBuffer, VkPipelineLayout layout, VkShaderStageFlagBits stage, std::size_t pass, std::size_t draw);
		// The shader's first push-constant block, cut to `maxPush` bytes; nothing while it is unfilled.
		void pushBlock(VkCommandBuffer commandBuffer, VkPipelineLayout layout, const Shader& shader, std::uint32_t maxPush);

		// Calls `visit(shader)` for each shader of the pipeline name, in attach order, without
		// allocating: shaders of the name or of no name; compute shaders alone when there is one;
		// one shader per stage name, a later one taking the earlier one's place.
		template <typename Shaders, typename Visit>
		void forEachShader(Shaders& shaders, const std::string& pipelineName, Visit&& visit);

		// What the set layout, the pool and the pipeline layout are made from.
		struct Layout {
			zy::stl::vector<VkDescriptorSetLayoutBinding> bindings;
			zy::stl::vector<VkDescriptorPoolSize> poolSizes;
			zy::stl::vector<VkPushConstantRange> pushConstants;
			// False after an ERROR: nothing may be built from it.
			bool valid = true;
		};
		// Bindings of all shaders, one per number (a binding two stages share gets both stage
		// bits; a type or count that differs is an ERROR); pool sizes of the types that hold
		// descriptors; push-constant ranges; the device's descriptor limits (an ERROR with the
		// numbers when a stage or the set exceeds one).
		Layout layoutOf(const zy::stl::vector<const Shader*>& shaders, const VkPhysicalDeviceLimits& limits, const std::string& label);

		// An alias name: "name[index]" gives the name and the index when the index is a decimal
		// number that fits a signed 32-bit integer; any other text is a name without index.
		struct AliasName {
			std::string name;
			std::optional<std::int32_t> index;
		};
		AliasName parseAliasName(const std::string& text);

		// Fills the writes of the pipeline's set for the descriptor; `mode` is the render mode
		// the descriptor names (null when there is none). A binding with fewer resources left than
		// its count is not written and noted in `shortfalls`.
		void planWrites(Writes& out, const Pipeline& pipeline, const Graphic& graphic, const GraphicDescriptor& descriptor, const RenderMode* mode);
		// Notes what the writes just planned were read from, with the descriptor sources' epoch
		// taken before planning. Nothing is kept for misaligned writes, nor for writes that read what
		// the notes cannot follow: a render mode's buffers or attachments, input attachments,
		// acceleration structures.
		void keepWrites(Writes& out, const Pipeline& pipeline, const Graphic& graphic, const GraphicDescriptor& descriptor, const RenderMode* mode,
			std::uint64_t epoch);
		// Whether the kept writes may be written again unplanned: the same pipeline, set, graphic,
		// render mode and subpass, the same empty textures, every list read in the same place with
		// the same length, and no buffer, texture, sampler or shader made, changed, copied or moved
		// since (descriptorSources). Like the graphic's record plans, it takes a shader's pipeline
		// name and stage as fixed once attached.
		bool keptWritesHold(const Writes& out, const Pipeline& pipeline, const Graphic& graphic, const GraphicDescriptor& descriptor,
			const RenderMode* mode);
	}
}

template <typename Shaders, typename Visit>
void ext::vulkan::pipeline::forEachShader(Shaders& shaders, const std::string& pipelineName, Visit&& visit) {
	const auto belongs = [&](const Shader& shader) { return shader.metadata.pipeline.empty() || shader.metadata.pipeline == pipelineName; };
	bool compute = false;
	for (const auto& shader : shaders)
		if (belongs(shader) && shader.descriptor.stage == VK_SHADER_STAGE_COMPUTE_BIT) compute = true;
	const auto takes = [&](const Shader& shader) { return belongs(shader) && (!compute || shader.descriptor.stage == VK_SHADER_STAGE_COMPUTE_BIT); };
	const std::size_t count = shaders.size();
	for (std::size_t i = 0; i < count; ++i) {
		if (!takes(shaders[i])) continue;
		bool seen = false;
		for (std::size_t j = 0; j < i && !seen; ++j) seen = takes(shaders[j]) && shaders[j].metadata.type == shaders[i].metadata.type;
		if (seen) continue;
		// The last shader of this stage name stands in the first one's place.
		std::size_t last = i;
		for (std::size_t j = i + 1; j < count; ++j)
			if (takes(shaders[j]) && shaders[j].metadata.type == shaders[i].metadata.type) last = j;
		visit(shaders[last]);
	}
}
