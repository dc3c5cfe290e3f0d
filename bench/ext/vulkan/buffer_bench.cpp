// Buffer uploads on the device (lavapipe under an X display): the engine's staged (waited for
// or parked until the frame's flush) and mapped updates beside a plain copy into persistently
// mapped memory and a hand-written staging copy waited for with a fence.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>

#include "support/gpu.h"

namespace {
	namespace settings = ext::vulkan::settings;
	using ext::vulkan::device;

	// The staged paths write the buffer with a transfer command, which needs TRANSFER_DST. Every
	// benchmark here creates its buffer with these same flags.
	constexpr VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

	// Each byte is i * 7 cut to 8 bits, so byte 37 holds 259 - 256 = 3. As 7 is odd, the pattern
	// repeats only after 256 bytes.
	std::vector<std::uint8_t> bytes(std::size_t size) {
		std::vector<std::uint8_t> data(size);
		for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
		return data;
	}

	// Stage is passed to both initialize and update, so the buffer is created for the same path
	// that later writes it. Immediate only reaches the code through the global setting.
	template <bool Stage, bool Immediate>
	void engineUpdate(benchmark::State& state) {
		if (!bench::gpu()) return state.SkipWithError("no X display");
		const auto size = static_cast<std::size_t>(state.range(0));
		const auto data = bytes(size);
		// This setting is global to the process, so it is put back to true after the loop.
		// Otherwise benchmarks registered later would run with parked copies.
		settings::defaultCommandBufferImmediate = Immediate;
		ext::vulkan::Buffer buffer;
		buffer.initialize(nullptr, size, usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, Stage);
		for (auto _ : state) {
			// Both staged variants render once per iteration inside the timing, so their figures
			// carry the cost of a frame on top of the copy. The mapped variant does not.
			buffer.update(data.data(), size, Stage);
			// A parked copy is waited for by the frame, and every staging buffer dies with it.
			if (Stage) ext::vulkan::render();
		}
		buffer.destroy(false);
		settings::defaultCommandBufferImmediate = true;
		// The total is iterations times size: 10 iterations at 1 MiB count 10485760 bytes, which
		// the library turns into a rate.
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
	}

	void rawMappedCopy(benchmark::State& state) {
		if (!bench::gpu()) return state.SkipWithError("no X display");
		const auto size = static_cast<std::size_t>(state.range(0));
		const auto data = bytes(size);
		ext::vulkan::Buffer buffer;
		buffer.initialize(nullptr, size, usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, false);
		void* mapped = nullptr;
		vkMapMemory(device.logicalDevice, buffer.allocationInfo.deviceMemory, 0, VK_WHOLE_SIZE, 0, &mapped);
		for (auto _ : state) {
			// The mapping is made before the loop and kept through it, so only the memcpy is
			// timed.
			std::memcpy(mapped, data.data(), size);
			// Makes the compiler assume memory is read here, so it cannot drop the copies as
			// stores nobody looks at.
			benchmark::ClobberMemory();
		}
		// Unmapping reads the memory handle out of the buffer, so it has to come before destroy.
		vkUnmapMemory(device.logicalDevice, buffer.allocationInfo.deviceMemory);
		buffer.destroy(false);
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
	}

	// Straight Vulkan: a staging buffer and its memory made for the upload, a copy recorded,
	// submitted and waited for with a fence, everything released again.
	void rawStagingCopy(benchmark::State& state) {
		if (!bench::gpu()) return state.SkipWithError("no X display");
		const auto size = static_cast<std::size_t>(state.range(0));
		const auto data = bytes(size);
		ext::vulkan::Buffer target;
		target.initialize(nullptr, size, usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, true);
		VkDevice logical = device.logicalDevice;
		// The reset flag is what permits vkResetCommandBuffer in the loop. The pool's family must
		// be that of the transfer queue the commands are submitted to.
		VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
			device.queueFamilyIndices.transfer};
		VkCommandPool pool;
		vkCreateCommandPool(logical, &poolInfo, nullptr, &pool);
		VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
		VkCommandBuffer commands;
		vkAllocateCommandBuffers(logical, &allocateInfo, &commands);
		VkFenceCreateInfo fenceInfo = ext::vulkan::structure<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
		// Fence, pool and command buffer are made once and reused, so the loop times the staging
		// buffer, its memory, the recording and the wait, not their creation.
		VkFence fence;
		vkCreateFence(logical, &fenceInfo, nullptr, &fence);
		const VkQueue queue = device.getQueue(ext::vulkan::TRANSFER);

		for (auto _ : state) {
			VkBufferCreateInfo bufferInfo = ext::vulkan::structure<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
			bufferInfo.size = size;
			bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
			VkBuffer staging;
			vkCreateBuffer(logical, &bufferInfo, nullptr, &staging);
			VkMemoryRequirements requirements;
			vkGetBufferMemoryRequirements(logical, staging, &requirements);
			// The allocation takes requirements.size, which may be larger than the buffer's size.
			// Host-visible memory can be mapped, and coherent memory needs no explicit flush after
			// the memcpy.
			VkMemoryAllocateInfo memoryInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size,
				device.getMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)};
			VkDeviceMemory memory;
			vkAllocateMemory(logical, &memoryInfo, nullptr, &memory);
			vkBindBufferMemory(logical, staging, memory, 0);
			void* mapped;
			vkMapMemory(logical, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
			std::memcpy(mapped, data.data(), size);
			vkUnmapMemory(logical, memory);

			VkCommandBufferBeginInfo begin = ext::vulkan::structure<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
			vkBeginCommandBuffer(commands, &begin);
			const VkBufferCopy region{0, 0, size};
			vkCmdCopyBuffer(commands, staging, target.buffer, 1, &region);
			vkEndCommandBuffer(commands);
			VkSubmitInfo submit = ext::vulkan::structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
			submit.commandBufferCount = 1;
			submit.pCommandBuffers = &commands;
			vkQueueSubmit(queue, 1, &submit, fence);
			// The wait has no practical timeout. It must finish before the lines below, since a
			// pending command buffer may not be reset and a staging buffer still being read may
			// not be destroyed.
			vkWaitForFences(logical, 1, &fence, VK_TRUE, UINT64_MAX);
			// A submission needs an unsignaled fence, so it is reset here for the next iteration.
			vkResetFences(logical, 1, &fence);
			vkResetCommandBuffer(commands, 0);
			vkDestroyBuffer(logical, staging, nullptr);
			vkFreeMemory(logical, memory, nullptr);
		}
		vkDestroyFence(logical, fence, nullptr);
		// Destroying the pool also frees its command buffer. Nothing is pending by now because
		// each iteration waited for its own submission.
		vkDestroyCommandPool(logical, pool, nullptr);
		target.destroy(false);
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
	}

	// The sizes are 1 KiB, 1 MiB and 64 MiB (64 << 20 = 67108864 bytes), handed to the benchmarks
	// as range(0).
	void sizes(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond); }
}

BENCHMARK(engineUpdate<true, true>)->Name("Buffer::update/staged-immediate")->Apply(sizes);
BENCHMARK(engineUpdate<true, false>)->Name("Buffer::update/staged-parked")->Apply(sizes);
BENCHMARK(rawStagingCopy)->Name("raw/staging-copy-fence-wait")->Apply(sizes);
BENCHMARK(engineUpdate<false, true>)->Name("Buffer::update/mapped")->Apply(sizes);
BENCHMARK(rawMappedCopy)->Name("raw/memcpy-persistently-mapped")->Apply(sizes);
