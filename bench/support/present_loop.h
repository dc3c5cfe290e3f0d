#pragma once
// The bare frame a hand-written program runs: acquire the next swapchain image, submit the
// command buffers recorded for it, present, and wait for the fence. The frame benchmarks set it
// beside the engine's frame as the floor of what a frame on the same device can cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>

namespace bench {
	// Three frames warm up, then one frame per iteration of `state`; `work` gives the command
	// buffers to submit for an acquired image.
	inline void presentLoop(benchmark::State& state, const std::function<std::vector<VkCommandBuffer>(std::uint32_t image)>& work) {
		namespace vk = ext::vulkan;
		const VkDevice logical = vk::device.logicalDevice;
		VkSemaphore acquired = VK_NULL_HANDLE, finished = VK_NULL_HANDLE;
		const auto semaphoreInfo = vk::structure<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
		vkCreateSemaphore(logical, &semaphoreInfo, nullptr, &acquired);
		vkCreateSemaphore(logical, &semaphoreInfo, nullptr, &finished);
		VkFence fence = VK_NULL_HANDLE;
		const auto fenceInfo = vk::structure<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
		vkCreateFence(logical, &fenceInfo, nullptr, &fence);
		const VkQueue queue = vk::device.getQueue(vk::GRAPHICS);
		const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
		const auto frame = [&] {
			std::uint32_t image = 0;
			vkAcquireNextImageKHR(logical, vk::swapchain.swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &image);
			const std::vector<VkCommandBuffer> commands = work(image);
			auto submit = vk::structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
			submit.waitSemaphoreCount = 1;
			submit.pWaitSemaphores = &acquired;
			submit.pWaitDstStageMask = &waitStage;
			submit.commandBufferCount = static_cast<std::uint32_t>(commands.size());
			submit.pCommandBuffers = commands.data();
			submit.signalSemaphoreCount = 1;
			submit.pSignalSemaphores = &finished;
			vkQueueSubmit(queue, 1, &submit, fence);
			auto present = vk::structure<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
			present.waitSemaphoreCount = 1;
			present.pWaitSemaphores = &finished;
			present.swapchainCount = 1;
			present.pSwapchains = &vk::swapchain.swapchain;
			present.pImageIndices = &image;
			vkQueuePresentKHR(queue, &present);
			vkWaitForFences(logical, 1, &fence, VK_TRUE, UINT64_MAX);
			vkResetFences(logical, 1, &fence);
		};
		for (int warm = 0; warm < 3; ++warm) frame();
		for (auto _ : state) frame();
		vkQueueWaitIdle(queue);
		vkDestroyFence(logical, fence, nullptr);
		vkDestroySemaphore(logical, acquired, nullptr);
		vkDestroySemaphore(logical, finished, nullptr);
	}
}
