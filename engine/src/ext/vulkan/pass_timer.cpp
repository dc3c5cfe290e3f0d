/*
 * Measures how long the graphics queue spends on a pass by writing a GPU timestamp before and
 * after its command buffer. prepare makes two queries and two small prerecorded command buffers
 * per image; around puts them on either side of the pass for submission; collect later reads the
 * pair back and adds it to the running total behind mean. The written flag of an image links the
 * last two: around sets it and collect clears it once both values have arrived.
 */
#include <zy/ext/vulkan/pass_timer.h>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>

bool ext::vulkan::passTimer::supported(const Device& device) {
	if (!device.logicalDevice || !device.properties.limits.timestampComputeAndGraphics || device.properties.limits.timestampPeriod <= 0) return false;
	const auto family = device.queueFamilyIndices.graphics;
	return family < device.queueFamilyProperties.size() && device.queueFamilyProperties[family].timestampValidBits > 0;
}

void ext::vulkan::passTimer::prepare(PassTimer& timer, Device& device, std::size_t images) {
	// Nothing to do while the image count is unchanged. A new count remakes everything, and by
	// Vulkan's rules the old command buffers must no longer be in use by the GPU then.
	if (timer.queries && timer.before.size() == images) return;
	destroy(timer, device);
	if (!images || !supported(device)) return;

	auto queries = structure<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
	queries.queryType = VK_QUERY_TYPE_TIMESTAMP;
	queries.queryCount = static_cast<std::uint32_t>(2 * images);
	ZY_VK_CHECK(vkCreateQueryPool(device.logicalDevice, &queries, nullptr, &timer.queries));

	auto pool = structure<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
	pool.queueFamilyIndex = device.queueFamilyIndices.graphics;
	ZY_VK_CHECK(vkCreateCommandPool(device.logicalDevice, &pool, nullptr, &timer.pool));
	timer.before.assign(images, VK_NULL_HANDLE);
	timer.after.assign(images, VK_NULL_HANDLE);
	timer.written.assign(images, 0);
	auto allocation = structure<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
	allocation.commandPool = timer.pool;
	allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
	allocation.commandBufferCount = static_cast<std::uint32_t>(images);
	ZY_VK_CHECK(vkAllocateCommandBuffers(device.logicalDevice, &allocation, timer.before.data()));
	ZY_VK_CHECK(vkAllocateCommandBuffers(device.logicalDevice, &allocation, timer.after.data()));

	const auto begin = structure<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
	for (std::size_t i = 0; i < images; ++i) {
		// Image i owns queries 2i and 2i+1: image 2 starts at query 4 and ends at query 5.
		const auto first = static_cast<std::uint32_t>(2 * i);
		ZY_VK_CHECK(vkBeginCommandBuffer(timer.before[i], &begin));
		// A query must be reset before it is written again, so the reset is part of the commands
		// that run ahead of each pass.
		vkCmdResetQueryPool(timer.before[i], timer.queries, first, 2);
		vkCmdWriteTimestamp(timer.before[i], VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timer.queries, first);
		ZY_VK_CHECK(vkEndCommandBuffer(timer.before[i]));
		ZY_VK_CHECK(vkBeginCommandBuffer(timer.after[i], &begin));
		vkCmdWriteTimestamp(timer.after[i], VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timer.queries, first + 1);
		ZY_VK_CHECK(vkEndCommandBuffer(timer.after[i]));
	}
}

void ext::vulkan::passTimer::destroy(PassTimer& timer, Device& device) {
	if (device.logicalDevice) {
		if (timer.pool) vkDestroyCommandPool(device.logicalDevice, timer.pool, nullptr);
		if (timer.queries) vkDestroyQueryPool(device.logicalDevice, timer.queries, nullptr);
	}
	timer.pool = VK_NULL_HANDLE;
	timer.queries = VK_NULL_HANDLE;
	timer.before.clear();
	timer.after.clear();
	timer.written.clear();
}

// The array out must have room for three command buffers; the return value says how many to
// submit, in that order.
std::uint32_t ext::vulkan::passTimer::around(PassTimer& timer, std::size_t image, VkCommandBuffer commandBuffer, VkCommandBuffer* out) {
	if (!timer.queries || image >= timer.before.size()) {
		out[0] = commandBuffer;
		return 1;
	}
	out[0] = timer.before[image];
	out[1] = commandBuffer;
	out[2] = timer.after[image];
	timer.written[image] = 1;
	return 3;
}

void ext::vulkan::passTimer::collect(PassTimer& timer, Device& device, std::size_t image) {
	if (!timer.queries || image >= timer.written.size() || !timer.written[image]) return;
	// Value and availability of each of the two.
	std::uint64_t results[4] = {};
	const VkResult result = vkGetQueryPoolResults(device.logicalDevice, timer.queries, static_cast<std::uint32_t>(2 * image), 2, sizeof(results),
		results, 2 * sizeof(std::uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
	// VK_NOT_READY is let through because the availability words decide: entries 1 and 3 are
	// nonzero once their timestamps are there. Until then written stays set, and a later call
	// tries again.
	if ((result != VK_SUCCESS && result != VK_NOT_READY) || !results[1] || !results[3]) return;
	timer.written[image] = 0;
	const std::uint32_t bits = device.queueFamilyProperties[device.queueFamilyIndices.graphics].timestampValidBits;
	// Shifting a 64-bit value by 64 is undefined, hence the separate case.
	const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
	// Subtracting under the mask survives a counter that wraps: with 36 valid bits, a start 6
	// below 2^36 and an end of 4 give 10 ticks.
	const std::uint64_t ticks = ((results[2] & mask) - (results[0] & mask)) & mask;
	// timestampPeriod is in nanoseconds per tick: 3,000,000 ticks at a period of 1 are 3 ms.
	timer.milliseconds = static_cast<double>(ticks) * static_cast<double>(device.properties.limits.timestampPeriod) / 1e6;
	timer.total += timer.milliseconds;
	++timer.samples;
}

double ext::vulkan::passTimer::mean(const PassTimer& timer) { return timer.samples ? timer.total / static_cast<double>(timer.samples) : 0.0; }

void ext::vulkan::passTimer::reset(PassTimer& timer) {
	timer.total = 0;
	timer.samples = 0;
}
