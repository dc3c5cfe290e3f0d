// Texture uploads and the sampler cache on the device (lavapipe under an X display): the
// engine's upload of a 2048x2048 RGBA image with its whole mip chain beside the same work
// written by hand (staging buffer, copy, blit chain, one fence), and Sampler::retrieve from a
// cache of 10 or 100 samplers beside creating the sampler directly and a plain key search.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/sampler.h>
#include <zy/ext/vulkan/texture.h>

#include "support/gpu.h"

namespace {
	using ext::vulkan::device;
	// Both upload benchmarks use this side. Being 2^11, it takes eleven halvings to reach 1, so a
	// full mip chain has twelve levels and the literal in rawUpload has to change with it.
	constexpr std::uint32_t side = 2048;

	std::vector<std::uint8_t> picture() {
		std::vector<std::uint8_t> bytes(std::size_t{side} * side * 4);
		// A row is 8192 bytes and 8192 * 7 is a multiple of 256, so the first term alone would
		// make every row the same. The second shifts them: byte 0 is 0, while byte 8192 is 57344 +
		// 1, which the cast cuts to 1.
		for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 8191);
		return bytes;
	}

	// The staging buffers of uploads die at the end of a frame; with the device alone up there
	// is no frame, so they are released here as the frame's end does (the upload has waited for
	// its fence), else every upload would keep its 16 MiB alive and the next allocate slower.
	void releaseStaging() {
		zy::stl::vector<ext::vulkan::Buffer> staging;
		{
			// The lock covers only the swap, which leaves the device's list empty; the buffers are
			// destroyed afterwards from the local list, with the mutex free.
			std::lock_guard guard(ext::vulkan::mutex);
			std::swap(staging, device.transient.buffers);
		}
		for (auto& buffer : staging) buffer.destroy(false);
	}

	// The picture is made ahead of the timed loop. Destroying the texture and releasing its
	// staging buffers is timed, as rawUpload also tears down its objects inside the loop.
	void engineUpload(benchmark::State& state) {
		if (!bench::gpu()) return state.SkipWithError("no X display");
		const auto bytes = picture();
		for (auto _ : state) {
			ext::vulkan::Texture2D texture;
			texture.fromBuffers(bytes.data(), bytes.size(), VK_FORMAT_R8G8B8A8_UNORM, side, side);
			texture.destroy(false);
			releaseStaging();
		}
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
	}

	// Finds the first memory type that the resource allows (its bit is set in bits) and that has
	// all the requested flags. With bits 0b110 the search passes over type 0 and tries type 1
	// before type 2.
	std::uint32_t memoryType(std::uint32_t bits, VkMemoryPropertyFlags flags) {
		for (std::uint32_t i = 0; i < device.memoryProperties.memoryTypeCount; ++i)
			if ((bits & (1u << i)) && (device.memoryProperties.memoryTypes[i].propertyFlags & flags) == flags) return i;
		return 0;
	}

	void rawUpload(benchmark::State& state) {
		if (!bench::gpu()) return state.SkipWithError("no X display");
		const auto bytes = picture();
		const std::uint32_t mips = 12;
		VkDevice logical = device.logicalDevice;
		for (auto _ : state) {
			VkBufferCreateInfo bufferInfo{};
			bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
			bufferInfo.size = bytes.size();
			bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
			VkBuffer staging;
			vkCreateBuffer(logical, &bufferInfo, nullptr, &staging);
			VkMemoryRequirements bufferNeeds;
			vkGetBufferMemoryRequirements(logical, staging, &bufferNeeds);
			VkMemoryAllocateInfo allocation{};
			allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
			allocation.allocationSize = bufferNeeds.size;
			// Host-visible memory can be mapped, and coherent memory needs no explicit flush
			// between the memcpy and the GPU's read.
			allocation.memoryTypeIndex = memoryType(bufferNeeds.memoryTypeBits,
				VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
			VkDeviceMemory stagingMemory;
			vkAllocateMemory(logical, &allocation, nullptr, &stagingMemory);
			vkBindBufferMemory(logical, staging, stagingMemory, 0);
			void* mapped;
			vkMapMemory(logical, stagingMemory, 0, VK_WHOLE_SIZE, 0, &mapped);
			std::memcpy(mapped, bytes.data(), bytes.size());
			vkUnmapMemory(logical, stagingMemory);

			VkImageCreateInfo imageInfo{};
			imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
			imageInfo.imageType = VK_IMAGE_TYPE_2D;
			imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
			imageInfo.extent = {side, side, 1};
			imageInfo.mipLevels = mips;
			imageInfo.arrayLayers = 1;
			imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
			imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
			imageInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
			VkImage image;
			vkCreateImage(logical, &imageInfo, nullptr, &image);
			VkMemoryRequirements imageNeeds;
			vkGetImageMemoryRequirements(logical, image, &imageNeeds);
			allocation.allocationSize = imageNeeds.size;
			allocation.memoryTypeIndex = memoryType(imageNeeds.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
			VkDeviceMemory imageMemory;
			vkAllocateMemory(logical, &allocation, nullptr, &imageMemory);
			vkBindImageMemory(logical, image, imageMemory, 0);

			VkImageViewCreateInfo viewInfo{};
			viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
			viewInfo.image = image;
			viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
			viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
			viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, mips, 0, 1};
			VkImageView view;
			vkCreateImageView(logical, &viewInfo, nullptr, &view);

			// Blits need a queue with graphics support, so a transfer-only queue would not do for
			// this chain.
			auto commandBuffer = device.fetchCommandBuffer(ext::vulkan::GRAPHICS, true);
			// Records a layout change for count levels from mip on; ignoring the queue families
			// means that no ownership transfer takes place.
			auto barrier = [&](std::uint32_t mip, std::uint32_t count, VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst) {
				VkImageMemoryBarrier b{};
				b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
				b.srcAccessMask = src;
				b.dstAccessMask = dst;
				b.oldLayout = from;
				b.newLayout = to;
				b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
				b.image = image;
				b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, mip, count, 0, 1};
				vkCmdPipelineBarrier(commandBuffer.handle, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
					nullptr, 1, &b);
			};
			// The new image has nothing to keep, so its old layout may be undefined. All twelve
			// levels become transfer targets at once, which leaves the loop only the source level
			// to switch before each blit.
			barrier(0, mips, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
			// Row length and image height stay zero, which tells Vulkan that the rows in the
			// buffer are tightly packed, as picture() lays them out.
			VkBufferImageCopy region{};
			region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
			region.imageExtent = {side, side, 1};
			vkCmdCopyBufferToImage(commandBuffer.handle, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
			std::int32_t extent = side;
			// Each level is made from the one before: i = 1 shrinks 2048 to 1024, i = 11 shrinks 2
			// to 1. Level i - 1 was just written by the copy or the previous blit, so it must
			// become a transfer source first.
			for (std::uint32_t i = 1; i < mips; ++i) {
				barrier(i - 1, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
					VK_ACCESS_TRANSFER_READ_BIT);
				VkImageBlit blit{};
				blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i - 1, 0, 1};
				blit.srcOffsets[1] = {extent, extent, 1};
				blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
				blit.dstOffsets[1] = {std::max(extent / 2, 1), std::max(extent / 2, 1), 1};
				vkCmdBlitImage(commandBuffer.handle, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
					&blit, VK_FILTER_LINEAR);
				// No later blit reads level i - 1 again, so it can take its final layout now.
				barrier(i - 1, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
					VK_ACCESS_SHADER_READ_BIT);
				extent = std::max(extent / 2, 1);
			}
			// The last level is never a blit source, so it is still a transfer target after the
			// loop and goes straight to its final layout.
			barrier(mips - 1, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
				VK_ACCESS_SHADER_READ_BIT);
			// The recorded commands use the staging buffer and the image, so the GPU must be done
			// with them before the destroys below.
			device.flushCommandBuffer(commandBuffer);

			vkDestroyImageView(logical, view, nullptr);
			vkDestroyImage(logical, image, nullptr);
			vkFreeMemory(logical, imageMemory, nullptr);
			vkDestroyBuffer(logical, staging, nullptr);
			vkFreeMemory(logical, stagingMemory, nullptr);
		}
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
	}

	// A cache of `count` samplers (differing in their largest level of detail); the one asked
	// for is the last, so the whole cache is searched.
	ext::vulkan::Sampler::Descriptor fillCache(std::int64_t count) {
		// The benchmark library may call a benchmark several times, so samplers from an earlier
		// call must go or the cache would hold more than count.
		ext::vulkan::Sampler::clearCache();
		ext::vulkan::Sampler::Descriptor descriptor;
		for (std::int64_t i = 0; i < count; ++i) {
			descriptor.maxLod = static_cast<float>(i);
			ext::vulkan::Sampler::retrieve(descriptor);
		}
		// Still holds the last value set, so a count of 10 returns the key with maxLod 9.
		return descriptor;
	}

	void engineRetrieve(benchmark::State& state) {
		if (!bench::gpu()) return state.SkipWithError("no X display");
		const auto wanted = fillCache(state.range(0));
		for (auto _ : state) benchmark::DoNotOptimize(ext::vulkan::Sampler::retrieve(wanted).sampler);
		ext::vulkan::Sampler::clearCache();
	}

	// Needs no device. The keys differ only in maxLod and the wanted one is the last, so 10 keys
	// cost nine mismatches and one match. The count must be at least 1 for back().
	void rawKeySearch(benchmark::State& state) {
		std::vector<ext::vulkan::Sampler::Descriptor> keys(static_cast<std::size_t>(state.range(0)));
		for (std::size_t i = 0; i < keys.size(); ++i) keys[i].maxLod = static_cast<float>(i);
		const auto wanted = keys.back();
		for (auto _ : state) {
			const ext::vulkan::Sampler::Descriptor* found = nullptr;
			for (const auto& key : keys)
				if (key.maxLod == wanted.maxLod && key.minFilter == wanted.minFilter) { found = &key; break; }
			benchmark::DoNotOptimize(found);
		}
	}

	// The cost without a cache: a sampler is made and destroyed on every iteration.
	void rawCreateSampler(benchmark::State& state) {
		if (!bench::gpu()) return state.SkipWithError("no X display");
		VkSamplerCreateInfo info{};
		info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
		info.magFilter = info.minFilter = VK_FILTER_LINEAR;
		info.maxLod = 12;
		for (auto _ : state) {
			VkSampler sampler;
			vkCreateSampler(device.logicalDevice, &info, nullptr, &sampler);
			vkDestroySampler(device.logicalDevice, sampler, nullptr);
		}
	}
}

BENCHMARK(engineUpload)->Name("TextureUpload2048/engine")->Unit(benchmark::kMillisecond);
BENCHMARK(rawUpload)->Name("TextureUpload2048/raw")->Unit(benchmark::kMillisecond);
BENCHMARK(engineRetrieve)->Name("SamplerRetrieve/engine")->Arg(10)->Arg(100);
BENCHMARK(rawKeySearch)->Name("SamplerRetrieve/rawKeySearch")->Arg(10)->Arg(100);
BENCHMARK(rawCreateSampler)->Name("SamplerRetrieve/rawCreate");
