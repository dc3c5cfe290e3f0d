#pragma once
// Pipelines of the same make, shared between graphics. Every graphic builds its pipelines from
// its own material, so a scene of many alike objects (a region's chunks, one model placed many
// times) would otherwise hold one copy of the same pipeline per object: each is compiled, kept
// in memory and, on a CPU driver, given its own shader variants, whose caches then overflow and
// recompile in every frame. A graphic still owns its descriptor pool and set; only the pipeline,
// its layout and its set layout are shared, counted by their users.

#include <cstdint>
#include <mutex>
#include <string>

#include <vulkan/vulkan.h>

#include <zy/utils/memory/allocator.h>

namespace ext::vulkan {
	struct Device;

	struct SharedPipeline {
		VkPipeline pipeline = VK_NULL_HANDLE;
		VkPipelineLayout layout = VK_NULL_HANDLE;
		VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
		std::uint32_t users = 0;
	};

	struct PipelineShare {
		// Guards both maps; pipelines are built and released on any thread.
		std::mutex mutex;
		// By the bytes of everything the pipeline was made from (pipelineShare::Key).
		zy::stl::unordered_map<std::string, SharedPipeline> byMake;
		zy::stl::unordered_map<VkPipeline, std::string> makeOf;
	};

	namespace pipelineShare {
		// The bytes of a pipeline's make, appended field by field.
		struct Key {
			std::string bytes;
			template <typename T>
			void add(const T& value) {
				bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
			}
			// A list: its length, then each element.
			template <typename List>
			void addEach(const List& list) {
				add(list.size());
				for (const auto& element : list) add(element);
			}
			void add(const void* data, std::size_t size);
			void add(const std::string& text);
		};

		// The shared pipeline of that make with one more user; false when there is none.
		bool acquire(PipelineShare& share, const std::string& make, SharedPipeline& out);
		// Hands over a pipeline just built for that make. When another thread built one meanwhile,
		// that one gets the user and the offered objects are destroyed; returns the one to use.
		SharedPipeline offer(PipelineShare& share, Device& device, const std::string& make, const SharedPipeline& built);
		// One user fewer; the last one destroys the pipeline, its layout and its set layout.
		// A pipeline the share does not hold is left alone (false).
		bool release(PipelineShare& share, Device& device, VkPipeline pipeline);
		// How many distinct pipelines the share holds.
		std::size_t size(PipelineShare& share);
		// At device teardown: destroys whatever is still held.
		void destroy(PipelineShare& share, Device& device);
	}
}
